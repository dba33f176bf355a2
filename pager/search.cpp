// The sliced search: each turn of the host's main loop advances every running
// search by about searchBudget bytes of its file.
#include <algorithm>
#include <cstdio>

#include "interaction/interaction.h"
#include "pager/internal.h"
#include "pager/pager.h"

namespace {

// How one slice of a search ended.
enum class Slice { budgetUsed, found, notFound };

// Read a session's file on from where it stands, testing each chunk, until a
// match (the file then stands just after it), the end or the budget.
Slice searchSlice(SessionRecord& session) {
  char chunk[rowBufferSize];
  int64_t sliceStart = textTell(session.file);
  // The top row is on the screen already: the search looks below it.
  if (sliceStart == session.topOffset && readChunk(session, chunk) == nullptr) {
    return Slice::notFound;
  }
  while (textAtEnd(session.file) == 0 &&
         textTell(session.file) - sliceStart < txpager.searchBudget) {
    if (readChunk(session, chunk) == nullptr) return Slice::notFound;
    if (containsText(session.searchText, chunk) != 0) return Slice::found;
  }
  return textAtEnd(session.file) != 0 ? Slice::notFound : Slice::budgetUsed;
}

// The search of the current channel found nothing: the page again, unchanged,
// and message 21.
void reportNotFound() {
  drawPage();
  drawStatus();
  outputMessage(21);
  outputMessage(27);
  sendOutput(currentChannel);
}

// The search of the current channel found the chunk that ends where the file
// stands: one step back from there brings it to the top row.
void showMatch() {
  noteTopOffset();
  lineBack();
  drawPage();
  drawStatus();
}

}  // namespace

// Advance every channel's running search by one slice; a search that ends
// redraws its caller's page and gives the channel back to the pager.
void searchTask() {
  std::size_t count = std::min(txpager.sessions.size(),
                               static_cast<std::size_t>(std::max<int16_t>(channelCount, 0)));
  for (std::size_t i = 0; i < count; ++i) {
    SessionRecord& session = txpager.sessions[i];
    if (session.searching == 0) continue;
    if (session.file == nullptr) {
      session.searching = 0;
      continue;
    }

    Slice slice = searchSlice(session);
    if (slice == Slice::budgetUsed) continue;

    int channel = static_cast<int>(i);
    int previous = currentChannel;
    bool selected = false;
    if (slice == Slice::notFound) {
      textSeek(session.file, session.topOffset, SEEK_SET);
      outputFormatted(PAGER_ESC "[1;%dr", session.screenRows + txpager.statusRows);
      selectMessages(txpager.messageFile);
      selected = true;
      setCurrentChannel(channel);
      reportNotFound();
    } else {
      setCurrentChannel(channel);
      showMatch();
    }

    channelState->substate = 2;
    resetInput();
    setCharInterceptor(channel, pagerKeyHandler);
    session.searching = 0;
    setCurrentChannel(previous);
    if (selected) restoreMessages();
  }
}
