// The catalogue data file and its in-memory copy, in key order.
#include <cstdint>

#include "module/catalogue/catalogue.h"
#include "module/state/bounded_copy.h"

// Count the records of the catalogue file, leaving the last one read in the
// record buffer. The count is 32-bit: memory runs out long before it could
// wrap.
int32_t countCatalogue() {
  selectDataFile(txpager.catalogueFile);
  if (findRecord(&txpager.recordBuffer, nullptr, 0, findFirst, 0) == 0) return 0;
  int32_t count = 1;
  for (;;) {
    selectDataFile(txpager.catalogueFile);
    if (findRecord(&txpager.recordBuffer, &txpager.recordBuffer, 0, findGreater, 0) == 0) break;
    ++count;
  }
  return count;
}

// Make room for catalogueCount entries; none at all for an empty catalogue.
void allocateCatalogue() {
  if (txpager.catalogueCount <= 0) {
    freeCatalogue();
    return;
  }
  txpager.catalogue.assign(static_cast<std::size_t>(txpager.catalogueCount), CatalogueEntry{});
}

// Release the in-memory catalogue, storage and all.
void freeCatalogue() {
  std::vector<CatalogueEntry>().swap(txpager.catalogue);
}

// Read catalogueCount records of the file, in key order, into the catalogue.
void loadCatalogue() {
  selectDataFile(txpager.catalogueFile);
  int found = findRecord(&txpager.recordBuffer, nullptr, 0, findFirst, 0);
  for (int32_t i = 0; i < txpager.catalogueCount; ++i) {
    // The file can shrink between count and load when another program
    // writes it: keep only the entries really read.
    if (found == 0) {
      txpager.catalogueCount = i;
      txpager.catalogue.resize(static_cast<std::size_t>(i));
      if (i == 0) freeCatalogue();
      return;
    }
    CatalogueEntry& entry = txpager.catalogue[i];
    copyBounded(entry.path, txpager.recordBuffer.path);
    copyBounded(entry.description, txpager.recordBuffer.description);
    selectDataFile(txpager.catalogueFile);
    found = findRecord(&txpager.recordBuffer, &txpager.recordBuffer, 0, findGreater, 0);
  }
}

// Rebuild the catalogue from the file: every channel sees the new numbering.
// A caller who still needs a list shown before keeps that list.
void reloadCatalogue() {
  keepShownLists();
  freeCatalogue();
  // The version is taken first: a change that comes during the reading is
  // seen by the next freshenCatalogue.
  selectDataFile(txpager.catalogueFile);
  txpager.catalogueVersion = dataFileVersion();
  ++txpager.catalogueGeneration;
  txpager.catalogueCount = countCatalogue();
  allocateCatalogue();
  loadCatalogue();
}

// Read the catalogue again if the file has changed since it was read, by
// this server or by any other writer (the operator's command line).
void freshenCatalogue() {
  selectDataFile(txpager.catalogueFile);
  if (dataFileVersion() != txpager.catalogueVersion) reloadCatalogue();
}
