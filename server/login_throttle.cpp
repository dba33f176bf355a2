// The per-address login throttle: a count of failures, a growing wait and a
// temporary block.
#include "server/login_throttle.h"

#include <algorithm>

namespace server {

// Keeps one record per address, made on first use by checkStarted or failed and dropped by forget.
// The loop asks blocked and mayCheck first, brackets each check with checkStarted and checkEnded,
// and reports a mismatch through failed. The const queries add no record: an unknown address may
// try at once and has no failures.
bool LoginThrottle::blocked(const std::string& address, LoopClock::time_point now) const {
  const auto it = records_.find(address);
  return it != records_.end() && now < it->second.blockedUntil;
}

bool LoginThrottle::mayCheck(const std::string& address, LoopClock::time_point now) const {
  const auto it = records_.find(address);
  if (it == records_.end()) return true;
  const Record& r = it->second;
  if (now < r.blockedUntil || now < r.nextTry) return false;
  // Once the free failures are used up, an address gets one check at a time, so parallel guesses
  // cannot outrun the wait that failed sets.
  const bool slowed =
      r.failures >= settings_.freeFailures && now - r.lastFailure < settings_.forgetAfter;
  return !slowed || r.checking == 0;
}

LoopClock::time_point LoginThrottle::nextTry(const std::string& address) const {
  const auto it = records_.find(address);
  return it == records_.end() ? LoopClock::time_point{} : it->second.nextTry;
}

void LoginThrottle::checkStarted(const std::string& address, LoopClock::time_point now) {
  Record& r = current(address, now);
  ++r.checking;
  r.lastStarted = ++starts_;
}

void LoginThrottle::checkEnded(const std::string& address) {
  const auto it = records_.find(address);
  if (it != records_.end() && it->second.checking > 0) --it->second.checking;
}

// Count the failure; past the free ones the next try waits firstDelay,
// doubled for each further failure, and at blockAfter the address is
// turned away.
bool LoginThrottle::failed(const std::string& address, LoopClock::time_point now) {
  Record& r = current(address, now);
  ++r.failures;
  r.lastFailure = now;
  if (r.failures >= settings_.blockAfter) {
    const bool fresh = now >= r.blockedUntil;
    r.blockedUntil = now + settings_.blockFor;
    // The count starts over, so after the block the address has its free failures again.
    r.failures = 0;
    r.nextTry = r.blockedUntil;
    return fresh;
  }
  if (r.failures > settings_.freeFailures) {
    auto delay = settings_.firstDelay;
    // With the default settings failure 4 waits 4 s, failure 5 waits 8 s, failure 7 waits 32 s,
    // and failure 8 reaches 64 s, cut to 60. Stopping there also keeps the doubling from
    // overflowing.
    for (int i = settings_.freeFailures + 1; i < r.failures && delay < settings_.longestDelay; ++i)
      delay *= 2;
    r.nextTry = std::max(r.nextTry, now + std::min(delay, settings_.longestDelay));
  }
  return false;
}

uint64_t LoginThrottle::lastStarted(const std::string& address) const {
  const auto it = records_.find(address);
  return it == records_.end() ? 0 : it->second.lastStarted;
}

int LoginThrottle::failures(const std::string& address) const {
  const auto it = records_.find(address);
  return it == records_.end() ? 0 : it->second.failures;
}

void LoginThrottle::forget(LoopClock::time_point now) {
  for (auto it = records_.begin(); it != records_.end();) {
    const Record& r = it->second;
    // A record with a check under way stays, so that checkEnded still finds it.
    const bool done = r.checking == 0 && now >= r.blockedUntil && now >= r.nextTry &&
                      now - r.lastFailure >= settings_.forgetAfter;
    it = done ? records_.erase(it) : std::next(it);
  }
}

LoginThrottle::Record& LoginThrottle::current(const std::string& address,
                                              LoopClock::time_point now) {
  Record& r = records_[address];
  // Only the count is cleared; a wait or block still running stays in force.
  if (r.failures > 0 && now - r.lastFailure >= settings_.forgetAfter) r.failures = 0;
  return r;
}

}  // namespace server
