// Key floods over loopback telnet against the server in this process: a
// guest streaming page keys, with its output read or not, and a guest who
// pauses its output with Ctrl-S and types on behind it. Another caller's keys
// are answered meanwhile, and what the server holds for the flooder stays
// within the one bound of a caller's output, paused output included.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "security/wire.h"

namespace {

using namespace std::chrono_literals;

// What the server may hold for one caller: the output bound, the keys
// waiting for their turn and one turn's answer beyond them, with a margin.
constexpr std::size_t outputBound = 256 * 1024;
constexpr std::size_t heldMost = outputBound + 64 * 1024;
// The testbed's status row, drawn once a page.
constexpr std::string_view statusRow = "<15 samples/long.txt";

// A caller in the pager on the long sample (entry 1 of the catalogue).
void toPager(security::LoopbackServer& loop, security::TelnetCaller& caller) {
  ASSERT_TRUE(loop.until([&] { return caller.saw("login: "); }));
  caller.line("guest");
  ASSERT_TRUE(loop.until([&] { return caller.saw("Choice: "); })) << caller.received();
  caller.line("1 1");
  ASSERT_TRUE(loop.until([&] { return caller.saw(statusRow); })) << caller.received();
}

// Keys of pairs repeated to `bytes`.
std::string keys(std::string_view pair, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += pair;
  return out;
}

struct Flood {
  const char* name;
  const char* first;  // typed before the flood
  const char* pair;   // the flood
  bool reads;         // the flooder reads its output
};

class KeyFlood : public ::testing::TestWithParam<Flood> {};

TEST_P(KeyFlood, Another_callers_keys_are_answered_and_the_flooder_is_held_to_the_bound) {
  const Flood flood = GetParam();
  // A small send buffer keeps the kernel from taking up what the server
  // holds back.
  security::LoopbackServer loop(4, [](server::ServeSettings& s) { s.socketBuffer = 16384; });
  security::TelnetCaller& flooder = loop.call();
  toPager(loop, flooder);
  security::TelnetCaller& other = loop.call();
  toPager(loop, other);
  const int flooderChannel = 0;
  ASSERT_TRUE(loop.testbed().host().inUse(flooderChannel));

  if (!flood.reads) flooder.stopReading();
  flooder.type(flood.first);
  std::size_t most = 0;
  // Each of the other caller's keys is answered while the flood goes on.
  for (int key = 0; key < 6; ++key) {
    flooder.type(keys(flood.pair, 256 * 1024));
    const std::size_t before = other.count(statusRow);
    other.type(key % 2 == 0 ? "3" : "9");
    ASSERT_TRUE(loop.until([&] {
      most = std::max(most, loop.testbed().host().heldFor(flooderChannel));
      return other.count(statusRow) > before;
    })) << "key "
        << key;
  }
  EXPECT_LE(most, heldMost) << "bytes held for the flooder";
  EXPECT_GT(flooder.unsent() + loop.testbed().host().heldFor(flooderChannel), 0u)
      << "the flood is still waiting when the other caller is done";

  // Once the flooder hangs up nothing is held for the line.
  loop.hangUpAll();
  ASSERT_TRUE(loop.until([&] { return !loop.testbed().host().inUse(flooderChannel); }));
  EXPECT_EQ(loop.testbed().host().heldFor(flooderChannel), 0u);
}

INSTANTIATE_TEST_SUITE_P(Floods, KeyFlood,
                         ::testing::Values(Flood{"page_keys_read", "", "39", true},
                                           Flood{"page_keys_unread", "", "39", false},
                                           Flood{"ctrl_s_then_line_keys", "\x13", "28", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyFlood, Output_paused_with_ctrl_s_goes_on_at_ctrl_q_and_the_keys_typed_behind_it_follow) {
  security::LoopbackServer loop(4);
  security::TelnetCaller& guest = loop.call();
  toPager(loop, guest);
  guest.type("\x13");
  // Fewer keys than the server keeps for a caller: the resume key behind
  // them is read.
  guest.type(keys("23", 2048));
  ASSERT_TRUE(loop.settle());
  const std::size_t seen = guest.count(statusRow);
  EXPECT_LE(loop.testbed().host().heldFor(0), heldMost);
  // The resume key behind the keys typed while paused counts.
  guest.type("\x11");
  guest.type("7");
  ASSERT_TRUE(loop.until([&] {
    return guest.unsent() == 0 && loop.testbed().host().heldFor(0) == 0 &&
           guest.count(statusRow) > seen;
  })) << "held "
      << loop.testbed().host().heldFor(0);
  // The last key drew the start of the file.
  ASSERT_TRUE(loop.until(
      [&] { return guest.received().rfind("line 1 of the sample") != std::string::npos; }));
}

}  // namespace
