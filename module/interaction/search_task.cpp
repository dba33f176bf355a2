// The search as the caller drives it: the search line, and the task that
// advances every running search by one slice a turn of the host's main loop.
#include <algorithm>
#include <cstdio>

#include "module/interaction/interaction.h"
#include "module/state/bounded_copy.h"
#include "module/state/substates.h"

// A line at the search prompt: the text to search for, or an empty line back
// to the page; either way the status row is drawn again. One character, or a
// leading slash, searches again for the last text.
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
    enterPager();
    redrawStatus();
    return static_cast<int16_t>(LineResult::stay);
  }
  session.searching = 1;
  restoreInputLine();
  if (inputLength > 1 && inputText[0] != '/') copyBounded(session.searchText, inputText);
  redrawStatus();
  return static_cast<int16_t>(LineResult::stay);
}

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

    SliceEnd end = searchSlice(session);
    if (end == SliceEnd::budgetUsed) continue;

    int previous = currentChannel;
    setCurrentChannel(static_cast<int>(i));
    if (end == SliceEnd::notFound) {
      reportNotFound();
    } else {
      showMatch();
    }
    resetInput();
    enterPager();
    session.searching = 0;
    setCurrentChannel(previous);
  }
}
