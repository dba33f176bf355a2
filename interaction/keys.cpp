// The pager's keystrokes: the key map, cursor sequences, redraw, help, the
// search prompt, download and leaving the pager.
#include "interaction/interaction.h"
#include "pager/internal.h"
#include "pager/pager.h"

namespace {

// Redraw the whole screen at the same top.
void redraw() {
  const SessionRecord& session = currentSession();
  int lastRow = session.screenRows + txpager.statusRows;
  outputFormatted(PAGER_ESC "[1;%dr", lastRow);
  sendOutput(currentChannel);
  clearScreen();
  drawPage();
  drawStatus();
  outputFormatted(PAGER_ESC "[1;%dr", lastRow);
  sendOutput(currentChannel);
}

// Give the channel back to line input for the search text.
void openSearchPrompt() {
  channelState->substate = 3;
  outputFormatted("/");
  sendOutput(currentChannel);
  setCharInterceptor(currentChannel, nullptr);
}

// Leave the pager: close the file, give the caller's terminal and channel
// mode back, and return to the catalogue menu (or out, after a direct view).
void leavePager() {
  const SessionRecord& session = currentSession();
  if (session.flagWasSet == 0) channelState->flags &= static_cast<uint16_t>(~1u);
  closeViewedFile();
  setCharInterceptor(currentChannel, nullptr);
  outputFormatted(PAGER_ESC "[1;%dr" PAGER_ESC "[0m", userAccount->screenLength);
  sendOutput(currentChannel);
  clearScreen();
  setChannelMode(currentChannel, session.savedChannelMode);
  if (session.directView == 0) {
    channelState->substate = 1;
    injectInput(currentChannel, 0x0d);
  } else {
    channelState->substate = 99;
  }
}

// Act on a character typed outside an escape sequence.
void pagerKey(SessionRecord& session, int16_t character) {
  switch (character) {
    case 0x0c:
      redraw();
      break;
    case 0x1b:
      session.escapeState = 1;
      break;
    case '/':
      openSearchPrompt();
      break;
    case '1':
      pagerCommand(5);
      break;
    case '2':
      pagerCommand(1);
      break;
    case '3':
      pagerCommand(3);
      break;
    case '7':
      pagerCommand(4);
      break;
    case '8':
      pagerCommand(0);
      break;
    case '9':
      pagerCommand(2);
      break;
    case '?':
      showHelp();
      break;
    case 'D':
    case 'd':
      clearScreen();
      startDownload();
      break;
    case 'X':
    case 'x':
      leavePager();
      break;
    default:
      break;
  }
}

// Act on the letter that ends ESC [: the cursor keys up and down, home, end.
void cursorKey(int16_t character) {
  switch (character) {
    case 'A':
      pagerCommand(0);
      break;
    case 'B':
      pagerCommand(1);
      break;
    case 'H':
      pagerCommand(4);
      break;
    case 'K':
      pagerCommand(5);
      break;
    default:
      break;
  }
}

}  // namespace

// The pager's keystroke routine: digits, letters and ESC [ sequences on the
// channel the character arrived on.
uint8_t pagerKeyHandler(int16_t channel, int16_t character) {
  int previous = currentChannel;
  setCurrentChannel(channel);
  SessionRecord& session = currentSession();
  switch (session.escapeState) {
    case 0:
      pagerKey(session, character);
      break;
    case 1:
      // Whatever follows ESC other than "[" ends the sequence and is dropped.
      session.escapeState = character == '[' ? 2 : 0;
      break;
    case 2:
      cursorKey(character);
      session.escapeState = 0;
      break;
    default:
      break;
  }
  setCurrentChannel(previous);
  return 0;
}

// The help screen's keystroke routine: any character goes back to the page.
uint8_t helpKeyHandler(int16_t channel, int16_t) {
  int previous = currentChannel;
  setCurrentChannel(channel);
  const SessionRecord& session = currentSession();
  outputFormatted(PAGER_ESC "[1;%dr", session.screenRows + txpager.statusRows);
  sendOutput(currentChannel);
  clearScreen();
  drawPage();
  drawStatus();
  setCharInterceptor(currentChannel, pagerKeyHandler);
  setCurrentChannel(previous);
  return 0;
}

// Show the help screen (message 30) over the whole screen.
void showHelp() {
  const SessionRecord& session = currentSession();
  channelState->substate = 5;
  outputFormatted(PAGER_ESC "[1;%dr", session.screenRows + txpager.statusRows + 1);
  sendOutput(currentChannel);
  outputFormatted(PAGER_ESC "[0m");
  sendOutput(currentChannel);
  clearScreen();
  printMessage(30);
  setCharInterceptor(currentChannel, helpKeyHandler);
}
