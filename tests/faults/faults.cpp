// The fault tests' helpers: child processes of the txpager program, the
// catalogue file read from disk, and the loopback telnet client.
#include "tests/faults/faults.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "server/accounts.h"

namespace fs = std::filesystem;

namespace faults {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `end`, at least 0 and at most `most`.
int msLeft(Clock::time_point end, int most) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, most));
}

// Fork and exec txpager with the words; the child's standard streams are the
// given descriptors (-1: /dev/null).
pid_t spawn(const std::vector<std::string>& words, int in, int out, int err,
            const ChildOptions& options) {
  const std::string program = programPath();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("txpager"));
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;

  const int null = open("/dev/null", O_RDWR);
  dup2(in >= 0 ? in : null, STDIN_FILENO);
  dup2(out >= 0 ? out : null, STDOUT_FILENO);
  dup2(err >= 0 ? err : null, STDERR_FILENO);
  signal(SIGXFSZ, SIG_IGN);
  if (options.dropRoot && geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
  }
  execv(program.c_str(), argv.data());
  _exit(127);
}

// A pipe whose ends are closed on exec (dup2 gives the child its copy).
void makePipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe: " + std::string(strerror(errno)));
}

// Wait for a child at most until `end`; the raw status, or nothing.
std::optional<int> reapBy(pid_t pid, Clock::time_point end) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
}

// Kill a child and wait for it: a killed process always ends.
int killAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The rows a query returns, each row's columns joined with blanks; the
// SQLite result code of the step that ended it.
int queryRows(sqlite3* db, const char* sql, std::vector<std::string>& rows) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (rc != SQLITE_OK) return sqlite3_extended_errcode(db);
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
      if (c > 0) row += ' ';
      row += text != nullptr ? text : "";
    }
    rows.push_back(row);
  }
  rc = rc == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(db);
  sqlite3_finalize(statement);
  return rc;
}

// Check one stored record: 120 bytes, a terminated path equal to its key,
// a terminated description.
std::string recordProblem(std::string_view key, std::string_view record) {
  if (record.size() != 120) return "a record of " + std::to_string(record.size()) + " bytes";
  const std::string_view path = record.substr(0, 40);
  const std::string_view description = record.substr(40, 80);
  const std::size_t pathEnd = path.find('\0');
  if (pathEnd == std::string_view::npos) return "a path without its terminator";
  if (description.find('\0') == std::string_view::npos) return "a description without its end";
  if (path.substr(0, pathEnd) != key) return "a record whose key is not its path";
  return "";
}

// Read the catalogue of an open database into `file`; false (and the error
// set) when it cannot be read.
bool readDatabase(sqlite3* db, CatalogueFile& file) {
  std::vector<std::string> rows;
  int rc = queryRows(db, "PRAGMA integrity_check", rows);
  if (rc != SQLITE_OK) {
    file.error = sqlite3_errstr(rc);
    if (rc == SQLITE_READONLY_ROLLBACK) file.hotJournal = true;
    return false;
  }
  for (const std::string& row : rows) file.integrity += (file.integrity.empty() ? "" : "; ") + row;

  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT key, record FROM records ORDER BY key", -1, &statement,
                         nullptr) != SQLITE_OK) {
    file.error = sqlite3_errmsg(db);
    return false;
  }
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const std::string key(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                          static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    const std::string record(static_cast<const char*>(sqlite3_column_blob(statement, 1)),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
    const std::string problem = recordProblem(key, record);
    if (!problem.empty()) {
      file.damage.push_back(key + ": " + problem);
      continue;
    }
    file.entries[key] = std::string(record.c_str() + 40);
  }
  if (rc != SQLITE_DONE) file.error = sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  return file.error.empty();
}

// Open a database file with the flags and read it.
bool readFile(const std::string& path, int flags, CatalogueFile& file) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  bool read = false;
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db, 1);
    read = readDatabase(db, file);
  } else {
    file.error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  }
  sqlite3_close_v2(db);
  return read;
}

}  // namespace

// The program beside the test binaries.
std::string programPath() {
  return std::string(TXPAGER_BIN_DIR) + "/txpager";
}

// Run the program to its end, or kill it when the wait runs out.
Finished runProgram(const std::vector<std::string>& words, std::string_view input,
                    ChildOptions options, std::chrono::milliseconds limit) {
  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  const pid_t pid = spawn(words, in[0], out[1], err[1], options);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // The input is a line or two: it fits the pipe, so this write never waits.
  if (!input.empty()) {
    [[maybe_unused]] const ssize_t n = write(in[1], input.data(), input.size());
  }
  close(in[1]);

  Finished result;
  const Clock::time_point end = Clock::now() + limit;
  std::vector<pollfd> open = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  while ((open[0].fd >= 0 || open[1].fd >= 0) && Clock::now() < end) {
    if (poll(open.data(), open.size(), msLeft(end, 50)) <= 0) continue;
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (open[i].fd < 0 || open[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(open[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        close(open[i].fd);
        open[i].fd = -1;
      }
    }
  }
  for (const pollfd& p : open) {
    if (p.fd >= 0) close(p.fd);
  }
  const std::optional<int> status = reapBy(pid, end);
  const int raw = status ? *status : killAndReap(pid);
  result.exited = status && WIFEXITED(raw);
  if (result.exited) result.status = WEXITSTATUS(raw);
  return result;
}

// Make the account with the real command, then cheapen its hash.
std::string addAccount(const std::string& dir, const std::string& name, const std::string& password,
                       bool privileged) {
  std::vector<std::string> words = {"user", "add", name, "--dir", dir};
  if (privileged) words.push_back("--privileged");
  const Finished added = runProgram(words, password + "\n");
  if (!added.exited || added.status != 0) return "txpager user add failed: " + added.err;
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                        crypto_pwhash_MEMLIMIT_MIN) != 0) {
    return "no memory for a hash";
  }
  server::AccountStore accounts(dir + "/users.db");
  return accounts.setHash(name, hash) ? "" : "the new account is not in users.db";
}

// Start the server; its log comes through a pipe.
Server::Server(const std::string& dir, ChildOptions options) {
  int log[2];
  makePipe(log);
  pid_ = spawn({"serve", "--dir", dir, "--listen", "127.0.0.1:0", "--channels", "4"}, -1, -1,
               log[1], options);
  close(log[1]);
  logFd_ = log[0];
  fcntl(logFd_, F_SETFL, fcntl(logFd_, F_GETFL) | O_NONBLOCK);
}

// Kill and reap a server still running.
Server::~Server() {
  if (!reaped_) killAndReap(pid_);
  close(logFd_);
}

// Append what the log pipe holds now.
void Server::drainLog() {
  char buffer[4096];
  ssize_t n;
  while ((n = read(logFd_, buffer, sizeof buffer)) > 0)
    log_.append(buffer, static_cast<std::size_t>(n));
}

// Read the log until it names the port.
bool Server::waitListening(std::chrono::milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  for (;;) {
    drainLog();
    const std::size_t at = log_.find("(port ");
    if (at != std::string::npos && log_.find(')', at) != std::string::npos) {
      port_ = std::atoi(log_.c_str() + at + 6);
      return port_ > 0;
    }
    if (!running() || Clock::now() >= end) return false;
    pollfd ready{logFd_, POLLIN, 0};
    poll(&ready, 1, msLeft(end, 50));
  }
}

// Look whether the program has ended, keeping its status when it has.
bool Server::running() {
  if (reaped_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

// Signal the program and wait for its end; one that ended before gives the
// status it ended with.
int Server::stop(int signal, std::chrono::milliseconds limit) {
  if (!running()) return status_;
  kill(pid_, signal);
  const Clock::time_point end = Clock::now() + limit;
  std::optional<int> status;
  while (!(status = reapBy(pid_, std::min(end, Clock::now() + 20ms))) && Clock::now() < end) {
    drainLog();
  }
  reaped_ = true;
  drainLog();
  if (!status) killAndReap(pid_);
  status_ = status ? *status : -1;
  return status_;
}

// Lower or raise the soft file-size limit of the running server.
bool Server::limitFileSize(rlim_t bytes) {
  rlimit limit{};
  if (prlimit(pid_, RLIMIT_FSIZE, nullptr, &limit) != 0) return false;
  limit.rlim_cur = bytes;
  return prlimit(pid_, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// Find "runtime error" (UBSan) or "Sanitizer" (ASan, LSan) in the log.
std::string sanitizerReport(const std::string& log) {
  for (const char* mark : {"runtime error", "Sanitizer"}) {
    const std::size_t at = log.find(mark);
    if (at == std::string::npos) continue;
    const std::size_t start = log.rfind('\n', at);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return log.substr(from, log.find('\n', at) - from);
  }
  return "";
}

// Read the data file read-only, or a rolled-back copy when it has a hot
// journal.
CatalogueFile readCatalogueFile(const std::string& dir) {
  CatalogueFile file;
  const std::string path = dir + "/TXPAGER.DAT";
  if (!fs::exists(path)) {
    file.error = "no TXPAGER.DAT";
    return file;
  }
  if (readFile(path, SQLITE_OPEN_READONLY, file) || !file.hotJournal) return file;

  // Roll the journal back in a copy, as the next program to open the file
  // will; the file itself is left as it is.
  std::string copy = (fs::temp_directory_path() / "txpager-journal-XXXXXX").string();
  if (mkdtemp(copy.data()) == nullptr) {
    file.error = "cannot make a folder for the copy";
    return file;
  }
  std::error_code database, journal;
  fs::copy_file(path, copy + "/TXPAGER.DAT", database);
  fs::copy_file(path + "-journal", copy + "/TXPAGER.DAT-journal", journal);
  CatalogueFile rolledBack;
  rolledBack.hotJournal = true;
  if (database || journal) {
    rolledBack.error =
        "cannot copy the file and its journal: " + (database ? database : journal).message();
  } else {
    readFile(copy + "/TXPAGER.DAT", SQLITE_OPEN_READWRITE, rolledBack);
  }
  fs::remove_all(copy, database);
  return rolledBack;
}

// Parse the entry markers of a listing.
std::vector<std::pair<std::string, std::string>> listedEntries(const std::string& received,
                                                               std::size_t from,
                                                               std::string_view end) {
  std::vector<std::pair<std::string, std::string>> entries;
  const std::size_t stop = std::min(received.find(end, from), received.size());
  for (std::size_t at = received.find("<9 ", from); at < stop; at = received.find("<9 ", at)) {
    const std::size_t close = received.find(">\r\n", at);
    if (close == std::string::npos || close > stop) break;
    const std::string item = received.substr(at + 3, close - at - 3);
    const std::size_t afterNumber = item.find(' ');
    const std::size_t afterPath = item.find(' ', afterNumber + 1);
    if (afterNumber == std::string::npos || afterPath == std::string::npos) break;
    entries.emplace_back(item.substr(afterNumber + 1, afterPath - afterNumber - 1),
                         item.substr(afterPath + 1));
    at = close;
  }
  return entries;
}

// Connect to the port; a refused connection closes the line.
TelnetClient::TelnetClient(int port, int rows)
    : testbed::TelnetCaller(port, {.rows = rows, .refusedIsClosed = true, .sendAtOnce = true}) {}

// Go through the login dialogue to the host menu.
bool TelnetClient::logon(const std::string& name, const std::string& password) {
  if (!waitFor("login: ")) return false;
  line(name);
  if (!password.empty()) {
    if (!waitFor("password: ")) return false;
    line(password);
  }
  return waitFor("Choice: ");
}

}  // namespace faults
