// A ZMODEM receiver for the transfer tests and the transfer benchmark: rz
// run in a folder, and a caller's line with rz behind it. When the host turns
// the line binary, rz starts, as a terminal starts its download, and takes
// everything the host sends until the line is plain again; the rest is drawn
// on a virtual screen. rz's answers go back to the host's channel when the
// test pumps.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/core.h"
#include "support/support.h"

extern char** environ;

namespace zmodemtest {

// rz running in a folder on one end of a socket pair: the bytes for it wait
// in a queue until pumped, its answers go to a routine.
class Receiver {
 public:
  explicit Receiver(std::string folder) : folder_(std::move(folder)) {}
  ~Receiver() {
    closeSocket();
    closeExit();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Start rz (once).
  void start() {
    if (pid_ != -1) return;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    char* argv[] = {const_cast<char*>("rz"), const_cast<char*>("-b"), const_cast<char*>("-q"),
                    const_cast<char*>("-y"), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "rz", &actions, nullptr, argv, environ) == 0) {
      pid_ = pid;
      exit_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    socket_ = ends[0];
  }

  // Queue bytes for rz.
  void give(std::string_view bytes) {
    toReceiver_.append(bytes);
    given_ += bytes.size();
  }
  void drop() { toReceiver_.clear(); }
  std::size_t queued() const { return toReceiver_.size(); }
  // Bytes given to rz so far.
  std::size_t given() const { return given_; }

  // Write what is queued, hand what rz wrote to answer, and reap rz once it
  // exits; true when any byte moved.
  bool pump(const std::function<void(std::string_view)>& answer) {
    bool moved = false;
    while (socket_ >= 0 && !toReceiver_.empty()) {
      const ssize_t n =
          ::send(socket_, toReceiver_.data(), toReceiver_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) {
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          toReceiver_.clear();
        }
        break;
      }
      toReceiver_.erase(0, static_cast<std::size_t>(n));
      moved = true;
    }
    char buffer[16 * 1024];
    while (socket_ >= 0) {
      const ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        answer(std::string_view(buffer, static_cast<std::size_t>(n)));
        moved = true;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
      closeSocket();
    }
    if (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        status_ = status;
        closeExit();
      }
    }
    return moved;
  }

  // What a loop waits on for rz: its answers, room for what is queued, and
  // its exit.
  std::vector<pollfd> watch() const {
    std::vector<pollfd> set;
    if (socket_ >= 0) {
      set.push_back({socket_, static_cast<short>(POLLIN | (toReceiver_.empty() ? 0 : POLLOUT)), 0});
    }
    if (exit_ >= 0) set.push_back({exit_, POLLIN, 0});
    return set;
  }

  bool started() const { return pid_ != -1; }
  bool running() const { return pid_ > 0; }
  // rz's wait status once it exited, else -1.
  int status() const { return status_; }

 private:
  void closeSocket() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }
  void closeExit() {
    if (exit_ >= 0) ::close(exit_);
    exit_ = -1;
  }

  std::string folder_;
  std::string toReceiver_;
  std::size_t given_ = 0;
  pid_t pid_ = -1;  // -1 not started, 0 reaped
  int socket_ = -1;
  int exit_ = -1;  // readable once rz exits
  int status_ = -1;
};

// A caller's line with rz behind it: binary mode starts rz, and while the
// line is binary everything the host sends goes to rz; the rest is drawn on
// a virtual screen.
class ReceiverLine : public host::Transport {
 public:
  // A line whose receiver saves files into folder.
  explicit ReceiverLine(std::string folder, int rows = 24)
      : screen(rows), receiver_(std::move(folder)) {}

  // Bytes from the host: to rz while binary, else to the screen.
  void send(std::string_view bytes) override {
    if (binary_) {
      receiver_.give(bytes);
    } else {
      plain.append(bytes);
      screen.feed(bytes);
    }
  }
  // Drop what rz has not taken yet.
  void discard() override { receiver_.drop(); }
  void close() override {}
  // The host asks for binary mode: the receiver starts.
  void setBinary(bool binary) override {
    binaryCalls.push_back(binary);
    binary_ = binary;
    if (binary) receiver_.start();
  }
  std::size_t queuedBytes() const override { return receiver_.queued(); }

  // Carry bytes between rz and the host's channel; true when any moved.
  bool pump(host::Host& host, int channel) {
    return receiver_.pump([&](std::string_view answer) { host.receive(channel, answer); });
  }
  std::vector<pollfd> watch() const { return receiver_.watch(); }

  bool receiverStarted() const { return receiver_.started(); }
  bool receiverRunning() const { return receiver_.running(); }
  int receiverStatus() const { return receiver_.status(); }
  // Bytes the host sent while the line was binary.
  std::size_t bytesForReceiver() const { return receiver_.given(); }

  std::vector<bool> binaryCalls;  // each setBinary, in order
  std::string plain;              // what arrived while the line was not binary
  testbed::VirtualScreen screen;

 private:
  Receiver receiver_;
  bool binary_ = false;
};

// Turn the host and carry the line's bytes until done() holds; false when
// the tests' wait for an event ran out first. Between turns it sleeps as the
// program's loop does, on what the host's services watch and on rz: a
// service that does not say what it waits for is not woken.
inline bool runUntil(host::Host& host, ReceiverLine& line, int channel,
                     const std::function<bool()>& done) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + testbed::eventWait;
  while (!done()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    host.turn();
    const bool moved = line.pump(host, channel);
    if (!moved && !done()) testbed::waitForHost(host, line.watch(), left);
  }
  return true;
}

// The processes of a program name that are children of this process, as
// "pid state" (a zombie has state Z).
inline std::vector<std::string> childProcesses(const std::string& name) {
  std::vector<std::string> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  const std::string self = std::to_string(getpid());
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    std::string parent;
    rest >> state >> parent;
    if (line.substr(open + 1, close - open - 1) == name && parent == self) {
      found.push_back(pid + " " + state);
    }
  }
  closedir(proc);
  return found;
}

}  // namespace zmodemtest
