// Reading a row of the viewed file as the caller's terminal lays it out.
#include "module/pager/row.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "module/pager/sequence.h"

namespace {

constexpr unsigned char esc = 0x1b;

// Bytes that end a run of plain characters: NUL (a character the search must
// see), TAB, LF, CR and ESC.
constexpr std::array<bool, 256> special = [] {
  std::array<bool, 256> table{};
  for (unsigned char b : {0x00, 0x09, 0x0a, 0x0d, 0x1b}) table[b] = true;
  return table;
}();

// How far past a full row the pager looks, over sequences alone, for the
// line end that belongs to it.
constexpr int64_t absorbReach = 4096;

// The line end at `at`, if one is there: its length (LF 1, CR LF 2), else 0.
std::size_t lineEndAt(FileWindow& window, int64_t at) {
  const std::size_t held = window.hold(at, 2);
  if (held == 0) return 0;
  const unsigned char* p = window.at(at);
  if (p[0] == '\n') return 1;
  if (p[0] == '\r' && held >= 2 && p[1] == '\n') return 2;
  return 0;
}

// From `at`, skip sequences that take no column. When they lead to the end of
// the file, or (with lineEndToo) to a line end, they belong to the row before
// them: move `at` past them (and the line end) with the pen they leave, and
// return true.
bool takeTrailing(FileWindow& window, int64_t& at, Pen& pen, bool lineEndToo, bool& lineEnd) {
  int64_t p = at;
  Pen after = pen;
  while (p - at <= absorbReach) {
    const std::size_t end = lineEndToo ? lineEndAt(window, p) : 0;
    const std::size_t held = window.hold(p, maxSequence);
    if (held == 0 || end > 0) {
      at = p + static_cast<int64_t>(end);
      pen = after;
      lineEnd = lineEnd || end > 0;
      return true;
    }
    const unsigned char* q = window.at(p);
    if (q[0] != esc) return false;
    const Sequence s = readSequence(q, held);
    if (s.kind == SequenceKind::colour) {
      applyColour(after, q, s.length);
    } else if (s.kind != SequenceKind::other) {
      return false;
    }
    p += static_cast<int64_t>(s.length);
  }
  return false;
}

// The row reader, with or without the row's columns.
template <bool withCells>
bool scanRow(FileWindow& window, int64_t start, Pen pen, int width, Row* row, Pen& endPen,
             int64_t& end) {
  width = std::clamp(width, 1, maxRowWidth);
  int64_t at = start;
  int col = 0;
  bool full = false;
  bool tookColumn = false;
  bool lineEnd = false;
  if constexpr (withCells) {
    row->start = start;
    row->startPen = pen;
    row->cells = 0;
    row->lastColumn = false;
    row->nul = false;
    row->penChanges = 0;
    row->gapCount = 0;
  }

  // Columns col to `to` passed over unwritten.
  auto pass = [&](int to) {
    if constexpr (withCells) {
      if (to > col) {
        std::memset(row->text + col, ' ', static_cast<std::size_t>(to - col));
        row->gaps[row->gapCount++] = {static_cast<uint8_t>(col), static_cast<uint8_t>(to - col)};
      }
    }
    col = to;
    tookColumn = true;
  };
  // n characters written from col on.
  auto put = [&](const unsigned char* bytes, int n) {
    if constexpr (withCells) {
      if (row->penChanges == 0 || !(row->pens[row->penChanges - 1].pen == pen)) {
        row->pens[row->penChanges++] = {static_cast<uint8_t>(col), pen};
      }
      std::memcpy(row->text + col, bytes, static_cast<std::size_t>(n));
      row->cells = col + n;
      row->lastColumn = col + n == width;
    }
    col += n;
    tookColumn = true;
    if (col == width) full = true;
  };

  for (;;) {
    std::size_t held = window.hold(at, 2);
    if (held == 0) break;
    if (const std::size_t lineEndLength = lineEndAt(window, at); lineEndLength > 0) {
      at += static_cast<int64_t>(lineEndLength);
      lineEnd = true;
      break;
    }
    if (full) break;
    const unsigned char* p = window.at(at);
    const unsigned char b = p[0];
    if (b == esc) {
      held = window.hold(at, maxSequence);
      p = window.at(at);
      const Sequence s = readSequence(p, held);
      if (s.kind == SequenceKind::colour) {
        applyColour(pen, p, s.length);
      } else if (s.kind == SequenceKind::forward) {
        pass(std::min(col + forwardColumns(p, s.length), width - 1));
      }
      if (s.kind != SequenceKind::none) {
        at += static_cast<int64_t>(s.length);
        continue;
      }
      // No sequence: the ESC is a character.
      put(p, 1);
      at += 1;
      continue;
    }
    if (b == '\t') {
      const int stop = (col / 8 + 1) * 8;
      pass(std::min(stop, width));
      if (stop >= width) full = true;
      at += 1;
      continue;
    }
    if (b == 0) {
      if constexpr (withCells) row->nul = true;
      put(p, 1);
      at += 1;
      continue;
    }
    // A run of plain characters, as far as the row has room.
    held = window.hold(at, static_cast<std::size_t>(width - col));
    p = window.at(at);
    const std::size_t room = std::min(held, static_cast<std::size_t>(width - col));
    std::size_t n = 1;
    while (n < room && !special[p[n]]) ++n;
    put(p, static_cast<int>(n));
    at += static_cast<int64_t>(n);
  }

  if (!lineEnd && !tookColumn) return false;
  if (full && !lineEnd) takeTrailing(window, at, pen, true, lineEnd);
  if (lineEnd) {
    bool unused = false;
    takeTrailing(window, at, pen, false, unused);
  }
  endPen = pen;
  end = at;
  if constexpr (withCells) {
    row->end = at;
    row->endPen = pen;
    row->lineEnd = lineEnd;
  }
  return true;
}

}  // namespace

// Hold bytes from `offset` on, reading from there when the window lacks them.
std::size_t FileWindow::hold(int64_t offset, std::size_t want) {
  if (offset >= start && offset <= start + static_cast<int64_t>(length)) {
    const auto have = static_cast<std::size_t>(start + static_cast<int64_t>(length) - offset);
    if (have >= want || endsFile) return have;
  }
  fill(offset);
  return length;
}

// Read the window from `offset` on.
void FileWindow::fill(int64_t offset) {
  textSeek(file, offset, SEEK_SET);
  start = offset;
  length = textRead(reinterpret_cast<char*>(bytes), size, file);
  endsFile = length < size;
}

// Hold bytes before `end`, reading a window that ends a little past it.
int64_t FileWindow::holdBefore(int64_t end, std::size_t want) {
  const int64_t first = std::max<int64_t>(0, end - static_cast<int64_t>(want));
  if (first >= start && end <= start + static_cast<int64_t>(length)) return first;
  const auto after = static_cast<int64_t>(size / 8);
  fill(std::max<int64_t>(0, end + after - static_cast<int64_t>(size)));
  return std::max(first, start);
}

// Read a row with its columns.
bool readRow(FileWindow& window, int64_t start, const Pen& pen, int width, Row& row) {
  Pen endPen;
  int64_t end = 0;
  return scanRow<true>(window, start, pen, width, &row, endPen, end);
}

// Find where a row ends, and its pen there.
bool measureRow(FileWindow& window, int64_t start, Pen& pen, int width, int64_t& end) {
  return scanRow<false>(window, start, pen, width, nullptr, pen, end);
}
