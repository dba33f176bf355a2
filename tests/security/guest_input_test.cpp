// A guest's random input over the testbed: whatever lines and keys a guest
// types, in whatever order, they never reach catalogue maintenance or the
// view of a file by its path, and never get a file outside the catalogue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "module/frame/frame.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view secretMark = "TOPSECRET";

// Lines a guest might try at the host menu, the catalogue menu and the
// prompts; the menus and paths an attacker would aim at are among them.
const std::vector<std::string> lines = {"",       "s",           "S",          "x",
                                        "X",      "1",           "2",          "3",
                                        "4",      "0",           "-1",         "99",
                                        "65536",  "1 s",         "1 S",        "1 3",
                                        "1 s 3",  "1 1",         "1 2",        "s 3",
                                        "1 x",    "3rd",         "secret.txt", "/etc/passwd",
                                        "../x",   "private/key", "s s s",      " s",
                                        "s\t3",   "1  s",        "1 0 s",      "10",
                                        "11",     "12",          "14",         "/",
                                        "/guide", "/line",       "/secret",    "?",
                                        "D",      "A",           "1 99 s",     "samples/a.txt"};

// Keys as a terminal sends them: the pager's keys, cursor sequences, broken
// sequences and the transfer prompt's keys. Z is left out: it would start a
// ZMODEM sender for every download the guest asks for.
const std::vector<std::string> keys = {
    "2",      "8",      "3",      "9",      "7",         "1",      "?",        "/",     "D",
    "d",      "A",      "a",      "X",      "x",         "s",      "S",        "\x0c",  "\r",
    "\n",     "\r\n",   " ",      "0",      "4",         "5",      "6",        "\x1b",  "\x1b[",
    "\x1b[A", "\x1b[B", "\x1b[H", "\x1b[K", "\x1b[C",    "\x1b[a", "\x1b\x1b", "\x1bx", "\x7f",
    "\x08",   "\x03",   "\x11",   "\x13",   "\x1b[1;5A", "\x1bOA"};

// A random byte that is no ZMODEM key.
char randomByte(std::mt19937& random) {
  for (;;) {
    const char c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
    if (c != 'Z' && c != 'z') return c;
  }
}

// Files the open descriptors of this process name.
std::set<std::string> openFiles() {
  std::set<std::string> names;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/self/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code unreadable;
    const fs::path target = fs::read_symlink(it->path(), unreadable);
    if (!unreadable) names.insert(target.string());
  }
  return names;
}

struct Guest {
  testbed::ScriptedCaller* caller;
  std::deque<std::string> recent;  // the last inputs, for the failure report
};

TEST(GuestInput, Random_input_never_reaches_maintenance_or_a_file_outside_the_catalogue) {
  testbed::Testbed testbed({.channels = 3, .messages = {}, .menuName = "Text file library"});
  std::string guide, notes;
  for (int i = 1; i <= 300; ++i) guide += "guide line " + std::to_string(i) + "\n";
  for (int i = 1; i <= 40; ++i) notes += "notes line " + std::to_string(i) + "\n";
  testbed.write("samples/guide.txt", guide);
  testbed.write("samples/notes.txt", notes);
  testbed.write("secret.txt", std::string(secretMark) + " in the data folder\n");
  testbed.write("private/key", std::string(secretMark) + " in a sub-folder\n");
  testbed::writeCatalogue(testbed.dir(),
                          {{"samples/guide.txt", "Guide"}, {"samples/notes.txt", "Notes"}});
  testbed::Scratch outside;
  outside.write("outside.txt", std::string(secretMark) + " outside the data folder\n");
  testbed.start();

  const std::vector<CatalogueEntry> catalogue = txpager.catalogue;
  const std::set<std::string> catalogued = {"samples/guide.txt", "samples/notes.txt"};
  const std::set<std::string> forbidden = {
      fs::canonical(testbed.dir().path() + "/secret.txt").string(),
      fs::canonical(testbed.dir().path() + "/private/key").string(),
      fs::canonical(outside.path() + "/outside.txt").string(), "/etc/passwd", "/etc/shadow"};

  // Two guests, one with ANSI (the pager) and one without (the plain
  // listing).
  host::Account withAnsi, withoutAnsi;
  withoutAnsi.ansi = false;
  std::vector<Guest> guests = {{&testbed.caller(0, withAnsi), {}},
                               {&testbed.caller(1, withoutAnsi), {}}};
  testbed.settle();

  // The input of every step is reported when an invariant breaks.
  auto where = [&](const Guest& g, unsigned seed, int step) {
    std::string text = "seed " + std::to_string(seed) + " step " + std::to_string(step) +
                       " channel " + std::to_string(g.caller->channel()) + ", last inputs:";
    for (const std::string& input : g.recent) {
      text += " [";
      for (unsigned char c : input) {
        char shown[8];
        std::snprintf(shown, sizeof shown, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
        text += shown;
      }
      text += "]";
    }
    return text;
  };

  std::set<Substate> substates;  // where the guests got to, to show the walk went far
  for (const unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    for (int step = 0; step < 1500; ++step) {
      Guest& g = guests[step % guests.size()];
      std::string input;
      const int kind = std::uniform_int_distribution<int>(0, 99)(random);
      if (kind < 45) {
        input = lines[random() % lines.size()] + "\r";
      } else if (kind < 85) {
        const int count = std::uniform_int_distribution<int>(1, 6)(random);
        for (int i = 0; i < count; ++i) input += keys[random() % keys.size()];
      } else if (kind < 98) {
        const int count = std::uniform_int_distribution<int>(1, 12)(random);
        for (int i = 0; i < count; ++i) input += randomByte(random);
      } else {
        input = "<hang-up>";
      }
      g.recent.push_back(input);
      if (g.recent.size() > 12) g.recent.pop_front();

      if (input == "<hang-up>") {
        g.caller->hangup();
        g.caller->logon();
      } else if (g.caller->closed()) {
        g.caller->logon();  // it logged off at the host menu
      } else {
        g.caller->type(input);
      }
      testbed.settle();

      for (const Guest& each : guests) {
        const int channel = each.caller->channel();
        if (!testbed.host().inUse(channel)) continue;
        setCurrentChannel(channel);
        ASSERT_EQ(userAccount->privileged, 0) << where(each, seed, step);
        ASSERT_EQ(hasPrivilege(1), 0) << where(each, seed, step);
        if (channelState->module == txpager.moduleNumber) {
          const Substate reached = substate();
          substates.insert(reached);
          ASSERT_TRUE(reached != Substate::maintenanceMenu && reached != Substate::addingEntry &&
                      reached != Substate::deletingEntry && reached != Substate::viewingByPath)
              << "substate " << static_cast<int>(reached) << ", " << where(each, seed, step);
        }
        const std::string viewed = txpager.sessions[channel].fileName;
        ASSERT_TRUE(viewed.empty() || catalogued.count(viewed) == 1)
            << "viewing " << viewed << ", " << where(each, seed, step);
      }
      const std::set<std::string> open = openFiles();
      for (const std::string& name : forbidden)
        ASSERT_EQ(open.count(name), 0u) << name << " is open, " << where(g, seed, step);
    }
  }

  for (const Guest& g : guests) {
    const std::string& sent = g.caller->sent();
    EXPECT_EQ(sent.find(secretMark), std::string::npos);
    EXPECT_EQ(sent.find("root:"), std::string::npos);
    // The maintenance menu, its prompts and the view-by-path prompt never
    // showed; the catalogue did, many times.
    for (const char* marker : {"<11>", "<20>", "<22>", "<23>", "<24 ", "<25>", "<26 ", "<28>"})
      EXPECT_EQ(sent.find(marker), std::string::npos) << marker;
    EXPECT_NE(sent.find("<9 2 samples/notes.txt Notes>"), std::string::npos);
  }
  for (Substate reached :
       {Substate::catalogueMenu, Substate::paging, Substate::searchPrompt, Substate::helpScreen}) {
    EXPECT_EQ(substates.count(reached), 1u) << static_cast<int>(reached);
  }
  EXPECT_NE(guests[0].caller->sent().find("Protocol: "), std::string::npos);
  EXPECT_NE(guests[1].caller->sent().find("-- more"), std::string::npos);
  ASSERT_EQ(txpager.catalogueCount, static_cast<int32_t>(catalogue.size()));
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    EXPECT_STREQ(txpager.catalogue[i].path, catalogue[i].path);
    EXPECT_STREQ(txpager.catalogue[i].description, catalogue[i].description);
  }
}

}  // namespace
