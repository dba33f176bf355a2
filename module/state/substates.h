// The substates of a channel in the module: what the caller's next input line
// means. The numbers are the ones the channel's substate field holds.
#pragma once

#include <cstdint>

#include "host/host.h"

enum class Substate : uint16_t {
  entering = 0,          // set by the host before the first call
  catalogueMenu = 1,     // at the catalogue menu
  paging = 2,            // in the pager
  searchPrompt = 3,      // typing a search text, or a search under way
  helpScreen = 5,        // looking at the pager's help screen
  maintenanceMenu = 10,  // at the maintenance menu
  addingEntry = 11,      // in the add-entry dialogue
  deletingEntry = 12,    // in the delete-entry dialogue
  viewingByPath = 14,    // typing the path of a file to view
  leaving = 99,          // the next line leaves the module (after a direct view)
};

// The current channel's substate.
inline Substate substate() {
  return static_cast<Substate>(channelState->substate);
}

// Set the current channel's substate.
inline void setSubstate(Substate next) {
  channelState->substate = static_cast<uint16_t>(next);
}

// What the input routine answers the host: leave hands the caller back to
// the host menu; the other two keep the caller in the module.
enum class LineResult : int16_t {
  leave = 0,     // the caller leaves the module
  stay = 1,      // the caller stays; at the catalogue menu the menu is listed again
  tookOver = 2,  // the pager or the maintenance menu has taken the caller
};
