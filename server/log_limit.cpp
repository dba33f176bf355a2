// The log's limit per kind of line and interval.
#include "server/log_limit.h"

#include <algorithm>

namespace server {

// Whole minutes as minutes, anything else in seconds.
std::string spanText(std::chrono::milliseconds span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + " min";
  return std::to_string(seconds) + " s";
}

// A kind's interval starts with its first line; lines past the burst are
// counted until it ends (an interval over with lines held back waits for
// overdue() to report it).
bool LogLimiter::admit(const std::string& kind, int burst, LoopClock::time_point now) {
  Window& w = windows_[kind];
  const bool fresh = w.written == 0 && w.held == 0;
  if (fresh || (w.held == 0 && now - w.start >= interval_)) w = Window{now, 0, 0};
  if (w.written < burst) {
    ++w.written;
    return true;
  }
  ++w.held;
  return false;
}

// Say how many lines were held back, and start the kind afresh. An interval
// cut short (at shut-down) says how long it ran.
std::vector<std::string> LogLimiter::overdue(LoopClock::time_point now, bool all) {
  std::vector<std::string> lines;
  for (auto it = windows_.begin(); it != windows_.end();) {
    const Window& w = it->second;
    const bool over = now - w.start >= interval_;
    if (!over && !all) {
      ++it;
      continue;
    }
    if (w.held > 0) {
      const auto ran = over ? interval_
                            : std::max(std::chrono::ceil<std::chrono::seconds>(now - w.start),
                                       std::chrono::seconds(1));
      lines.push_back(it->first + ": " + std::to_string(w.held) + " more in the last " +
                      spanText(ran) + ", not logged one by one");
    }
    it = windows_.erase(it);
  }
  return lines;
}

std::optional<LoopClock::time_point> LogLimiter::deadline() const {
  std::optional<LoopClock::time_point> soonest;
  for (const auto& [kind, w] : windows_) {
    if (w.held == 0) continue;
    const auto due = w.start + interval_;
    if (!soonest || due < *soonest) soonest = due;
  }
  return soonest;
}

}  // namespace server
