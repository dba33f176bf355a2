// Opening and closing the viewed file, and starting the pager on it.
#include <cstdio>
#include <cstring>
#include <vector>

#include "module/pager/pager.h"
#include "module/state/bounded_copy.h"
#include "module/state/message_numbers.h"
#include "module/state/substates.h"

namespace {

// A caller without ANSI gets the host's plain listing of the file instead of
// the pager; the module's own stream only proved that the path opens.
void handToListing(const char* path) {
  clearPendingOutput();
  listFile(path, listingDone);
  closeViewedFile();
  clearPendingOutput();
}

}  // namespace

// The opening steps every opener shares: close what is open, open the path,
// mark the channel, send message 14 and keep the path; a caller without ANSI
// is handed to the host's listing at once.
Opening openForViewing(const char* path) {
  SessionRecord& session = currentSession();
  if (session.file != nullptr) closeViewedFile();
  session.file = textOpen(path, "rt");
  if (session.file == nullptr) return Opening::failed;
  // The file's pen is known at its start, and nowhere else yet.
  session.topOffset = 0;
  session.topPen = Pen{};
  session.topPenKnown = 1;
  session.colourScanAt = -1;

  session.flagWasSet = (channelState->flags & 1u) != 0 ? 1 : 0;
  channelState->flags |= 1u;
  printMessage(message::fileOpened);
  copyBounded(session.fileName, path);
  session.fileNameCut = std::strlen(path) >= sizeof session.fileName ? 1 : 0;
  if (userAccount->ansi == 0) {
    handToListing(path);
    return Opening::listing;
  }
  return Opening::pager;
}

// Make the channel ready for a pager of its own: the plain channel mode, and
// the file's length measured once.
void preparePager() {
  SessionRecord& session = currentSession();
  setChannelMode(currentChannel, 0);
  session.fileLength = textLength(session.file);
}

// Show the first page of the file on a cleared screen and leave the
// scrolling region over the whole screen.
void showFirstScreen() {
  const SessionRecord& session = currentSession();
  const bool kept = goToOpeningTop();
  redrawScreen();
  if (kept) reportKeptPlace();
  outputFormatted(PAGER_ESC "[1;%dr", session.screenRows + txpager.statusRows + 1);
  sendOutput(currentChannel);
}

// Measure the file and show its first page; drawPage sets the scrolling
// region and clears the screen itself.
void showFirstPage() {
  SessionRecord& session = currentSession();
  session.fileLength = textLength(session.file);
  const bool kept = goToOpeningTop();
  drawPage();
  drawStatus();
  if (kept) reportKeptPlace();
}

// Put the top where the caller left the file, when the host kept a place in
// it and the file is as it was then; else at the start. The place was a row
// start at the width of then: at another width the top is the row that holds
// it. True for a kept place. From now on the file's place is kept when it
// closes.
bool goToOpeningTop() {
  SessionRecord& session = currentSession();
  session.keepsPlace = 1;
  const int64_t kept = keptPlace(session.file);
  if (kept <= 0 || kept >= session.fileLength) {
    goToStart();
    return false;
  }
  goToRowHolding(kept);
  return true;
}

// Tell the caller in the status area that the page is where they left the
// file (message 45, with how far into the file that is, in percent).
void reportKeptPlace() {
  const SessionRecord& session = currentSession();
  const int64_t percent = session.fileLength > 0 ? session.topOffset * 100 / session.fileLength : 0;
  char text[512];
  selectMessages(txpager.messageFile);
  formatMessage(text, sizeof text, message::placeKept, static_cast<int>(percent));
  restoreMessages();
  drawReport(text);
}

// 1 when the path opens for reading as text, else 0.
int16_t fileReadable(const char* path) {
  TextStream* stream = textOpen(path, "rt");
  if (stream == nullptr) return 0;
  textClose(stream);
  return 1;
}

// Close the viewed file; its name, the search text and any search go with
// it. The host keeps where the pager left it.
void closeViewedFile() {
  SessionRecord& session = currentSession();
  keepViewedPlace();
  if (session.file != nullptr) textClose(session.file);
  session.file = nullptr;
  session.fileNameCut = 0;
  session.fileName[0] = '\0';
  session.searchText[0] = '\0';
  session.searching = 0;
  session.downloading = 0;
  session.penMarks.clear();
  session.colourScanAt = -1;
}

// Give the host the place where the pager leaves the viewed file: the top.
void keepViewedPlace() {
  SessionRecord& session = currentSession();
  if (session.file != nullptr && session.keepsPlace != 0)
    keepPlace(session.file, session.topOffset);
  session.keepsPlace = 0;
}

// The host's listing has ended: the caller's next line goes to the catalogue
// menu, or, after a file the host named on entry, a line end takes the caller
// out of the module at once.
void listingDone() {
  channelState->module = txpager.moduleNumber;
  if (currentSession().directView != 0) {
    setSubstate(Substate::leaving);
    injectInput(currentChannel, 0x0d);
    return;
  }
  setSubstate(Substate::catalogueMenu);
}
