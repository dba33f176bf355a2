// The module-wide state block, the blank session record and the routine that
// prints one message.
#include "module/state/message_numbers.h"
#include "module/state/records.h"

ModuleState txpager;

// Every field empty except the geometry a caller gets before logon.
const SessionRecord sessionTemplate = [] {
  SessionRecord record{};
  record.screenRows = 23;
  record.lineWidth = 80;
  record.topPenKnown = 1;
  record.colourScanAt = -1;
  record.topLine = 1;
  record.topLineKnown = 1;
  record.markerRow = -1;
  record.progressDrawn = -1;
  record.progressShown = -1;
  return record;
}();

// Print message n of the module's message file to the current channel and
// send it.
void printMessage(int n) {
  selectMessages(txpager.messageFile);
  outputMessage(n);
  sendOutput(currentChannel);
  restoreMessages();
}
