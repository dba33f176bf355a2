// The catalogue: its data file and in-memory copy, the catalogue and
// maintenance menus, the maintenance dialogues, and what follows when a
// caller picks a file from them.
#pragma once

#include <cstdint>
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

// Lists of the catalogue, sent a slice at a time.
void startList(ListEnd end);
void stopList();
void listTask();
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
