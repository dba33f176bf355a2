// The search through the viewed file, one slice at a time, and the page it
// ends on. The search reads the rows the screen shows: a match is on the row
// it brings to the top, and escape sequences neither hide one nor make one.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "module/pager/pager.h"
#include "module/pager/reader.h"
#include "module/state/message_numbers.h"

namespace {

// Where a search may step over a stretch of plain text at once: when the
// bytes from `at` hold no escape, tab or NUL, the rows there are the bytes
// between line ends, cut at the width, so a stretch whose bytes hold no
// match holds no row that does. Returns the start of the line after the
// last line end of such a stretch (at most `limit` bytes on), or `at` when
// the rows there must be read one by one.
int64_t pastPlainStretch(FileWindow& window, int64_t at, int64_t limit, const char* text) {
  static char stretch[16384 + 1];
  const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(limit, sizeof stretch - 1));
  const std::size_t held = std::min(window.hold(at, want), want);
  if (held == 0) return at;
  const unsigned char* bytes = window.at(at);
  const void* lineEnd = memrchr(bytes, '\n', held);
  if (lineEnd == nullptr) return at;
  const auto length = static_cast<std::size_t>(static_cast<const unsigned char*>(lineEnd) - bytes);
  if (std::memchr(bytes, 0x1b, length) != nullptr || std::memchr(bytes, '\t', length) != nullptr ||
      std::memchr(bytes, '\0', length) != nullptr) {
    return at;
  }
  std::memcpy(stretch, bytes, length);
  stretch[length] = '\0';
  if (containsText(text, stretch) != 0) return at;
  return at + static_cast<int64_t>(length) + 1;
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

// The search of the current channel found the row where the file stands: it
// becomes the top row.
void showMatch() {
  SessionRecord& session = currentSession();
  noteTopOffset();
  session.topPen = session.searchPen;
  session.topPenKnown = session.searchPenKnown;
  drawPage();
  drawStatus();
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
