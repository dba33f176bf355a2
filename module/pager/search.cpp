// The search through the viewed file, one slice at a time, and the page it
// ends on. The search reads the rows the screen shows: a match is on the row
// it brings to the top, and escape sequences neither hide one nor make one.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "module/pager/pager.h"
#include "module/pager/reader.h"
#include "module/pager/sequence.h"
#include "module/state/message_numbers.h"

namespace {

// Bytes of a stretch stepped over at once.
constexpr std::size_t stretchBytes = 16384;

// True when `length` bytes hold no escape, tab or NUL, so that the rows
// there show exactly their bytes between line ends, and those bytes hold no
// match: a stretch of them holds no row that does.
bool plainWithoutMatch(const unsigned char* bytes, std::size_t length, const char* text) {
  static char copy[stretchBytes + 1];
  if (length > stretchBytes) return false;
  if (std::memchr(bytes, 0x1b, length) != nullptr || std::memchr(bytes, '\t', length) != nullptr ||
      std::memchr(bytes, '\0', length) != nullptr) {
    return false;
  }
  std::memcpy(copy, bytes, length);
  copy[length] = '\0';
  return containsText(text, copy) == 0;
}

// Where a search may step over a stretch of plain text at once: when the
// bytes from `at` hold no escape, tab or NUL, the rows there are the bytes
// between line ends, cut at the width, so a stretch whose bytes hold no
// match holds no row that does. Returns the start of the line after the
// last line end of such a stretch (at most `limit` bytes on), or `at` when
// the rows there must be read one by one.
int64_t pastPlainStretch(FileWindow& window, int64_t at, int64_t limit, const char* text) {
  const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(limit, stretchBytes));
  const std::size_t held = std::min(window.hold(at, want), want);
  if (held == 0) return at;
  const unsigned char* bytes = window.at(at);
  const void* lineEnd = memrchr(bytes, '\n', held);
  if (lineEnd == nullptr) return at;
  const auto length = static_cast<std::size_t>(static_cast<const unsigned char*>(lineEnd) - bytes);
  if (!plainWithoutMatch(bytes, length, text)) return at;
  return at + static_cast<int64_t>(length) + 1;
}

// Where a backward search may step over a stretch of plain text at once,
// from `at` back at most `limit` bytes: where `at` starts a line, back to the
// first line start of a stretch of whole lines; where no line starts within
// reach (one long line), back over rows the width's worth each, as the rows
// above such a row are. Returns `at` when the rows must be read one by one.
int64_t beforePlainStretch(FileWindow& window, int64_t at, int64_t limit, int width,
                           const char* text) {
  limit = std::min<int64_t>(limit, stretchBytes);
  if (at <= 0 || limit <= 0) return at;
  const int64_t first = window.holdBefore(at, static_cast<std::size_t>(std::min(limit, at)));
  const std::size_t held = window.held(first, at);
  if (held == 0) return at;
  const unsigned char* bytes = window.at(first);
  if (bytes[held - 1] == '\n') {
    // Whole lines: from just past the first line end of the stretch, or from
    // the start of the file.
    std::size_t from = 0;
    if (first > 0) {
      const void* lineEnd = std::memchr(bytes, '\n', held - 1);
      if (lineEnd == nullptr) return at;
      from = static_cast<std::size_t>(static_cast<const unsigned char*>(lineEnd) - bytes) + 1;
    }
    if (from >= held || !plainWithoutMatch(bytes + from, held - from, text)) return at;
    return first + static_cast<int64_t>(from);
  }
  // Within one long line, rows of exactly the width end at `at` when no
  // sequence can reach into them and no tab or line end lies among them.
  if (lineStartBefore(window, at) >= 0) return at;
  if (rowAbove(window, at, 1, width) != at - width) return at;
  const int64_t rows =
      std::min<int64_t>(limit, lineReach - static_cast<int64_t>(maxSequence)) / width;
  const int64_t start = at - rows * width;
  if (rows < 1 || start < static_cast<int64_t>(maxSequence)) return at;
  const int64_t from = window.holdBefore(at, static_cast<std::size_t>(at - start) + maxSequence);
  if (from != start - static_cast<int64_t>(maxSequence) ||
      window.held(from, at) != static_cast<std::size_t>(at - from)) {
    return at;
  }
  const unsigned char* reach = window.at(from);
  if (std::memchr(reach, 0x1b, maxSequence) != nullptr) return at;
  if (!plainWithoutMatch(window.at(start), static_cast<std::size_t>(at - start), text)) return at;
  return start;
}

}  // namespace

// Read a session's file on from where it stands, row by row, until a match
// (the file then stands at the start of its row, searchPen is its pen), the
// end or the budget. Stretches of plain text without a match are stepped
// over to their last line start at once.
SliceEnd searchSlice(SessionRecord& session) {
  const int64_t sliceStart = textTell(session.file);
  const bool fromTop = sliceStart == session.topOffset;
  RowReader reader(session, sliceStart, fromTop ? session.topPen : session.searchPen,
                   (fromTop ? session.topPenKnown : session.searchPenKnown) != 0);
  // The top row is on the screen already: the search looks below it.
  if (fromTop && !reader.skip()) return SliceEnd::notFound;
  Row row;
  SliceEnd end = SliceEnd::budgetUsed;
  int64_t stand = reader.at;
  Pen pen = reader.pen;
  while (reader.at - sliceStart < txpager.searchBudget) {
    const int64_t past =
        pastPlainStretch(reader.window, reader.at, sliceStart + txpager.searchBudget - reader.at,
                         session.searchText);
    if (past > reader.at) {
      reader.at = past;
      stand = past;
      continue;
    }
    stand = reader.at;
    pen = reader.pen;
    if (!reader.next(row)) {
      end = SliceEnd::notFound;
      break;
    }
    if (rowHolds(row, session.searchText)) {
      end = SliceEnd::found;
      break;
    }
    stand = reader.at;
    pen = reader.pen;
  }
  reader.window.standAt(stand);
  session.searchPen = pen;
  session.searchPenKnown = reader.known ? 1 : 0;
  return end;
}

// Look back from where a session's backward search stands, row by row
// above it (the top row first excluded), until a row holds the text (the
// search then stands at its start), the start of the file or the budget.
// Each line within reach is read from its start; rows of a longer line are
// stepped back one at a time, each step bounded; stretches of plain text
// without a match are stepped over at once.
SliceEnd searchBackSlice(SessionRecord& session) {
  FileWindow window(session.file);
  const int width = rowWidth(session);
  const int64_t sliceStart = session.searchAt;
  int64_t at = sliceStart;
  Row row;
  SliceEnd end = SliceEnd::budgetUsed;
  while (sliceStart - at < txpager.searchBudget) {
    if (at <= 0) {
      end = SliceEnd::notFound;
      break;
    }
    const int64_t past = beforePlainStretch(window, at, txpager.searchBudget - (sliceStart - at),
                                            width, session.searchText);
    if (past < at) {
      at = past;
      continue;
    }
    const int64_t lineStart = lineStartBefore(window, at);
    if (lineStart < 0) {
      // A line longer than the reach: the row above, as a step back shows it.
      const int64_t above = rowAbove(window, at, 1, width);
      if (above >= at) {
        at = 0;
        continue;
      }
      at = above;
      if (readRow(window, at, Pen{}, width, row) && rowHolds(row, session.searchText)) {
        end = SliceEnd::found;
        break;
      }
      continue;
    }
    // The rows of the line before `at`, the last one that holds the text.
    int64_t match = -1;
    for (int64_t start = lineStart; start < at;) {
      if (!readRow(window, start, Pen{}, width, row)) break;
      if (rowHolds(row, session.searchText)) match = start;
      start = row.end;
    }
    if (match >= 0) {
      at = match;
      end = SliceEnd::found;
      break;
    }
    at = lineStart;
  }
  session.searchAt = at;
  window.standAt(session.topOffset);
  return end;
}

// The search of the current channel found the row where it stands: it
// becomes the top row.
void showMatch() {
  SessionRecord& session = currentSession();
  if (session.searchBackward != 0) {
    FileWindow window(session.file);
    const PenAt pen = penAt(session, window, session.searchAt);
    placeFoundTop(session.searchAt, pen.pen, pen.known);
  } else {
    placeFoundTop(textTell(session.file), session.searchPen, session.searchPenKnown != 0);
  }
  drawPage();
  drawStatus();
}

// How far a session's search has come, in percent of what it has to read.
int searchDone(const SessionRecord& session) {
  if (session.searchBackward != 0) {
    if (session.topOffset <= 0) return 100;
    return static_cast<int>((session.topOffset - session.searchAt) * 100 / session.topOffset);
  }
  const int64_t length = textLength(session.file);
  const int64_t left = length - session.topOffset;
  if (left <= 0) return 100;
  const int64_t done = textTell(session.file) - session.topOffset;
  return static_cast<int>(std::clamp<int64_t>(done * 100 / left, 0, 100));
}

// The search of the current channel found nothing: the page again, unchanged,
// and message 21 in the status area. The scrolling region ends above the last
// row until the page's first transmission.
void reportNotFound() {
  SessionRecord& session = currentSession();
  textSeek(session.file, session.topOffset, SEEK_SET);
  outputFormatted(PAGER_ESC "[1;%dr", session.screenRows + txpager.statusRows);
  drawPage();
  drawStatus();
  drawMessageReport(message::notFound);
}
