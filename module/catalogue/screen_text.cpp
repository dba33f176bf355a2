// How a text the module sends lands on the caller's screen: the rows it
// takes and where it leaves the cursor, so that a list can stop before its
// first lines scroll away. Every byte of text is one column, as CP437 and the
// host's UTF-8 of it show it; escape sequences take none.
#include "module/catalogue/catalogue.h"

namespace {

constexpr unsigned char escape = 0x1b;

// The index just past the escape sequence that starts at text[i]: ESC [,
// its parameters and its final byte; ESC and one byte otherwise.
std::size_t pastSequence(std::string_view text, std::size_t i) {
  ++i;
  if (i >= text.size()) return i;
  if (text[i] != '[') return i + 1;
  for (++i; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x40 && c <= 0x7e) return i + 1;
    if (c < 0x20 || c > 0x3f) return i;
  }
  return i;
}

}  // namespace

// Move a cursor over text on a screen `width` columns wide. A character in
// the last column holds the wrap until the next character, as VT terminals
// do, so a line that fills the row and ends takes one row, not two.
void moveOver(ScreenSpot& at, std::string_view text, int width) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == escape) {
      i = pastSequence(text, i);
      continue;
    }
    ++i;
    if (c == '\r') {
      ++at.row;
      at.column = 0;
    } else if (c == '\n') {
      ++at.row;
    } else if (c == '\b') {
      if (at.column > 0) --at.column;
    } else if (c == '\t') {
      at.column = at.column + 8 - at.column % 8;
      if (at.column > width) at.column = width;
    } else if (c >= 0x20 && c != 0x7f) {
      if (at.column >= width) {
        ++at.row;
        at.column = 0;
      }
      ++at.column;
    }
  }
}

// The columns a one-line text takes: its bytes outside escape sequences and
// control characters.
int shownWidth(std::string_view text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == escape) {
      i = pastSequence(text, i);
      continue;
    }
    ++i;
    if (c >= 0x20 && c != 0x7f) ++width;
  }
  return width;
}
