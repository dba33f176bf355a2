// A caller's telnet client over a loopback socket, shared by the tests that
// talk to a real server: it answers the server's negotiation like a
// terminal (window size, terminal type, and binary when asked for) and the
// server's requests for the cursor's position, keeps
// what it was sent, can render it in a virtual terminal, and waits for what
// it expects within a bounded time.
#pragma once

// libtelnet.h uses size_t without declaring it.
#include <cstddef>

#include <libtelnet.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/support.h"

namespace testbed {

// A non-blocking TCP socket connected to 127.0.0.1:port; receiveBuffer sets
// SO_RCVBUF when above 0, and `from` is the source address when not empty
// (127.0.0.2 and the like: another caller's address on loopback). Throws when
// the connection fails.
int connectLoopback(int port, int receiveBuffer = 0, const std::string& from = "");

// True when the peer of a connected TCP socket has acknowledged every byte
// written to it, so that they wait in its socket for its next read; also
// true once the connection is no longer established (the peer closed it, and
// what it has not taken it never will).
bool socketDelivered(int fd);

// A caller on 127.0.0.1:port; the options say how its terminal answers.
class TelnetCaller {
 public:
  struct Options {
    int rows = 24;
    int columns = 80;
    std::string terminal = "xterm";  // "" refuses to name a type
    std::string from = "";           // the source address; "" for 127.0.0.1
    int receiveBuffer = 0;           // SO_RCVBUF, 0 for the default
    bool screen = false;             // render what comes in a virtual terminal
    bool binary = false;             // agree to BINARY both ways
    bool refusedIsClosed = false;    // a refused connect is a closed line, not an exception
    bool sendAtOnce = false;         // type() writes to the socket, not at the next pump
    // How the terminal counts what it shows when asked where its cursor is
    // (ESC [ 6 n): "cp437", a byte a column; "utf-8", a character a column;
    // "" for a terminal that never answers.
    std::string charset = "cp437";
  };

  TelnetCaller(int port, Options options);
  virtual ~TelnetCaller();
  TelnetCaller(const TelnetCaller&) = delete;
  TelnetCaller& operator=(const TelnetCaller&) = delete;

  // Keys as the terminal sends them (at the next pump unless
  // Options::sendAtOnce); a line ends with CR LF.
  void type(std::string_view keys);
  void line(std::string_view text);
  // Bytes straight onto the wire, telnet commands and all.
  void raw(std::string_view bytes) { outbox_.append(bytes); }
  // The window changed size (0 columns: as they were). The rendered screen
  // takes a size the host would keep.
  void resize(int rows, int columns = 0);
  // Hang up.
  void hangUp();

  // Send what waits and take in what came (unless reading is stopped);
  // false once the line is closed.
  bool pump();
  // Wait up to `limit` of wall time until the condition holds, pumping the
  // line; false when the wait ran out or the line closed first.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = eventWait);
  // Wait until `text` has come after the cursor and move the cursor past it.
  bool waitFor(std::string_view text, std::chrono::milliseconds limit = eventWait);
  // Wait as waitFor does; each more-prompt of a list (`prompt`) that comes
  // before the text is answered with `key`.
  bool waitForPast(std::string_view text, std::string_view prompt, std::string_view key,
                   std::chrono::milliseconds limit = eventWait);
  // Read until the server closes the line (or the wait runs out).
  void drain(std::chrono::milliseconds limit = eventWait);

  // Called on every turn of a wait (a test drains a server's log there).
  std::function<void()> onTurn;

  void stopReading() { reading_ = false; }
  void startReading() { reading_ = true; }
  bool closed() const { return closed_; }
  std::size_t unsent() const { return outbox_.size(); }
  // True when everything typed has reached the server's socket, for its
  // next read to take, or the line is closed so that nothing more will.
  bool delivered() const;
  // True once the terminal type has been sent in answer to the server.
  bool namedTerminal() const { return namedTerminal_; }
  // Bytes moved either way on the socket so far.
  std::uint64_t traffic() const { return traffic_; }
  const std::string& received() const { return received_; }
  std::size_t cursor() const { return cursor_; }
  // True when `text` came at or after offset `from`.
  bool saw(std::string_view text, std::size_t from = 0) const {
    return received_.find(text, from) != std::string::npos;
  }
  std::size_t count(std::string_view text) const;
  // The rendered screen; only with Options::screen.
  VirtualScreen& screen() { return *screen_; }
  const VirtualScreen& screen() const { return *screen_; }
  std::string screenText() const;

 protected:
  // Data that came: kept and rendered; a subclass may take it elsewhere.
  virtual void onData(std::string_view bytes);
  // The server's WILL, WONT, DO or DONT for an option, after the client's
  // own answer.
  virtual void onNegotiation(telnet_event_type_t, unsigned char) {}

 private:
  static void onEvent(telnet_t*, telnet_event_t* event, void* self);
  void handle(telnet_event_t& event);
  void flush();
  void sendWindowSize();
  void answerPositionRequests();

  Options options_;
  std::vector<telnet_telopt_t> table_;
  telnet_t* telnet_ = nullptr;
  int fd_ = -1;
  std::string outbox_;
  std::string received_;
  std::size_t cursor_ = 0;
  std::size_t positionScan_ = 0;  // where the next request for the position may start
  std::uint64_t traffic_ = 0;
  std::unique_ptr<VirtualScreen> screen_;
  bool reading_ = true;
  bool closed_ = false;
  bool namedTerminal_ = false;
};

}  // namespace testbed
