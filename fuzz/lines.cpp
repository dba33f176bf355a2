// Fuzz target: input lines in every substate. One caller, privileged or not,
// and maybe a second caller without privilege, type lines from the host
// menu on: the catalogue menu, the maintenance menu and its dialogues
// (adding to and deleting from the catalogue, which the world puts back
// before the next input), view by path, search lines, and whatever keys a
// line holds while the pager has the channel. The checks of world.h run
// after every line, and the catalogue is compared with its data file.
// Callers without privilege never reach the maintenance substates and never
// open a file that is not catalogued.
//
// Input: byte 0 the callers (bit 0 the first is privileged, bit 1 it has no
// ANSI, bit 2 a second caller, bit 3 that one has no ANSI), byte 1 the
// layout as in keys.cpp, byte 2 a direct view for a privileged first caller
// (bits 0-1: none, odd.txt, a path longer than a session holds, a missing
// file); the rest is lines split at CR. The first byte of each line says
// who types it (bit 0: the second caller) and how often the main loop turns
// afterwards (bits 1-3; 7 turns until the searches end). The last line of an
// input that does not end in CR is typed without one.
#include <fmt/format.h>

#include <string>

#include "fuzz/fuzz.h"
#include "fuzz/world.h"

namespace {

// The files a direct view names.
const std::string directPaths[] = {"", "odd.txt", "sub/" + std::string(110, 'p') + ".txt",
                                   "missing.txt"};

}  // namespace

// Log the input's callers on and type its lines, checking after each.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const uint8_t who = input.byte();
  const uint8_t layout = input.byte();
  const uint8_t entry = input.byte();

  fuzz::World& world = fuzz::World::get();
  fuzz::Options options;
  options.statusRows = 1 + (layout & 7) % 5;
  options.bottom = (layout & 8) != 0;
  options.searchBudget = 512 << ((layout >> 4) & 7) % 6;
  world.prepare(options);

  fuzz::Caller first;
  first.channel = 0;
  first.account.name = (who & 1) != 0 ? "sysop" : "guest";
  first.account.privileged = (who & 1) != 0;
  first.account.ansi = (who & 2) == 0;
  first.flagPreset = (layout & 0x80) != 0;
  fuzz::Caller second;
  second.channel = 1;
  second.account.ansi = (who & 8) == 0;
  const bool two = (who & 4) != 0;

  world.logon(first);
  world.check(first, "logon");
  if (two) {
    world.logon(second);
    world.check(second, "logon");
  }
  const std::string& direct = directPaths[entry & 3];
  if (first.account.privileged && !direct.empty()) {
    first.direct = true;
    world.host().enterModule(first.channel, world.moduleNumber(), direct);
    world.check(first, "a direct view of " + direct);
  }

  const std::string_view lines = input.rest();
  std::size_t count = 0;
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\r', at);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = lines.size();
    std::string_view line = lines.substr(at, end - at);
    at = ended ? end + 1 : end;

    const uint8_t control = line.empty() ? 0 : static_cast<uint8_t>(line.front());
    if (!line.empty()) line.remove_prefix(1);
    fuzz::Caller& caller = two && (control & 1) != 0 ? second : first;
    world.type(caller, std::string(line) + (ended ? "\r" : ""));
    const std::string step = fmt::format("line {} ({})", ++count, fuzz::shown(line));
    world.check(first, step);
    if (two) world.check(second, step);
    const int turns = (control >> 1) & 7;
    if (turns == 7) {
      world.finishSearches(400);
    } else {
      world.turn(turns);
    }
    world.check(first, step + " and the turns");
    if (two) world.check(second, step + " and the turns");
    world.checkCatalogueFile();
  }

  world.finishSearches(400);
  world.check(first, "the last search");
  if (two) world.check(second, "the last search");
  world.hangup(first);
  world.hangup(second);
  world.check(first, "hang-up");
  if (two) world.check(second, "hang-up");
  return 0;
}
