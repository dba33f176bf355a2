// The login dialogue of a telnet caller, before the host has them: the name,
// the password (not echoed), the pause after a wrong one, and how the
// caller's terminal gets its ANSI bit and its character set. It sees bytes and the loop's clock,
// nothing else; checking a password is the owner's work.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/core.h"
#include "server/accounts.h"

namespace server {

using LoopClock = std::chrono::steady_clock;

struct LoginSettings {
  bool guests = true;
  // Lines above the first prompt (CR LF line ends): the board's name and
  // greeting.
  std::string banner;
  // What a caller who logged on before the dialogue (SSH) reads first: the
  // board's name and greeting without the login's hints.
  std::string greeting;
  // Wrong passwords in a row after which the line is closed.
  int attempts = 3;
  // How long a wrong password holds up the next try.
  std::chrono::milliseconds retryDelay{2000};
  // How long the logon waits for the client to name its terminal type
  // before it asks the caller instead: from the moment the logon needs it
  // when the client speaks telnet, else from connecting.
  std::chrono::milliseconds typeWait{2000};
  // How long the logon waits for the terminal to answer the character-set
  // probe before it asks the caller instead.
  std::chrono::milliseconds probeWait{2000};
};

// True for the guest login's name, in any case.
bool isGuestName(std::string_view name);

class Login {
 public:
  struct Events {
    // Text for the caller (CR LF line ends).
    std::function<void(std::string_view text)> write;
    // Check a password for a name; the owner answers with checked(). The
    // owner wipes the password when it has taken it.
    std::function<void(const std::string& name, std::string& password)> check;
    // The caller is logged on with this account.
    std::function<void(const host::Account& account)> logon;
    // The caller is turned away (too many wrong passwords, or the owner's
    // turnAway); the line closes.
    std::function<void(std::string_view reason)> refuse;
  };

  enum class Step {
    name,
    password,
    checking,
    pause,
    terminal,
    question,
    probe,
    charsetQuestion,
    done,
    refused
  };

  Login(LoginSettings settings, Events events);
  ~Login();
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;

  // Show the first prompt; `now` is the time the caller connected.
  void start(LoopClock::time_point now);
  // Bytes the caller typed.
  void receive(std::string_view bytes, LoopClock::time_point now);
  // The answer to check(): the account when the password matched. After a
  // wrong one the next try waits the retry delay, or until `retryAt` when
  // that is later.
  void checked(const std::optional<UserRecord>& account, LoopClock::time_point now,
               LoopClock::time_point retryAt = {});
  // Begin after a login the transport made (SSH): with the account, or as a
  // guest when there is none; the terminal type and window size should be
  // given first.
  void startIdentified(const std::optional<UserRecord>& account, LoopClock::time_point now);
  // The client's locale names UTF-8: its terminal is taken to show UTF-8
  // unless the account says otherwise.
  void localeSaysUtf8() { localeUtf8_ = true; }
  // End the dialogue with a last line for the caller; the line closes.
  void turnAway(std::string_view text, std::string_view reason);
  // The terminal type the client named, "" when it names none.
  void terminalType(std::string_view name, LoopClock::time_point now);
  // The client has answered a telnet negotiation, so a terminal type may
  // well come.
  void clientNegotiates(LoopClock::time_point now);
  // The size of the client's window; 0 for a side it does not know.
  void windowSize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
  }
  // Time moved on: a pause or a wait may be over.
  void tick(LoopClock::time_point now);
  // When tick() next has something to do, if ever.
  std::optional<LoopClock::time_point> deadline() const;

  Step step() const { return step_; }
  // Wrong passwords so far, in a row.
  int failures() const { return failures_; }
  // What the caller typed after the dialogue's last line (to go to the host
  // once logged on), emptied by the call.
  std::string takeTypeAhead();
  // True when the last byte of the dialogue was a CR, so that an LF or NUL
  // that a client sends with it is no new line.
  bool endedOnCarriageReturn() const { return afterCr_; }
  // True when the dialogue ended on a one-key answer and no byte has come
  // since: a line end that comes next is the Enter pressed after it.
  bool endedOnAnswerKey() const { return lineEndAfterAnswer_; }

 private:
  void lineByte(unsigned char byte, LoopClock::time_point now);
  void lineDone(LoopClock::time_point now);
  void wrong(std::string_view text, LoopClock::time_point now, LoopClock::time_point retryAt = {});
  void settle(LoopClock::time_point now);
  void finish(bool ansi, LoopClock::time_point now);
  bool reportByte(char byte, std::optional<int>& column, bool keepOthers);
  void probeAnswered(int column);
  void askCharset();
  void charsetAnswer(unsigned char byte);
  void logOn(bool utf8);
  void takeGuest();
  void takeAccount(const UserRecord& account);
  void keepAhead(char byte);

  LoginSettings settings_;
  Events events_;
  Step step_ = Step::name;
  std::string line_;
  std::string name_;
  int failures_ = 0;
  bool afterCr_ = false;
  bool lineEndAfterAnswer_ = false;
  LoopClock::time_point connected_{};
  LoopClock::time_point pauseEnds_{};
  LoopClock::time_point typeDue_{};  // the end of the wait for the type
  bool negotiates_ = false;
  std::optional<std::string> type_;  // known once the client answered
  int rows_ = 0;
  int columns_ = 0;
  bool localeUtf8_ = false;
  host::Account account_;
  AnsiSetting ansi_ = AnsiSetting::automatic;
  CharsetSetting charset_ = CharsetSetting::automatic;
  LoopClock::time_point probeDue_{};
  std::string reply_;  // what came so far of the answer to the probe
  std::string ahead_;
};

}  // namespace server
