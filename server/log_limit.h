// Log lines held to a number a kind in each interval, so that a flood of
// connects, refusals or failed logins cannot fill the disk: past the
// number, lines of that kind are only counted, and one line at the end of
// the interval says how many were not written. Time is the loop's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/login.h"

namespace server {

// A span of time as the log says it: "10 s", "15 min".
std::string spanText(std::chrono::milliseconds span);

class LogLimiter {
 public:
  explicit LogLimiter(std::chrono::milliseconds interval) : interval_(interval) {}

  // True when a line of the kind may be written now: at most `burst` of it
  // in an interval. A line held back is counted.
  bool admit(const std::string& kind, int burst, LoopClock::time_point now);
  // For each kind whose interval is over (or, with `all`, any kind) that
  // held lines back, the line that says how many.
  std::vector<std::string> overdue(LoopClock::time_point now, bool all = false);
  // When overdue() next has a line to give, if ever.
  std::optional<LoopClock::time_point> deadline() const;

 private:
  struct Window {
    LoopClock::time_point start{};
    int written = 0;
    uint64_t held = 0;
  };

  std::chrono::milliseconds interval_;
  std::map<std::string, Window> windows_;
};

}  // namespace server
