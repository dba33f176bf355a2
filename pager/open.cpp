// Opening and closing the viewed file.
#include <cstring>
#include <vector>

#include "catalogue/catalogue.h"
#include "interaction/interaction.h"
#include "pager/internal.h"
#include "pager/pager.h"

namespace {

// Per channel, the stream of a file opened by a path that fileName holds only
// in part; nullptr otherwise.
std::vector<TextStream*> cutPathStreams;

// Remember whether the current channel's file was opened by a cut path.
void notePathCut(TextStream* stream, bool cut) {
  auto channel = static_cast<std::size_t>(currentChannel);
  if (cutPathStreams.size() <= channel) cutPathStreams.resize(channel + 1, nullptr);
  cutPathStreams[channel] = cut ? stream : nullptr;
}

// Copy text into a fixed field of size bytes, cut to size - 1 characters.
void copyBounded(char* field, std::size_t size, const char* text) {
  std::size_t length = strnlen(text, size - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

// The opening steps every opener shares, up to the choice between pager and
// listing: true when the file is open, message 14 sent and fileName set.
// The module's message file is current throughout.
bool openForViewing(const char* path) {
  SessionRecord& session = currentSession();
  if (session.file != nullptr) closeViewedFile();
  session.file = textOpen(path, "rt");
  if (session.file == nullptr) return false;

  session.flagWasSet = (channelState->flags & 1u) != 0 ? 1 : 0;
  channelState->flags |= 1u;
  outputMessage(14);
  sendOutput(currentChannel);
  copyBounded(session.fileName, sizeof session.fileName, path);
  notePathCut(session.file, std::strlen(path) >= sizeof session.fileName);
  return true;
}

// A caller without ANSI gets the host's plain listing of the file instead of
// the pager; the module's own stream only proved that the path opens.
void handToListing(const char* path) {
  clearPendingOutput();
  listFile(path, listingDone);
  closeViewedFile();
  clearPendingOutput();
}

// Start the pager on the opened file without a scroll region of its own:
// drawPage sets one and clears the screen itself.
void startPagerPlain() {
  SessionRecord& session = currentSession();
  session.fileLength = textLength(session.file);
  goToStart();
  drawPage();
  drawStatus();
  channelState->substate = 2;
  setCharInterceptor(currentChannel, pagerKeyHandler);
}

}  // namespace

// Open catalogue entry n (1-based) in the pager or the host's listing; 2 when
// the pager runs, 1 when the caller stays at the catalogue menu.
int16_t openCatalogueEntry(int16_t n) {
  SessionRecord& session = currentSession();
  const char* path = txpager.catalogue[n - 1].path;
  selectMessages(txpager.messageFile);
  if (!openForViewing(path)) {
    outputMessage(13);
    sendOutput(currentChannel);
    restoreMessages();
    return 1;
  }
  if (userAccount->ansi == 0) {
    handToListing(path);
    listCatalogue();
    restoreMessages();
    return 1;
  }

  setChannelMode(currentChannel, 0);
  session.fileLength = textLength(session.file);
  channelState->substate = 2;
  setCharInterceptor(currentChannel, pagerKeyHandler);
  int lastRow = session.screenRows + txpager.statusRows;
  outputFormatted(PAGER_ESC "[1;%dr", lastRow);
  sendOutput(currentChannel);
  clearScreen();
  goToStart();
  drawPage();
  drawStatus();
  outputFormatted(PAGER_ESC "[1;%dr", lastRow + 1);
  sendOutput(currentChannel);
  restoreMessages();
  return 2;
}

// View a file by the path the caller typed (the first word of the line), or
// go back to the maintenance menu on "x" and on a path that does not open.
void openTypedPath() {
  if (inputWordCount == 0) {
    printMessage(28);
    return;
  }
  if (sameText(inputWords[0], "x") != 0 || fileReadable(inputWords[0]) == 0) {
    channelState->substate = 10;
    inputWordCount = 0;
    chooseMaintenance();
    return;
  }

  // The listing may start a new input line, so the path is kept here.
  char path[maxInputLength + 1];
  copyBounded(path, sizeof path, inputWords[0]);
  selectMessages(txpager.messageFile);
  if (!openForViewing(path)) {
    outputFormatted("Unable to open file!\r");
    sendOutput(currentChannel);
    restoreMessages();
    return;
  }
  if (userAccount->ansi == 0) {
    handToListing(path);
  } else {
    startPagerPlain();
  }
  restoreMessages();
}

// View the file the host named on entry into the module.
void openNamedFile(const char* path) {
  char kept[maxEntryPath + 1];
  copyBounded(kept, sizeof kept, path);
  selectMessages(txpager.messageFile);
  if (!openForViewing(kept)) {
    outputMessage(13);
    sendOutput(currentChannel);
    restoreMessages();
    return;
  }
  if (userAccount->ansi == 0) {
    handToListing(kept);
  } else {
    startPagerPlain();
  }
  restoreMessages();
}

// 1 when the path opens for reading as text, else 0.
int16_t fileReadable(const char* path) {
  TextStream* stream = textOpen(path, "rt");
  if (stream == nullptr) return 0;
  textClose(stream);
  return 1;
}

// Close the viewed file; its name, the search text and any search go with it.
void closeViewedFile() {
  SessionRecord& session = currentSession();
  if (session.file != nullptr) textClose(session.file);
  session.file = nullptr;
  notePathCut(nullptr, false);
  session.fileName[0] = '\0';
  session.searchText[0] = '\0';
  session.searching = 0;
}

// The host's listing has ended: the caller's next line goes to the catalogue
// menu.
void listingDone() {
  channelState->module = txpager.moduleNumber;
  channelState->substate = 1;
}

// Nonzero when the current channel's file was opened by a path longer than
// fileName holds.
int16_t viewedPathWasCut() {
  const SessionRecord& session = currentSession();
  auto channel = static_cast<std::size_t>(currentChannel);
  if (session.file == nullptr || channel >= cutPathStreams.size()) return 0;
  if (std::strlen(session.fileName) != sizeof session.fileName - 1) return 0;
  return cutPathStreams[channel] == session.file ? 1 : 0;
}
