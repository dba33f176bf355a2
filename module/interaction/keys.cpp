// The pager's keystrokes: the key map, cursor sequences, redraw, the search
// prompt, download and leaving the pager.
#include "module/interaction/interaction.h"
#include "module/state/substates.h"

namespace {

// Redraw the whole screen at the same top.
void redraw() {
  const SessionRecord& session = currentSession();
  redrawScreen();
  outputFormatted(PAGER_ESC "[1;%dr", session.screenRows + txpager.statusRows);
  sendOutput(currentChannel);
}

// Give the channel back to line input for the search text.
void openSearchPrompt() {
  setSubstate(Substate::searchPrompt);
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
    setSubstate(Substate::catalogueMenu);
    injectInput(currentChannel, 0x0d);
  } else {
    setSubstate(Substate::leaving);
  }
}

// Act on a character typed outside an escape sequence. The digits follow a
// numeric keypad: 8 up, 2 down, 9 page up, 3 page down, 7 home, 1 end.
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
      pagerCommand(Move::toEnd);
      break;
    case '2':
      pagerCommand(Move::lineForward);
      break;
    case '3':
      pagerCommand(Move::pageForward);
      break;
    case '7':
      pagerCommand(Move::toStart);
      break;
    case '8':
      pagerCommand(Move::lineBack);
      break;
    case '9':
      pagerCommand(Move::pageBack);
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
      pagerCommand(Move::lineBack);
      break;
    case 'B':
      pagerCommand(Move::lineForward);
      break;
    case 'H':
      pagerCommand(Move::toStart);
      break;
    case 'K':
      pagerCommand(Move::toEnd);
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
