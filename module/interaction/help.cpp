// The pager's help screen and the way back from it.
#include "module/interaction/interaction.h"
#include "module/state/message_numbers.h"
#include "module/state/substates.h"

// Show the help screen (message 30) from the top of a cleared screen. The
// scrolling region is the screen's last two rows: on a screen shorter than
// the help its first rows stay in place, the heading among them, and the
// rows past the screen's end scroll through the last two, so that the help's
// last two rows (the way back, in the shipped text) end there.
void showHelp() {
  const SessionRecord& session = currentSession();
  setSubstate(Substate::helpScreen);
  int screenLength = session.screenRows + txpager.statusRows + 1;
  outputFormatted(PAGER_ESC "[%d;%dr", screenLength - 1, screenLength);
  sendOutput(currentChannel);
  outputFormatted(PAGER_ESC "[0m");
  sendOutput(currentChannel);
  clearScreen();
  moveCursor(0, 0);
  printMessage(message::helpScreen);
  setCharInterceptor(currentChannel, helpKeyHandler);
}

// The help screen's keystroke routine: any character goes back to the page.
// The substate stays that of the help screen until the next line.
uint8_t helpKeyHandler(int16_t channel, int16_t) {
  int previous = currentChannel;
  setCurrentChannel(channel);
  redrawScreen();
  resumePagerKeys();
  setCurrentChannel(previous);
  return 0;
}

// A line while the help screen is shown: the page again.
int16_t helpScreenLine() {
  setSubstate(Substate::paging);
  drawPage();
  drawStatus();
  resetInput();
  return static_cast<int16_t>(LineResult::stay);
}
