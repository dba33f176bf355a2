// The search as the caller drives it: the search line, and the task that
// advances every running search by one slice a turn of the host's main loop.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "module/interaction/interaction.h"
#include "module/state/bounded_copy.h"
#include "module/state/message_numbers.h"
#include "module/state/substates.h"

namespace {

// How long a search runs before it shows how far it has come, and how often
// it shows that again (when the figure has changed), in milliseconds.
constexpr int64_t progressAfter = 500;
constexpr int64_t progressEvery = 250;

// Bytes a search reads between two looks at the clock.
constexpr int64_t clockEvery = 64 * 1024;

// Bytes a session's search has read so far.
int64_t searchRead(const SessionRecord& session) {
  if (session.searchBackward != 0) return session.topOffset - session.searchAt;
  return textTell(session.file) - session.topOffset;
}

// Show the current channel's search progress in the status area when it
// has run for a moment and the figure has moved on since it was last shown.
void showProgress(SessionRecord& session) {
  const int64_t read = searchRead(session);
  if (read < session.searchNextLook) return;
  session.searchNextLook = read + clockEvery;
  const int64_t now = loopMilliseconds();
  if (now - session.searchBegan < progressAfter) return;
  if (session.progressShown >= 0 && now - session.progressDrawn < progressEvery) return;
  const int done = searchDone(session);
  if (done == session.progressShown) return;
  char text[256];
  selectMessages(txpager.messageFile);
  formatMessage(text, sizeof text, message::searchProgress, done);
  restoreMessages();
  drawReport(text);
  session.progressShown = static_cast<int16_t>(done);
  session.progressDrawn = now;
}

}  // namespace

// Search from the top of the current channel's page for its search text,
// forward or back, on the next turns of the main loop. Until it ends the
// caller's keys make a line: an empty one stops the search, a new text is
// searched for from where the search has got to.
void startSearch(bool backward) {
  SessionRecord& session = currentSession();
  session.searchBackward = backward ? 1 : 0;
  session.searchAt = session.topOffset;
  session.searchBegan = loopMilliseconds();
  session.searchNextLook = 0;
  session.progressShown = -1;
  session.progressDrawn = -1;
  session.searching = 1;
  if (currentChannel >= 0 &&
      static_cast<std::size_t>(currentChannel) < txpager.searchStarted.size()) {
    txpager.searchStarted[static_cast<std::size_t>(currentChannel)] = 1;
  }
  setSubstate(Substate::searchPrompt);
  if (session.file == nullptr) return;
  textSeek(session.file, session.topOffset, SEEK_SET);
  setCharInterceptor(currentChannel, nullptr);
}

// A line at the search prompt or while a search runs: the text to search
// for, or an empty line back to the page (a search under way stops); either
// way the status row is drawn again. One character, or a
// leading slash, searches again for the last text. The search goes the way
// of the key that opened the prompt.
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
  restoreInputLine();
  if (inputLength > 1 && inputText[0] != '/') copyBounded(session.searchText, inputText);
  redrawStatus();
  // A search under way goes on with the new text from where it stands.
  if (session.searching == 0) startSearch(session.searchBackward != 0);
  return static_cast<int16_t>(LineResult::stay);
}

// Search again for the last text, forward or back, without a prompt; with
// no text yet, the prompt opens for one.
void searchAgain(bool backward) {
  SessionRecord& session = currentSession();
  if (session.searchText[0] == '\0') {
    openSearchPrompt(backward);
    return;
  }
  startSearch(backward);
}

// Advance every channel's running search by one slice; a search that ends
// redraws its caller's page and gives the channel back to the pager. One
// that runs for more than a moment shows how far it has come.
void searchTask() {
  std::size_t count = std::min(txpager.sessions.size(),
                               static_cast<std::size_t>(std::max<int16_t>(channelCount, 0)));
  count = std::min(count, txpager.searchStarted.size());
  const uint8_t* started = txpager.searchStarted.data();
  for (std::size_t i = 0; i < count; ++i) {
    // Straight to the next channel whose search was started.
    const void* next = std::memchr(started + i, 1, count - i);
    if (next == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const uint8_t*>(next) - started);
    SessionRecord& session = txpager.sessions[i];
    if (session.searching == 0) {
      txpager.searchStarted[i] = 0;
      continue;
    }
    if (session.file == nullptr) {
      session.searching = 0;
      continue;
    }

    SliceEnd end = session.searchBackward != 0 ? searchBackSlice(session) : searchSlice(session);
    int previous = currentChannel;
    if (end == SliceEnd::budgetUsed) {
      if (session.searchNextLook <= searchRead(session)) {
        setCurrentChannel(static_cast<int>(i));
        showProgress(session);
        setCurrentChannel(previous);
      }
      continue;
    }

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
