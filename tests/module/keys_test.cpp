// The pager's keystrokes: the key map, cursor sequences, help, the search
// prompt and leaving the pager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/interaction/interaction.h"
#include "tests/module/pager_fixture.h"

namespace {

using pagertest::hundredLines;
using pagertest::Pager;
using pagertest::stateOf;
using Rows = std::vector<std::string>;

class Keys : public testing::Test {
 protected:
  // The caller on a channel, viewing the file a page down from its start.
  testbed::ScriptedCaller& viewing(int channel, host::Account account = {}) {
    testbed::ScriptedCaller& caller = pager.view(channel, "f.txt", account);
    caller.type("3");
    caller.take();
    return caller;
  }

  Pager pager{{{"f.txt", hundredLines()}}};
  static constexpr int64_t pageDown = 22 * 9;
};

struct TwinCase {
  const char* sequence;
  const char* digit;
};

class CursorKeys : public Keys, public testing::WithParamInterface<TwinCase> {};

TEST_P(CursorKeys, A_cursor_sequence_does_exactly_what_its_digit_does) {
  testbed::ScriptedCaller& bySequence = viewing(0);
  testbed::ScriptedCaller& byDigit = viewing(1);
  bySequence.type(GetParam().sequence);
  byDigit.type(GetParam().digit);
  EXPECT_NE(pager.session(0).topOffset, pageDown);
  EXPECT_EQ(pager.session(0).topOffset, pager.session(1).topOffset);
  EXPECT_EQ(bySequence.take(), byDigit.take());
}

INSTANTIATE_TEST_SUITE_P(Sequences, CursorKeys,
                         testing::Values(TwinCase{"\x1b[A", "8"}, TwinCase{"\x1b[B", "2"},
                                         TwinCase{"\x1b[H", "7"}, TwinCase{"\x1b[K", "1"}));

class IgnoredKeys : public Keys, public testing::WithParamInterface<const char*> {};

TEST_P(IgnoredKeys, Keys_outside_the_map_print_nothing_and_the_next_key_works) {
  testbed::ScriptedCaller& caller = viewing(0);
  caller.type(GetParam());
  EXPECT_EQ(caller.take(), "");
  EXPECT_EQ(pager.session(0).topOffset, pageDown);
  EXPECT_EQ(substateOf(0), Substate::paging);
  EXPECT_NE(pager.session(0).file, nullptr);
  caller.type("2");
  EXPECT_EQ(pager.session(0).topOffset, pageDown + 9);
}

INSTANTIATE_TEST_SUITE_P(Keys, IgnoredKeys,
                         testing::Values("4", "5", "6", "0", "\r", " ", "q", "A", "S", "\x1b[C",
                                         "\x1b[D", "\x1b[a", "\x1b[Z", "\x1b[J", "\x1bx", "\x1bX",
                                         "\x1b\x1b", "\x1b[\x1b"));

TEST_F(Keys, After_escape_and_x_the_next_x_leaves) {
  testbed::ScriptedCaller& caller = viewing(0);
  caller.type("\x1bx");
  EXPECT_NE(pager.session(0).file, nullptr);
  caller.type("x");
  EXPECT_EQ(pager.session(0).file, nullptr);
}

TEST_F(Keys, A_keystroke_for_another_channel_works_there_and_keeps_the_current_channel) {
  viewing(0);
  viewing(1);
  setCurrentChannel(0);
  pagerKeyHandler(1, '2');
  EXPECT_EQ(currentChannel, 0);
  EXPECT_EQ(pager.session(1).topOffset, pageDown + 9);
  EXPECT_EQ(pager.session(0).topOffset, pageDown);
}

class HelpKeys : public Keys, public testing::WithParamInterface<const char*> {};

TEST_P(HelpKeys, Help_shows_message_30_and_any_key_returns_to_the_same_page) {
  testbed::ScriptedCaller& caller = viewing(0);
  Rows page = pager.textArea(caller);
  caller.type("?");
  EXPECT_EQ(substateOf(0), Substate::helpScreen);
  Rows help(24);
  help[0] = "<30>";
  EXPECT_EQ(caller.rows(), help);

  caller.type(GetParam());
  EXPECT_EQ(pager.textArea(caller), page);
  EXPECT_EQ(caller.row(0), "<15 f.txt 900>");
  EXPECT_EQ(pager.session(0).topOffset, pageDown);
  EXPECT_NE(pager.session(0).file, nullptr);
  caller.type("2");
  EXPECT_EQ(pager.session(0).topOffset, pageDown + 9);
}

INSTANTIATE_TEST_SUITE_P(AnyKey, HelpKeys, testing::Values("X", "\x1b", "2", "?", "q"));

TEST_F(Keys, Slash_prints_a_slash_and_hands_the_channel_to_line_input) {
  testbed::ScriptedCaller& caller = viewing(0);
  caller.type("/");
  EXPECT_EQ(caller.take(), "/");
  EXPECT_EQ(substateOf(0), Substate::searchPrompt);
  caller.type("2");
  EXPECT_EQ(pager.session(0).topOffset, pageDown);
  // An empty search line goes back to the page.
  caller.type("\b");
  caller.line("");
  caller.type("2");
  EXPECT_EQ(pager.session(0).topOffset, pageDown + 9);
}

struct LeaveCase {
  const char* key;
  bool flagSetBefore;
};

class Leaving : public Keys, public testing::WithParamInterface<LeaveCase> {};

TEST_P(Leaving, Leaving_closes_the_file_restores_the_terminal_and_lists_the_menu) {
  host::Account account{.channelMode = 3};
  testbed::ScriptedCaller& caller = pager.atMenu(0, account);
  if (GetParam().flagSetBefore) {
    setCurrentChannel(0);
    channelState->flags |= 1u;
  }
  caller.line("1");
  EXPECT_EQ(stateOf(0).flags & 1u, 1u);
  EXPECT_EQ(userAccount->channelMode, 0);
  caller.take();

  caller.type(GetParam().key);
  std::string bytes = caller.take();
  EXPECT_EQ(bytes.rfind("\x1b[1;24r\x1b[0m\x1b[2J", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("<8>"), std::string::npos) << bytes;
  EXPECT_EQ(pager.session(0).file, nullptr);
  EXPECT_STREQ(pager.session(0).fileName, "");
  ChannelState state = stateOf(0);
  EXPECT_EQ(Substate{state.substate}, Substate::catalogueMenu);
  EXPECT_EQ(state.flags & 1u, GetParam().flagSetBefore ? 1u : 0u);
  EXPECT_EQ(userAccount->channelMode, 3);
}

INSTANTIATE_TEST_SUITE_P(Keys, Leaving,
                         testing::Values(LeaveCase{"X", false}, LeaveCase{"x", false},
                                         LeaveCase{"X", true}));

TEST_F(Keys, Leaving_a_file_the_host_named_on_entry_waits_to_leave_the_module) {
  testbed::ScriptedCaller& caller = pager.testbed().caller(0);
  pager.testbed().host().enterModule(0, 1, "f.txt");
  EXPECT_EQ(pager.session(0).directView, 1);
  EXPECT_EQ(caller.row(1), "line 100");
  caller.take();

  caller.type("X");
  std::string bytes = caller.take();
  EXPECT_EQ(bytes.find("<8>"), std::string::npos) << bytes;
  EXPECT_EQ(substateOf(0), Substate::leaving);
  EXPECT_EQ(pager.session(0).file, nullptr);
  caller.line("");
  EXPECT_EQ(stateOf(0).module, 0);
}

}  // namespace
