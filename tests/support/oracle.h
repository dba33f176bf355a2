// The oracle of the pager's rows: a terminal of the caller's width and
// unlimited height (libvterm) fed a whole file as the pager shows files. Its
// rows are what every top of the pager must show, cell for cell.
//
// The file goes in as a terminal would draw it with the pager's rules, which
// this model applies on its own, without the module's code:
//   - LF and CR LF are line ends (CR LF to the terminal); every other byte but
//     ESC, TAB and the line ends is one character, shown as the host shows it
//     to the caller (a CP437 glyph, or the placeholder);
//   - a tab moves to the next stop of 8; a stop at or past the width fills the
//     row;
//   - colour sequences (ESC [ ... m) and cursor-forward (ESC [ n C) go to the
//     terminal as they are; every other well-formed sequence is left out; an
//     ESC that starts none is a character;
//   - after a row whose last column is filled, the next character,
//     cursor-forward or tab starts the next row; a line end there makes no
//     empty row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testbed {

// One cell of a screen: its text (UTF-8) and what it is drawn with. Colours
// are 0 for the terminal's own, 0x1000000 | index, or 0x2000000 | RGB.
struct Cell {
  std::string text;
  bool bold = false;
  int underline = 0;
  bool italic = false;
  bool blink = false;
  bool reverse = false;
  bool strike = false;
  uint32_t foreground = 0;
  uint32_t background = 0;
  bool operator==(const Cell&) const = default;
};

// A cell printed in a failure message: "x" or "x[b u1 fg=1000001 ...]".
std::string describe(const Cell& cell);

// The bytes the host sends for text bytes to a caller (CP437, or UTF-8).
std::string shownText(std::string_view bytes, bool utf8);

class Oracle {
 public:
  Oracle(std::string_view content, int width, bool utf8 = true);
  ~Oracle();
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  int width() const { return width_; }
  // Rows the file takes.
  int rowCount() const { return static_cast<int>(starts_.size()); }
  // Where each row starts, as the pager places a top on it.
  const std::vector<std::size_t>& rowStarts() const { return starts_; }
  // The row a top at `offset` shows first, or -1 when `offset` lies inside a
  // row (a top there would show the rest of it). The end of the file gives
  // rowCount(): the marker comes first.
  int rowOf(std::size_t offset) const;
  // The text of a row, trailing blanks removed (as VirtualScreen::row).
  std::string rowText(int row) const;
  Cell cell(int row, int column) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int width_;
  std::vector<std::size_t> starts_;
  // For each offset: the row and whether a top there would start it.
  std::vector<int> rowAt_;
  std::vector<bool> startsRow_;
};

}  // namespace testbed
