// The local terminal: raw mode that is put back on every way out, the signals
// that end or resize a session, and the transport that writes to it.
#pragma once

#include <string_view>

#include "host/core.h"

namespace server {

// Raw mode on a terminal while this lives: no echo, no line editing, no
// signals from keys (Ctrl-C is a byte like any other). Nothing happens when fd
// is not a terminal. The saved settings come back when this ends, at exit and
// when a session signal arrives.
class RawMode {
 public:
  explicit RawMode(int fd);
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// Put the saved terminal settings back now; safe in a signal handler.
void restoreTerminal();

// The signals of a session, caught while this lives. SIGINT, SIGTERM, SIGHUP
// and SIGQUIT end the session: the terminal is put back at once and the loop
// is told (a second one, other than SIGHUP, ends the process without
// waiting). For a server, SIGHUP asks for a reload instead. SIGWINCH tells
// the loop that the size changed. SIGPIPE is ignored. Each signal also makes
// wakeFd() readable, so that the loop's poll returns.
class SessionSignals {
 public:
  enum class Hangup { stops, reloads };
  explicit SessionSignals(Hangup hangup = Hangup::stops);
  ~SessionSignals();
  SessionSignals(const SessionSignals&) = delete;
  SessionSignals& operator=(const SessionSignals&) = delete;

  int wakeFd() const;
  // The signal that ends the session, 0 while none came.
  int stopSignal() const;
  // True once after each change of size.
  bool takeResize();
  // True once after each SIGHUP that asks for a reload.
  bool takeReload();
  // Empty the wake pipe after poll reported it.
  void drain();
};

// True when fd, a terminal when the program started (`wasTerminal`), has hung
// up since: it reads as closed, or is a terminal no more. A server started
// from a terminal tells by this a SIGHUP of the terminal closing from an
// operator's.
bool terminalHungUp(int fd, bool wasTerminal);

// The size of a terminal: rows within 7 to 255 (24 when it tells none) and
// columns within 20 to 255 (80 when it tells none).
struct TerminalSize {
  int rows = 24;
  int columns = 80;
};

// The size of the terminal on fd.
TerminalSize terminalSize(int fd);

// A caller's transport that writes straight to a file descriptor (the local
// terminal); writes wait for a slow terminal and stop when a session signal
// comes.
class FdTransport : public host::Transport {
 public:
  explicit FdTransport(int fd) : fd_(fd) {}
  void send(std::string_view bytes) override;
  void discard() override {}
  void close() override { closed_ = true; }

  // While muted, what is sent is dropped.
  void mute(bool on) { muted_ = on; }
  // A write failed: the other end is gone.
  bool failed() const { return failed_; }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool muted_ = false;
  bool failed_ = false;
  bool closed_ = false;
};

}  // namespace server
