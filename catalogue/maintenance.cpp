// The maintenance dialogues: add or replace an entry, delete an entry.
#include <cstdlib>
#include <cstring>

#include "catalogue/catalogue.h"
#include "pager/pager.h"

namespace {

// Cancel a dialogue: back to the maintenance menu, nothing saved.
void backToMaintenance() {
  channelState->substate = 10;
  showMaintenanceMenu();
}

// Copy text into a field of `size` bytes, cutting it to size - 1 characters.
void copyCut(char* to, const char* from, std::size_t size) {
  std::size_t length = strnlen(from, size - 1);
  std::memcpy(to, from, length);
  to[length] = '\0';
}

// Step 1 of the add dialogue: the path of a file that can be opened.
void takePath() {
  SessionRecord& session = currentSession();
  const char* path = inputWords[0];
  // A path too long for the record is refused: cut, it would name another
  // file.
  if (std::strlen(path) >= sizeof session.pendingPath || fileReadable(path) == 0) {
    printMessage(22);
    return;
  }
  copyCut(session.pendingPath, path, sizeof session.pendingPath);
  session.editEntry = 2;
  printMessage(23);
}

// Step 2 of the add dialogue: the description, the whole line as typed.
void takeDescription() {
  restoreInputLine();
  CatalogueEntry& record = *txpager.recordBuffer;
  record = CatalogueEntry{};
  copyCut(record.path, currentSession().pendingPath, sizeof record.path);
  copyCut(record.description, inputText, sizeof record.description);
  saveCatalogueEntry();
  backToMaintenance();
}

}  // namespace

// Act on a line of the add dialogue, at the step the session is on.
void editCatalogueEntry() {
  int16_t step = currentSession().editEntry;
  if (step != 1 && step != 2) return;
  if (inputWordCount == 0) {
    printMessage(step == 1 ? 22 : 23);
    return;
  }
  if (sameText(inputWords[0], "x") != 0) {
    backToMaintenance();
    return;
  }
  if (step == 1) {
    takePath();
  } else {
    takeDescription();
  }
}

// Write the record buffer to the catalogue file, replacing the entry of the
// same path, and rebuild the catalogue.
void saveCatalogueEntry() {
  selectDataFile(txpager.catalogueFile);
  if (findRecord(nullptr, txpager.recordBuffer, 0, findEqual, 0) != 0) {
    updateRecord(txpager.recordBuffer);
  } else {
    insertRecord(txpager.recordBuffer);
  }
  selectMessages(txpager.messageFile);
  outputMessage(24, txpager.recordBuffer->path, txpager.recordBuffer->description);
  sendOutput(currentChannel);
  restoreMessages();
  reloadCatalogue();
}

// Act on a line of the delete dialogue: list the entries, or delete the one
// whose number was typed.
void chooseEntryToDelete() {
  if (inputWordCount == 0) {
    selectMessages(txpager.messageFile);
    for (int16_t n = 1; n <= txpager.catalogueCount; ++n) {
      const CatalogueEntry& entry = txpager.catalogue[n - 1];
      outputMessage(9, n, entry.path, entry.description);
    }
    outputMessage(25);
    sendOutput(currentChannel);
    restoreMessages();
    return;
  }
  if (sameText(inputWords[0], "x") != 0) {
    backToMaintenance();
    return;
  }
  long n = std::strtol(inputWords[0], nullptr, 10);
  if (n < 1 || n > txpager.catalogueCount) {
    printMessage(25);
    return;
  }
  deleteCatalogueEntry(txpager.catalogue[n - 1]);
  backToMaintenance();
}

// Delete an entry from the catalogue file and rebuild the catalogue; an entry
// already gone from the file only rebuilds.
void deleteCatalogueEntry(const CatalogueEntry& entry) {
  // The reload frees the array that entry may live in.
  const CatalogueEntry gone = entry;
  selectDataFile(txpager.catalogueFile);
  if (findRecord(nullptr, gone.path, 0, findEqual, 0) != 0) {
    deleteRecord();
    selectMessages(txpager.messageFile);
    outputMessage(26, gone.path);
    sendOutput(currentChannel);
    restoreMessages();
  }
  reloadCatalogue();
}
