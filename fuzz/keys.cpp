// Fuzz target: keystrokes into the pager. A caller without privilege opens
// one of the catalogued files (or is sent into the module with it), and
// every byte of the input after the header is typed as one key; the main
// loop turns after each key so that searches move on. The checks of
// world.h run after every key and every turn.
//
// Input: byte 0 the layout (bits 0-2 status rows, bit 3 bottom, bits 4-6
// search budget, bit 7 the entry number typed after the module's number),
// byte 1 the screen length, byte 2 the way in (bits 0-2 the file, 3-4 the
// channel, bit 5 flag bit 0 set before, bit 6 a direct view, bit 7 a channel
// mode of its own); for input.txt two bytes of length and its content; then
// the keys.
#include <fmt/format.h>

#include <string>

#include "fuzz/fuzz.h"
#include "fuzz/world.h"

namespace {

// The files a caller of this target opens, input.txt among them.
constexpr const char* files[] = {"long.txt", "crlf.txt", "empty.txt", "noeol.txt",
                                 "big.txt",  "odd.txt",  "input.txt", "missing.txt"};

}  // namespace

// Open a file in the pager and type the input's keys, checking after each.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const uint8_t layout = input.byte();
  const uint8_t screen = input.byte();
  const uint8_t way = input.byte();
  const std::string path = files[way & 7];
  std::string_view content;
  if (path == "input.txt") content = input.take(input.word());

  fuzz::World& world = fuzz::World::get();
  fuzz::Options options;
  options.statusRows = 1 + (layout & 7) % 5;
  options.bottom = (layout & 8) != 0;
  options.searchBudget = 512 << ((layout >> 4) & 7) % 6;
  world.prepare(options, content);

  fuzz::Caller caller;
  caller.channel = (way >> 3) & 3;
  caller.account.name = "fuzz";
  caller.account.screenLength = screen;
  caller.account.channelMode = (way & 0x80) != 0 ? 3 : 0;
  caller.flagPreset = (way & 0x20) != 0;
  caller.direct = (way & 0x40) != 0;
  world.logon(caller);
  world.check(caller, "logon");

  const std::string entry = std::to_string(world.entryOf(path));
  if (caller.direct) {
    world.host().enterModule(caller.channel, world.moduleNumber(), path);
  } else if ((layout & 0x80) != 0) {
    world.type(caller, fmt::format("{} {}\r", world.moduleNumber(), entry));
  } else {
    world.type(caller, fmt::format("{}\r", world.moduleNumber()));
    world.check(caller, "entering the module");
    world.type(caller, entry + "\r");
  }
  world.check(caller, "opening " + path);

  std::size_t typed = 0;
  while (!input.empty()) {
    const std::string_view key = input.take(1);
    world.type(caller, key);
    std::string step = "key " + std::to_string(++typed);
    world.check(caller, step);
    world.turn();
    step += " and a turn";
    world.check(caller, step);
  }
  world.finishSearches(200);
  world.check(caller, "the last search");
  world.hangup(caller);
  world.check(caller, "hang-up");
  return 0;
}
