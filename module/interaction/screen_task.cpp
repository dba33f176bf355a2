// What changes the page without a key: the colour scan, when it finds that
// a top was drawn in the wrong colours, and a new size of the caller's
// screen.
#include <algorithm>

#include "module/interaction/interaction.h"
#include "module/state/substates.h"

namespace {

// True when the caller of the current channel is looking at the page: in the
// module, paging, with the channel not lent to a transfer.
bool seesPage(const SessionRecord& session) {
  return channelState->module == txpager.moduleNumber && substate() == Substate::paging &&
         session.downloading == 0;
}

}  // namespace

// Move every channel's colour scan on by one slice; a top whose colours turn
// out other than drawn is drawn again where its caller looks at it.
void colourTask() {
  std::size_t count = std::min(txpager.sessions.size(),
                               static_cast<std::size_t>(std::max<int16_t>(channelCount, 0)));
  for (std::size_t i = 0; i < count; ++i) {
    SessionRecord& session = txpager.sessions[i];
    if (session.file == nullptr || session.topPenKnown != 0) continue;
    if (colourSlice(session) != ColourScan::changed) continue;
    int previous = currentChannel;
    setCurrentChannel(static_cast<int>(i));
    if (seesPage(session)) {
      drawPage();
      drawStatus();
    }
    setCurrentChannel(previous);
  }
}

// The current caller's screen has a new size (the session holds it): the
// top moves to the row that holds it at the new width, and a caller looking
// at the page, or waiting for a search, sees it drawn again at the new size
// (a search starts again from the top, and shows its progress again). In
// the menus, the help screen and the search line the new size holds from
// what is drawn next.
void pagerResized() {
  SessionRecord& session = currentSession();
  if (session.file == nullptr) return;
  alignTop();
  if (session.searching != 0) {
    if (session.searchBackward != 0) session.searchAt = session.topOffset;
    session.searchNextLook = 0;
    session.progressShown = -1;
  }
  if (seesPage(session) || session.searching != 0) redrawPage();
}
