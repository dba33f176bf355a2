// The maintenance dialogues: add or replace an entry, delete an entry, and
// view any file by its path. Every refusal names its reason, and a change
// that the catalogue file did not take is told as such.
#include <cstdlib>
#include <cstring>

#include "module/catalogue/catalogue.h"
#include "module/interaction/interaction.h"
#include "module/state/bounded_copy.h"
#include "module/state/control_text.h"
#include "module/state/message_numbers.h"

namespace {

// Cancel a dialogue: back to the maintenance menu, nothing saved.
void backToMaintenance() {
  setSubstate(Substate::maintenanceMenu);
  showMaintenanceMenu();
}

// The message that says why a file cannot be viewed or catalogued, or 0
// when it opens.
int fileProblemMessage(const char* path) {
  switch (textOpenProblem(path)) {
    case fileOpens:
      return 0;
    case fileMissing:
      return message::noSuchFile;
    case fileIsDirectory:
      return message::isDirectory;
    default:
      return message::cannotRead;
  }
}

// Why a path cannot be catalogued, printed; false when it can.
bool refusePath(const char* path) {
  selectMessages(txpager.messageFile);
  bool refused = true;
  if (hasControls(path)) {
    outputMessage(message::pathHasControls);
  } else if (std::strlen(path) > maxCataloguePath) {
    // Cut, the path would name another file.
    outputMessage(message::pathTooLong, static_cast<int>(maxCataloguePath));
  } else if (const int problem = fileProblemMessage(path); problem != 0) {
    outputMessage(problem, path);
  } else {
    refused = false;
  }
  sendOutput(currentChannel);
  restoreMessages();
  return refused;
}

// Step 1 of the add dialogue: the path of a file that can be opened.
void takePath() {
  SessionRecord& session = currentSession();
  const char* path = inputWords[0];
  if (refusePath(path)) {
    printMessage(message::pathPrompt);
    return;
  }
  copyBounded(session.pendingPath, path);
  session.editEntry = 2;
  printMessage(message::descriptionPrompt);
}

// Step 2 of the add dialogue: the description, the whole line as typed. The
// file is looked at again: it may have gone while the description was typed.
void takeDescription() {
  SessionRecord& session = currentSession();
  if (refusePath(session.pendingPath)) {
    session.editEntry = 1;
    printMessage(message::pathPrompt);
    return;
  }
  restoreInputLine();
  CatalogueEntry& record = txpager.recordBuffer;
  record = CatalogueEntry{};
  copyBounded(record.path, session.pendingPath);
  copyBounded(record.description, inputText);
  saveCatalogueEntry();
  backToMaintenance();
}

// The message that names why a change was not made.
int failureMessage(int failure) {
  switch (failure) {
    case changeLocked:
      return message::fileLocked;
    case changeNoRoom:
      return message::diskFull;
    default:
      return message::writeError;
  }
}

// Tell the caller that a change was not made (message 31 or 32) and why.
void reportFailure(int what, int failure) {
  selectMessages(txpager.messageFile);
  outputMessage(what, messageText(failureMessage(failure)));
  sendOutput(currentChannel);
  restoreMessages();
}

// Write a record to the catalogue file, replacing the one of the same path:
// changeMade, or why it was not written. Another writer may add or delete
// that path between the look and the write; then it is looked up once more.
int writeEntry(const CatalogueEntry& record) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    selectDataFile(txpager.catalogueFile);
    const bool found = findRecord(nullptr, &record, 0, findEqual, 0) != 0;
    if ((found ? updateRecord(&record) : insertRecord(&record)) != 0) return changeMade;
    if (dataFileFailure() != changeRefused) return dataFileFailure();
  }
  return changeFailed;
}

// Print the delete dialogue's list of entries and its prompt.
void listForDelete() {
  freshenCatalogue();
  startList(ListEnd::deletePrompt);
}

}  // namespace

// Act on a line of the add dialogue, at the step the session is on.
void editCatalogueEntry() {
  int16_t step = currentSession().editEntry;
  if (step != 1 && step != 2) return;
  if (inputWordCount == 0) {
    printMessage(step == 1 ? message::pathPrompt : message::descriptionPrompt);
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
// same path, and rebuild the catalogue; a write that failed is told with its
// reason, and the catalogue stays the file's.
void saveCatalogueEntry() {
  const CatalogueEntry& record = txpager.recordBuffer;
  const int failure = writeEntry(record);
  if (failure == changeMade) {
    selectMessages(txpager.messageFile);
    outputMessage(message::entrySaved, record.path, record.description);
    sendOutput(currentChannel);
    restoreMessages();
  } else {
    reportFailure(message::nothingSaved, failure);
  }
  reloadCatalogue();
}

// Act on a line of the delete dialogue: list the entries, or delete the one
// that was shown under the number typed. An entry that has left the
// catalogue since the list was shown is told as gone, with the list as it
// is now.
void chooseEntryToDelete() {
  SessionRecord& session = currentSession();
  if (inputWordCount == 0) {
    listForDelete();
    return;
  }
  if (sameText(inputWords[0], "x") != 0) {
    forgetShownList(session);
    backToMaintenance();
    return;
  }
  const std::vector<CatalogueEntry>& shown =
      session.shownGeneration != 0 ? shownList(session) : txpager.catalogue;
  long n = std::strtol(inputWords[0], nullptr, 10);
  if (n < 1 || n > static_cast<long>(shown.size())) {
    printMessage(message::numberPrompt);
    return;
  }
  const CatalogueEntry chosen = shown[n - 1];
  freshenCatalogue();
  selectDataFile(txpager.catalogueFile);
  if (findRecord(nullptr, chosen.path, 0, findEqual, 0) == 0) {
    selectMessages(txpager.messageFile);
    outputMessage(message::entryGone, static_cast<int32_t>(n), chosen.path);
    sendOutput(currentChannel);
    restoreMessages();
    listForDelete();
    return;
  }
  forgetShownList(session);
  deleteCatalogueEntry(chosen);
  backToMaintenance();
}

// Delete an entry from the catalogue file and rebuild the catalogue; an entry
// already gone from the file only rebuilds, and a delete that failed is told
// with its reason.
void deleteCatalogueEntry(const CatalogueEntry& entry) {
  // The reload frees the array that entry may live in.
  const CatalogueEntry gone = entry;
  selectDataFile(txpager.catalogueFile);
  if (findRecord(nullptr, gone.path, 0, findEqual, 0) != 0) {
    if (deleteRecord() != 0) {
      selectMessages(txpager.messageFile);
      outputMessage(message::entryDeleted, gone.path);
      sendOutput(currentChannel);
      restoreMessages();
    } else if (const int failure = dataFileFailure(); failure != changeRefused) {
      reportFailure(message::nothingDeleted, failure);
    }
  }
  reloadCatalogue();
}

// View a file by the path the caller typed (the first word of the line); a
// path that does not open is told why and asked for again, and "x" goes back
// to the maintenance menu.
void openTypedPath() {
  if (inputWordCount == 0) {
    printMessage(message::viewPathPrompt);
    return;
  }
  if (sameText(inputWords[0], "x") != 0) {
    setSubstate(Substate::maintenanceMenu);
    inputWordCount = 0;
    chooseMaintenance();
    return;
  }
  if (const int problem = fileProblemMessage(inputWords[0]); problem != 0) {
    selectMessages(txpager.messageFile);
    outputMessage(problem, inputWords[0]);
    outputMessage(message::viewPathPrompt);
    sendOutput(currentChannel);
    restoreMessages();
    return;
  }

  // The listing may start a new input line, so the path is kept here.
  char path[maxInputLength + 1];
  copyBounded(path, inputWords[0]);
  if (viewFile(path) == Opening::failed) {
    outputFormatted("Unable to open file!\r");
    sendOutput(currentChannel);
  }
}
