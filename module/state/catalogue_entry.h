// One record of the catalogue TXPAGER.DAT: the layout of the data file, of
// the module's record buffer and of every element of its in-memory copy. The
// operator's command line writes the same records.
#pragma once

#include <cstddef>

struct CatalogueEntry {
  char path[40];         // NUL-terminated, at most 39 characters; key 0
  char description[80];  // NUL-terminated, at most 79 characters
};
static_assert(sizeof(CatalogueEntry) == 120);

inline constexpr std::size_t maxCataloguePath = sizeof(CatalogueEntry::path) - 1;
inline constexpr std::size_t maxCatalogueDescription = sizeof(CatalogueEntry::description) - 1;
