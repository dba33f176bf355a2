// A model of the other kind of terminal: one that moves to the next row as
// soon as a character is written in the last column (many PC terminals do),
// where libvterm, like a VT100, waits for the next character. It knows the
// sequences the pager sends (cursor position, scrolling region, erase,
// reverse index, cursor-forward, autowrap on and off) and keeps text only:
// colours are libvterm's to check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testbed {

class ImmediateWrapScreen {
 public:
  ImmediateWrapScreen(int rows, int cols);

  void feed(std::string_view bytes);
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Text of row r, trailing blanks removed, as VirtualScreen::row gives it.
  std::string row(int r) const;

 private:
  void put(std::string glyph);
  void lineFeed();
  void reverseIndex();
  void scroll(int top, int bottom, bool up);
  void control(char final, std::string_view parameters);
  void escape(char final);

  int rows_;
  int cols_;
  std::vector<std::vector<std::string>> cells_;  // "" is a blank cell
  int row_ = 0;
  int col_ = 0;
  int top_ = 0;  // the scrolling region, rows counted from 0
  int bottom_;
  bool autowrap_ = true;

  // The parser: a partial UTF-8 character or escape sequence.
  enum class Scan { text, escape, control } scan_ = Scan::text;
  std::string pending_;
  int utf8Left_ = 0;
};

}  // namespace testbed
