// The search through the viewed file, one slice at a time, and the page it
// ends on. The search reads the rows the screen shows: a match is on the row
// it brings to the top, and escape sequences neither hide one nor make one.
#include <cstdio>
#include <cstring>

#include "module/pager/pager.h"
#include "module/pager/reader.h"
#include "module/state/message_numbers.h"

namespace {

// True when the row's characters, as the screen shows them, hold the text.
bool rowHolds(const char* text, const Row& row) {
  char shown[maxRowWidth + 1];
  std::memcpy(shown, row.text, static_cast<std::size_t>(row.cells));
  shown[row.cells] = '\0';
  if (row.nul) {
    for (int i = 0; i < row.cells; ++i) {
      if (shown[i] == '\0') shown[i] = '\x7f';
    }
  }
  return containsText(text, shown) != 0;
}

}  // namespace

// Read a session's file on from where it stands, row by row, until a match
// (the file then stands at the start of its row, searchPen is its pen), the
// end or the budget.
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
    stand = reader.at;
    pen = reader.pen;
    if (!reader.next(row)) {
      end = SliceEnd::notFound;
      break;
    }
    if (rowHolds(session.searchText, row)) {
      end = SliceEnd::found;
      break;
    }
    stand = reader.at;
    pen = reader.pen;
  }
  textSeek(session.file, stand, SEEK_SET);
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
