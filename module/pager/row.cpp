// Reading a row of the viewed file as the caller's terminal lays it out.
#include "module/pager/row.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "module/pager/sequence.h"

namespace {

constexpr unsigned char esc = 0x1b;

// Bytes that end a run of plain characters: TAB, LF, CR and ESC.
constexpr std::array<bool, 256> special = [] {
  std::array<bool, 256> table{};
  for (unsigned char b : {0x09, 0x0a, 0x0d, 0x1b}) table[b] = true;
  return table;
}();

// Sixteen bytes, compared lane by lane.
using Lanes = unsigned char __attribute__((vector_size(16)));

// The length of the run of plain characters from p, at most room, and
// whether a NUL is among them: sixteen bytes at a time while none is a
// control byte, then one by one.
std::size_t plainRun(const unsigned char* p, std::size_t room, bool& nul) {
  Lanes space;
  for (int k = 0; k < 16; ++k) space[k] = 0x20;
  std::size_t n = 0;
  while (n + 16 <= room) {
    Lanes lanes;
    std::memcpy(&lanes, p + n, sizeof lanes);
    const auto controls = lanes < space;
    uint64_t halves[2];
    std::memcpy(halves, &controls, sizeof halves);
    if ((halves[0] | halves[1]) != 0) break;
    n += 16;
  }
  while (n < room && !special[p[n]]) {
    if (p[n] == 0) nul = true;
    ++n;
  }
  return n;
}

// The most bytes a row takes: a row of sequences with no character among
// them (garbage, or a file written to hold up a reader) ends there, so that
// no key reads more than a few of these a row.
constexpr int64_t maxRowBytes = 16384;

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
    if (end > 0 || window.hold(p, 1) == 0) {
      at = p + static_cast<int64_t>(end);
      pen = after;
      lineEnd = lineEnd || end > 0;
      return true;
    }
    if (*window.at(p) != esc) return false;
    const std::size_t held = window.hold(p, maxSequence);
    const unsigned char* q = window.at(p);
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
    if (at - start >= maxRowBytes) {
      tookColumn = true;
      break;
    }
    // Enough for a run to the end of the row and a line end after it.
    std::size_t held = window.hold(at, static_cast<std::size_t>(width - col) + 2);
    if (held == 0) break;
    const unsigned char* p = window.at(at);
    const unsigned char b = p[0];
    if (b == '\n' || (b == '\r' && held >= 2 && p[1] == '\n')) {
      at += b == '\n' ? 1 : 2;
      lineEnd = true;
      break;
    }
    if (full) break;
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
    // A run of plain characters, as far as the row has room.
    const std::size_t room = std::min(held, static_cast<std::size_t>(width - col));
    bool nul = false;
    const std::size_t n = std::max<std::size_t>(plainRun(p, room, nul), 1);
    if constexpr (withCells) row->nul = row->nul || nul || b == 0;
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
    row->text[row->cells] = '\0';
  }
  return true;
}

}  // namespace

// Hold bytes from `offset` on: the stream's own buffer from there, or a copy
// of them where the buffer ends too soon.
std::size_t FileWindow::hold(int64_t offset, std::size_t want) {
  const int64_t end = start + static_cast<int64_t>(length);
  if (data != nullptr && offset >= start && offset <= end) {
    const auto have = static_cast<std::size_t>(end - offset);
    if (have >= want || endsFile) return have;
  }
  want = std::min(want, size);
  standAt(offset);
  const char* bytes = nullptr;
  bool last = false;
  std::size_t count = textPeek(file, &bytes, &last);
  peekedAt = offset;
  peeked = count;
  start = offset;
  if (count >= want || last) {
    // At the end of the file nothing is held: still a place to point at.
    data = count > 0 ? reinterpret_cast<const unsigned char*>(bytes) : copy;
    length = count;
    endsFile = last;
    return length;
  }
  // The buffer ends within what is wanted: gather a copy across its end.
  count = 0;
  for (;;) {
    const std::size_t taken = std::min(textPeek(file, &bytes, &last), size - count);
    std::memcpy(copy + count, bytes, taken);
    count += taken;
    textSkip(file, taken);
    if (count >= want || last || taken == 0 || count == size) break;
  }
  peekedAt = -1;
  data = copy;
  length = count;
  endsFile = last && count < size;
  return length;
}

// Step the stream on within what it showed last, or seek.
void FileWindow::standAt(int64_t offset) {
  const int64_t tell = textTell(file);
  if (tell == offset) return;
  if (tell == peekedAt && offset > tell && offset <= tell + static_cast<int64_t>(peeked)) {
    textSkip(file, static_cast<std::size_t>(offset - tell));
    peekedAt = -1;
    return;
  }
  textSeek(file, offset, SEEK_SET);
  peekedAt = -1;
}

// Hold bytes before `end`, from a little further back, and some after it.
int64_t FileWindow::holdBefore(int64_t end, std::size_t want) {
  want = std::min(want, size - size / 16);
  const int64_t first = std::max<int64_t>(0, end - static_cast<int64_t>(want));
  if (data != nullptr && first >= start && end <= start + static_cast<int64_t>(length)) {
    return first;
  }
  // Reading goes on backwards: take more before than asked for.
  const auto before = static_cast<int64_t>(std::max(want, size / 2));
  const int64_t from = std::max<int64_t>(0, end - before);
  hold(from, static_cast<std::size_t>(end - from) + size / 16);
  return first;
}

// Read a row with its columns.
bool readRow(FileWindow& window, int64_t start, const Pen& pen, int width, Row& row) {
  Pen endPen;
  int64_t end = 0;
  return scanRow<true>(window, start, pen, width, &row, endPen, end);
}

// Ask the host's text test of the row's characters.
bool rowHolds(const Row& row, const char* text) {
  if (!row.nul) return containsText(text, reinterpret_cast<const char*>(row.text)) != 0;
  // A NUL is a character on the screen; in the text it would end it.
  char shown[maxRowWidth + 1];
  for (int i = 0; i < row.cells; ++i) {
    shown[i] = row.text[i] == 0 ? '\x7f' : static_cast<char>(row.text[i]);
  }
  shown[row.cells] = '\0';
  return containsText(text, shown) != 0;
}

// Find where a row ends, and its pen there.
bool measureRow(FileWindow& window, int64_t start, Pen& pen, int width, int64_t& end) {
  return scanRow<false>(window, start, pen, width, nullptr, pen, end);
}
