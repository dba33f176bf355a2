// Channels as the module sees them: the current channel, line input and its
// words, pending input, keystroke routines, injected characters, flow control
// and privileges.
#include <algorithm>
#include <cstring>
#include <string>

#include "host/core_state.h"
#include "host/internal.h"

namespace host::core {
namespace {

// Where an input word points when it has no place in inputText.
char emptyWord[1];

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Keep the host variables' input line in a channel's record.
void saveInput(InputLine& line) {
  std::memcpy(line.text, inputText, sizeof line.text);
  line.length = inputLength;
  line.wordCount = inputWordCount;
  for (int i = 0; i < maxInputWords; ++i) {
    const char* word = inputWords[i];
    const bool inside = word >= inputText && word <= inputText + maxInputLength;
    line.words[i] = inside ? static_cast<int16_t>(word - inputText) : int16_t{-1};
  }
}

// Put a channel's kept input line into the host variables.
void loadInput(const InputLine& line) {
  std::memcpy(inputText, line.text, sizeof line.text);
  inputLength = line.length;
  inputWordCount = std::clamp(line.wordCount, 0, maxInputWords);
  emptyWord[0] = '\0';
  for (int i = 0; i < maxInputWords; ++i) {
    inputWords[i] = line.words[i] < 0 ? emptyWord : inputText + line.words[i];
  }
}

// A line is complete: it becomes the channel's input line and goes to the
// channel's module or to the host menu.
void completeLine(int number, Channel& c) {
  std::string line;
  line.swap(c.typing);
  makeCurrent(number);
  c.pending.clear();
  c.pendingTaken = 0;
  setInputLine(line);
  Host::State* s = state();
  const int module = c.state.module;
  if (module == 0) {
    menuLine(number);
    return;
  }
  if (module < 0 || module > static_cast<int>(s->modules.size())) {
    c.state.module = 0;
    menuLine(number);
    return;
  }
  ModuleDescriptor* descriptor = s->modules[module - 1];
  int16_t result = 0;
  if (descriptor->inputLine) callModule([&] { result = descriptor->inputLine(); });
  if (result == 0 && caller(number) && !c.leaving) leaveModule(number);
}

// True when a byte of line input belongs to an escape sequence, which a
// cursor or function key sends and which is no text of the line: ESC and one
// printable byte, ESC O and one, or ESC [ up to its final byte (at most 16
// bytes). A control byte ends a sequence and counts as itself.
bool inEscapeSequence(Channel& c, unsigned char byte) {
  constexpr int longest = 16;
  if (c.lineEscape == LineEscape::none) {
    if (byte != 0x1b) return false;
    c.lineEscape = LineEscape::afterEscape;
    c.lineEscapeLength = 1;
    return true;
  }
  if (byte < 0x20 || byte == 0x7f || ++c.lineEscapeLength > longest) {
    c.lineEscape = LineEscape::none;
    return byte >= 0x20 && byte != 0x7f;
  }
  switch (c.lineEscape) {
    case LineEscape::afterEscape:
      c.lineEscape = byte == '['   ? LineEscape::bracket
                     : byte == 'O' ? LineEscape::afterO
                                   : LineEscape::none;
      break;
    case LineEscape::bracket:
      if (byte >= 0x40 && byte <= 0x7e) c.lineEscape = LineEscape::none;
      break;
    default:
      c.lineEscape = LineEscape::none;
      break;
  }
  return true;
}

// A byte of line input: kept and echoed, an erase, or the end of the line.
void lineInput(int number, Channel& c, unsigned char byte) {
  if (inEscapeSequence(c, byte)) return;
  if (byte == '\r' || byte == '\n') {
    route(c, "\r\n");
    completeLine(number, c);
  } else if (byte == 0x08 || byte == 0x7f) {
    if (!c.typing.empty()) {
      c.typing.pop_back();
      route(c, "\b \b");
    }
  } else if (byte >= 0x20) {
    if (c.typing.size() < static_cast<std::size_t>(maxInputLength)) {
      c.typing.push_back(static_cast<char>(byte));
      // The character goes back in the caller's set.
      const std::string_view typed(reinterpret_cast<const char*>(&byte), 1);
      route(c, c.account.utf8 ? cp437ToUtf8(typed) : std::string(typed));
    }
  }
}

// A channel for a service taking a channel number; logs a bad number.
Channel* serviceChannel(const char* service, int number) {
  Channel* c = channel(number);
  if (!c && state())
    internal::warn(std::string(service) + ": no channel " + std::to_string(number));
  return c;
}

}  // namespace

// Make a channel current: its records and its input line in the host
// variables.
void makeCurrent(int number) {
  Host::State* s = state();
  Channel& incoming = s->channels[number];
  if (number != s->loaded) {
    saveInput(s->channels[s->loaded].saved);
    loadInput(incoming.saved);
    s->loaded = number;
  }
  currentChannel = static_cast<int16_t>(number);
  channelState = &incoming.state;
  userAccount = &incoming.user;
  entryContext = &incoming.entry;
  pointTransferVariables();
}

// Forget a channel's input: the line typed, the last line, pending input.
void clearInput(Channel& c, int number) {
  c.typing.clear();
  c.typedUtf8 = Utf8Typing{};
  c.lineEscape = LineEscape::none;
  c.typedLine.clear();
  c.pending.clear();
  c.pendingTaken = 0;
  c.saved = InputLine{};
  if (state()->loaded == number) loadInput(c.saved);
}

// Make text the current channel's input line and split it into words at
// blanks, in place.
void setInputLine(std::string_view text) {
  Host::State* s = state();
  const std::size_t length = std::min(text.size(), static_cast<std::size_t>(maxInputLength));
  std::memset(inputText, 0, sizeof inputText);
  std::memcpy(inputText, text.data(), length);
  inputLength = static_cast<int>(length);
  s->channels[s->loaded].typedLine.assign(text.data(), length);
  int count = 0;
  std::size_t i = 0;
  while (i < length) {
    while (i < length && isBlank(inputText[i])) inputText[i++] = '\0';
    if (i == length) break;
    if (count < maxInputWords) inputWords[count++] = inputText + i;
    while (i < length && !isBlank(inputText[i])) ++i;
  }
  for (int w = count; w < maxInputWords; ++w) inputWords[w] = inputText + length;
  inputWordCount = count;
}

// Handle one byte from a caller: a binary transfer takes it as it is; else
// flow control first, then the listing, the transfer prompt, the keystroke
// routine or line input.
void handleByte(int number, unsigned char byte) {
  Channel* c = caller(number);
  if (!c || c->leaving) return;
  // A binary transfer takes every byte as it came.
  if (transferTakesBytes(*c)) {
    transferKey(number, byte);
    return;
  }
  if (c->pauseCharacter != 0) {
    if (byte == c->resumeCharacter) {
      c->paused = false;
      releaseHeld(*c);
      return;
    }
    if (byte == c->pauseCharacter) {
      c->paused = true;
      return;
    }
  }
  // A telnet client ends a line with CR LF or CR NUL: one line end.
  if (c->afterCarriageReturn && (byte == '\n' || byte == '\0')) {
    c->afterCarriageReturn = false;
    return;
  }
  c->afterCarriageReturn = byte == '\r';
  if (c->listing && !c->listing->finished) {
    listingKey(number, byte);
  } else if (transferWantsKeys(*c)) {
    transferKey(number, byte);
  } else if (c->interceptor) {
    CharInterceptor routine = c->interceptor;
    callModule([&] { routine(static_cast<int16_t>(number), byte); });
  } else {
    lineInput(number, *c, byte);
  }
}

// Queue work for after the running module routine.
void defer(Deferred work) {
  state()->deferred.push_back(work);
  runDeferred();
}

// Run the queued work in order, unless a module routine is running or the
// queue is being run already.
void runDeferred() {
  Host::State* s = state();
  if (!s || s->moduleCalls > 0 || s->draining) return;
  s->draining = true;
  struct Done {
    Host::State* s;
    ~Done() { s->draining = false; }
  } done{s};
  while (!s->deferred.empty()) {
    const Deferred work = s->deferred.front();
    s->deferred.pop_front();
    switch (work.kind) {
      case Deferred::Kind::character:
        handleByte(work.channel, work.character);
        break;
      case Deferred::Kind::listingEnd:
        listingEnd(work.channel, work.serial);
        break;
      case Deferred::Kind::transferPrompt:
        transferPrompt(work.channel, work.serial);
        break;
    }
  }
}

void dropDeferred(int number) {
  auto& queue = state()->deferred;
  std::erase_if(queue, [number](const Deferred& work) { return work.channel == number; });
}

}  // namespace host::core

using host::core::caller;
using host::core::channel;
using host::core::state;

// Make a channel current.
void setCurrentChannel(int number) {
  if (!state()) return;
  if (!channel(number)) {
    host::internal::warn("setCurrentChannel: no channel " + std::to_string(number));
    return;
  }
  host::core::makeCurrent(number);
}

// Install a keystroke routine on a channel, or remove it (nullptr).
void setCharInterceptor(int number, CharInterceptor routine) {
  if (host::Channel* c = host::core::serviceChannel("setCharInterceptor", number)) {
    c->interceptor = routine;
  }
}

// Queue a character for a channel's input, handled once the routine that
// injected it has returned.
void injectInput(int number, int character) {
  if (!state()) return;
  if (character < 0 || character > 0xff) {
    host::internal::warn("injectInput: " + std::to_string(character) + " is not a character");
    return;
  }
  if (!caller(number)) return;
  host::core::defer({.kind = host::Deferred::Kind::character,
                     .channel = number,
                     .character = static_cast<unsigned char>(character)});
}

// Keep a channel's mode byte where the module reads it.
void setChannelMode(int number, uint8_t mode) {
  if (host::Channel* c = host::core::serviceChannel("setChannelMode", number)) {
    c->user.channelMode = mode;
    c->account.channelMode = mode;
  }
}

// Set the characters that pause and resume a channel's output; no pause
// character turns pausing off and sends what was held.
void setFlowControl(int number, int resume, int pause) {
  host::Channel* c = host::core::serviceChannel("setFlowControl", number);
  if (!c) return;
  c->resumeCharacter = resume != 0 ? (resume & 0xff) : 0x11;
  c->pauseCharacter = pause & 0xff;
  if (c->pauseCharacter == 0) {
    c->paused = false;
    if (c->inUse) host::core::releaseHeld(*c);
  }
}

// Start taking the current channel's pending input from its beginning.
void beginPendingInput() {
  if (host::Host::State* s = state()) s->channels[s->loaded].pendingTaken = 0;
}

// Skip the blanks at the front of the pending input.
void advancePendingInput() {
  host::Host::State* s = state();
  if (!s) return;
  host::Channel& c = s->channels[s->loaded];
  while (c.pendingTaken < c.pending.size() && host::core::isBlank(c.pending[c.pendingTaken])) {
    ++c.pendingTaken;
  }
}

// The next character of the pending input, 0 when none is left.
char hasPendingInput() {
  host::Host::State* s = state();
  if (!s) return 0;
  const host::Channel& c = s->channels[s->loaded];
  return c.pendingTaken < c.pending.size() ? c.pending[c.pendingTaken] : '\0';
}

// Make the rest of the pending input the current line; -1 when there was
// none. Pending input is used once.
int endPendingInput() {
  host::Host::State* s = state();
  if (!s) return -1;
  host::Channel& c = s->channels[s->loaded];
  const std::string rest =
      c.pendingTaken < c.pending.size() ? c.pending.substr(c.pendingTaken) : std::string();
  c.pending.clear();
  c.pendingTaken = 0;
  if (std::all_of(rest.begin(), rest.end(), host::core::isBlank)) return -1;
  host::core::setInputLine(rest);
  return 0;
}

// Forget the current line and the pending input.
void resetInput() {
  host::Host::State* s = state();
  if (!s) return;
  host::Channel& c = s->channels[s->loaded];
  c.pending.clear();
  c.pendingTaken = 0;
  host::core::setInputLine("");
}

// Put the current line back into inputText as it was typed.
void restoreInputLine() {
  host::Host::State* s = state();
  if (!s) return;
  const std::string& line = s->channels[s->loaded].typedLine;
  std::memset(inputText, 0, sizeof inputText);
  std::memcpy(inputText, line.data(), line.size());
  inputLength = static_cast<int>(line.size());
}

// Privilege 1 is the account's privileged flag; there are no others.
int hasPrivilege(int n) {
  host::Host::State* s = state();
  if (!s || n != 1) return 0;
  const host::Channel& c = s->channels[s->loaded];
  return c.inUse && c.account.privileged ? 1 : 0;
}
