// The host's main loop as its owner drives it: the services that take turns,
// what each does on its turn and what each waits for until the next.
#include <algorithm>

#include "host/core_state.h"
#include "host/internal.h"

namespace host {
namespace {

// A service of the loop: its turn, and what it waits for before the next.
struct LoopService {
  void (*turn)(Host::State& state);
  void (*wants)(const Host::State& state, Wants& wants);
};

// Run the cycle routines once, each followed by the work it deferred: every
// one of them, or only those that worked on their last turn. Whether each
// did work is seen through the host's services: a stream read or looked at
// (a routine may read through textPeek alone), or output sent.
void runCycle(Host::State& state, bool onlyWorking) {
  CycleRoutines& cycle = state.cycle;
  const uint64_t sentBefore = state.bytesSent;
  ++state.moments;
  // A routine may register another while it runs: the list only grows.
  for (std::size_t i = 0; i < cycle.routines.size(); ++i) {
    cycle.worked.resize(cycle.routines.size(), 0);
    if (onlyWorking && cycle.worked[i] == 0) continue;
    const uint64_t read = state.streams.bytesRead;
    const uint64_t looks = state.streams.looks;
    const uint64_t sent = state.bytesSent;
    PlainRoutine routine = cycle.routines[i];
    core::callModule([&] { routine(); });
    core::runDeferred();
    cycle.worked[i] =
        state.streams.bytesRead != read || state.streams.looks != looks || state.bytesSent != sent;
  }
  cycle.didWork = std::find(cycle.worked.begin(), cycle.worked.end(), 1) != cycle.worked.end();
  cycle.didWorkQuietly = state.bytesSent == sentBefore;
}

void cycleTurn(Host::State& state) {
  runCycle(state, false);
}

// The host sees a module's cycle routine only through the services it uses:
// routines that read a text stream or sent output on their last turn (a
// search under way) may have more to do and get the next turn at once; routines
// that did neither wait for the next event.
void cycleWants(const Host::State& state, Wants& wants) {
  if (state.cycle.didWork) wants.now();
}

// Each channel whose typed keys wait gets its share of the turn.
void typingTurn(Host::State& state) {
  const std::vector<int> waiting = state.typing;
  for (int number : waiting) core::takeTyped(number);
  std::erase_if(state.typing, [](int number) {
    Channel* c = core::channel(number);
    const bool done = !c || !c->inUse || c->typedTaken == c->typedAhead.size();
    if (done && c) c->awaitingTurn = false;
    return done;
  });
}

// Typed keys want the next turn unless they wait for the caller's resume
// key or for the caller to take some of the output held.
void typingWants(const Host::State& state, Wants& wants) {
  for (int number : state.typing) {
    const Channel& c = state.channels[number];
    if (c.inUse && !core::typedHeldBack(c)) {
      wants.now();
      return;
    }
  }
}

void programsTurn(Host::State&) {
  core::reapPrograms();
}

void transfersTurn(Host::State&) {
  core::transferTurns();
}

void deferredTurn(Host::State&) {
  core::runDeferred();
}

// Deferred work waits for no event: it runs as soon as it can.
void deferredWants(const Host::State& state, Wants& wants) {
  if (!state.deferred.empty()) wants.now();
}

// The services in the order they take their turns. The plain listing needs
// none: it moves on the caller's keys.
constexpr LoopService services[] = {
    {typingTurn, typingWants},          {cycleTurn, cycleWants},
    {programsTurn, core::programWants}, {transfersTurn, core::transferWants},
    {deferredTurn, deferredWants},
};

}  // namespace

namespace core {

Clock::time_point now() {
  const Host::State* s = state();
  return s ? s->owner->now() : Clock::now();
}

}  // namespace core

void Wants::addTo(std::vector<pollfd>& set) const {
  for (const Watch& watch : descriptors) {
    set.push_back(
        {watch.fd, static_cast<short>((watch.read ? POLLIN : 0) | (watch.write ? POLLOUT : 0)), 0});
  }
}

std::chrono::milliseconds Wants::sleep(Clock::time_point now,
                                       std::chrono::milliseconds most) const {
  using std::chrono::milliseconds;
  if (turnNow) return milliseconds(0);
  milliseconds wait = std::max(most, milliseconds(0));
  if (wakeAt) {
    const auto left = std::chrono::ceil<milliseconds>(*wakeAt - now);
    wait = std::min(wait, std::max(left, milliseconds(0)));
  }
  return wait;
}

// Give every service its turn. Once the modules are finished nothing runs.
void Host::turn() {
  if (state_->shutDown) return;
  ++state_->turns;
  for (const LoopService& service : services) {
    service.turn(*state_);
    core::runDeferred();
  }
}

// One turn, then the cycle routines again while they did work, until the
// slice is used up. The slice is measured on the steady clock, not the
// host's: it bounds the work done between two looks at the callers' lines,
// and a test's clock that stands still must not stretch it.
void Host::turnFor(std::chrono::nanoseconds slice) {
  const auto until = std::chrono::steady_clock::now() + slice;
  turn();
  cycleUntil(until);
}

// Further turns of the routines that work, each begun only when a turn as
// long as the last one ends before `until`. The routines that did nothing on
// their turn wait for the next whole turn: what they wait for (a line with
// room, a caller's key) comes no sooner than the next look at the lines.
// Before the first of them and between two, `interrupted` is asked, and the
// streams the routines read near the end of their buffers are read ahead,
// each read a point where the slice may end.
void Host::cycleUntil(
    std::chrono::steady_clock::time_point until,
    const std::function<bool(std::chrono::steady_clock::time_point)>& interrupted) {
  const std::function<bool()> stop = [&interrupted] {
    return interrupted && interrupted(std::chrono::steady_clock::now());
  };
  if (!core::readAhead(stop)) return;
  std::chrono::steady_clock::duration last{0};
  auto now = std::chrono::steady_clock::now();
  while (!state_->shutDown && state_->cycle.didWork && state_->cycle.didWorkQuietly &&
         now + last < until) {
    // The turn before this one, the host's own the first time, may have
    // been long enough for a key to come.
    if (interrupted && interrupted(now)) break;
    runCycle(*state_, true);
    core::runDeferred();
    const bool whole = core::readAhead(stop);
    const auto then = now;
    now = std::chrono::steady_clock::now();
    last = now - then;
    if (!whole) break;
  }
}

// Ask every service what it waits for.
Wants Host::wants() const {
  Wants wants;
  if (state_->shutDown) return wants;
  for (const LoopService& service : services) service.wants(*state_, wants);
  return wants;
}

bool Host::busy() const {
  return wants().turnNow;
}

Clock::time_point Host::now() const {
  return clock ? clock() : Clock::now();
}

}  // namespace host
