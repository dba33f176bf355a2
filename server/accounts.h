// The host's accounts in DIR/users.db: names, Argon2id password hashes,
// each caller's terminal settings, their last logon and where they left the
// files they read. Passwords are never stored or returned; only their
// hashes are.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/core.h"

struct sqlite3;

namespace server {

// An accounts file that cannot be used, or a change that is refused. The
// text is one line.
class AccountError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How an account's terminal gets its ANSI bit: from the telnet terminal type
// (asking the caller when the client names none), or fixed.
enum class AnsiSetting { automatic, on, off };

// The text of a setting in the file and on the command line ("auto", "on",
// "off"), and back; nothing for another text.
std::string_view ansiSettingName(AnsiSetting setting);
std::optional<AnsiSetting> parseAnsiSetting(std::string_view text);

// How an account's terminal gets its character set: found out at logon (the
// terminal type, a probe, or the caller's answer), or fixed.
enum class CharsetSetting { automatic, utf8, cp437 };

// The text of a character-set setting on the command line ("auto", "utf8",
// "cp437"), and back; nothing for another text.
std::string_view charsetSettingName(CharsetSetting setting);
std::optional<CharsetSetting> parseCharsetSetting(std::string_view text);

// One account as stored.
struct UserRecord {
  std::string name;
  std::string hash;  // Argon2id, in libsodium's string form
  bool privileged = false;
  AnsiSetting ansi = AnsiSetting::automatic;
  int rows = 0;  // screen length; 0 when the telnet client or 24 decides
  CharsetSetting charset = CharsetSetting::automatic;
  int64_t lastLogon = 0;  // seconds since 1970; 0 before the first logon
};

// Longest account name (the host keeps 31 characters) and password.
inline constexpr std::size_t maxNameLength = 31;
inline constexpr std::size_t maxPasswordLength = 255;

// What is wrong with a name for a new account, or "" when it is fine:
// 1 to 31 letters, digits, '.', '_' or '-', starting with a letter or digit,
// and not "guest", which is the guests' login.
std::string nameProblem(std::string_view name);

// An Argon2id hash of a password at libsodium's interactive limits. Throws
// AccountError when the hash cannot be made (out of memory).
std::string hashPassword(std::string_view password);
// True when a password matches a stored hash; false for an empty or broken
// hash.
bool passwordMatches(const std::string& hash, std::string_view password);

// The accounts file, open while this lives. Every change is its own
// committed transaction, so the operator's command line and a running server
// can share the file. Every call works on the file that is at the path when
// it is made: one replaced (or removed and made again) is opened afresh,
// and while none is there no name has an account.
class AccountStore {
 public:
  // What opening does when there is no file at the path.
  enum class Missing { create, leaveClosed };
  // Open the file, creating it when it is missing unless told to leave it
  // (then no name has an account until one is there). `busyMilliseconds` is
  // how long a call waits for the other user of the file. Throws
  // AccountError (naming the file) when it is not an accounts file.
  explicit AccountStore(const std::string& path, int busyMilliseconds = 2000,
                        Missing missing = Missing::create);
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // The account of a name (letter case ignored), or nothing. Throws
  // AccountError when a file put in place is not an accounts file.
  std::optional<UserRecord> find(std::string_view name);
  // Every account in name order.
  std::vector<UserRecord> list();
  // Add an account; false when the name is taken. Throws AccountError for a
  // name that nameProblem refuses or settings out of range.
  bool add(const UserRecord& record);
  // Delete an account; false when there is none of that name.
  bool remove(std::string_view name);
  // Replace an account's hash; false when there is none of that name.
  bool setHash(std::string_view name, const std::string& hash);
  // Close the file and open the one at the path again (a reload).
  void reopen();

  // Note the time of an account's logon (seconds since 1970).
  void setLastLogon(std::string_view name, int64_t when);
  // Where an account left files, the latest last; at most host's
  // maxKeptPlaces.
  std::vector<host::Place> places(std::string_view name);
  // Keep where an account left a file, as its latest place, and let go of
  // the oldest beyond maxKeptPlaces; a top of 0 forgets the file's place.
  // One transaction.
  void keepPlace(std::string_view name, const host::Place& place);

  const std::string& path() const { return path_; }

 private:
  void open(Missing missing);
  void refresh();
  void ready();
  bool compiles(const char* sql);
  void addLogonsAndPlaces();
  void execute(const char* sql);
  [[noreturn]] void fail(std::string_view what);

  // A write transaction, rolled back unless committed.
  class Transaction {
   public:
    explicit Transaction(AccountStore& store);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

   private:
    AccountStore& store_;
    bool done_ = false;
  };

  std::string path_;
  int busyMilliseconds_;
  sqlite3* db_ = nullptr;
  // The file open: its device and inode.
  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;
};

}  // namespace server
