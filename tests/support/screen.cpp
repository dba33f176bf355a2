// The tests' virtual terminal: a libvterm screen that renders the bytes a
// caller was sent, so that tests compare rows as a caller would see them.
//
// The terminal decodes its input as UTF-8. Bytes that are not UTF-8 (CP437
// line drawing, say) show as U+FFFD, one cell each, instead of being taken
// for 8-bit control codes; rows come back UTF-8 encoded.
#include <vterm.h>

#include <stdexcept>
#include <string>

#include "support/support.h"
#include "support/vterm_cell.h"

namespace testbed {

struct VirtualScreen::Impl {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  int rows = 0;
  int cols = 0;
};

namespace {

// Drop what the terminal would answer to its host (status reports and the like).
void discardAnswer(const char*, size_t, void*) {}

// Append one code point to text as UTF-8.
void appendUtf8(std::string& text, uint32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Create a blank terminal of rows x cols with the cursor at the top left.
VirtualScreen::VirtualScreen(int rows, int cols) : impl_(std::make_unique<Impl>()) {
  if (rows < 1 || cols < 1)
    throw std::invalid_argument("VirtualScreen: rows and cols must be positive");
  impl_->rows = rows;
  impl_->cols = cols;
  impl_->vt = vterm_new(rows, cols);
  if (impl_->vt == nullptr) throw std::runtime_error("VirtualScreen: vterm_new failed");
  vterm_set_utf8(impl_->vt, 1);
  vterm_output_set_callback(impl_->vt, discardAnswer, nullptr);
  impl_->screen = vterm_obtain_screen(impl_->vt);
  impl_->state = vterm_obtain_state(impl_->vt);
  vterm_screen_reset(impl_->screen, 1);
}

// Free the terminal.
VirtualScreen::~VirtualScreen() {
  vterm_free(impl_->vt);
}

// Run bytes through the terminal as if they arrived on its line.
void VirtualScreen::feed(std::string_view bytes) {
  // libvterm's parser crashes on a single write of some megabytes (a menu of
  // tens of thousands of entries): it gets them in pieces.
  constexpr std::size_t piece = 64 * 1024;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view part = bytes.substr(at, piece);
    vterm_input_write(impl_->vt, part.data(), part.size());
  }
}

// Change the size; libvterm keeps what fits.
void VirtualScreen::resize(int rows, int cols) {
  if (rows < 1 || cols < 1)
    throw std::invalid_argument("VirtualScreen: rows and cols must be positive");
  vterm_set_size(impl_->vt, rows, cols);
  impl_->rows = rows;
  impl_->cols = cols;
}

// The number of rows.
int VirtualScreen::rows() const {
  return impl_->rows;
}

// The number of columns.
int VirtualScreen::cols() const {
  return impl_->cols;
}

// Return the text of a row, blank cells as spaces, trailing blanks removed.
std::string VirtualScreen::row(int r) const {
  if (r < 0 || r >= impl_->rows) {
    throw std::out_of_range("VirtualScreen: row " + std::to_string(r) + " of a screen of " +
                            std::to_string(impl_->rows) + " rows");
  }
  std::string text;
  for (int c = 0; c < impl_->cols;) {
    VTermScreenCell cell;
    vterm_screen_get_cell(impl_->screen, VTermPos{r, c}, &cell);
    if (cell.chars[0] == 0) {
      text += ' ';
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        appendUtf8(text, cell.chars[i]);
      }
    }
    c += cell.width > 1 ? cell.width : 1;
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Return every row, top to bottom.
std::vector<std::string> VirtualScreen::screen() const {
  std::vector<std::string> all;
  all.reserve(impl_->rows);
  for (int r = 0; r < impl_->rows; ++r) all.push_back(row(r));
  return all;
}

namespace {

// Return the cell at (r, c), refusing a position off the screen.
VTermScreenCell cellAt(VTermScreen* screen, int rows, int cols, int r, int c) {
  if (r < 0 || r >= rows || c < 0 || c >= cols) {
    throw std::out_of_range("VirtualScreen: cell " + std::to_string(r) + "," + std::to_string(c) +
                            " is off the screen");
  }
  VTermScreenCell cell;
  vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
  return cell;
}

// A colour as the tests compare colours.
uint32_t colourOf(const VTermColor& colour) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return 0;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return 0x1000000u | colour.indexed.idx;
  return 0x2000000u | static_cast<uint32_t>(colour.rgb.red) << 16 |
         static_cast<uint32_t>(colour.rgb.green) << 8 | colour.rgb.blue;
}

}  // namespace

// The cell's text and attributes.
Cell toCell(const VTermScreenCell& cell) {
  Cell out;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    appendUtf8(out.text, cell.chars[i]);
  }
  out.bold = cell.attrs.bold != 0;
  out.underline = static_cast<int>(cell.attrs.underline);
  out.italic = cell.attrs.italic != 0;
  out.blink = cell.attrs.blink != 0;
  out.reverse = cell.attrs.reverse != 0;
  out.strike = cell.attrs.strike != 0;
  out.foreground = colourOf(cell.fg);
  out.background = colourOf(cell.bg);
  return out;
}

// The cell at (r, c), as the tests compare cells.
Cell VirtualScreen::cell(int r, int c) const {
  return toCell(cellAt(impl_->screen, impl_->rows, impl_->cols, r, c));
}

// True when the cell at (r, c) was drawn in reverse video.
bool VirtualScreen::reverse(int r, int c) const {
  return cellAt(impl_->screen, impl_->rows, impl_->cols, r, c).attrs.reverse;
}

// True when the cell at (r, c) was drawn bold.
bool VirtualScreen::bold(int r, int c) const {
  return cellAt(impl_->screen, impl_->rows, impl_->cols, r, c).attrs.bold;
}

// The cursor row.
int VirtualScreen::cursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(impl_->state, &pos);
  return pos.row;
}

// The cursor column. After a character lands in the last column the
// terminal holds the wrap back until the next character, so the cursor still
// reports that last column.
int VirtualScreen::cursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(impl_->state, &pos);
  return pos.col;
}

}  // namespace testbed
