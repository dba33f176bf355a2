// The accounts file on SQLite (every value a bound parameter) and the
// password hashes on libsodium's Argon2id.
#include "server/accounts.h"

#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace server {
namespace {

// Start libsodium once; it is safe to call from any thread.
void startSodium() {
  static const int started = sodium_init();
  if (started < 0) throw AccountError("the password library cannot start");
}

// A prepared statement, finalised when it goes.
struct Statement {
  sqlite3_stmt* statement = nullptr;
  ~Statement() { sqlite3_finalize(statement); }
};

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool isAlphanumeric(char c) {
  return isNameCharacter(c) && c != '.' && c != '_' && c != '-';
}

// Bind a text to a statement's parameter.
void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The text of a column, empty for NULL.
std::string columnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text ? reinterpret_cast<const char*>(text) : "";
}

constexpr const char* schema =
    "CREATE TABLE IF NOT EXISTS users ("
    " name TEXT PRIMARY KEY COLLATE NOCASE,"
    " hash TEXT NOT NULL,"
    " privileged INTEGER NOT NULL DEFAULT 0,"
    " ansi TEXT NOT NULL DEFAULT 'auto' CHECK (ansi IN ('auto', 'on', 'off')),"
    " rows INTEGER NOT NULL DEFAULT 0,"
    " utf8 INTEGER NOT NULL DEFAULT 0,"
    " last_logon INTEGER NOT NULL DEFAULT 0)";

// An accounts file of before last logons were kept gets the column.
constexpr const char* lastLogonColumn =
    "ALTER TABLE users ADD COLUMN last_logon INTEGER NOT NULL DEFAULT 0";

// Where each account left the files it read: the file's place name, its
// length and modification time (nanoseconds) then, the top's offset, and a
// count that orders an account's places, the latest highest.
constexpr const char* placesSchema =
    "CREATE TABLE IF NOT EXISTS places ("
    " name TEXT NOT NULL COLLATE NOCASE,"
    " path TEXT NOT NULL,"
    " length INTEGER NOT NULL,"
    " modified INTEGER NOT NULL,"
    " top INTEGER NOT NULL,"
    " used INTEGER NOT NULL,"
    " PRIMARY KEY (name, path))";

// The utf8 column: 0 leaves the character set to the logon (the accounts of
// before, which knew no other way than 1, keep their meaning), 1 is UTF-8,
// 2 CP437.
CharsetSetting charsetOfColumn(int value) {
  return value == 1   ? CharsetSetting::utf8
         : value == 2 ? CharsetSetting::cp437
                      : CharsetSetting::automatic;
}

int columnOfCharset(CharsetSetting setting) {
  return setting == CharsetSetting::utf8 ? 1 : setting == CharsetSetting::cp437 ? 2 : 0;
}

// The columns every accounts file of this program has had.
constexpr const char* firstColumns = "SELECT name, hash, privileged, ansi, rows, utf8 FROM users";

constexpr const char* selectColumns =
    "SELECT name, hash, privileged, ansi, rows, utf8, last_logon FROM users";

}  // namespace

std::string_view ansiSettingName(AnsiSetting setting) {
  switch (setting) {
    case AnsiSetting::on:
      return "on";
    case AnsiSetting::off:
      return "off";
    case AnsiSetting::automatic:
      break;
  }
  return "auto";
}

std::optional<AnsiSetting> parseAnsiSetting(std::string_view text) {
  if (text == "auto") return AnsiSetting::automatic;
  if (text == "on") return AnsiSetting::on;
  if (text == "off") return AnsiSetting::off;
  return std::nullopt;
}

std::string_view charsetSettingName(CharsetSetting setting) {
  switch (setting) {
    case CharsetSetting::utf8:
      return "utf8";
    case CharsetSetting::cp437:
      return "cp437";
    case CharsetSetting::automatic:
      break;
  }
  return "auto";
}

std::optional<CharsetSetting> parseCharsetSetting(std::string_view text) {
  if (text == "auto") return CharsetSetting::automatic;
  if (text == "utf8") return CharsetSetting::utf8;
  if (text == "cp437") return CharsetSetting::cp437;
  return std::nullopt;
}

// Say what keeps a name from being an account's name.
std::string nameProblem(std::string_view name) {
  if (name.empty()) return "an account needs a name";
  if (name.size() > maxNameLength)
    return "a name has at most " + std::to_string(maxNameLength) + " characters";
  for (char c : name) {
    if (!isNameCharacter(c)) return "a name has only letters, digits, '.', '_' and '-'";
  }
  if (!isAlphanumeric(name.front())) return "a name starts with a letter or a digit";
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "guest") return "\"guest\" is the login of guests, not an account";
  return "";
}

// Hash at the interactive limits (or more, should libsodium raise them).
std::string hashPassword(std::string_view password) {
  startSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw AccountError("not enough memory to hash the password");
  }
  return hash;
}

bool passwordMatches(const std::string& hash, std::string_view password) {
  startSodium();
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

AccountStore::AccountStore(const std::string& path, int busyMilliseconds, Missing missing)
    : path_(path), busyMilliseconds_(busyMilliseconds) {
  startSodium();
  open(missing);
}

// Open (or create) the file, check that it holds accounts, and note which
// file it is. A file that is not to be made and is gone by now (the operator
// took it away after it was seen) leaves none open.
void AccountStore::open(Missing missing) {
  const int flags = SQLITE_OPEN_READWRITE | (missing == Missing::create ? SQLITE_OPEN_CREATE : 0);
  const int opened = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  struct stat gone {};
  if (opened == SQLITE_CANTOPEN && missing == Missing::leaveClosed &&
      ::stat(path_.c_str(), &gone) != 0 && errno == ENOENT) {
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  if (opened != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
    sqlite3_close(db_);
    db_ = nullptr;
    throw AccountError(path_ + ": " + why);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busyMilliseconds_);
  try {
    Statement check;
    if (sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &check.statement, nullptr) != SQLITE_OK ||
        sqlite3_step(check.statement) != SQLITE_ROW)
      fail("cannot be read");
    if (columnText(check.statement, 0) != "ok")
      fail("is damaged (" + columnText(check.statement, 0) + ")");
    execute("PRAGMA journal_mode=DELETE");
    execute("PRAGMA synchronous=FULL");
    execute(schema);
    {
      Statement probe;
      if (sqlite3_prepare_v2(db_, firstColumns, -1, &probe.statement, nullptr) != SQLITE_OK)
        fail("holds no accounts table of this program");
    }
    if (!compiles("SELECT last_logon FROM users") || !compiles("SELECT top FROM places"))
      addLogonsAndPlaces();
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
}

// True when the statement can be prepared: the tables and columns it names
// are there.
bool AccountStore::compiles(const char* sql) {
  Statement s;
  return sqlite3_prepare_v2(db_, sql, -1, &s.statement, nullptr) == SQLITE_OK;
}

// An accounts file of before last logons and places were kept gets the
// column and the table, in one transaction that looks again once it holds
// the file (another process may have added them meanwhile). The accounts in
// it stay as they are.
void AccountStore::addLogonsAndPlaces() {
  Transaction transaction(*this);
  if (!compiles("SELECT last_logon FROM users")) execute(lastLogonColumn);
  execute(placesSchema);
  transaction.commit();
}

AccountStore::~AccountStore() {
  sqlite3_close(db_);
}

// Compare the file at the path with the one open: gone, it is let go of;
// another one (replaced, or back after it was gone), it is opened.
void AccountStore::refresh() {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) {
    if (errno != ENOENT) throw AccountError(path_ + ": " + std::strerror(errno));
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  if (db_ && info.st_dev == device_ && info.st_ino == inode_) return;
  sqlite3_close(db_);
  db_ = nullptr;
  open(Missing::leaveClosed);
}

void AccountStore::reopen() {
  sqlite3_close(db_);
  db_ = nullptr;
  refresh();
}

// The operator's changes work on the file at the path, created when it is
// missing.
void AccountStore::ready() {
  refresh();
  if (!db_) open(Missing::create);
}

// Look an account up by name, in the file that is at the path now.
std::optional<UserRecord> AccountStore::find(std::string_view name) {
  refresh();
  if (!db_) return std::nullopt;
  Statement s;
  const std::string sql = std::string(selectColumns) + " WHERE name = ?1";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s.statement, nullptr) != SQLITE_OK)
    fail("cannot be read");
  sqlite3_bind_text(s.statement, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  const int step = sqlite3_step(s.statement);
  if (step == SQLITE_DONE) return std::nullopt;
  if (step != SQLITE_ROW) fail("cannot be read");
  UserRecord record;
  record.name = columnText(s.statement, 0);
  record.hash = columnText(s.statement, 1);
  record.privileged = sqlite3_column_int(s.statement, 2) != 0;
  record.ansi = parseAnsiSetting(columnText(s.statement, 3)).value_or(AnsiSetting::automatic);
  record.rows = sqlite3_column_int(s.statement, 4);
  record.charset = charsetOfColumn(sqlite3_column_int(s.statement, 5));
  record.lastLogon = sqlite3_column_int64(s.statement, 6);
  return record;
}

// All accounts, names in order.
std::vector<UserRecord> AccountStore::list() {
  ready();
  Statement s;
  const std::string sql = std::string(selectColumns) + " ORDER BY name";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s.statement, nullptr) != SQLITE_OK)
    fail("cannot be read");
  std::vector<UserRecord> records;
  int step;
  while ((step = sqlite3_step(s.statement)) == SQLITE_ROW) {
    UserRecord record;
    record.name = columnText(s.statement, 0);
    record.privileged = sqlite3_column_int(s.statement, 2) != 0;
    record.ansi = parseAnsiSetting(columnText(s.statement, 3)).value_or(AnsiSetting::automatic);
    record.rows = sqlite3_column_int(s.statement, 4);
    record.charset = charsetOfColumn(sqlite3_column_int(s.statement, 5));
    record.lastLogon = sqlite3_column_int64(s.statement, 6);
    records.push_back(std::move(record));
  }
  if (step != SQLITE_DONE) fail("cannot be read");
  return records;
}

// Insert a new account in its own transaction.
bool AccountStore::add(const UserRecord& record) {
  if (const std::string problem = nameProblem(record.name); !problem.empty())
    throw AccountError(problem);
  if (record.rows != 0 && (record.rows < 7 || record.rows > 255))
    throw AccountError("a screen length is 7 to 255 rows (or 0 to leave it to the terminal)");
  if (record.hash.empty()) throw AccountError("an account needs a password");
  ready();
  Statement s;
  constexpr const char* sql =
      "INSERT INTO users (name, hash, privileged, ansi, rows, utf8) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
      " ON CONFLICT (name) DO NOTHING";
  if (sqlite3_prepare_v2(db_, sql, -1, &s.statement, nullptr) != SQLITE_OK)
    fail("cannot be changed");
  sqlite3_bind_text(s.statement, 1, record.name.data(), static_cast<int>(record.name.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_text(s.statement, 2, record.hash.data(), static_cast<int>(record.hash.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int(s.statement, 3, record.privileged ? 1 : 0);
  const std::string_view ansi = ansiSettingName(record.ansi);
  sqlite3_bind_text(s.statement, 4, ansi.data(), static_cast<int>(ansi.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(s.statement, 5, record.rows);
  sqlite3_bind_int(s.statement, 6, columnOfCharset(record.charset));
  if (sqlite3_step(s.statement) != SQLITE_DONE) fail("cannot be changed");
  return sqlite3_changes(db_) == 1;
}

// The account and its places go together: a new account of the name starts
// with none.
bool AccountStore::remove(std::string_view name) {
  ready();
  Transaction transaction(*this);
  Statement places;
  if (sqlite3_prepare_v2(db_, "DELETE FROM places WHERE name = ?1", -1, &places.statement,
                         nullptr) != SQLITE_OK)
    fail("cannot be changed");
  bindText(places.statement, 1, name);
  if (sqlite3_step(places.statement) != SQLITE_DONE) fail("cannot be changed");
  Statement s;
  if (sqlite3_prepare_v2(db_, "DELETE FROM users WHERE name = ?1", -1, &s.statement, nullptr) !=
      SQLITE_OK)
    fail("cannot be changed");
  bindText(s.statement, 1, name);
  if (sqlite3_step(s.statement) != SQLITE_DONE) fail("cannot be changed");
  const bool removed = sqlite3_changes(db_) == 1;
  transaction.commit();
  return removed;
}

bool AccountStore::setHash(std::string_view name, const std::string& hash) {
  if (hash.empty()) throw AccountError("an account needs a password");
  ready();
  Statement s;
  if (sqlite3_prepare_v2(db_, "UPDATE users SET hash = ?2 WHERE name = ?1", -1, &s.statement,
                         nullptr) != SQLITE_OK)
    fail("cannot be changed");
  sqlite3_bind_text(s.statement, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s.statement, 2, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(s.statement) != SQLITE_DONE) fail("cannot be changed");
  return sqlite3_changes(db_) == 1;
}

// The logon is noted in the file that is at the path; none there, no
// account to note it for.
void AccountStore::setLastLogon(std::string_view name, int64_t when) {
  refresh();
  if (!db_) return;
  Statement s;
  if (sqlite3_prepare_v2(db_, "UPDATE users SET last_logon = ?2 WHERE name = ?1", -1, &s.statement,
                         nullptr) != SQLITE_OK)
    fail("cannot be changed");
  bindText(s.statement, 1, name);
  sqlite3_bind_int64(s.statement, 2, when);
  if (sqlite3_step(s.statement) != SQLITE_DONE) fail("cannot be changed");
}

// The latest maxKeptPlaces, given oldest first as the host keeps them.
std::vector<host::Place> AccountStore::places(std::string_view name) {
  refresh();
  std::vector<host::Place> found;
  if (!db_) return found;
  Statement s;
  if (sqlite3_prepare_v2(db_,
                         "SELECT path, length, modified, top FROM places WHERE name = ?1"
                         " ORDER BY used DESC LIMIT ?2",
                         -1, &s.statement, nullptr) != SQLITE_OK)
    fail("cannot be read");
  bindText(s.statement, 1, name);
  sqlite3_bind_int(s.statement, 2, maxKeptPlaces);
  int step;
  while ((step = sqlite3_step(s.statement)) == SQLITE_ROW) {
    found.push_back({columnText(s.statement, 0), sqlite3_column_int64(s.statement, 1),
                     sqlite3_column_int64(s.statement, 2), sqlite3_column_int64(s.statement, 3)});
  }
  if (step != SQLITE_DONE) fail("cannot be read");
  return {found.rbegin(), found.rend()};
}

// The place becomes the account's latest (or is forgotten), and places past
// the bound go, in one transaction. Only an account in the file keeps
// places: one deleted while its caller read leaves none behind.
void AccountStore::keepPlace(std::string_view name, const host::Place& place) {
  refresh();
  if (!db_) return;
  Transaction transaction(*this);
  Statement change;
  const char* sql = place.top > 0
                        ? "INSERT INTO places (name, path, length, modified, top, used)"
                          " SELECT ?1, ?2, ?3, ?4, ?5, next FROM"
                          " (SELECT COALESCE(MAX(used), 0) + 1 AS next FROM places WHERE name = ?1)"
                          " WHERE EXISTS (SELECT 1 FROM users WHERE name = ?1)"
                          " ON CONFLICT (name, path) DO UPDATE SET length = excluded.length,"
                          " modified = excluded.modified, top = excluded.top, used = excluded.used"
                        : "DELETE FROM places WHERE name = ?1 AND path = ?2";
  if (sqlite3_prepare_v2(db_, sql, -1, &change.statement, nullptr) != SQLITE_OK)
    fail("cannot be changed");
  bindText(change.statement, 1, name);
  bindText(change.statement, 2, place.path);
  if (place.top > 0) {
    sqlite3_bind_int64(change.statement, 3, place.length);
    sqlite3_bind_int64(change.statement, 4, place.modified);
    sqlite3_bind_int64(change.statement, 5, place.top);
  }
  if (sqlite3_step(change.statement) != SQLITE_DONE) fail("cannot be changed");
  Statement bound;
  if (sqlite3_prepare_v2(db_,
                         "DELETE FROM places WHERE name = ?1 AND used NOT IN"
                         " (SELECT used FROM places WHERE name = ?1 ORDER BY used DESC LIMIT ?2)",
                         -1, &bound.statement, nullptr) != SQLITE_OK)
    fail("cannot be changed");
  bindText(bound.statement, 1, name);
  sqlite3_bind_int(bound.statement, 2, maxKeptPlaces);
  if (sqlite3_step(bound.statement) != SQLITE_DONE) fail("cannot be changed");
  transaction.commit();
}

// Begin a write transaction; what is not committed is rolled back when it
// goes.
AccountStore::Transaction::Transaction(AccountStore& store) : store_(store) {
  if (sqlite3_exec(store_.db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    store_.fail("cannot be changed");
}

AccountStore::Transaction::~Transaction() {
  if (!done_) sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void AccountStore::Transaction::commit() {
  if (sqlite3_exec(store_.db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    store_.fail("cannot be changed");
  done_ = true;
}

void AccountStore::execute(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string why = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    fail("cannot be set up (" + why + ")");
  }
}

// Throw the file's name, what failed and SQLite's reason.
void AccountStore::fail(std::string_view what) {
  std::string line = path_ + " " + std::string(what);
  if (db_ && sqlite3_errcode(db_) != SQLITE_OK && sqlite3_errcode(db_) != SQLITE_ROW &&
      sqlite3_errcode(db_) != SQLITE_DONE)
    line += ": " + std::string(sqlite3_errmsg(db_));
  throw AccountError(line);
}

}  // namespace server
