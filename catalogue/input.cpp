// The input routine: every line a caller types in the module, dispatched by
// the channel's substate.
#include <cstdio>
#include <cstring>

#include "catalogue/catalogue.h"
#include "interaction/interaction.h"
#include "pager/pager.h"

namespace {

// Substate 0: a direct view of the host's file, or the catalogue with any
// pending input handled at once.
int16_t enterModule() {
  SessionRecord& session = currentSession();
  const char* path = entryContext->entryFilePath;
  if (path[0] != '\0') {
    if (fileReadable(path) == 0) {
      printMessage(13);
      return 0;
    }
    session.directView = 1;
    openNamedFile(path);
    return 1;
  }

  // Leaving the pager after this entry goes back to the menu, not out.
  session.directView = 0;
  beginPendingInput();
  advancePendingInput();
  channelState->substate = 1;
  if (hasPendingInput() != 0) {
    if (endPendingInput() != 0) return 0;
    return onInputLine();
  }
  resetInput();
  endPendingInput();
  listCatalogue();
  return 1;
}

// Substate 3: a search text, or an empty line back to the page.
int16_t takeSearchLine() {
  SessionRecord& session = currentSession();
  if (inputWordCount == 0) {
    session.searchText[0] = '\0';
    // A search under way ends here too, so it cannot redraw the page later,
    // and the file goes back to the top it had left.
    if (session.searching != 0 && session.file != nullptr) {
      textSeek(session.file, session.topOffset, SEEK_SET);
    }
    session.searching = 0;
    channelState->substate = 2;
    setCharInterceptor(currentChannel, pagerKeyHandler);
    printMessage(27);
    return 1;
  }
  session.searching = 1;
  restoreInputLine();
  // One character, or a leading slash, searches again for the last text.
  if (inputLength > 1 && inputText[0] != '/') {
    std::size_t length = strnlen(inputText, sizeof session.searchText - 1);
    std::memcpy(session.searchText, inputText, length);
    session.searchText[length] = '\0';
  }
  return 1;
}

}  // namespace

// Act on the caller's line according to the channel's substate; 0 hands the
// caller back to the host.
int16_t onInputLine() {
  switch (channelState->substate) {
    case 0:
      return enterModule();
    case 1: {
      int16_t result = chooseFromCatalogue();
      if (result == 1) listCatalogue();
      return result;
    }
    case 2:
      setCharInterceptor(currentChannel, pagerKeyHandler);
      return 1;
    case 3:
      return takeSearchLine();
    case 5:
      channelState->substate = 2;
      drawPage();
      drawStatus();
      resetInput();
      return 1;
    case 10:
      chooseMaintenance();
      return 1;
    case 11:
      editCatalogueEntry();
      return 1;
    case 12:
      chooseEntryToDelete();
      return 1;
    case 14:
      openTypedPath();
      return 1;
    case 99:
      return 0;
    default:
      setCharInterceptor(currentChannel, nullptr);
      return 1;
  }
}
