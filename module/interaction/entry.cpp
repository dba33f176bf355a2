// Handing a caller to the pager: the step every opener, search and transfer
// ends with, and the two ways a file is put in front of the caller.
#include "module/interaction/interaction.h"
#include "module/state/substates.h"

// The caller is paging: every character typed goes to the pager's keystroke
// routine.
void enterPager() {
  setSubstate(Substate::paging);
  resumePagerKeys();
}

// Give the keystrokes back to the pager and leave the substate as it is (the
// help screen and a refused transfer keep theirs).
void resumePagerKeys() {
  setCharInterceptor(currentChannel, pagerKeyHandler);
}

// Redraw the whole screen at the same top, as the redraw key does.
void redrawPage() {
  const SessionRecord& session = currentSession();
  redrawScreen();
  outputFormatted(PAGER_ESC "[1;%dr", session.screenRows + txpager.statusRows);
  sendOutput(currentChannel);
}

// Start the pager on a catalogue entry's file, just opened: plain channel
// mode, the keystrokes to the pager, then the first page on a cleared screen.
void pageCatalogueEntry() {
  preparePager();
  enterPager();
  showFirstScreen();
}

// Open a file and start the pager on it, as a direct view and a view by path
// do; a caller without ANSI gets the host's listing instead. What the opening
// came to is answered, so the caller can report a failure its own way.
Opening viewFile(const char* path) {
  Opening opened = openForViewing(path);
  if (opened == Opening::pager) {
    showFirstPage();
    enterPager();
  }
  return opened;
}

// A line while the pager is active: the keystrokes go to the pager again.
int16_t pagerLine() {
  enterPager();
  return static_cast<int16_t>(LineResult::stay);
}
