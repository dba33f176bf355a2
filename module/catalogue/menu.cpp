// The catalogue menu and the maintenance menu, and opening the entry a
// caller picks.
#include <cstdlib>

#include "module/catalogue/catalogue.h"
#include "module/interaction/interaction.h"
#include "module/state/message_numbers.h"

namespace {

// The first word of the line read as a decimal number: "3rd" is 3, "abc" 0.
long firstWordNumber() {
  return std::strtol(inputWords[0], nullptr, 10);
}

}  // namespace

// Print the numbered catalogue, as the file holds it now, and the menu's
// closing lines; a long catalogue goes out a slice and a screenful at a
// time.
void listCatalogue() {
  freshenCatalogue();
  if (txpager.catalogueCount > 0) {
    startList(ListEnd::menu);
    return;
  }
  stopList();
  selectMessages(txpager.messageFile);
  outputMessage(message::menuHeading);
  outputMessage(message::emptyCatalogue);
  if (hasPrivilege(1) != 0) outputMessage(message::maintenanceOffer);
  outputMessage(message::menuClosing);
  outputMessage(message::menuPrompt);
  sendOutput(currentChannel);
  restoreMessages();
}

// Act on a line at the catalogue menu: leave the module, stay (the menu is
// to be listed again), or took over when the pager or the maintenance menu
// has the caller.
LineResult chooseFromCatalogue() {
  if (inputWordCount == 0) return LineResult::stay;
  if (sameText(inputWords[0], "s") != 0 && hasPrivilege(1) != 0) {
    setSubstate(Substate::maintenanceMenu);
    showMaintenanceMenu();
    return LineResult::tookOver;
  }
  if (sameText(inputWords[0], "x") != 0) return LineResult::leave;
  // The number is taken against the catalogue the file holds now.
  freshenCatalogue();
  long n = firstWordNumber();
  if (n <= 0 || n > txpager.catalogueCount) {
    printMessage(message::notAnEntry);
    return LineResult::stay;
  }
  return openCatalogueEntry(static_cast<int32_t>(n));
}

// A line at the catalogue menu; the menu is listed again unless the caller
// left it.
int16_t catalogueMenuLine() {
  LineResult result = chooseFromCatalogue();
  if (result == LineResult::stay) listCatalogue();
  return static_cast<int16_t>(result);
}

// Open catalogue entry n (1-based) in the pager or the host's listing; the
// caller stays at the catalogue menu unless the pager took over.
LineResult openCatalogueEntry(int32_t n) {
  switch (openForViewing(txpager.catalogue[n - 1].path)) {
    case Opening::failed:
      printMessage(message::cannotOpen);
      return LineResult::stay;
    case Opening::listing:
      // The menu follows the listing once: catalogueMenuLine lists it.
      return LineResult::stay;
    case Opening::pager:
      pageCatalogueEntry();
      return LineResult::tookOver;
  }
  return LineResult::stay;
}

// Act on a line at the maintenance menu: start a dialogue, or go back.
void chooseMaintenance() {
  if (inputWordCount == 0) {
    showMaintenanceMenu();
    return;
  }
  if (sameText(inputWords[0], "x") != 0) {
    setSubstate(Substate::catalogueMenu);
    listCatalogue();
    return;
  }
  // The dialogues see an empty line, so they print their first prompt.
  switch (firstWordNumber()) {
    case 1:
      setSubstate(Substate::addingEntry);
      currentSession().editEntry = 1;
      inputWordCount = 0;
      editCatalogueEntry();
      break;
    case 2:
      setSubstate(Substate::deletingEntry);
      inputWordCount = 0;
      chooseEntryToDelete();
      break;
    case 3:
      setSubstate(Substate::viewingByPath);
      inputWordCount = 0;
      openTypedPath();
      break;
    default:
      // Not a choice: the menu again, so the caller sees what is.
      showMaintenanceMenu();
      break;
  }
}

// Print the maintenance menu.
void showMaintenanceMenu() {
  printMessage(message::maintenanceMenu);
}
