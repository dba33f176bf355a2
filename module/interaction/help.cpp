// The pager's help screen and the way back from it.
#include "module/interaction/interaction.h"
#include "module/state/message_numbers.h"
#include "module/state/substates.h"

// Show the help screen (message 30) over the whole screen.
void showHelp() {
  const SessionRecord& session = currentSession();
  setSubstate(Substate::helpScreen);
  outputFormatted(PAGER_ESC "[1;%dr", session.screenRows + txpager.statusRows + 1);
  sendOutput(currentChannel);
  outputFormatted(PAGER_ESC "[0m");
  sendOutput(currentChannel);
  clearScreen();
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
