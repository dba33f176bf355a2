// The catalogue, the input state machine, the menus and the maintenance
// dialogues.
#pragma once

#include <cstdint>

#include "module/module.h"

// The catalogue data file and its in-memory copy.
int16_t countCatalogue();
void allocateCatalogue();
void freeCatalogue();
void loadCatalogue();
void reloadCatalogue();

// The input routine: every line a caller types in the module.
int16_t onInputLine();

// The catalogue and maintenance menus.
void listCatalogue();
int16_t chooseFromCatalogue();
void chooseMaintenance();
void showMaintenanceMenu();

// The maintenance dialogues.
void editCatalogueEntry();
void saveCatalogueEntry();
void chooseEntryToDelete();
void deleteCatalogueEntry(const CatalogueEntry& entry);
