// Stepping back over rows: the row above a top, counted from the start of
// its line, with reads bounded however long the line or the file is.
#include <algorithm>
#include <cstring>

#include "module/pager/row.h"
#include "module/pager/sequence.h"

namespace {

constexpr unsigned char esc = 0x1b;

// How far back a row found by the longest-row rule may start.
constexpr int64_t localReach = 4096;

// How many starts the longest-row rule tries before it gives up on ending a
// row exactly at the old top.
constexpr int maxTries = 64;

// The starts of the rows of the line from lineStart that begin before
// `end`: their count, the last `keep` of them (oldest first) in starts, and
// in lastEnd where the last of them ends (past `end` when end lies inside a
// row).
int rowsOfLine(FileWindow& window, int64_t lineStart, int64_t end, int width, int keep,
               int64_t* starts, int64_t& lastEnd) {
  int count = 0;
  Pen pen;
  lastEnd = lineStart;
  for (int64_t at = lineStart; at < end;) {
    int64_t next = 0;
    if (!measureRow(window, at, pen, width, next)) break;
    if (keep > 0) {
      if (count >= keep) std::memmove(starts, starts + 1, sizeof *starts * (keep - 1));
      starts[std::min(count, keep - 1)] = at;
    }
    ++count;
    at = next;
    lastEnd = next;
  }
  return count;
}

// True when the row read from `start` ends exactly at `end`.
bool endsAt(FileWindow& window, int64_t start, int width, int64_t end) {
  Pen pen;
  int64_t next = 0;
  return measureRow(window, start, pen, width, next) && next == end;
}

// The first offset at or after `from` that no sequence covers: a sequence
// that began shortly before it may run across it.
int64_t tokenBoundary(FileWindow& window, int64_t from) {
  if (from == 0) return 0;
  const int64_t first = window.holdBefore(from, maxSequence);
  const auto* bytes = window.at(first);
  const void* found = memrchr(bytes, esc, window.held(first, from));
  if (found == nullptr) return from;
  const int64_t escape = first + (static_cast<const unsigned char*>(found) - bytes);
  const std::size_t held = window.hold(escape, maxSequence);
  const Sequence s = readSequence(window.at(escape), held);
  return std::max(from, escape + static_cast<int64_t>(s.length));
}

// The longest row that ends exactly at `end` and starts at `floor` or after
// it: tried from the start the least columns a row could take allow, on
// towards end. Where no row ends there, the start of the row holding the
// byte before end, as rows run from a little before (from floor when it is
// near).
int64_t longestRowEndingAt(FileWindow& window, int64_t end, int width, int64_t floor) {
  // A run of plain characters: the row is the width's worth before end.
  const int64_t plain = end - width;
  if (plain >= static_cast<int64_t>(maxSequence) && plain >= floor) {
    const int64_t first = window.holdBefore(end, static_cast<std::size_t>(width) + maxSequence);
    const auto* bytes = window.at(first);
    const std::size_t count = window.held(first, end);
    if (first == end - width - static_cast<int64_t>(maxSequence) &&
        count == static_cast<std::size_t>(end - first) &&
        std::memchr(bytes, esc, count) == nullptr &&
        std::memchr(window.at(plain), '\t', static_cast<std::size_t>(width)) == nullptr &&
        endsAt(window, plain, width, end)) {
      return plain;
    }
  }

  // Each thing from a boundary before end: where it starts and the fewest
  // columns it takes (a character or a tab one, a sequence none).
  const int64_t reach = end - localReach;
  const int64_t low = reach <= floor ? floor : tokenBoundary(window, reach);
  static int64_t starts[localReach + 1];
  static uint8_t columns[localReach + 1];
  int tokens = 0;
  for (int64_t at = low; at < end && tokens <= localReach;) {
    const std::size_t held = window.hold(at, maxSequence);
    if (held == 0) break;
    const unsigned char* p = window.at(at);
    std::size_t length = 1;
    uint8_t taken = 1;
    if (p[0] == esc) {
      const Sequence s = readSequence(p, held);
      if (s.kind != SequenceKind::none) {
        length = s.length;
        taken = 0;
      }
    }
    starts[tokens] = at;
    columns[tokens] = taken;
    ++tokens;
    at += static_cast<int64_t>(length);
  }

  int first = tokens;
  for (int sum = 0; first > 0 && sum + columns[first - 1] <= width;) sum += columns[--first];
  for (int k = first, tries = 0; k < tokens && tries < maxTries; ++k, ++tries) {
    if (endsAt(window, starts[k], width, end)) return starts[k];
  }

  // No row ends at end: the row that holds the byte before it.
  Pen pen;
  int64_t at = low;
  for (;;) {
    int64_t next = 0;
    if (!measureRow(window, at, pen, width, next) || next >= end) return at < end ? at : low;
    at = next;
  }
}

}  // namespace

// Look back from `end` for the start of the line that holds the byte before
// it, no further than lineReach.
int64_t lineStartBefore(FileWindow& window, int64_t end) {
  const int64_t last = end - 1;  // the line's own last byte, maybe its line end
  const int64_t low = std::max<int64_t>(0, last - lineReach);
  int64_t searchEnd = last;
  // Most lines are short: a little first, then the rest of the reach.
  int64_t step = 1024;
  while (searchEnd > low) {
    const int64_t first =
        window.holdBefore(searchEnd, static_cast<std::size_t>(std::min(step, searchEnd - low)));
    step = lineReach;
    const auto* from = window.at(first);
    const std::size_t count = window.held(first, searchEnd);
    if (const void* found = memrchr(from, '\n', count); found != nullptr) {
      return first + (static_cast<const unsigned char*>(found) - from) + 1;
    }
    searchEnd = first;
  }
  return low == 0 ? 0 : -1;
}

// Count rows back line by line while each line starts within reach, then
// row by row with the longest-row rule. A top that is no row start of its
// line as drawn from the line's start (one reached from the end of a line
// longer than the reach) keeps to its own rows down to the line's start.
int64_t rowAbove(FileWindow& window, int64_t top, int count, int width) {
  int need = std::clamp(count, 0, maxRowWidth);
  int64_t end = top;
  int64_t starts[maxRowWidth];
  while (need > 0 && end > 0) {
    const int64_t lineStart = lineStartBefore(window, end);
    if (lineStart < 0) break;
    int64_t lastEnd = 0;
    const int rows = rowsOfLine(window, lineStart, end, width, need, starts, lastEnd);
    if (lastEnd > end) {
      while (need > 0 && end > lineStart) {
        end = longestRowEndingAt(window, end, width, lineStart);
        --need;
      }
      continue;
    }
    if (rows >= need) return starts[0];
    need -= rows;
    end = lineStart;
  }
  while (need > 0 && end > 0) {
    end = longestRowEndingAt(window, end, width, 0);
    --need;
  }
  return end;
}

// Read the rows of the line from its start until the one holding offset.
int64_t rowHolding(FileWindow& window, int64_t offset, int width) {
  if (offset <= 0) return 0;
  const int64_t lineStart = lineStartBefore(window, offset + 1);
  if (lineStart < 0 || lineStart == offset) return offset;
  Pen pen;
  for (int64_t at = lineStart;;) {
    int64_t next = 0;
    if (!measureRow(window, at, pen, width, next) || next > offset) return at;
    at = next;
  }
}
