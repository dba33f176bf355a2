// The status area as the place of the pager's prompt and its reports: the
// search prompt on a cleared status row, where the host echoes the search
// text, and reports drawn in the status rows. Nothing here scrolls or writes
// a text row.
#include <cstring>

#include "module/pager/pager.h"
#include "module/state/message_numbers.h"

namespace {

// Bytes of a report, its terminator included.
constexpr int reportSize = 512;

// The status area of the current channel's screen and the text area beside
// it, in rows counted from 1.
struct StatusArea {
  int firstRow;
  int rows;
  int textTop;
  int textBottom;
  int screenLength;
};

// The status area of the current channel.
StatusArea currentStatusArea() {
  const SessionRecord& session = currentSession();
  int s = txpager.statusRows;
  int t = session.screenRows + 1;
  if (txpager.statusPosition == 1) return {1, s, s + 1, t + s, t + s};
  return {t + 1, s, 1, t, t + s};
}

// Make the text area the scrolling region and stop the terminal wrapping at
// the row's end: a line end on a status row then moves the cursor at most
// (the status rows lie outside the region), and a long text stays on its row.
void holdTextArea(const StatusArea& area) {
  outputFormatted(PAGER_ESC "[%d;%dr" PAGER_ESC "[?7l", area.textTop, area.textBottom);
}

}  // namespace

// Clear the first status row and draw the search prompt on it: the key that
// opened it. The caller's line, echoed by the host, follows it on that row.
void drawSearchPrompt(char key) {
  StatusArea area = currentStatusArea();
  holdTextArea(area);
  moveCursor(0, area.firstRow - 1);
  outputFormatted(PAGER_ESC "[0m" PAGER_ESC "[K%c", key);
  sendOutput(currentChannel);
}

// The line at the prompt has ended: the prompt's row is cleared, the
// terminal wraps again and the status rows show the status.
void redrawStatus() {
  StatusArea area = currentStatusArea();
  moveCursor(0, area.firstRow - 1);
  outputFormatted(PAGER_ESC "[0m" PAGER_ESC "[K" PAGER_ESC "[?7h");
  drawStatus();
}

// Erase the status rows as an erase of the screen leaves them, so that a
// status drawn again over an older one leaves nothing of it.
void clearStatusRows() {
  StatusArea area = currentStatusArea();
  for (int row = area.firstRow; row < area.firstRow + area.rows; ++row) {
    moveCursor(0, row - 1);
    outputFormatted(PAGER_ESC "[0m" PAGER_ESC "[K");
  }
}

// Draw a report in the status area: each line of the text on a status row
// of its own, from the first, cleared before it is drawn; empty lines are
// left out and lines beyond the status rows are not shown. The text is shown
// as it stands. The status is drawn again by the next page or redraw.
void drawReport(const char* text) {
  StatusArea area = currentStatusArea();
  holdTextArea(area);
  int row = area.firstRow;
  const char* line = text;
  while (*line != '\0' && row < area.firstRow + area.rows) {
    std::size_t length = std::strcspn(line, "\r\n");
    if (length > 0) {
      char piece[reportSize];
      std::size_t kept = length < sizeof piece ? length : sizeof piece - 1;
      std::memcpy(piece, line, kept);
      piece[kept] = '\0';
      char escaped[2 * reportSize];
      escapePercents(piece, escaped, sizeof escaped);
      moveCursor(0, row - 1);
      outputFormatted(PAGER_ESC "[0m" PAGER_ESC "[K");
      outputFormatted(escaped);
      ++row;
    }
    line += length;
    if (*line != '\0') ++line;
  }
  outputFormatted(PAGER_ESC "[?7h" PAGER_ESC "[1;%dr", area.screenLength - 1);
  selectMessages(txpager.messageFile);
  outputMessage(message::updateEnd);
  sendOutput(currentChannel);
  restoreMessages();
}

// Draw message n of the module's message file as a report in the status
// area; its line ends start status rows instead of moving the cursor.
void drawMessageReport(int n) {
  char text[reportSize];
  selectMessages(txpager.messageFile);
  formatMessage(text, sizeof text, n);
  restoreMessages();
  drawReport(text);
}
