// A toy module for the host's tests: it sees the host only through host.h,
// as a real module does, and answers each line with what it saw.
//
// Its message file toy.mcv is written by the test that loads it:
//   1 entering the module    2 "%d" word count    3 "%d %s" one word
//   4 "%s" the restored line 5 keystroke mode on  6 "%d" a key
//   7 leaving                8 "%d" a tick        9 logon greeting
// TOYVAR is the name of the caller on the current channel.
#include <cstdlib>
#include <cstring>

// Everything of the toy but its start routine stays inside it.
#pragma GCC visibility push(hidden)
#include "host/host.h"

namespace {

struct Toy {
  ModuleDescriptor descriptor;
  int16_t number;
  MessageFile* messages;
  int tickChannel;
  int ticksLeft;
  int ticks;
};

Toy toy;

// The caller's name on the current channel.
const char* toyVariable() {
  return userAccount->name;
}

// Answer a line: its words one by one, then the line as typed.
void describeLine() {
  outputMessage(2, inputWordCount);
  for (int i = 0; i < inputWordCount; ++i) outputMessage(3, i, inputWords[i]);
  restoreInputLine();
  outputMessage(4, inputText);
}

// Each key is echoed; i injects "AB", q ends keystroke mode with a CR.
uint8_t toyKey(int16_t channel, int16_t character) {
  const int16_t previous = currentChannel;
  setCurrentChannel(channel);
  selectMessages(toy.messages);
  outputMessage(6, static_cast<int>(character));
  sendOutput(channel);
  restoreMessages();
  if (character == 'i') {
    injectInput(channel, 'A');
    injectInput(channel, 'B');
  } else if (character == 'q') {
    setCharInterceptor(channel, nullptr);
    injectInput(channel, '\r');
  }
  setCurrentChannel(previous);
  return 0;
}

int16_t toyLogon() {
  selectMessages(toy.messages);
  outputMessage(9);
  sendOutput(currentChannel);
  restoreMessages();
  return 1;
}

// Lines: "quit" leaves, "keys" turns keystroke mode on, "ticks N" asks for N
// ticks on the next turns; anything else is described back.
int16_t toyInput() {
  int16_t result = 1;
  selectMessages(toy.messages);
  if (channelState->substate == 0) {
    channelState->substate = 1;
    outputMessage(1);
    beginPendingInput();
    advancePendingInput();
    if (hasPendingInput() != 0 && endPendingInput() == 0) describeLine();
  } else if (inputWordCount > 0 && sameText(inputWords[0], "quit")) {
    outputMessage(7);
    result = 0;
  } else if (inputWordCount > 0 && sameText(inputWords[0], "keys")) {
    setCharInterceptor(currentChannel, toyKey);
    outputMessage(5);
  } else if (inputWordCount > 1 && sameText(inputWords[0], "ticks")) {
    toy.tickChannel = currentChannel;
    toy.ticksLeft = std::atoi(inputWords[1]);
  } else {
    describeLine();
  }
  sendOutput(currentChannel);
  restoreMessages();
  return result;
}

// On each turn a channel that asked for ticks gets one.
void toyCycle() {
  if (toy.tickChannel < 0 || toy.ticksLeft <= 0) return;
  const int16_t previous = currentChannel;
  setCurrentChannel(toy.tickChannel);
  selectMessages(toy.messages);
  outputMessage(8, ++toy.ticks);
  sendOutput(toy.tickChannel);
  restoreMessages();
  --toy.ticksLeft;
  setCurrentChannel(previous);
}

void toyHangup() {
  if (toy.tickChannel == currentChannel) toy.tickChannel = -1;
}

void toyFinish() {
  closeMessages(toy.messages);
}

}  // namespace

// Start the toy. TOYMOD_API_VERSION, when set, is the interface version it
// claims, so that a test can see the host refuse it.
extern "C" __attribute__((visibility("default"))) void _INIT__TOYMOD() {
  toy = Toy{};
  toy.tickChannel = -1;
  std::strcpy(toy.descriptor.menuName, "Toy module");
  toy.descriptor.logon = toyLogon;
  toy.descriptor.inputLine = toyInput;
  toy.descriptor.leave = hostDefaultRoutine;
  toy.descriptor.hangup = toyHangup;
  toy.descriptor.finish = toyFinish;
  const char* claimed = std::getenv("TOYMOD_API_VERSION");
  toy.number = hostRegisterModule(&toy.descriptor, claimed ? std::atoi(claimed) : hostApiVersion);
  toy.messages = openMessages("toy.mcv");
  registerTextVariable("TOYVAR", toyVariable);
  registerCycleRoutine(toyCycle);
}

#pragma GCC visibility pop
