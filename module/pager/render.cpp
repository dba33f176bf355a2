// Drawing the pager's screen: the text area, the status area, one-row
// scrolls, and the small sequences they are built from.
#include <cstdio>
#include <cstring>

#include "module/pager/chunk.h"
#include "module/pager/pager.h"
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

// Draw one chunk of the file as a text row: the highlight or normal prefix,
// the chunk without its line end, and an erase to the end of the row.
void drawTextRow(const SessionRecord& session, const char* chunk) {
  bool highlighted = session.searchText[0] != '\0' && containsText(session.searchText, chunk) != 0;
  outputMessage(highlighted ? message::highlightedRow : message::normalRow);

  char shown[rowBufferSize];
  std::size_t length = strnlen(chunk, sizeof shown - 1);
  if (length > 0 && chunk[length - 1] == '\n') {
    --length;
  } else if (length > 0 && length >= static_cast<std::size_t>(session.lineWidth)) {
    // A chunk cut at the width keeps 79 characters: one in the last column
    // followed by an erase shows differently from terminal to terminal.
    --length;
  }
  std::memcpy(shown, chunk, length);
  shown[length] = '\0';

  char escaped[2 * rowBufferSize];
  escapePercents(shown, escaped, sizeof escaped);
  outputFormatted(escaped);
  outputFormatted(PAGER_ESC "[K");
}

// Draw the row after the file's last row: the normal prefix and the marker.
void drawMarkerRow() {
  outputMessage(message::normalRow);
  char marker[rowBufferSize];
  copyBounded(marker, messageText(message::endMarker));
  outputFormatted(marker);
  outputFormatted(PAGER_ESC "[K");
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

  char chunk[rowBufferSize];
  for (int row = 1; row <= layout.textRows; ++row) {
    bool ended = readChunk(session, chunk) == nullptr;
    if (ended) {
      drawMarkerRow();
    } else {
      drawTextRow(session, chunk);
    }
    // No line end after the last row, so the region never scrolls.
    if (row < layout.textRows) outputFormatted("\r");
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

  char chunk[rowBufferSize];
  int endedAt = 0;
  for (int read = 1; read <= layout.textRows; ++read) {
    if (readChunk(session, chunk) == nullptr) {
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
  if (endedAt == 0) {
    drawTextRow(session, chunk);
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

  char chunk[rowBufferSize];
  // Only a file that shrank while viewed has nothing at the new top.
  bool ended = readChunk(session, chunk) == nullptr;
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
    drawMarkerRow();
  } else {
    drawTextRow(session, chunk);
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
