// Raw mode, session signals and the file-descriptor transport.
#include "server/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace server {
namespace {

// The settings raw mode replaced; written before savedActive is set, so a
// handler never reads them half-written.
termios saved{};
int savedFd = -1;
volatile sig_atomic_t savedActive = 0;

volatile sig_atomic_t stopReceived = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t reloadAsked = 0;
int wakePipe[2] = {-1, -1};
// Set by a handler after it wrote to the pipe.
std::atomic<bool> woken{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousStop[4];
struct sigaction previousResize;
struct sigaction previousPipe;

// Make the loop's poll return.
void wake() {
  if (wakePipe[1] < 0) return;
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] ssize_t n = write(wakePipe[1], &byte, 1);
  // After the byte: a drain that sees the mark reads every byte before it.
  woken.store(true);
  errno = saved;
}

// A signal that ends the session: the terminal first, then tell the loop. A
// second one does not wait for the loop, except SIGHUP, which the kernel
// sends again when the terminal's session leader goes.
void onStop(int signal) {
  restoreTerminal();
  if (stopReceived != 0) {
    if (signal == SIGHUP) return;
    _exit(128 + signal);
  }
  stopReceived = signal;
  wake();
}

// The terminal changed size.
void onResize(int) {
  resized = 1;
  wake();
}

// The operator asks the server to reload.
void onReload(int) {
  reloadAsked = 1;
  wake();
}

// Install a handler without SA_RESTART, so that a blocked write or poll
// returns and the loop sees the signal.
void catchSignal(int signal, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, previous);
}

}  // namespace

// Restore the saved settings, once per raw mode.
void restoreTerminal() {
  if (!savedActive) return;
  tcsetattr(savedFd, TCSANOW, &saved);
}

// Save the terminal's settings and switch it to raw mode.
RawMode::RawMode(int fd) {
  termios settings{};
  if (!isatty(fd) || tcgetattr(fd, &settings) != 0) return;
  static const bool registered = std::atexit(restoreTerminal) == 0;
  (void)registered;
  saved = settings;
  savedFd = fd;
  savedActive = 1;
  cfmakeraw(&settings);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    savedActive = 0;
    return;
  }
  active_ = true;
}

// Put the saved settings back.
RawMode::~RawMode() {
  if (!active_) return;
  restoreTerminal();
  savedActive = 0;
}

// Open the wake pipe and catch the session's signals.
SessionSignals::SessionSignals(Hangup hangup) {
  stopReceived = 0;
  resized = 0;
  reloadAsked = 0;
  if (pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
  for (int i = 0; i < 4; ++i) {
    const bool reloads = stopSignals[i] == SIGHUP && hangup == Hangup::reloads;
    catchSignal(stopSignals[i], reloads ? onReload : onStop, &previousStop[i]);
  }
  catchSignal(SIGWINCH, onResize, &previousResize);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previousPipe);
}

// Give the signals back to their previous handlers and close the pipe.
SessionSignals::~SessionSignals() {
  for (int i = 0; i < 4; ++i) sigaction(stopSignals[i], &previousStop[i], nullptr);
  sigaction(SIGWINCH, &previousResize, nullptr);
  sigaction(SIGPIPE, &previousPipe, nullptr);
  for (int& fd : wakePipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int SessionSignals::wakeFd() const {
  return wakePipe[0];
}

int SessionSignals::stopSignal() const {
  return stopReceived;
}

// Report a change of size once.
bool SessionSignals::takeResize() {
  if (!resized) return false;
  resized = 0;
  return true;
}

bool SessionSignals::takeReload() {
  if (!reloadAsked) return false;
  reloadAsked = 0;
  return true;
}

// Read what the handlers wrote into the wake pipe.
void SessionSignals::drain() {
  // Nothing to read unless a handler wrote since the last time: the loop
  // drains after every wait, most of them about keys.
  if (!woken.exchange(false)) return;
  char buffer[64];
  while (wakePipe[0] >= 0 && read(wakePipe[0], buffer, sizeof buffer) > 0) {
  }
}

// A hung-up terminal polls as hung up (or in error), and answers no
// terminal request.
bool terminalHungUp(int fd, bool wasTerminal) {
  if (!wasTerminal) return false;
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 0) > 0 && (ready.revents & (POLLHUP | POLLERR | POLLNVAL))) return true;
  return !isatty(fd);
}

// Ask the terminal for its size; a side it does not tell keeps its default.
TerminalSize terminalSize(int fd) {
  TerminalSize kept;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return kept;
  if (size.ws_row != 0) kept.rows = std::clamp<int>(size.ws_row, 7, 255);
  if (size.ws_col != 0) kept.columns = std::clamp<int>(size.ws_col, 20, 255);
  return kept;
}

// Write every byte, waiting while the descriptor is full; give up when the
// other end is gone or a session signal came.
void FdTransport::send(std::string_view bytes) {
  if (muted_ || failed_) return;
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (stopReceived != 0) return;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd_, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno == EINTR && stopReceived != 0) return;
      continue;
    }
    failed_ = true;
    return;
  }
}

}  // namespace server
