// The telnet side of a caller's connection: option negotiation, the window
// size and terminal type the client reports, and the byte stream in both
// directions with IAC escaped. It never touches a socket: bytes for the wire
// go to a callback, bytes from the wire come in through receive().
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace server {

// True when a telnet terminal-type name is one of the terminals that show
// ANSI colours and cursor movement (ansi, vt100, xterm..., screen..., ...).
bool isAnsiTerminalType(std::string_view name);

class TelnetSession {
 public:
  // Bytes of one subnegotiation's content; a longer one is dropped whole.
  static constexpr std::size_t maxSubnegotiation = 4096;
  // Answers to the peer's requests about one option; past them the peer's
  // further requests about it are ignored.
  static constexpr int maxAnswers = 2;

  struct Events {
    // Bytes for the wire. `data` is set for the caller's output (what
    // send() was given), clear for negotiation, which a discard keeps.
    std::function<void(std::string_view bytes, bool data)> wire;
    // What the caller typed, telnet commands taken out.
    std::function<void(std::string_view bytes)> input;
    // The client's window size (NAWS); 0 means unknown.
    std::function<void(int columns, int rows)> windowSize;
    // The terminal type the client named, or "" when it refuses to name one.
    // Called once.
    std::function<void(std::string_view name)> terminalType;
  };

  explicit TelnetSession(Events events);
  ~TelnetSession();
  TelnetSession(const TelnetSession&) = delete;
  TelnetSession& operator=(const TelnetSession&) = delete;

  // Send the server's offers: WILL ECHO, WILL SGA, DO NAWS, DO TTYPE.
  void start();
  // Bytes from the wire.
  void receive(std::string_view bytes);
  // Bytes for the caller; IAC is doubled.
  void send(std::string_view bytes);
  // Ask for binary transmission both ways (a transfer), or end it.
  void setBinary(bool on);

  // True when the option is in effect on our side (WILL) or the peer's (DO).
  bool ours(unsigned char option) const { return us_[option].on; }
  bool theirs(unsigned char option) const { return him_[option].on; }
  // True once the peer has sent any option negotiation: it speaks telnet.
  bool peerNegotiates() const { return peerNegotiates_; }
  // True once the terminal type is known or refused.
  bool terminalTypeSettled() const { return typeSettled_; }
  // Subnegotiations dropped for length or for an option not spoken here.
  int droppedSubnegotiations() const { return dropped_; }
  // Bytes held for a subnegotiation under way.
  std::size_t heldBytes() const { return sub_.size(); }
  // True after a fatal protocol error; the connection should be closed.
  bool failed() const { return failed_; }

 private:
  enum class Scan { data, iac, option, subOption, subData, subIac };
  struct Side {
    bool on = false;
    bool asked = false;  // we asked and wait for the answer
  };

  static void onEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void handle(telnet_event_t& event);
  void pass(std::string_view bytes);
  void keep(unsigned char byte);
  void endSubnegotiation();
  void request(unsigned char command, unsigned char option);
  bool answer(unsigned char command, unsigned char option);
  void peerWill(unsigned char option, bool will);
  void peerDo(unsigned char option, bool doIt);
  void enabledTheirs(unsigned char option);
  void settleType(std::string_view name);

  Events events_;
  telnet_t* telnet_ = nullptr;
  Scan scan_ = Scan::data;
  std::string sub_;  // the subnegotiation under way, as it came
  std::size_t subContent_ = 0;
  bool subWanted_ = false;
  bool subTooLong_ = false;
  Side us_[256];
  Side him_[256];
  unsigned char answers_[256] = {};
  bool sendingData_ = false;
  bool typeSettled_ = false;
  bool peerNegotiates_ = false;
  bool failed_ = false;
  int dropped_ = 0;
};

}  // namespace server
