// The catalogue: its data file and in-memory copy, the catalogue and
// maintenance menus, the maintenance dialogues, and what follows when a
// caller picks a file from them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "module/state/records.h"
#include "module/state/substates.h"

// The catalogue data file and its in-memory copy.
int32_t countCatalogue();
void allocateCatalogue();
void freeCatalogue();
void loadCatalogue();
void reloadCatalogue();
void freshenCatalogue();

// Where a text leaves the cursor, counted from where it started: rows down
// and the column.
struct ScreenSpot {
  int row;
  int column;
};
void moveOver(ScreenSpot& at, std::string_view text, int width);
int shownWidth(std::string_view text);

// What a list tells of an entry's file: the text variables of message 9.
void beginListedEntry(const CatalogueEntry& entry);
void endListedEntry();
const char* entrySizeVariable();
const char* entryDateVariable();
const char* entryNewVariable();

// Lists of the catalogue, sent a slice at a time and a screenful at a time.
void startList(ListEnd end);
void stopList();
void listTask();
uint8_t moreKeyHandler(int16_t channel, int16_t character);
const std::vector<CatalogueEntry>& shownList(const SessionRecord& session);
void forgetShownList(SessionRecord& session);
void keepShownLists();

// The catalogue and maintenance menus.
void listCatalogue();
LineResult chooseFromCatalogue();
int16_t catalogueMenuLine();
void chooseMaintenance();
void showMaintenanceMenu();
LineResult openCatalogueEntry(int32_t n);

// The maintenance dialogues.
void editCatalogueEntry();
void saveCatalogueEntry();
void chooseEntryToDelete();
void deleteCatalogueEntry(const CatalogueEntry& entry);
void openTypedPath();
