// Moving the view through the file: one row, one page, the start, the end.
#include <algorithm>
#include <cstdio>

#include "module/pager/pager.h"
#include "module/pager/reader.h"
#include "module/state/message_numbers.h"

namespace {

// How far apart two tops may lie for the line ends between them to be
// counted on a key: further, the line of the new top is not known.
constexpr int64_t lineCountReach = 256 * 1024;

// The line ends (LF, the end of CR LF as well) from `from` up to `to`, or -1
// when the file ends before `to`.
int64_t lineEndsBetween(FileWindow& window, int64_t from, int64_t to) {
  int64_t count = 0;
  for (int64_t at = from; at < to;) {
    const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(to - at, FileWindow::size));
    const std::size_t held = std::min(window.hold(at, want), want);
    if (held == 0) return -1;
    const unsigned char* bytes = window.at(at);
    count += std::count(bytes, bytes + held, '\n');
    at += static_cast<int64_t>(held);
  }
  return count;
}

// The top moves to `offset`: the line it lies on follows, counted over the
// bytes between where they are near; else the line is not known from here.
void followTopLine(SessionRecord& session, FileWindow* window, int64_t offset) {
  if (offset == 0) {
    session.topLine = 1;
    session.topLineKnown = 1;
    return;
  }
  if (session.topLineKnown == 0 || offset == session.topOffset) return;
  const int64_t low = std::min(offset, session.topOffset);
  const int64_t high = std::max(offset, session.topOffset);
  int64_t ends = -1;
  if (window != nullptr && high - low <= lineCountReach) ends = lineEndsBetween(*window, low, high);
  if (ends < 0) {
    session.topLineKnown = 0;
    return;
  }
  session.topLine += offset > session.topOffset ? ends : -ends;
}

// Put the top at an offset where the pen is `pen` (known or not yet), with
// the file standing there: a step within what a window of the file shows,
// else a seek.
void placeTop(SessionRecord& session, int64_t offset, const Pen& pen, bool known,
              FileWindow* window = nullptr) {
  followTopLine(session, window, offset);
  if (window != nullptr) {
    window->standAt(offset);
  } else {
    textSeek(session.file, offset, SEEK_SET);
  }
  noteTopOffset();
  session.topPen = pen;
  session.topPenKnown = known ? 1 : 0;
}

// Put the top on a row start above it, with the pen that can be told there:
// when none can be told at once, the colour scan reads on to it.
void placeTopAbove(SessionRecord& session, FileWindow& window, int64_t offset) {
  const PenAt pen = penAt(session, window, offset);
  placeTop(session, offset, pen.pen, pen.known, &window);
}

// The top, never past the end of the file (a file cut short while viewed).
int64_t topWithinFile(const SessionRecord& session) {
  const int64_t length = textLength(session.file);
  return length >= 0 && session.topOffset > length ? length : session.topOffset;
}

// One row forward from the top, unless the top row is the file's last and
// has no line end.
void rowForward(SessionRecord& session) {
  RowReader reader(session);
  Row row;
  const bool last = !reader.next(row) || (!row.lineEnd && reader.window.hold(row.end, 1) == 0);
  reader.window.standAt(session.topOffset);
  if (last) return;
  lineForward();
  scrollForward();
  refreshStatus();
}

}  // namespace

// Run the move of a key: the end of the file also puts the normal-row prefix
// into the output, to go out with the page. Values past the last move do
// nothing.
void pagerCommand(Move move) {
  if (static_cast<uint16_t>(move) > static_cast<uint16_t>(Move::toEnd)) return;
  if (move == Move::toEnd) {
    selectMessages(txpager.messageFile);
    outputMessage(message::normalRow);
    restoreMessages();
  }
  moveView(move);
}

// Move the view and update the screen; a move that cannot be made sends
// nothing. drawPage erases the whole display, the status rows with it, so a
// move that redraws the page draws the status again.
void moveView(Move move) {
  SessionRecord& session = currentSession();
  switch (move) {
    case Move::lineBack:
      if (session.topOffset == 0) return;
      // A row above that does not end at the old top (a top inside a row,
      // after the file changed) cannot scroll in: the page is drawn again.
      if (lineBack()) {
        scrollBack();
        refreshStatus();
      } else {
        drawPage();
        drawStatus();
      }
      return;
    case Move::lineForward:
      rowForward(session);
      return;
    case Move::pageBack:
      if (session.topOffset == 0) return;
      pageBack();
      drawPage();
      drawStatus();
      return;
    case Move::pageForward:
      if (session.topOffset >= session.fileLength) return;
      pageForward();
      drawPage();
      drawStatus();
      return;
    case Move::toStart:
      goToStart();
      drawPage();
      drawStatus();
      return;
    case Move::toEnd:
      goToEnd();
      drawPage();
      drawStatus();
      return;
  }
}

// The top becomes the file's current position.
void noteTopOffset() {
  SessionRecord& session = currentSession();
  session.topOffset = textTell(session.file);
}

// Move the top one row forward; at the end of the file it stays there.
void lineForward() {
  SessionRecord& session = currentSession();
  RowReader reader(session);
  reader.skip();
  placeTop(session, reader.at, reader.pen, reader.known, &reader.window);
}

// Move the top one row back, to the row drawPage shows just above it. True
// when that row ends exactly at the old top, so that a one-row scroll back
// matches a redraw.
bool lineBack() {
  SessionRecord& session = currentSession();
  const int64_t oldTop = topWithinFile(session);
  if (oldTop <= 0) {
    goToStart();
    return true;
  }
  FileWindow window(session.file);
  const int width = rowWidth(session);
  const int64_t above = rowAbove(window, oldTop, 1, width);
  Pen pen;
  int64_t end = 0;
  const bool aligned = measureRow(window, above, pen, width, end) && end == oldTop;
  placeTopAbove(session, window, above);
  return aligned;
}

// Move the top screenRows rows forward.
void pageForward() {
  SessionRecord& session = currentSession();
  RowReader reader(session);
  for (int step = 1; step <= session.screenRows && reader.skip(); ++step) {
  }
  placeTop(session, reader.at, reader.pen, reader.known, &reader.window);
}

// Move the top screenRows rows back; at the start it stays there.
void pageBack() {
  SessionRecord& session = currentSession();
  FileWindow window(session.file);
  placeTopAbove(session, window,
                rowAbove(window, topWithinFile(session), session.screenRows, rowWidth(session)));
}

// Put the top at the start of the file.
void goToStart() {
  SessionRecord& session = currentSession();
  placeTop(session, 0, Pen{}, true);
}

// Put the top on the row that holds the byte at an offset, with the colours
// the file has there.
void goToRowHolding(int64_t offset) {
  SessionRecord& session = currentSession();
  FileWindow window(session.file);
  placeTopAbove(session, window, rowHolding(window, offset, rowWidth(session)));
}

// Put the top where the end of the file shows: on its last row, with one
// backward step from the end, or (option 48 FULL) on the row that puts the
// last row just above the last text row, so that the page is full and the
// end-of-file marker ends it.
void goToEnd() {
  SessionRecord& session = currentSession();
  const int64_t end = textLength(session.file);
  const int rows = txpager.endShows == 1 ? std::max<int>(session.screenRows, 1) : 1;
  FileWindow window(session.file);
  placeTopAbove(session, window, rowAbove(window, end > 0 ? end : 0, rows, rowWidth(session)));
}

// Put the top on a row start the search found, where the pen is `pen`.
void placeFoundTop(int64_t offset, const Pen& pen, bool known) {
  SessionRecord& session = currentSession();
  FileWindow window(session.file);
  placeTop(session, offset, pen, known, &window);
}

// The session's width has changed: a top that is no row start at it moves
// to the row that holds it.
void alignTop() {
  SessionRecord& session = currentSession();
  FileWindow window(session.file);
  const int64_t top = topWithinFile(session);
  const int64_t holding = rowHolding(window, top, rowWidth(session));
  if (holding == session.topOffset) {
    textSeek(session.file, session.topOffset, SEEK_SET);
    return;
  }
  placeTopAbove(session, window, holding);
}
