// Failed logins counted by the caller's address: past a few, each further
// failure makes the address wait longer before its next password is
// checked, and past many the address is turned away for a while. Callers
// from other addresses are never slowed. Time is the loop's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "server/login.h"

namespace server {

struct ThrottleSettings {
  // Failures from an address that cost it no more than each connection's
  // own pause.
  int freeFailures = 3;
  // The wait after the first failure past those, doubled by each further
  // one up to the longest.
  std::chrono::milliseconds firstDelay = std::chrono::seconds(4);
  std::chrono::milliseconds longestDelay = std::chrono::seconds(60);
  // Failures after which the address is turned away, and for how long.
  int blockAfter = 20;
  std::chrono::milliseconds blockFor = std::chrono::minutes(15);
  // An address's failures are forgotten this long after its last one.
  std::chrono::milliseconds forgetAfter = std::chrono::minutes(15);
};

class LoginThrottle {
 public:
  explicit LoginThrottle(ThrottleSettings settings) : settings_(settings) {}

  // True while logins from the address are refused.
  bool blocked(const std::string& address, LoopClock::time_point now) const;
  // True when a password from the address may be checked now: it is not
  // turned away, its wait is over, and, once it is being slowed, no other
  // check of its is under way.
  bool mayCheck(const std::string& address, LoopClock::time_point now) const;
  // The earliest time the address's next check may start.
  LoopClock::time_point nextTry(const std::string& address) const;
  // A check from the address started, or ended (matched or not). Each start
  // is numbered, so that the address whose turn came longest ago can go
  // first.
  void checkStarted(const std::string& address, LoopClock::time_point now);
  void checkEnded(const std::string& address);
  // A password from the address did not match; true when this failure
  // turned the address away.
  bool failed(const std::string& address, LoopClock::time_point now);
  // Failures remembered for the address.
  int failures(const std::string& address) const;
  // The number of the address's last check start, 0 for none.
  uint64_t lastStarted(const std::string& address) const;
  // Let go of addresses with nothing left to remember.
  void forget(LoopClock::time_point now);

  const ThrottleSettings& settings() const { return settings_; }

 private:
  struct Record {
    int failures = 0;
    int checking = 0;
    uint64_t lastStarted = 0;
    LoopClock::time_point lastFailure{};
    LoopClock::time_point nextTry{};
    LoopClock::time_point blockedUntil{};
  };

  // The record of an address with failures too old to count cleared.
  Record& current(const std::string& address, LoopClock::time_point now);

  ThrottleSettings settings_;
  std::map<std::string, Record> records_;
  uint64_t starts_ = 0;
};

}  // namespace server
