// The catalogue menu and the maintenance menu.
#include <cstdlib>

#include "catalogue/catalogue.h"
#include "pager/pager.h"

namespace {

// The first word of the line read as a decimal number: "3rd" is 3, "abc" 0.
long firstWordNumber() {
  return std::strtol(inputWords[0], nullptr, 10);
}

}  // namespace

// Print the numbered catalogue and the menu's closing lines.
void listCatalogue() {
  selectMessages(txpager.messageFile);
  outputMessage(8);
  if (txpager.catalogueCount == 0) {
    outputMessage(6);
  } else {
    for (int16_t n = 1; n <= txpager.catalogueCount; ++n) {
      const CatalogueEntry& entry = txpager.catalogue[n - 1];
      outputMessage(9, n, entry.path, entry.description);
    }
  }
  if (hasPrivilege(1) != 0) outputMessage(11);
  outputMessage(10);
  outputMessage(12);
  sendOutput(currentChannel);
  restoreMessages();
}

// Act on a line at the catalogue menu: 0 leaves the module, 1 lists the menu
// again, 2 when the pager or the maintenance menu has taken over.
int16_t chooseFromCatalogue() {
  if (inputWordCount == 0) return 1;
  if (sameText(inputWords[0], "s") != 0 && hasPrivilege(1) != 0) {
    channelState->substate = 10;
    showMaintenanceMenu();
    return 2;
  }
  if (sameText(inputWords[0], "x") != 0) return 0;
  long n = firstWordNumber();
  if (n <= 0 || n > txpager.catalogueCount) {
    printMessage(7);
    return 1;
  }
  return openCatalogueEntry(static_cast<int16_t>(n));
}

// Act on a line at the maintenance menu: start a dialogue, or go back.
void chooseMaintenance() {
  if (inputWordCount == 0) {
    showMaintenanceMenu();
    return;
  }
  if (sameText(inputWords[0], "x") != 0) {
    channelState->substate = 1;
    listCatalogue();
    return;
  }
  // The dialogues see an empty line, so they print their first prompt.
  switch (firstWordNumber()) {
    case 1:
      channelState->substate = 11;
      currentSession().editEntry = 1;
      inputWordCount = 0;
      editCatalogueEntry();
      break;
    case 2:
      channelState->substate = 12;
      inputWordCount = 0;
      chooseEntryToDelete();
      break;
    case 3:
      channelState->substate = 14;
      inputWordCount = 0;
      openTypedPath();
      break;
    default:
      break;
  }
}

// Print the maintenance menu.
void showMaintenanceMenu() {
  printMessage(20);
}
