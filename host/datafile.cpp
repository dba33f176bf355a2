// Keyed data files: fixed-length records in an SQLite database, one database
// a file, found by key 0 (the NUL-terminated text at the start of a record) in
// byte order. Every write is its own committed transaction.
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core_state.h"
#include "host/host.h"
#include "host/internal.h"

namespace {

// Marks a database as one of ours in its header ("TXDF").
constexpr int dataFileApplicationId = 0x54584446;

// How long a statement waits for another process's lock before it gives up.
constexpr int busyTimeoutMs = 100;

// A prepared statement that finalizes itself.
struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Resets a statement when a call is done with it, so that no read transaction
// stays open and keeps another process from writing.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementUse() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* statement_;
};

// Fixed-length records in the byte order of their keys, side by side in one
// block: a walk through them reads memory in order, not a chase through
// thousands of allocations gone cold since the last walk. The key of a
// record is its text up to the first NUL.
class RecordRun {
 public:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  explicit RecordRun(std::size_t length) : length_(length) {}

  std::size_t size() const { return bytes_.size() / length_; }
  const char* at(std::size_t i) const { return bytes_.data() + i * length_; }
  std::string_view keyAt(std::size_t i) const { return keyIn(at(i)); }

  // The first record whose key is greater than `key` (or, with `orEqual`,
  // not less than it); size() when there is none.
  std::size_t bound(std::string_view key, bool orEqual) const {
    std::size_t low = 0, high = size();
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      const std::string_view here = keyAt(middle);
      if (orEqual ? here < key : here <= key) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }

  // The record with this key, or none.
  std::size_t find(std::string_view key) const {
    const std::size_t at = bound(key, true);
    return at < size() && keyAt(at) == key ? at : none;
  }

  // Add a record after the others (a load in key order), cut or padded
  // with NULs to the length.
  void append(std::string_view record) {
    const std::size_t from = bytes_.size();
    bytes_.resize(from + length_, 0);
    std::memcpy(bytes_.data() + from, record.data(), std::min(record.size(), length_));
  }

  // Put a record in its place by its key, replacing the one of that key.
  void put(std::string_view record) {
    const std::size_t at = bound(keyIn(record.data()), true);
    if (at == size() || keyAt(at) != keyIn(record.data())) {
      bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(at * length_), length_, 0);
    }
    std::memcpy(bytes_.data() + at * length_, record.data(), length_);
  }

  void erase(std::size_t i) {
    const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(i * length_);
    bytes_.erase(from, from + static_cast<std::ptrdiff_t>(length_));
  }

  void swap(RecordRun& other) noexcept {
    std::swap(length_, other.length_);
    bytes_.swap(other.bytes_);
  }

  bool operator==(const RecordRun& other) const = default;

 private:
  std::string_view keyIn(const char* record) const {
    return std::string_view(record, strnlen(record, length_));
  }

  std::size_t length_;
  std::vector<char> bytes_;
};

}  // namespace

// An open data file: its database, its kept statements, the records as last
// committed and the located record.
struct DataFile {
  std::string name;  // as the opener gave it, for messages
  std::string path;  // resolved against the data directory
  int recordLength;
  sqlite3* db = nullptr;
  Statement version, insert, update, remove, begin, commit, rollback;
  // The key of the located record, if one is located.
  std::optional<std::string> located;
  // The records as last committed, by key, by this connection or another:
  // what every read answers from. A read looks at SQLite's data_version
  // first and reads the records again when another connection has committed
  // since; while a failed change has left the database unreadable to this
  // connection, the reads answer from the records as they were.
  RecordRun mirror;
  // Where in the mirror the last search found its record, so that the next
  // step of a walk (the record after it) costs one comparison of keys; none
  // when there is none, and after every change of the mirror.
  std::size_t lastFound = RecordRun::none;
  // SQLite's data_version when the mirror was read; -1 when it is unknown.
  long long mirrorVersion = -1;
  // Counts the changes to the records that this file has seen, its own and
  // other writers' (dataFileVersion).
  uint32_t changes = 0;
  // Why the last change was not made (dataFileFailure), and why the
  // connection could last not be opened again.
  int failure = changeMade;
  int openFailure = changeFailed;

  // Finalize the statements, then close the database.
  void closeDatabase() {
    version.reset();
    insert.reset();
    update.reset();
    remove.reset();
    begin.reset();
    commit.reset();
    rollback.reset();
    if (db != nullptr) sqlite3_close_v2(db);
    db = nullptr;
  }

  explicit DataFile(int length) : recordLength(length), mirror(static_cast<std::size_t>(length)) {}
  ~DataFile() { closeDatabase(); }
};

namespace {

// The data file the record operations work on, or nullptr.
DataFile* currentDataFile() {
  const host::Host::State* s = host::core::state();
  return s ? s->dataFiles.current : nullptr;
}

// The start-up error for a data file, naming it.
host::StartupError openError(const DataFile& file, std::string_view what) {
  return host::StartupError(fmt::format("{}: {}", file.name, what));
}

// The key of a record or key argument: its text up to the first NUL, at most
// the record length.
std::string_view keyOf(const DataFile& file, const void* record) {
  const char* text = static_cast<const char*>(record);
  return std::string_view(text, strnlen(text, static_cast<std::size_t>(file.recordLength)));
}

// Bind a byte string as a blob (an empty one is an empty blob, never NULL).
void bindBlob(sqlite3_stmt* statement, int index, std::string_view bytes) {
  static const char none = 0;
  sqlite3_bind_blob(statement, index, bytes.empty() ? &none : bytes.data(),
                    static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// Run a statement that needs no result during opening; throws on failure.
void executeAtOpen(DataFile& file, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(file.db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string what = message != nullptr ? message : sqlite3_errmsg(file.db);
    sqlite3_free(message);
    throw openError(file, fmt::format("not a usable data file ({})", what));
  }
}

// The single integer a query returns during opening; throws on failure.
long long queryAtOpen(DataFile& file, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(file.db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    throw openError(file, fmt::format("not a usable data file ({})", sqlite3_errmsg(file.db)));
  }
  Statement statement(raw);
  const int rc = sqlite3_step(raw);
  if (rc == SQLITE_ROW) return sqlite3_column_int64(raw, 0);
  if (rc == SQLITE_DONE) return 0;
  throw openError(file, fmt::format("not a usable data file ({})", sqlite3_errmsg(file.db)));
}

// Prepare one of a file's kept statements; throws on failure.
Statement prepare(DataFile& file, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(file.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
    throw openError(file, fmt::format("not a usable data file ({})", sqlite3_errmsg(file.db)));
  }
  return Statement(raw);
}

// SQLite's report of a damage on one line: its lines joined, the heading
// that names the schema left out.
std::string oneLine(std::string_view report) {
  std::string line;
  while (!report.empty()) {
    const std::size_t end = std::min(report.find('\n'), report.size());
    const std::string_view part = report.substr(0, end);
    report.remove_prefix(std::min(end + 1, report.size()));
    if (part.empty() || part.starts_with("*** ")) continue;
    if (!line.empty()) line += "; ";
    line += part;
  }
  return line;
}

// Check the whole database with SQLite's own integrity check.
void checkIntegrity(DataFile& file) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(file.db, "PRAGMA integrity_check(1)", -1, &raw, nullptr) != SQLITE_OK) {
    throw openError(file, fmt::format("damaged data file ({})", sqlite3_errmsg(file.db)));
  }
  Statement statement(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) {
    throw openError(file, fmt::format("damaged data file ({})", sqlite3_errmsg(file.db)));
  }
  const auto* answer = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  const std::string_view result = answer != nullptr ? answer : "";
  if (result != "ok") throw openError(file, fmt::format("damaged data file ({})", oneLine(result)));
}

// True when the database holds nothing yet: no tables and no mark.
bool isBlank(DataFile& file, long long id) {
  return id == 0 && queryAtOpen(file, "SELECT count(*) FROM sqlite_schema") == 0;
}

// Lay out a blank database as a data file of the file's record length. Runs
// in one write transaction so that two processes opening a new file at once
// agree on its layout.
void layOut(DataFile& file) {
  executeAtOpen(file, "BEGIN IMMEDIATE");
  try {
    const long long id = queryAtOpen(file, "PRAGMA application_id");
    if (isBlank(file, id)) {
      executeAtOpen(file, fmt::format("PRAGMA application_id = {}", dataFileApplicationId).c_str());
      executeAtOpen(file,
                    "CREATE TABLE layout (recordLength INTEGER NOT NULL);"
                    "CREATE TABLE records (key BLOB PRIMARY KEY NOT NULL, record BLOB NOT NULL)"
                    " WITHOUT ROWID");
      executeAtOpen(file, fmt::format("INSERT INTO layout VALUES ({})", file.recordLength).c_str());
    } else if (id != dataFileApplicationId) {
      throw openError(file, "not a data file (an SQLite database of another kind)");
    }
    executeAtOpen(file, "COMMIT");
  } catch (...) {
    sqlite3_exec(file.db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Check that a data file holds records of the file's length and is whole.
void checkLayout(DataFile& file) {
  const long long stored = queryAtOpen(file, "SELECT recordLength FROM layout");
  if (stored != file.recordLength) {
    throw openError(file, fmt::format("holds records of {} bytes, opened for records of {} bytes",
                                      stored, file.recordLength));
  }
  checkIntegrity(file);
  const long long odd = queryAtOpen(
      file,
      fmt::format("SELECT count(*) FROM records WHERE length(record) != {}", file.recordLength)
          .c_str());
  if (odd != 0) {
    throw openError(file, fmt::format("damaged data file ({} records of the wrong length)", odd));
  }
}

// Read every record and SQLite's data_version in one read transaction, into
// the file's mirror. Throws host::StartupError when the file cannot be read;
// the mirror is then as it was.
void loadMirror(DataFile& file) {
  executeAtOpen(file, "BEGIN");
  try {
    const long long version = queryAtOpen(file, "PRAGMA data_version");
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(file.db, "SELECT record FROM records ORDER BY key", -1, &raw, nullptr) !=
        SQLITE_OK) {
      throw openError(file, fmt::format("cannot read the records ({})", sqlite3_errmsg(file.db)));
    }
    Statement all(raw);
    RecordRun records(static_cast<std::size_t>(file.recordLength));
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      const auto* record = static_cast<const char*>(sqlite3_column_blob(raw, 0));
      records.append(std::string_view(record ? record : "",
                                      static_cast<std::size_t>(sqlite3_column_bytes(raw, 0))));
    }
    if (rc != SQLITE_DONE) {
      throw openError(file, fmt::format("cannot read the records ({})", sqlite3_errmsg(file.db)));
    }
    all.reset();
    executeAtOpen(file, "COMMIT");
    if (records != file.mirror) ++file.changes;
    file.mirror.swap(records);
    file.lastFound = RecordRun::none;
    file.mirrorVersion = version;
  } catch (...) {
    sqlite3_exec(file.db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Open the database and make it ready; throws host::StartupError. A file of
// another kind is refused before anything is written to it.
void openDatabase(DataFile& file, const std::string& path) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &file.db, flags, nullptr) != SQLITE_OK) {
    const std::string what = file.db != nullptr ? sqlite3_errmsg(file.db) : "out of memory";
    throw openError(file, fmt::format("cannot open the data file ({})", what));
  }
  sqlite3_extended_result_codes(file.db, 1);
  sqlite3_busy_timeout(file.db, busyTimeoutMs);
  executeAtOpen(file, "PRAGMA trusted_schema = OFF");

  const long long id = queryAtOpen(file, "PRAGMA application_id");
  const bool blank = isBlank(file, id);
  if (!blank && id != dataFileApplicationId) {
    throw openError(file, "not a data file (an SQLite database of another kind)");
  }
  // A rollback journal, not WAL: several processes share the file. The
  // journal is kept and its header cleared at the end of a change: making
  // and deleting it again each time costs a commit a quarter of its time.
  executeAtOpen(file, "PRAGMA journal_mode = PERSIST");
  executeAtOpen(file, "PRAGMA synchronous = FULL");
  if (blank) layOut(file);
  checkLayout(file);

  file.version = prepare(file, "PRAGMA data_version");
  file.insert = prepare(file, "INSERT OR IGNORE INTO records (key, record) VALUES (?1, ?2)");
  file.update = prepare(file, "UPDATE OR IGNORE records SET key = ?2, record = ?3 WHERE key = ?1");
  file.remove = prepare(file, "DELETE FROM records WHERE key = ?1");
  file.begin = prepare(file, "BEGIN IMMEDIATE");
  file.commit = prepare(file, "COMMIT");
  file.rollback = prepare(file, "ROLLBACK");
  loadMirror(file);
}

// What kind of failure SQLite's last error on the file is, for a change.
int failureKind(const DataFile& file) {
  const int code = sqlite3_extended_errcode(file.db) & 0xff;
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return changeLocked;
  const int error = sqlite3_system_errno(file.db);
  if (code == SQLITE_FULL || error == ENOSPC || error == EDQUOT || error == EFBIG) {
    return changeNoRoom;
  }
  return changeFailed;
}

// Log an operation that failed, with SQLite's reason, and note what kind of
// failure it was (the first of a change counts).
void warnFailure(DataFile& file, std::string_view what) {
  if (file.failure == changeMade) file.failure = failureKind(file);
  host::internal::warn(fmt::format("{}: {} failed: {}", file.name, what, sqlite3_errmsg(file.db)));
}

// Run a statement that returns no rows; true when it succeeded. A failure is
// logged (before the reset, which would replace SQLite's reason).
bool step(DataFile& file, sqlite3_stmt* statement, std::string_view what) {
  StatementUse use(statement);
  if (sqlite3_step(statement) == SQLITE_DONE) return true;
  warnFailure(file, what);
  return false;
}

// Open the connection again after a failure: a change whose rollback failed
// leaves a hot journal that this connection cannot read past, and every read
// would fail until then; opening again rolls the journal back. False when
// the file cannot be opened now (logged); the next failure tries again.
bool reopen(DataFile& file) {
  file.closeDatabase();
  try {
    openDatabase(file, file.path);
    return true;
  } catch (const host::StartupError& error) {
    host::internal::warn(error.what());
    if (file.db != nullptr) file.openFailure = failureKind(file);
    file.closeDatabase();
    return false;
  }
}

// Run one change (bound already by the caller) in its own transaction. The
// result: 1 when a row changed and the commit succeeded, 0 when the statement
// changed nothing (the transaction is rolled back quietly), -1 on a failure
// (rolled back and logged).
int runChange(DataFile& file, sqlite3_stmt* change, std::string_view what) {
  StatementUse use(change);
  if (!step(file, file.begin.get(), what)) return -1;
  if (sqlite3_step(change) != SQLITE_DONE) {
    warnFailure(file, what);
    sqlite3_reset(change);
    // SQLite may have ended the transaction itself already.
    if (sqlite3_get_autocommit(file.db) == 0) step(file, file.rollback.get(), "rollback");
    return -1;
  }
  const bool changed = sqlite3_changes(file.db) > 0;
  sqlite3_reset(change);
  if (!changed) {
    step(file, file.rollback.get(), "rollback");
    file.failure = changeRefused;
    return 0;
  }
  if (!step(file, file.commit.get(), what)) {
    // A COMMIT that failed (another process kept its lock too long) leaves
    // the transaction open: end it, so that nothing of the change stays.
    if (sqlite3_get_autocommit(file.db) == 0) step(file, file.rollback.get(), "rollback");
    return -1;
  }
  return 1;
}

}  // namespace

// Free a data file the Host let go of.
void host::DataFileCloser::operator()(DataFile* file) const {
  delete file;
}

// Open a data file of the data directory, creating it empty when it is
// missing; throws host::StartupError when it cannot be used. The Host keeps
// it until it is closed, or until the Host ends.
DataFile* openDataFile(const char* name, int recordLength) {
  host::Host::State* s = host::core::state();
  if (!s) throw host::StartupError("openDataFile: no host runs");
  const std::string fileName = name != nullptr ? name : "";
  if (fileName.empty()) throw host::StartupError("openDataFile: no file named");
  if (recordLength <= 0) {
    throw host::StartupError(
        fmt::format("{}: record length {} is not a length", fileName, recordLength));
  }
  auto file = std::make_unique<DataFile>(recordLength);
  file->name = fileName;
  file->path = host::internal::resolvePath(file->name);
  openDatabase(*file, file->path);
  s->dataFiles.open.emplace_back(file.release());
  return s->dataFiles.open.back().get();
}

// Close a data file of the Host; it is no longer current.
void closeDataFile(DataFile* file) {
  host::Host::State* s = host::core::state();
  if (file == nullptr || !s) return;
  auto& open = s->dataFiles.open;
  const auto found = std::find_if(open.begin(), open.end(),
                                  [file](const auto& kept) { return kept.get() == file; });
  if (found == open.end()) {
    host::internal::warn("closeDataFile: that data file is not open");
    return;
  }
  if (s->dataFiles.current == file) s->dataFiles.current = nullptr;
  open.erase(found);
}

// Make a data file the one the record operations work on.
void selectDataFile(DataFile* file) {
  if (host::Host::State* s = host::core::state()) s->dataFiles.current = file;
}

namespace {

// A record search in the mirror. The record after the one found last is
// the next one in the mirror: a walk through it compares one key a step.
int lookUpMirror(DataFile& file, void* destination, const void* key, int operation) {
  const RecordRun& mirror = file.mirror;
  std::size_t found = RecordRun::none;
  if (operation == findFirst) {
    found = 0;
  } else if (key == nullptr) {
    return 0;
  } else if (operation == findEqual) {
    found = mirror.find(keyOf(file, key));
  } else if (operation == findGreater) {
    const std::string_view after = keyOf(file, key);
    if (file.lastFound < mirror.size() && mirror.keyAt(file.lastFound) == after) {
      found = file.lastFound + 1;
    } else {
      found = mirror.bound(after, false);
    }
  } else {
    return 0;
  }
  if (found >= mirror.size()) {
    file.lastFound = RecordRun::none;
    file.located.reset();
    return 0;
  }
  file.lastFound = found;
  // Assigned, not emplaced: the located key keeps its storage from step to step.
  file.located = mirror.keyAt(found);
  if (destination != nullptr) {
    std::memcpy(destination, mirror.at(found), static_cast<std::size_t>(file.recordLength));
  }
  return 1;
}

// The file's connection, opened again if a failure closed it; false when it
// cannot be had.
bool usable(DataFile& file) {
  return file.db != nullptr || reopen(file);
}

// Run a change and open the connection again when it failed, so that the
// failure does not spoil the reads that follow. A change that was made
// counts as a change of the records.
int changeRecord(DataFile& file, sqlite3_stmt* change, std::string_view what) {
  const int result = runChange(file, change, what);
  if (result < 0) reopen(file);
  if (result > 0) ++file.changes;
  return result;
}

// Bring the mirror up to the file when another connection has committed to
// it since it was read: SQLite's data_version tells that with one look at
// the file's header. A file that cannot be read now keeps the mirror as it
// is (the failure is logged).
void refresh(DataFile& file) {
  if (file.db == nullptr) return;
  sqlite3_stmt* version = file.version.get();
  long long now = -1;
  {
    StatementUse use(version);
    if (sqlite3_step(version) != SQLITE_ROW) {
      host::internal::warn(
          fmt::format("{}: record search failed: {}", file.name, sqlite3_errmsg(file.db)));
      return;
    }
    now = sqlite3_column_int64(version, 0);
  }
  if (now == file.mirrorVersion) return;
  try {
    loadMirror(file);
  } catch (const host::StartupError& error) {
    host::internal::warn(error.what());
  }
}

}  // namespace

// Locate a record of the current data file by key 0 and copy it out. A
// search that finds nothing leaves no record located. The first record and
// an equal key are looked for in the records as the file holds them now; the
// record after a key in the records as they were at the last such look, so
// that a walk through the file sees one state of it.
int findRecord(void* destination, const void* key, int keyNumber, int operation, int lock) {
  static_cast<void>(lock);  // one thread, and every write is its own transaction
  DataFile* file = currentDataFile();
  if (file == nullptr || keyNumber != 0) return 0;
  if (operation == findFirst || operation == findEqual) {
    // A connection that could not be opened again is retried once a walk
    // (at its first record), not on every step of it.
    if (file->db == nullptr && operation == findFirst) reopen(*file);
    refresh(*file);
  } else if (operation != findGreater) {
    host::internal::warn(
        fmt::format("{}: record search with unknown operation {}", file->name, operation));
    return 0;
  }
  return lookUpMirror(*file, destination, key, operation);
}

// Insert a record into the current data file; 0 when its key is taken. The
// new record becomes the located one.
int insertRecord(const void* record) {
  DataFile* file = currentDataFile();
  if (file == nullptr) return 0;
  file->failure = changeMade;
  if (record == nullptr) {
    file->failure = changeRefused;
    return 0;
  }
  if (!usable(*file)) {
    file->failure = file->openFailure;
    return 0;
  }
  const std::string_view key = keyOf(*file, record);
  sqlite3_stmt* insert = file->insert.get();
  bindBlob(insert, 1, key);
  bindBlob(insert, 2,
           std::string_view(static_cast<const char*>(record),
                            static_cast<std::size_t>(file->recordLength)));
  if (changeRecord(*file, insert, "insert") != 1) return 0;
  file->lastFound = RecordRun::none;
  file->mirror.put(std::string_view(static_cast<const char*>(record),
                                    static_cast<std::size_t>(file->recordLength)));
  file->located.emplace(key);
  return 1;
}

// Replace the located record; 0 when none is located, when it has gone, or
// when its new key belongs to another record.
int updateRecord(const void* record) {
  DataFile* file = currentDataFile();
  if (file == nullptr) return 0;
  file->failure = changeMade;
  if (record == nullptr || !file->located) {
    file->failure = changeRefused;
    return 0;
  }
  if (!usable(*file)) {
    file->failure = file->openFailure;
    return 0;
  }
  const std::string_view key = keyOf(*file, record);
  sqlite3_stmt* update = file->update.get();
  bindBlob(update, 1, *file->located);
  bindBlob(update, 2, key);
  bindBlob(update, 3,
           std::string_view(static_cast<const char*>(record),
                            static_cast<std::size_t>(file->recordLength)));
  if (changeRecord(*file, update, "update") != 1) return 0;
  file->lastFound = RecordRun::none;
  if (const std::size_t was = file->mirror.find(*file->located); was != RecordRun::none) {
    file->mirror.erase(was);
  }
  file->mirror.put(std::string_view(static_cast<const char*>(record),
                                    static_cast<std::size_t>(file->recordLength)));
  file->located.emplace(key);
  return 1;
}

// Delete the located record; afterwards no record is located.
int deleteRecord() {
  DataFile* file = currentDataFile();
  if (file == nullptr) return 0;
  file->failure = changeMade;
  if (!file->located) {
    file->failure = changeRefused;
    return 0;
  }
  if (!usable(*file)) {
    file->failure = file->openFailure;
    return 0;
  }
  sqlite3_stmt* remove = file->remove.get();
  bindBlob(remove, 1, *file->located);
  if (changeRecord(*file, remove, "delete") != 1) return 0;
  file->lastFound = RecordRun::none;
  if (const std::size_t was = file->mirror.find(*file->located); was != RecordRun::none) {
    file->mirror.erase(was);
  }
  file->located.reset();
  return 1;
}

// Why the last change of the current data file was not made.
int dataFileFailure() {
  DataFile* file = currentDataFile();
  return file != nullptr ? file->failure : changeFailed;
}

// A number that moves on whenever the records of the current data file
// change, by this process or another.
uint32_t dataFileVersion() {
  DataFile* file = currentDataFile();
  if (file == nullptr) return 0;
  refresh(*file);
  return file->changes;
}
