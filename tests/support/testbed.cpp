// The Testbed: a real Host in a scratch data directory with the module's message
// and descriptor files, the TXPAGER2 module linked in, and scripted callers.
#include <string>

#include "module/frame/frame.h"
#include "support/support.h"

namespace testbed {

// Lay out the data directory and create the host, its warnings captured.
Testbed::Testbed(TestbedOptions options) : options_(std::move(options)) {
  dir_.write("txpager2.mcv", markerMessages(options_.messages));
  dir_.write("TXPAGER2.mdf", "Menu name: " + options_.menuName + "\n");
  host_ = std::make_unique<host::Host>(options_.channels, dir_.path());
  host_->log = [this](std::string_view line) { warnings_.emplace_back(line); };
}

// Hang up every caller still on line, shut the host down and free it before
// the callers whose transports it holds.
Testbed::~Testbed() {
  callers_.clear();
  host_->shutdown();
  host_.reset();
}

// Start the module through its exported routine.
void Testbed::start() {
  host_->startModule(_INIT__TXPAGERMOD);
}

// Make a caller on a channel and log it on.
ScriptedCaller& Testbed::caller(int channel, host::Account account) {
  callers_.push_back(std::make_unique<ScriptedCaller>(*host_, channel, std::move(account)));
  ScriptedCaller& made = *callers_.back();
  made.logon();
  return made;
}

// Turn the main loop at least once, and on while a service wants its turn
// at once.
int Testbed::settle(int limit) {
  int turns = 0;
  do {
    host_->turn();
    ++turns;
  } while (host_->busy() && turns < limit);
  return turns;
}

// Poll the host's descriptors beside the test's own, for as long as the
// host's services let the loop sleep.
void waitForHost(const host::Host& host, std::vector<pollfd> own, std::chrono::milliseconds most) {
  const host::Wants wants = host.wants();
  const auto wait = wants.sleep(host.now(), most);
  if (wait.count() == 0) return;
  wants.addTo(own);
  poll(own.data(), own.size(), static_cast<int>(wait.count()));
}

}  // namespace testbed
