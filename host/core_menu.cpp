// The host menu: the modules by number and log-off, entering and leaving a
// module, logging off and hanging up.
#include <cstring>
#include <string>

#include "host/core_state.h"
#include "host/internal.h"

namespace host::core {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The byte after a line's first word.
std::size_t afterFirstWord(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  while (i < line.size() && !isBlank(line[i])) ++i;
  return i;
}

// The module a menu word names, or 0.
int moduleChoice(const char* word) {
  const std::size_t length = std::strlen(word);
  if (length == 0 || length > 5) return 0;
  int number = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (word[i] < '0' || word[i] > '9') return 0;
    number = number * 10 + (word[i] - '0');
  }
  return number <= static_cast<int>(state()->modules.size()) ? number : 0;
}

constexpr const char* menuPrompt = "Choice: ";

}  // namespace

// Show the host menu: a heading, a line for each module, log-off and the
// prompt.
void showMenu(int number) {
  std::string text = "\rMain menu\r\r";
  const auto& modules = state()->modules;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const char* name = modules[i]->menuName;
    text += "  " + std::to_string(i + 1) + "  ";
    text.append(name, strnlen(name, sizeof modules[i]->menuName - 1));
    text += '\r';
  }
  text += "  x  Log off\r\r";
  text += menuPrompt;
  deliver(number, text);
}

// A line typed at the host menu: a module's number (the words after it are
// the module's pending input), x to log off, or nothing for the menu again.
void menuLine(int number) {
  if (inputWordCount == 0) {
    showMenu(number);
    return;
  }
  const char* word = inputWords[0];
  if ((word[0] == 'x' || word[0] == 'X') && word[1] == '\0') {
    logoff(number);
    return;
  }
  const int module = moduleChoice(word);
  if (module == 0) {
    deliver(number, std::string("No such choice.\r") + menuPrompt);
    return;
  }
  const std::string& typed = state()->channels[number].typedLine;
  enter(number, module, "", std::string_view(typed).substr(afterFirstWord(typed)));
}

// Hand a caller to a module: substate 0, the entry file and the pending
// input set, then the module's input routine.
void enter(int number, int module, std::string_view entryFilePath, std::string_view pending) {
  Channel& c = state()->channels[number];
  c.state.module = static_cast<int16_t>(module);
  c.state.substate = 0;
  c.entry = EntryContext{};
  entryFilePath.substr(0, maxEntryPath).copy(c.entry.entryFilePath, maxEntryPath);
  c.pending.assign(pending.data(), pending.size());
  c.pendingTaken = 0;
  ModuleDescriptor* descriptor = state()->modules[module - 1];
  int16_t result = 0;
  makeCurrent(number);
  if (descriptor->inputLine) callModule([&] { result = descriptor->inputLine(); });
  if (result == 0 && caller(number) && !c.leaving) leaveModule(number);
}

// The module handed the caller back: its leave routine, the owner is told,
// and the host menu shows.
void leaveModule(int number) {
  Host::State* s = state();
  Channel& c = s->channels[number];
  const int module = c.state.module;
  c.state.module = 0;
  if (module > 0 && module <= static_cast<int>(s->modules.size())) {
    ModuleDescriptor* descriptor = s->modules[module - 1];
    if (descriptor->leave) {
      callModule([&] {
        makeCurrent(number);
        descriptor->leave();
      });
    }
  }
  if (!caller(number)) return;
  if (s->owner->onLeaveModule) s->owner->onLeaveModule(number);
  if (caller(number) && !c.leaving) showMenu(number);
}

// The caller logs off: hang-up routines, the channel freed, the connection
// closed, the owner told.
void logoff(int number) {
  deliver(number, "Goodbye.\r");
  Transport* transport = state()->channels[number].transport;
  hangUp(number);
  transport->close();
  Host* owner = state()->owner;
  if (owner->onLogoff) owner->onLogoff(number);
}

// Every module's hang-up routine with the channel current; a listing or
// transfer ends without its completion; the channel is free.
void hangUp(int number) {
  Host::State* s = state();
  Channel& c = s->channels[number];
  if (!c.inUse || c.leaving) return;
  c.leaving = true;
  for (ModuleDescriptor* descriptor : s->modules) {
    if (!descriptor->hangup) continue;
    callModule([&] {
      makeCurrent(number);
      descriptor->hangup();
    });
  }
  endListing(c, false);
  endTransfer(number, false);
  dropDeferred(number);
  clearInput(c, number);
  c.transport = nullptr;
  c.interceptor = nullptr;
  std::string().swap(c.held);
  dropTyped(c);
  c.paused = false;
  c.pauseCharacter = 0x13;
  c.resumeCharacter = 0x11;
  c.afterCarriageReturn = false;
  c.state = ChannelState{};
  c.user = UserAccount{};
  c.entry = EntryContext{};
  c.account = Account{};
  c.inUse = false;
  c.leaving = false;
}

}  // namespace host::core
