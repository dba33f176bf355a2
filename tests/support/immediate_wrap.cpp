// The model of a terminal that wraps at once when the last column is written.
#include "support/immediate_wrap.h"

#include <algorithm>
#include <cstdlib>

namespace testbed {

ImmediateWrapScreen::ImmediateWrapScreen(int rows, int cols)
    : rows_(rows),
      cols_(cols),
      cells_(static_cast<std::size_t>(rows), std::vector<std::string>(cols)),
      bottom_(rows - 1) {}

// Take bytes: UTF-8 characters (a byte that starts none is one U+FFFD cell,
// as libvterm shows it), CR, LF, ESC sequences; other controls do nothing.
void ImmediateWrapScreen::feed(std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (scan_ == Scan::escape) {
      if (c == '[') {
        scan_ = Scan::control;
        pending_.clear();
      } else {
        escape(c);
        scan_ = Scan::text;
      }
      continue;
    }
    if (scan_ == Scan::control) {
      if (b >= 0x40 && b <= 0x7e) {
        control(c, pending_);
        scan_ = Scan::text;
      } else {
        pending_ += c;
      }
      continue;
    }
    if (utf8Left_ > 0) {
      if ((b & 0xc0) == 0x80) {
        pending_ += c;
        if (--utf8Left_ == 0) put(pending_);
        continue;
      }
      utf8Left_ = 0;
      put("\xef\xbf\xbd");
    }
    if (c == 0x1b) {
      scan_ = Scan::escape;
    } else if (c == '\r') {
      col_ = 0;
    } else if (c == '\n') {
      lineFeed();
    } else if (b < 0x20 || b == 0x7f) {
      // Other controls do nothing here.
    } else if (b < 0x80) {
      put(std::string(1, c));
    } else if (b >= 0xc2 && b <= 0xf4) {
      pending_.assign(1, c);
      utf8Left_ = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : 1;
    } else {
      put("\xef\xbf\xbd");
    }
  }
}

std::string ImmediateWrapScreen::row(int r) const {
  std::string text;
  for (const std::string& cell : cells_.at(static_cast<std::size_t>(r))) {
    text += cell.empty() ? " " : cell;
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Write a character; in the last column with autowrap on, the cursor goes
// on to the next row at once.
void ImmediateWrapScreen::put(std::string glyph) {
  cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(col_)] = std::move(glyph);
  if (col_ < cols_ - 1) {
    ++col_;
  } else if (autowrap_) {
    col_ = 0;
    lineFeed();
  }
}

// Down one row; on the bottom row of the region the region scrolls up.
void ImmediateWrapScreen::lineFeed() {
  if (row_ == bottom_) {
    scroll(top_, bottom_, true);
  } else if (row_ < rows_ - 1) {
    ++row_;
  }
}

// Up one row; on the top row of the region the region scrolls down.
void ImmediateWrapScreen::reverseIndex() {
  if (row_ == top_) {
    scroll(top_, bottom_, false);
  } else if (row_ > 0) {
    --row_;
  }
}

void ImmediateWrapScreen::scroll(int top, int bottom, bool up) {
  auto first = cells_.begin() + top;
  auto last = cells_.begin() + bottom + 1;
  if (up) {
    std::rotate(first, first + 1, last);
    (last - 1)->assign(static_cast<std::size_t>(cols_), "");
  } else {
    std::rotate(first, last - 1, last);
    first->assign(static_cast<std::size_t>(cols_), "");
  }
}

// ESC M is the reverse index; other escapes do nothing here.
void ImmediateWrapScreen::escape(char final) {
  if (final == 'M') reverseIndex();
}

// The control sequences the pager sends.
void ImmediateWrapScreen::control(char final, std::string_view parameters) {
  if (parameters == "?7") {
    if (final == 'l' || final == 'h') autowrap_ = final == 'h';
    return;
  }
  if (!parameters.empty() && parameters[0] == '?') return;
  std::vector<int> values;
  std::string number;
  for (char c : std::string(parameters) + ";") {
    if (c == ';') {
      values.push_back(number.empty() ? 0 : std::atoi(number.c_str()));
      number.clear();
    } else {
      number += c;
    }
  }
  auto value = [&](std::size_t i, int fallback) {
    return i < values.size() && values[i] > 0 ? values[i] : fallback;
  };
  switch (final) {
    case 'H':
    case 'f':
      row_ = std::clamp(value(0, 1) - 1, 0, rows_ - 1);
      col_ = std::clamp(value(1, 1) - 1, 0, cols_ - 1);
      break;
    case 'r':
      top_ = std::clamp(value(0, 1) - 1, 0, rows_ - 1);
      bottom_ = std::clamp(value(1, rows_) - 1, top_, rows_ - 1);
      row_ = 0;
      col_ = 0;
      break;
    case 'C':
      col_ = std::min(col_ + value(0, 1), cols_ - 1);
      break;
    case 'K':
      for (int c = col_; c < cols_; ++c) cells_[static_cast<std::size_t>(row_)][c].clear();
      break;
    case 'J':
      if (value(0, 0) == 2) {
        for (auto& line : cells_) line.assign(static_cast<std::size_t>(cols_), "");
      }
      break;
    default:
      break;  // colours and the rest: text only
  }
}

}  // namespace testbed
