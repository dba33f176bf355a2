// The host's variables and the Host itself: creating and ending it, callers
// logging on and hanging up, and what they type.
#include "host/core.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "host/core_state.h"
#include "host/internal.h"

namespace {

// What the host variables describe while no Host exists.
ChannelState idleState{};
UserAccount idleAccount{};
EntryContext idleEntry{};

host::Host::State* activeState = nullptr;

// Point every input word at the empty input line.
void pointWordsAtEmptyLine() {
  inputText[0] = '\0';
  inputLength = 0;
  inputWordCount = 0;
  for (char*& word : inputWords) word = inputText;
}

// The host variables as they are before any Host exists.
void idleVariables() {
  currentChannel = 0;
  channelCount = 0;
  channelState = &idleState;
  userAccount = &idleAccount;
  entryContext = &idleEntry;
  transferDescriptor = nullptr;
  transferText = nullptr;
  transferFileName = nullptr;
  pointWordsAtEmptyLine();
}

const bool variablesReady = (idleVariables(), true);

// The time of day as seconds since 1970.
int64_t secondsSince1970() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Keep a screen length and width within what the host supports.
int keptScreenLength(int rows) {
  return std::clamp(rows, 7, 255);
}
int keptScreenWidth(int columns) {
  return std::clamp(columns, 20, 255);
}

}  // namespace

int16_t currentChannel = 0;
int16_t channelCount = 0;
ChannelState* channelState = &idleState;
UserAccount* userAccount = &idleAccount;
EntryContext* entryContext = &idleEntry;
int inputWordCount = 0;
char* inputWords[maxInputWords];
char inputText[maxInputLength + 1];
int inputLength = 0;
TransferDescriptor* transferDescriptor = nullptr;
char* transferText = nullptr;
char* transferFileName = nullptr;

namespace host {
namespace core {

Host::State* state() {
  return activeState;
}

Channel* channel(int number) {
  Host::State* s = activeState;
  if (!s || number < 0 || number >= static_cast<int>(s->channels.size())) return nullptr;
  return &s->channels[number];
}

Channel* caller(int number) {
  Channel* c = channel(number);
  return c && c->inUse ? c : nullptr;
}

}  // namespace core

// Make a host of a number of channels working in a data directory.
Host::Host(int channels, std::string dataDirectory) : state_(std::make_unique<State>()) {
  if (channels < 1 || channels > 32767) {
    throw std::invalid_argument("a host needs 1 to 32767 channels, not " +
                                std::to_string(channels));
  }
  if (activeState) throw std::logic_error("only one host can exist at a time");
  (void)variablesReady;
  log = [](std::string_view line) {
    std::fprintf(stderr, "txpager: %.*s\n", static_cast<int>(line.size()), line.data());
  };
  state_->owner = this;
  state_->dataDirectory = std::move(dataDirectory);
  state_->channels.resize(channels);
  activeState = state_.get();
  channelCount = static_cast<int16_t>(channels);
  pointWordsAtEmptyLine();
  state_->loaded = 0;
  core::makeCurrent(0);
}

// Hang up the callers still on, finish the modules, let go of what the
// services still hold, unload the modules and leave the host variables as
// they were before the host.
Host::~Host() {
  try {
    // The owner may have let its transports go already: nothing more is sent.
    for (Channel& c : state_->channels) c.transport = nullptr;
    if (!state_->shutDown) {
      for (int c = 0; c < static_cast<int>(state_->channels.size()); ++c) {
        if (state_->channels[c].inUse) core::hangUp(c);
      }
      shutdown();
    }
    for (Channel& c : state_->channels) {
      core::endListing(c, false);
    }
    for (int c = 0; c < static_cast<int>(state_->channels.size()); ++c) {
      core::endTransfer(c, false);
    }
  } catch (const std::exception& e) {
    internal::warn(std::string("while the host ended: ") + e.what());
  }
  core::endPrograms();
  state_->deferred.clear();
  // What the modules left open goes before the modules' code does.
  state_->output = OutputState{};
  state_->messages = internal::MessageState{};
  state_->dataFiles = DataFiles{};
  state_->streams.open.clear();
  for (auto it = state_->libraries.rbegin(); it != state_->libraries.rend(); ++it) dlclose(*it);
  state_->libraries.clear();
  activeState = nullptr;
  idleVariables();
}

// The first channel without a caller.
int Host::freeChannel() const {
  for (int c = 0; c < static_cast<int>(state_->channels.size()); ++c) {
    if (!state_->channels[c].inUse) return c;
  }
  return -1;
}

bool Host::inUse(int channel) const {
  return core::caller(channel) != nullptr;
}

// Attach a caller to a free channel, run the logon routines and show the
// host menu.
void Host::logon(int channel, Transport& transport, const Account& account) {
  Channel* c = core::channel(channel);
  if (!c) throw std::out_of_range("logon: there is no channel " + std::to_string(channel));
  if (c->inUse) throw std::logic_error("logon: channel " + std::to_string(channel) + " is busy");
  core::dropDeferred(channel);
  core::endListing(*c, false);
  core::endTransfer(channel, false);
  core::clearInput(*c, channel);
  c->inUse = true;
  c->leaving = false;
  c->transport = &transport;
  c->account = account;
  c->account.screenLength = keptScreenLength(account.screenLength);
  c->account.screenWidth = keptScreenWidth(account.screenWidth);
  if (c->account.lastLogon <= 0) c->account.lastLogon = secondsSince1970();
  core::boundPlaces(c->account.places);
  c->state = ChannelState{};
  c->entry = EntryContext{};
  c->user = UserAccount{};
  c->user.ansi = account.ansi ? 1 : 0;
  c->user.channelMode = account.channelMode;
  c->user.screenLength = static_cast<uint8_t>(c->account.screenLength);
  c->user.screenWidth = static_cast<uint8_t>(c->account.screenWidth);
  c->user.utf8 = account.utf8 ? 1 : 0;
  c->user.privileged = account.privileged ? 1 : 0;
  account.name.copy(c->user.name, sizeof c->user.name - 1);
  c->interceptor = nullptr;
  c->pauseCharacter = 0x13;
  c->resumeCharacter = 0x11;
  c->paused = false;
  c->held.clear();
  core::dropTyped(*c);
  c->afterCarriageReturn = false;
  core::makeCurrent(channel);
  for (ModuleDescriptor* module : state_->modules) {
    if (!core::caller(channel)) return;
    if (!module->logon) continue;
    core::callModule([&] {
      core::makeCurrent(channel);
      module->logon();
    });
  }
  if (core::caller(channel)) core::showMenu(channel);
  core::runDeferred();
}

// Send a caller into a module with a file to show, as a menu choice would.
void Host::enterModule(int channel, int module, std::string_view entryFilePath) {
  if (!core::caller(channel)) {
    throw std::invalid_argument("enterModule: channel " + std::to_string(channel) +
                                " has no caller");
  }
  if (module < 1 || module > moduleCount()) {
    throw std::invalid_argument("enterModule: there is no module " + std::to_string(module));
  }
  if (entryFilePath.size() > static_cast<std::size_t>(maxEntryPath)) {
    throw std::invalid_argument("enterModule: the file path is longer than " +
                                std::to_string(maxEntryPath) + " characters");
  }
  core::makeCurrent(channel);
  core::setInputLine("");
  core::enter(channel, module, entryFilePath, "");
  core::runDeferred();
}

// Handle what a caller typed, byte by byte; what a routine injects is
// handled before the next byte.
void Host::receive(int channel, std::string_view bytes) {
  for (char byte : bytes) {
    if (!core::caller(channel)) return;
    core::typedByte(channel, static_cast<unsigned char>(byte));
  }
}

// Queue what a caller typed behind what waits already. The keys of a caller
// with none waiting are handled now, ahead of the callers whose keys wait
// from before: those take their share in the turn.
void Host::type(int channel, std::string_view bytes) {
  Channel* c = core::caller(channel);
  if (!c || bytes.empty()) return;
  c->typedAhead.append(bytes);
  if (c->awaitingTurn) return;
  c->awaitingTurn = true;
  state_->typing.push_back(channel);
  core::takeTyped(channel);
}

std::size_t Host::inputRoom(int channel) const {
  const Channel* c = core::caller(channel);
  if (!c) return 0;
  const std::size_t waiting = c->typedAhead.size() - c->typedTaken;
  return waiting < inputLimit ? inputLimit - waiting : 0;
}

std::size_t Host::heldFor(int channel) const {
  const Channel* c = core::caller(channel);
  return c ? core::heldFor(*c) : 0;
}

// Take a caller's new screen size and tell the modules when it changed.
void Host::setScreenSize(int channel, int rows, int columns) {
  Channel* c = core::caller(channel);
  if (!c || c->leaving) return;
  const int length = rows > 0 ? keptScreenLength(rows) : c->account.screenLength;
  const int width = columns > 0 ? keptScreenWidth(columns) : c->account.screenWidth;
  if (length == c->account.screenLength && width == c->account.screenWidth) return;
  c->account.screenLength = length;
  c->account.screenWidth = width;
  c->user.screenLength = static_cast<uint8_t>(length);
  c->user.screenWidth = static_cast<uint8_t>(width);
  for (ModuleDescriptor* module : state_->modules) {
    if (!core::caller(channel)) break;
    if (!module->resize) continue;
    core::callModule([&] {
      core::makeCurrent(channel);
      module->resize();
    });
  }
  core::runDeferred();
}

// The line dropped: hang-up routines, then the channel is free.
void Host::hangup(int channel) {
  if (!core::caller(channel)) return;
  core::hangUp(channel);
  core::runDeferred();
}

}  // namespace host
