// Drawing the pager's screen: the text area, the status area, one-row
// scrolls, and the small sequences they are built from.
#include <cstdio>
#include <cstring>

#include "module/pager/pager.h"
#include "module/pager/reader.h"
#include "module/pager/sequence.h"
#include "module/state/bounded_copy.h"
#include "module/state/message_numbers.h"

namespace {

// The screen of the current channel: S status rows, T text rows, L rows in
// all, and where the status area lies.
struct Layout {
  int statusRows;
  int textRows;
  int screenLength;
  bool statusOnTop;
};

// The layout of the current channel's screen.
Layout currentLayout() {
  const SessionRecord& session = currentSession();
  int s = txpager.statusRows;
  int t = session.screenRows + 1;
  return {s, t, t + s, txpager.statusPosition == 1};
}

// True when the row holds the search text; an empty one it never holds.
bool holdsSearchText(const SessionRecord& session, const Row& row) {
  return session.searchText[0] != '\0' && rowHolds(row, session.searchText);
}

// Send the file's pen, as the terminal should have it from now on; the
// terminal's own pen is the normal-row prefix again.
void sendPen(const Pen& pen) {
  if (pen.isDefault()) {
    outputFormatted(PAGER_ESC "[0m");
    outputMessage(message::normalRow);
    return;
  }
  char sequence[maxPenSequence];
  writePen(pen, sequence);
  outputFormatted(sequence);
}

// Send a row's columns in the file's colours: runs of characters as text,
// each in its pen, and the columns passed over as cursor-forward. Returns
// whether any of the file's pens was sent.
bool sendColumns(const Row& row) {
  Pen shown;
  bool sent = false;
  int pen = 0;
  int gap = 0;
  for (int cell = 0; cell < row.cells;) {
    if (gap < row.gapCount && row.gaps[gap].cell == cell) {
      outputFormatted(PAGER_ESC "[%dC", static_cast<int>(row.gaps[gap].count));
      cell += row.gaps[gap++].count;
      continue;
    }
    while (pen + 1 < row.penChanges && row.pens[pen + 1].cell <= cell) ++pen;
    const Pen& wanted = row.pens[pen].pen;
    if (!(wanted == shown)) {
      sendPen(wanted);
      shown = wanted;
      sent = true;
    }
    int end = row.cells;
    if (gap < row.gapCount) end = std::min<int>(end, row.gaps[gap].cell);
    if (pen + 1 < row.penChanges) end = std::min<int>(end, row.pens[pen + 1].cell);
    outputText(reinterpret_cast<const char*>(row.text + cell),
               static_cast<std::size_t>(end - cell));
    cell = end;
  }
  return sent && !shown.isDefault();
}

// The column where the search text next occurs in a row from `from` on,
// ASCII letters matched without case, as the host's containsText matches
// them (a NUL shows as a character no text holds); -1 when it does not.
int matchFrom(const Row& row, const char* text, int from) {
  const auto fold = [](unsigned char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  };
  const int length = static_cast<int>(std::strlen(text));
  if (length == 0) return -1;
  for (int at = from; at + length <= row.cells; ++at) {
    int k = 0;
    while (k < length && row.text[at + k] != 0 &&
           fold(row.text[at + k]) == fold(static_cast<unsigned char>(text[k]))) {
      ++k;
    }
    if (k == length) return at;
  }
  return -1;
}

// Send a highlighted row's columns in the highlight, each occurrence of the
// search text in the match's colours (message 50 after the highlight).
void sendHighlighted(const SessionRecord& session, const Row& row) {
  const char* text = reinterpret_cast<const char*>(row.text);
  const int length = static_cast<int>(std::strlen(session.searchText));
  int shown = 0;
  for (int at = matchFrom(row, session.searchText, 0); at >= 0;
       at = matchFrom(row, session.searchText, shown)) {
    outputText(text + shown, static_cast<std::size_t>(at - shown));
    outputMessage(message::matchPrefix);
    outputText(text + at, static_cast<std::size_t>(length));
    outputFormatted(PAGER_ESC "[0m");
    outputMessage(message::highlightedRow);
    shown = at + length;
  }
  outputText(text + shown, static_cast<std::size_t>(row.cells - shown));
}

// Draw one row of the file as a text row: the highlight or normal prefix,
// its columns, and an erase to the end of the row unless its last column is
// written. A highlighted row shows in the highlight alone; other rows in the
// file's colours, after which the terminal's pen is the prefix's again.
void drawTextRow(const SessionRecord& session, const Row& row) {
  const bool highlighted = holdsSearchText(session, row);
  outputMessage(highlighted ? message::highlightedRow : message::normalRow);
  // The last column is written with wrapping off: whether a terminal moves
  // on to the next row at once or waits, the cursor stays on this one.
  if (row.lastColumn) outputFormatted(PAGER_ESC "[?7l");
  bool penSent = false;
  if (highlighted) {
    sendHighlighted(session, row);
  } else {
    penSent = sendColumns(row);
  }
  if (row.lastColumn) outputFormatted(PAGER_ESC "[?7h");
  if (penSent) sendPen(Pen{});
  if (!row.lastColumn) outputFormatted(PAGER_ESC "[K");
}

// Draw the row after the file's last row: the normal prefix and the marker.
void drawMarkerRow() {
  outputMessage(message::normalRow);
  char marker[256];
  copyBounded(marker, messageText(message::endMarker));
  outputFormatted(marker);
  outputFormatted(PAGER_ESC "[K");
}

// A hash of a status text, never 0.
uint64_t statusHash(const char* text) {
  uint64_t hash = 14695981039346656037ull;
  for (const char* c = text; *c != '\0'; ++c) {
    hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  }
  return hash == 0 ? 1 : hash;
}

// The hash of the status text as the current channel's status area would
// show it now.
uint64_t currentStatusHash() {
  char text[1024];
  selectMessages(txpager.messageFile);
  formatMessage(text, sizeof text, message::statusText);
  restoreMessages();
  return statusHash(text);
}

}  // namespace

// Draw the whole text area from the top, with the end-of-file marker after
// the file's last row; the file is left at the top.
void drawPage() {
  SessionRecord& session = currentSession();
  Layout layout = currentLayout();

  discardChannelOutput(currentChannel);
  if (layout.statusOnTop) {
    outputFormatted(PAGER_ESC "[0m" PAGER_ESC "[%d;%dr", layout.statusRows + 1,
                    layout.screenLength);
  } else {
    outputFormatted(PAGER_ESC "[1;%dr", layout.textRows);
  }
  sendOutput(currentChannel);
  clearScreen();
  moveCursor(0, layout.statusOnTop ? layout.statusRows : 0);
  selectMessages(txpager.messageFile);

  RowReader reader(session);
  Row row;
  session.markerRow = -1;
  for (int r = 1; r <= layout.textRows; ++r) {
    const bool ended = !reader.next(row);
    if (ended) {
      session.markerRow = static_cast<int16_t>(r - 1);
      drawMarkerRow();
    } else {
      drawTextRow(session, row);
    }
    // No line end after the last row, so the region never scrolls.
    if (r < layout.textRows) outputFormatted("\r");
    if (ended) break;
  }

  outputFormatted(PAGER_ESC "[1;%dr", layout.screenLength);
  moveCursor(0, 0);
  outputMessage(message::updateEnd);
  sendOutput(currentChannel);
  textSeek(session.file, session.topOffset, SEEK_SET);
  restoreMessages();
}

// Draw the status area: message 15 in its rows.
void drawStatus() {
  Layout layout = currentLayout();
  currentSession().statusShown = currentStatusHash();
  if (layout.statusOnTop) {
    outputFormatted(PAGER_ESC "[1;%dr", layout.statusRows);
    moveCursor(0, 0);
  } else {
    outputFormatted(PAGER_ESC "[%d;%dr", layout.textRows, layout.screenLength);
    moveCursor(0, layout.textRows);
  }
  selectMessages(txpager.messageFile);
  outputMessage(message::statusText);
  outputMessage(message::updateEnd);
  outputFormatted(PAGER_ESC "[1;%dr", layout.screenLength - 1);
  sendOutput(currentChannel);
  restoreMessages();
}

// Draw the status area again when its text has changed since it was drawn
// (the position in the file, after a one-row move).
void refreshStatus() {
  if (currentStatusHash() == currentSession().statusShown) return;
  clearStatusRows();
  drawStatus();
}

// Draw the whole screen again at the same top: the scrolling region over
// every row but the last, an erase, the page and the status.
void redrawScreen() {
  const SessionRecord& session = currentSession();
  outputFormatted(PAGER_ESC "[1;%dr", session.screenRows + txpager.statusRows);
  sendOutput(currentChannel);
  clearScreen();
  drawPage();
  drawStatus();
}

// The top has moved one row forward: scroll the text area up and draw the
// new bottom row.
void scrollForward() {
  SessionRecord& session = currentSession();
  Layout layout = currentLayout();

  RowReader reader(session);
  Row row;
  int endedAt = 0;
  for (int read = 1; read <= layout.textRows; ++read) {
    if (!(read < layout.textRows ? reader.skip() : reader.next(row))) {
      endedAt = read;
      break;
    }
  }

  if (layout.statusOnTop) {
    outputFormatted(PAGER_ESC "[%d;%dr", layout.statusRows + 1, layout.screenLength);
    moveCursor(0, layout.screenLength - 1);
  } else {
    outputFormatted(PAGER_ESC "[1;%dr", layout.textRows);
    moveCursor(0, layout.textRows - 1);
  }
  outputFormatted("\r");
  selectMessages(txpager.messageFile);
  session.markerRow = static_cast<int16_t>(endedAt - 1);
  if (endedAt == 0) {
    drawTextRow(session, row);
  } else if (endedAt == layout.textRows) {
    drawMarkerRow();
  } else {
    // The marker is on a row above already; the new bottom row stays empty.
    outputMessage(message::normalRow);
    outputFormatted(PAGER_ESC "[K");
  }
  outputFormatted(PAGER_ESC "[1;%dr", layout.screenLength);
  outputMessage(message::updateEnd);
  sendOutput(currentChannel);
  textSeek(session.file, session.topOffset, SEEK_SET);
  restoreMessages();
}

// The top has moved one row back: scroll the text area down and draw the new
// top row.
void scrollBack() {
  SessionRecord& session = currentSession();
  Layout layout = currentLayout();

  RowReader reader(session);
  Row row;
  // Only a file that shrank while viewed has nothing at the new top.
  const bool ended = !reader.next(row);
  textSeek(session.file, session.topOffset, SEEK_SET);

  if (layout.statusOnTop) {
    int firstRow = layout.statusRows + 1;
    outputFormatted(PAGER_ESC "[%d;%dr", firstRow, layout.screenLength);
    outputFormatted(PAGER_ESC "[%d;1f", firstRow);
    outputFormatted(PAGER_ESC "M");
    outputFormatted(PAGER_ESC "[%d;1f", firstRow);
  } else {
    outputFormatted(PAGER_ESC "[1;%dr", layout.textRows);
    outputFormatted(PAGER_ESC "[1;1f");
    outputFormatted(PAGER_ESC "M");
    outputFormatted(PAGER_ESC "[1;1f");
  }
  selectMessages(txpager.messageFile);
  if (ended) {
    session.markerRow = 0;
    drawMarkerRow();
  } else {
    if (session.markerRow >= 0) ++session.markerRow;
    if (session.markerRow >= layout.textRows) session.markerRow = -1;
    drawTextRow(session, row);
  }
  outputFormatted("\r");
  outputFormatted(PAGER_ESC "[1;%dr", layout.screenLength);
  outputMessage(message::updateEnd);
  sendOutput(currentChannel);
  restoreMessages();
}

// Erase the caller's display, with the pause key off while it goes out.
void clearScreen() {
  outputFormatted(PAGER_ESC "[2J");
  setFlowControl(currentChannel, 0, 0);
  sendOutput(currentChannel);
  setFlowControl(currentChannel, 0, 0x13);
}

// Put the cursor at a column and row counted from 0.
void moveCursor(int column, int row) {
  outputFormatted(PAGER_ESC "[%d;%df", row + 1, column + 1);
}

// Copy text into out (outSize bytes) with every percent sign doubled, so that
// the copy used as a format prints the text unchanged. A copy that would not
// fit ends before the character that does not fit.
void escapePercents(const char* text, char* out, int outSize) {
  if (outSize <= 0) return;
  int used = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    int needed = *c == '%' ? 2 : 1;
    if (used + needed > outSize - 1) break;
    if (*c == '%') out[used++] = '%';
    out[used++] = *c;
  }
  out[used] = '\0';
}
