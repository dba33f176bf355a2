// What the fault tests share: the txpager program run as a child process
// (with a bounded wait for it, and its file-size limit), the catalogue data
// file read straight from disk with SQLite, and a telnet caller over
// loopback that waits for what it expects.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/telnet_caller.h"

namespace faults {

using namespace std::chrono_literals;

// The txpager program of this build.
std::string programPath();

// How a child runs: whether it drops root to the nobody account first (for
// files that root could read whatever their mode). Every child ignores
// SIGXFSZ, so that a write past a file-size limit set on it fails with
// EFBIG instead of killing it.
struct ChildOptions {
  bool dropRoot = false;
};

// A finished run of the txpager program.
struct Finished {
  bool exited = false;  // false when it was killed or had to be killed
  int status = -1;      // the exit status when it exited
  std::string out;
  std::string err;
};

// Run txpager with the words, `input` on its standard input, and wait for it
// at most `limit` (then it is killed and reaped).
Finished runProgram(const std::vector<std::string>& words, std::string_view input = "",
                    ChildOptions options = {},
                    std::chrono::milliseconds limit = testbed::eventWait);

// Add an account with `txpager user add` (the password on its standard
// input), then give it a hash of libsodium's least cost, so that tests that
// log on many times do not spend a tenth of a second on each logon. Returns
// what went wrong, or "".
std::string addAccount(const std::string& dir, const std::string& name, const std::string& password,
                       bool privileged);

// `txpager serve` on an ephemeral loopback port, started in the constructor.
// The destructor kills and reaps it when it is still running.
class Server {
 public:
  explicit Server(const std::string& dir, ChildOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  pid_t pid() const { return pid_; }
  // Wait until the log names the port; false when the program ended or the
  // wait ran out first.
  bool waitListening(std::chrono::milliseconds limit = testbed::eventWait);
  int port() const { return port_; }
  // Take in what the program has logged so far.
  void drainLog();
  const std::string& log() const { return log_; }
  // True while the program has not ended.
  bool running();
  // Send a signal, then wait (bounded) for the end: the raw wait status, or
  // -1 when it had to be killed after the wait ran out. A program that has
  // ended already gives the status it ended with.
  int stop(int signal, std::chrono::milliseconds limit = testbed::eventWait);
  // Change the file-size limit of the running program (the soft limit).
  bool limitFileSize(rlim_t bytes);

 private:
  pid_t pid_ = -1;
  int logFd_ = -1;
  int port_ = 0;
  std::string log_;
  bool reaped_ = false;
  int status_ = -1;  // the raw wait status, once reaped
};

// The first line of a sanitizer's report in a program's log, or "" (the
// sanitizer build's server reports there and goes on, or exits non-zero).
std::string sanitizerReport(const std::string& log);

// The catalogue data file as it lies on disk, read with SQLite.
struct CatalogueFile {
  // The file had a hot journal: a read-only look cannot see it, so it was
  // read from a copy of the file and its journal, rolled back as the next
  // opener of the file would roll it back.
  bool hotJournal = false;
  std::string error;                           // why it could not be read, else empty
  std::string integrity;                       // what PRAGMA integrity_check says ("ok")
  std::map<std::string, std::string> entries;  // path -> description
  std::vector<std::string> damage;             // records that are not whole
};

// Read DIR/TXPAGER.DAT read-only: its integrity and its records, each
// checked to be a whole catalogue record.
CatalogueFile readCatalogueFile(const std::string& dir);

// The entries of a catalogue listing in what a caller was sent: the
// "<9 N PATH DESCRIPTION>" markers, in order, from offset `from` up to the
// first occurrence of `end` after it.
std::vector<std::pair<std::string, std::string>> listedEntries(const std::string& received,
                                                               std::size_t from,
                                                               std::string_view end);

// A caller's telnet client on a loopback port: it answers the server's
// options like a terminal and keeps what it was sent. Every wait is bounded.
// A refused connection is a line closed at once.
class TelnetClient : public testbed::TelnetCaller {
 public:
  explicit TelnetClient(int port, int rows = 24);

  // Log on with a name and password (none for a guest) and wait for the
  // host menu.
  bool logon(const std::string& name, const std::string& password);
};

}  // namespace faults
