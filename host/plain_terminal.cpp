// What a caller without ANSI is sent: the host's text with every escape
// sequence taken out, whatever the module or its message file put in.
#include <string>
#include <string_view>

#include "host/core_state.h"

namespace host::core {
namespace {

constexpr char esc = 0x1b;

// The end of the escape sequence that starts with the ESC at `start`: the
// index of its first byte after it. A sequence cut short by the end of the
// text, or by a byte that cannot stand in it, ends there; that byte is no
// part of it.
std::size_t sequenceEnd(std::string_view text, std::size_t start) {
  std::size_t i = start + 1;
  if (i == text.size()) return i;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char kind = byte(i);
  if (kind == '[') {
    // A control sequence: parameter and intermediate bytes, then a final.
    for (++i; i < text.size(); ++i) {
      if (byte(i) >= 0x40 && byte(i) <= 0x7e) return i + 1;
      if (byte(i) < 0x20 || byte(i) > 0x3f) return i;
    }
    return i;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // A string (an operating system command and the like): up to BEL or
    // ESC \, or the end of the text.
    for (++i; i < text.size(); ++i) {
      if (byte(i) == 0x07) return i + 1;
      if (byte(i) == esc) return i + 1 < text.size() && text[i + 1] == '\\' ? i + 2 : i;
    }
    return i;
  }
  // Intermediate bytes, then a final byte: ESC ( B, ESC 7, ESC M, ...
  while (i < text.size() && byte(i) >= 0x20 && byte(i) <= 0x2f) ++i;
  if (i < text.size() && byte(i) >= 0x30 && byte(i) <= 0x7e) return i + 1;
  return i;
}

}  // namespace

// Take every escape sequence out of text; everything else stays as it is.
std::string withoutEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t next = text.find(esc, i);
    if (next == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, next - i));
    i = sequenceEnd(text, next);
  }
  return out;
}

}  // namespace host::core
