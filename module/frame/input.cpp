// The input routine: every line a caller types in the module goes to the
// handler of the channel's substate.
#include "module/catalogue/catalogue.h"
#include "module/frame/frame.h"
#include "module/interaction/interaction.h"
#include "module/state/bounded_copy.h"
#include "module/state/message_numbers.h"

namespace {

constexpr int16_t stay = static_cast<int16_t>(LineResult::stay);
constexpr int16_t leave = static_cast<int16_t>(LineResult::leave);

// Entering the module: a direct view of the host's file, or the catalogue
// with any pending input handled at once.
int16_t enterModule() {
  SessionRecord& session = currentSession();
  const char* path = entryContext->entryFilePath;
  if (path[0] != '\0') {
    if (fileReadable(path) == 0) {
      printMessage(message::cannotOpen);
      return leave;
    }
    session.directView = 1;
    openNamedFile(path);
    return stay;
  }

  // Leaving the pager after this entry goes back to the menu, not out.
  session.directView = 0;
  beginPendingInput();
  advancePendingInput();
  setSubstate(Substate::catalogueMenu);
  if (hasPendingInput() != 0) {
    if (endPendingInput() != 0) return leave;
    return onInputLine();
  }
  resetInput();
  endPendingInput();
  listCatalogue();
  return stay;
}

// What each substate does with a line, in the manner of a table of modes:
// a routine whose answer goes to the host, or a menu or dialogue step that
// keeps the caller in the module.
struct SubstateMode {
  Substate substate;
  int16_t (*line)();
  void (*step)();
};

constexpr SubstateMode modes[] = {
    {Substate::entering, enterModule, nullptr},
    {Substate::catalogueMenu, catalogueMenuLine, nullptr},
    {Substate::paging, pagerLine, nullptr},
    {Substate::searchPrompt, takeSearchLine, nullptr},
    {Substate::helpScreen, helpScreenLine, nullptr},
    {Substate::maintenanceMenu, nullptr, chooseMaintenance},
    {Substate::addingEntry, nullptr, editCatalogueEntry},
    {Substate::deletingEntry, nullptr, chooseEntryToDelete},
    {Substate::viewingByPath, nullptr, openTypedPath},
    // After a direct view the next line leaves the module.
    {Substate::leaving, [] { return leave; }, nullptr},
};

}  // namespace

// Act on the caller's line according to the channel's substate; 0 hands the
// caller back to the host. A substate the module does not know takes any
// keystroke routine off the channel and keeps the caller.
int16_t onInputLine() {
  // A line stops a list still being sent: the caller has answered it. Only
  // the delete dialogue takes numbers against the list it showed.
  stopList();
  if (substate() != Substate::deletingEntry) forgetShownList(currentSession());
  for (const SubstateMode& mode : modes) {
    if (mode.substate != substate()) continue;
    if (mode.line != nullptr) return mode.line();
    mode.step();
    return stay;
  }
  setCharInterceptor(currentChannel, nullptr);
  return stay;
}

// View the file the host named on entry into the module.
void openNamedFile(const char* path) {
  char kept[maxEntryPath + 1];
  copyBounded(kept, path);
  if (viewFile(kept) == Opening::failed) printMessage(message::cannotOpen);
}
