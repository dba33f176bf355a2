// What the security tests share: a telnet caller over loopback, the server's
// loop in this process with a clock the test moves, and the txpager program
// run as a child process (its stderr kept, its memory and open files read
// from /proc).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/accounts.h"
#include "server/serve.h"
#include "support/support.h"
#include "support/telnet_caller.h"

namespace security {

using namespace std::chrono_literals;
using WallClock = std::chrono::steady_clock;

using testbed::connectLoopback;

// A caller's telnet client: it agrees to the server's options, names its
// terminal "ansi" with a 24-row window, and keeps what it was sent.
class TelnetCaller : public testbed::TelnetCaller {
 public:
  explicit TelnetCaller(int port, int receiveBuffer = 0, std::string from = "")
      : testbed::TelnetCaller(
            port, {.terminal = "ansi", .from = std::move(from), .receiveBuffer = receiveBuffer}) {}

  // Wait up to `limit` of wall time for a condition, pumping the line; for
  // a server in another process.
  bool wait(const std::function<bool()>& condition,
            std::chrono::milliseconds limit = testbed::eventWait) {
    return waitUntil(condition, limit);
  }
};

// The server's loop in this process on an ephemeral loopback port: the
// module on the testbed with the shipped sample texts catalogued, an accounts
// file, and a loop clock that only the test moves; `adjust` changes the
// server's settings before it starts.
class LoopbackServer {
 public:
  explicit LoopbackServer(int channels = 4,
                          const std::function<void(server::ServeSettings&)>& adjust = {}) {
    testbed_ = std::make_unique<testbed::Testbed>(
        testbed::TestbedOptions{channels, {}, "Text file library"});
    std::string text;
    for (int i = 1; i <= 200; ++i) text += "line " + std::to_string(i) + " of the sample\n";
    testbed_->write("samples/long.txt", text);
    testbed::writeCatalogue(testbed_->dir(), {{"samples/long.txt", "A long file"}});
    testbed_->start();
    accounts_ = std::make_unique<server::AccountStore>(testbed_->dir().path() + "/users.db");
    server::ServeSettings settings;
    settings.listen = "127.0.0.1:0";
    settings.clock = [this] { return now; };
    settings.log = [this](std::string_view line) { log.emplace_back(line); };
    if (adjust) adjust(settings);
    server_ = std::make_unique<server::Server>(testbed_->host(), *accounts_, settings);
  }
  ~LoopbackServer() {
    callers_.clear();
    server_.reset();
    accounts_.reset();
    testbed_.reset();
  }

  server::Server& server() { return *server_; }
  server::AccountStore& accounts() { return *accounts_; }
  testbed::Testbed& testbed() { return *testbed_; }

  void addAccount(const std::string& name, const std::string& password) {
    server::UserRecord record;
    record.name = name;
    record.hash = server::hashPassword(password);
    if (!accounts_->add(record)) throw std::runtime_error("account " + name + " exists");
  }

  // A caller from 127.0.0.1, or from another loopback address.
  TelnetCaller& call(const std::string& from = "") {
    callers_.push_back(std::make_unique<TelnetCaller>(server_->port(), 0, from));
    return *callers_.back();
  }
  void hangUpAll() { callers_.clear(); }

  // Turn the loop and pump every caller until the condition holds or the
  // wait runs out.
  bool until(const std::function<bool()>& condition) {
    const auto end = WallClock::now() + testbed::eventWait;
    for (;;) {
      for (auto& c : callers_) c->pump();
      if (condition()) return true;
      if (WallClock::now() >= end) return false;
      server_->serveOnce(2ms);
    }
  }
  // Turn until every caller's keys have reached the server, then once more
  // so that it has read them and done what they ask (and what the loop's
  // clock says is due). False when they never got there.
  bool settle() {
    const bool in = until([&] {
      for (auto& c : callers_)
        if (!c->delivered()) return false;
      return true;
    });
    server_->serveOnce(0ms);
    for (auto& c : callers_) c->pump();
    return in;
  }

  int logged(std::string_view text) const {
    int n = 0;
    for (const std::string& line : log) n += line.find(text) != std::string::npos;
    return n;
  }

  server::LoopClock::time_point now = server::LoopClock::time_point{} + std::chrono::hours(1);
  std::vector<std::string> log;

 private:
  std::unique_ptr<testbed::Testbed> testbed_;
  std::unique_ptr<server::AccountStore> accounts_;
  std::unique_ptr<server::Server> server_;
  std::vector<std::unique_ptr<TelnetCaller>> callers_;
};

// The txpager program of this build.
inline std::string txpagerProgram() {
  return std::string(TXPAGER_BIN_DIR) + "/txpager";
}

// What a finished run of the program gave.
struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Run txpager with the words and standard input, bounded by `limit`; the
// child is killed and reaped when it takes longer.
inline ProgramResult runTxpager(const std::vector<std::string>& words, const std::string& input,
                                std::chrono::milliseconds limit = testbed::eventWait) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  const std::string program = txpagerProgram();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>("txpager")};
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  [[maybe_unused]] ssize_t wrote = write(in[1], input.data(), input.size());
  close(in[1]);
  ProgramResult result;
  const auto end = WallClock::now() + limit;
  pollfd ready[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && WallClock::now() < end) {
    if (poll(ready, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (ready[i].fd < 0 || ready[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(ready[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(ready[i].fd);
        ready[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
    }
  }
  for (const pollfd& p : ready)
    if (p.fd >= 0) close(p.fd);
  if (open > 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// `txpager serve` as a child process on a free loopback port, its stderr
// collected, or its log file read when `logFile` is given (and passed as
// --log). Stopped with SIGTERM (SIGKILL when it has not ended within the
// tests' wait for an event) and reaped when it goes.
class ServerProcess {
 public:
  ServerProcess(const std::string& dir, int channels, const std::string& logFile = "")
      : logFile_(logFile) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string program = txpagerProgram();
    const std::string count = std::to_string(channels);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], STDERR_FILENO);
      if (logFile.empty()) {
        execl(program.c_str(), "txpager", "serve", "--dir", dir.c_str(), "--listen", "127.0.0.1:0",
              "--channels", count.c_str(), static_cast<char*>(nullptr));
      } else {
        execl(program.c_str(), "txpager", "serve", "--dir", dir.c_str(), "--listen", "127.0.0.1:0",
              "--channels", count.c_str(), "--log", logFile.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    close(err[1]);
    log_ = err[0];
    fcntl(log_, F_SETFL, O_NONBLOCK);
    if (!waitForLog("(port ", testbed::eventWait)) {
      stop();
      throw std::runtime_error("the server did not start: " + said_);
    }
    port_ = std::atoi(said_.c_str() + said_.find("(port ") + 6);
  }
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Everything the server logged so far (on stderr, or in its log file as
  // it is now).
  const std::string& log() {
    readLog();
    return said_;
  }
  bool waitForLog(std::string_view text, std::chrono::milliseconds limit = testbed::eventWait) {
    const auto end = WallClock::now() + limit;
    for (;;) {
      readLog();
      if (said_.find(text) != std::string::npos) return true;
      if (WallClock::now() >= end || (logClosed_ && logFile_.empty())) return false;
      pollfd ready{log_, POLLIN, 0};
      poll(&ready, 1, 50);
    }
  }

  // The server's resident memory in KiB, and its open descriptors.
  long residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
  }
  int openFiles() const {
    std::error_code error;
    int n = 0;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
      ++n;
    return n;
  }

  // SIGTERM and reap; the exit status (-1 when it did not exit by itself).
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    const auto end = WallClock::now() + testbed::eventWait;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && WallClock::now() < end) {
      readLog();
      usleep(20000);
    }
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    readLog();
    close(log_);
    pid_ = -1;
    status_ = done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  void readLog() {
    if (pid_ > 0 && !logClosed_) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(log_, buffer, sizeof buffer)) > 0)
        errText_.append(buffer, static_cast<std::size_t>(n));
      if (n == 0) logClosed_ = true;
    }
    if (logFile_.empty()) {
      said_ = errText_;
      return;
    }
    std::ifstream in(logFile_, std::ios::binary);
    said_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    said_ += errText_;
  }

  std::string logFile_;
  pid_t pid_ = -1;
  int log_ = -1;
  int port_ = 0;
  int status_ = -1;
  bool logClosed_ = false;
  std::string said_;
  std::string errText_;  // what came on stderr
};

}  // namespace security
