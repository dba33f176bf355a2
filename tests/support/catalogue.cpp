// Catalogue entries written straight into a data directory's TXPAGER.DAT
// through the host's data-file service, as the operator's command line does.
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/core_state.h"
#include "module/frame/frame.h"
#include "support/support.h"

namespace testbed {

namespace {

// Return a record holding the path and description, NUL-padded; texts that
// do not fit their fields are refused.
CatalogueEntry makeEntry(const std::string& path, const std::string& description) {
  if (path.empty() || path.size() >= sizeof CatalogueEntry::path) {
    throw std::invalid_argument("writeCatalogue: path \"" + path +
                                "\" must have 1 to 39 characters");
  }
  if (description.size() >= sizeof CatalogueEntry::description) {
    throw std::invalid_argument("writeCatalogue: description of \"" + path +
                                "\" has more than 79 characters");
  }
  CatalogueEntry entry;
  std::memset(&entry, 0, sizeof entry);
  std::memcpy(entry.path, path.data(), path.size());
  std::memcpy(entry.description, description.data(), description.size());
  return entry;
}

}  // namespace

// Insert the entries into DIR/TXPAGER.DAT, creating it when missing. Either
// every entry goes in or, when a path is too long, repeated or catalogued
// already, none does. The file is named by its whole path, so that a Host
// that exists already keeps working where it did; without one, a Host is
// made for the writing.
void writeCatalogue(const Scratch& dir,
                    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<CatalogueEntry> records;
  std::set<std::string> paths;
  for (const auto& [path, description] : entries) {
    records.push_back(makeEntry(path, description));
    if (!paths.insert(path).second) {
      throw std::invalid_argument("writeCatalogue: path \"" + path + "\" is given twice");
    }
  }

  std::optional<host::Host> own;
  if (!host::core::state()) own.emplace(1, dir.path());
  const std::string path = std::filesystem::absolute(dir.path()) / "TXPAGER.DAT";
  DataFile* file = openDataFile(path.c_str(), sizeof(CatalogueEntry));
  selectDataFile(file);
  std::string taken;
  for (const CatalogueEntry& record : records) {
    if (findRecord(nullptr, record.path, 0, findEqual, 0)) {
      taken = record.path;
      break;
    }
  }
  if (taken.empty()) {
    for (const CatalogueEntry& record : records) insertRecord(&record);
  }
  closeDataFile(file);
  if (!taken.empty()) {
    throw std::invalid_argument("writeCatalogue: path \"" + taken + "\" is catalogued already");
  }
}

}  // namespace testbed
