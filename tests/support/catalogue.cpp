// Catalogue entries written straight into a data directory's TXPAGER.DAT
// through the host's data-file service, as the operator's command line does.
#include <sqlite3.h>

#include <cstdio>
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

// The path writeManyEntries gives entry n.
std::string manyEntryPath(int n, const std::string& folder) {
  char name[16];
  std::snprintf(name, sizeof name, "/%06d.txt", n);
  return folder + name;
}

// Lay out DIR/TXPAGER.DAT through the data-file service, then insert the
// generated records with SQLite itself, all in one transaction.
void writeManyEntries(const Scratch& dir, int count, const std::string& folder) {
  writeCatalogue(dir, {});
  sqlite3* db = nullptr;
  const std::string path = dir.path() + "/TXPAGER.DAT";
  auto fail = [&](const char* what) {
    const std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error(std::string("writeManyEntries: ") + what + ": " + why);
  };
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("open");
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) fail("begin");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO records (key, record) VALUES (?1, ?2)", -1, &insert,
                         nullptr) != SQLITE_OK) {
    fail("prepare");
  }
  for (int n = 1; n <= count; ++n) {
    const CatalogueEntry entry =
        makeEntry(manyEntryPath(n, folder), "Entry " + std::to_string(n) + " of " + folder);
    sqlite3_bind_blob(insert, 1, entry.path, static_cast<int>(std::strlen(entry.path)),
                      SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, &entry, sizeof entry, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      sqlite3_finalize(insert);
      fail("insert");
    }
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail("commit");
  sqlite3_close(db);
}

// Open the catalogue file of a data directory with SQLite itself.
OtherConnection::OtherConnection(const Scratch& dir) {
  const std::string path = dir.path() + "/TXPAGER.DAT";
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    throw std::runtime_error("OtherConnection: cannot open " + path);
  }
}

// End what is open and close.
OtherConnection::~OtherConnection() {
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

std::string OtherConnection::run(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return "";
  std::string why = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return why.empty() ? "failed" : why;
}

std::string OtherConnection::deletePath(const std::string& path) {
  sqlite3_stmt* remove = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM records WHERE key = ?1", -1, &remove, nullptr) !=
      SQLITE_OK) {
    return sqlite3_errmsg(db_);
  }
  sqlite3_bind_blob(remove, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(remove);
  sqlite3_finalize(remove);
  return rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
}

}  // namespace testbed
