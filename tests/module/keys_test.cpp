// The pager's keystrokes: the key map, cursor sequences, help, the search
// prompt and leaving the pager.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module/interaction/interaction.h"
#include "tests/module/pager_fixture.h"

namespace {

using pagertest::hundredLines;
using pagertest::Pager;
using pagertest::stateOf;
using Rows = std::vector<std::string>;

// A file of a hundred lines that several channels can view at once. Every test gets a pager of its
// own, and viewing() puts each caller on the same page, so that two callers can be compared byte
// for byte.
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
  // The file offset of the top line after one page down: 22 lines of 9 bytes, the line feed
  // included.
  static constexpr int64_t pageDown = 22 * 9;
};

struct TwinCase {
  const char* sequence;
  const char* digit;
};

// Takes the parameter interface alone because Keys is already a testing::Test. TestWithParam would
// bring in that base a second time.
class CursorKeys : public Keys, public testing::WithParamInterface<TwinCase> {};

TEST_P(CursorKeys, A_cursor_sequence_does_exactly_what_its_digit_does) {
  testbed::ScriptedCaller& bySequence = viewing(0);
  testbed::ScriptedCaller& byDigit = viewing(1);
  bySequence.type(GetParam().sequence);
  byDigit.type(GetParam().digit);
  // Together with the next check this shows that both callers moved, so two keys that both do
  // nothing cannot pass as twins.
  EXPECT_NE(pager.session(0).topOffset, pageDown);
  EXPECT_EQ(pager.session(0).topOffset, pager.session(1).topOffset);
  // The same bytes and not just the same offset: the screen must also be updated in the same way.
  EXPECT_EQ(bySequence.take(), byDigit.take());
}

// The cursor, Home, End and page keys as terminal programs send them: VT and
// xterm (ESC [ and ESC O forms), tmux, PuTTY and the Linux console (ESC [ n ~),
// rxvt (ESC [ 7 ~, ESC [ 8 ~) and BBS terminals (ESC [ K, ESC [ V, ESC [ U).
INSTANTIATE_TEST_SUITE_P(
    Sequences, CursorKeys,
    testing::Values(TwinCase{"\x1b[A", "8"}, TwinCase{"\x1b[B", "2"}, TwinCase{"\x1b[H", "7"},
                    TwinCase{"\x1b[K", "1"}, TwinCase{"\x1bOA", "8"}, TwinCase{"\x1bOB", "2"},
                    TwinCase{"\x1bOH", "7"}, TwinCase{"\x1bOF", "1"}, TwinCase{"\x1b[F", "1"},
                    TwinCase{"\x1b[1~", "7"}, TwinCase{"\x1b[7~", "7"}, TwinCase{"\x1b[4~", "1"},
                    TwinCase{"\x1b[8~", "1"}, TwinCase{"\x1b[5~", "9"}, TwinCase{"\x1b[V", "9"},
                    TwinCase{"\x1b[6~", "3"}, TwinCase{"\x1b[U", "3"}, TwinCase{" ", "3"}));

class IgnoredKeys : public Keys, public testing::WithParamInterface<const char*> {};

TEST_P(IgnoredKeys, Keys_outside_the_map_print_nothing_and_the_next_key_works) {
  testbed::ScriptedCaller& caller = viewing(0);
  caller.type(GetParam());
  // Not even a redraw is sent for an ignored key.
  EXPECT_EQ(caller.take(), "");
  EXPECT_EQ(pager.session(0).topOffset, pageDown);
  EXPECT_EQ(substateOf(0), Substate::paging);
  EXPECT_NE(pager.session(0).file, nullptr);
  // Proves that the sequence has ended. A pager still waiting for its last byte would swallow this
  // 2 and stay on the page.
  caller.type("2");
  EXPECT_EQ(pager.session(0).topOffset, pageDown + 9);
}

// Keys and sequences that stand for nothing here: other letters, cursor left
// and right, Insert and Delete, function keys (the Linux console's F4 ends in
// "D"), modified cursor keys, a terminal's answers, bracketed paste, and
// unfinished or overlong sequences, which are dropped whole.
INSTANTIATE_TEST_SUITE_P(Keys, IgnoredKeys,
                         testing::Values("4", "5", "6", "0", "\r", "q", "A", "S", "\x1b[C",
                                         "\x1b[D", "\x1b[a", "\x1b[Z", "\x1b[J", "\x1bx", "\x1bX",
                                         "\x1b\x1b", "\x1b[\x1b", "\x1bOC", "\x1bOD", "\x1bOP",
                                         "\x1b[2~", "\x1b[3~", "\x1b[15~", "\x1b[[D", "\x1b[[A",
                                         "\x1b[1;5A", "\x1b[5;2~", "\x1b[?1;2c", "\x1b[24;80R",
                                         "\x1b[200~", "\x1b[551~", "\x1bO5X", "\x1b[1\r",
                                         "\x1bO\x1b", "\x1b[;;;;;;;;;;;;;;;;;;;;;;;;",
                                         "\x1bO;;;;;;;;;;;;;;;;;"));

TEST_F(Keys, A_sequence_is_dropped_after_its_twelfth_byte_and_the_keys_after_it_count) {
  testbed::ScriptedCaller& caller = viewing(0);
  // ESC [ and ten semicolons: the 2 is the sequence's twelfth byte after
  // its ESC and goes with it.
  caller.type("\x1b[;;;;;;;;;;2");
  EXPECT_EQ(pager.session(0).topOffset, pageDown);
  // ESC [ and eleven semicolons: the sequence is dropped at the last of
  // them, and the 2 after it is a key again.
  caller.type("\x1b[;;;;;;;;;;;2");
  EXPECT_EQ(pager.session(0).topOffset, pageDown + 9);
}

// Escape and the x after it are dropped as a pair, so that x does not leave. Nothing of the pair
// lingers, and the second x counts as a key.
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
  // Called directly for channel 1 while channel 0 is current, as the host may do when keys arrive
  // on several channels.
  pagerKeyHandler(1, '2');
  // The handler has to put the channel back, because the host's globals such as channelState and
  // userAccount belong to the current one.
  EXPECT_EQ(currentChannel, 0);
  EXPECT_EQ(pager.session(1).topOffset, pageDown + 9);
  EXPECT_EQ(pager.session(0).topOffset, pageDown);
}

class HelpKeys : public Keys, public testing::WithParamInterface<const char*> {};

// The keys tried here have a meaning in the pager: X leaves, 2 moves a line, ? opens the help and
// escape starts a sequence. On the help screen they do nothing but bring the page back.
TEST_P(HelpKeys, Help_shows_message_30_and_any_key_returns_to_the_same_page) {
  testbed::ScriptedCaller& caller = viewing(0);
  Rows page = pager.textArea(caller);
  caller.type("?");
  EXPECT_EQ(substateOf(0), Substate::helpScreen);
  // One filled row and 23 empty ones: the help clears the status row as well as the text.
  Rows help(24);
  help[0] = "<30>";
  EXPECT_EQ(caller.rows(), help);

  caller.type(GetParam());
  EXPECT_EQ(pager.textArea(caller), page);
  EXPECT_EQ(caller.row(0), "<15 f.txt 900>");
  EXPECT_EQ(pager.session(0).topOffset, pageDown);
  EXPECT_NE(pager.session(0).file, nullptr);
  // After the escape case this also shows that the escape was used up by the help. Kept as the
  // start of a sequence, it would take the 2 with it.
  caller.type("2");
  EXPECT_EQ(pager.session(0).topOffset, pageDown + 9);
}

INSTANTIATE_TEST_SUITE_P(AnyKey, HelpKeys, testing::Values("X", "\x1b", "2", "?", "q"));

// The source of message 30 in the shipped message file.
std::string shippedHelp() {
  std::ifstream in(std::string(TXPAGER_SOURCE_DATA) + "/txpager2.mcv");
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t open = file.find("\n30 {");
  std::size_t close = file.find('}', open);
  // The marker "\n30 {" is five characters long, so the text starts five after it and runs to the
  // first closing brace. This relies on message 30 being in the file and having no such brace in
  // its text.
  return file.substr(open + 5, close - open - 5);
}

TEST(Help, The_shipped_help_fits_a_24_row_screen_and_names_the_keys_of_terminals) {
  pagertest::Pager pager({{"f.txt", hundredLines()}}, {}, {{30, shippedHelp()}});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  caller.type("?");
  Rows rows = caller.rows();
  // The heading in the top row shows that the help did not scroll up.
  EXPECT_EQ(rows[0], "  Reading a file");
  std::string all;
  // The line feed between rows keeps a key's name from being found across the end of one row and
  // the start of the next.
  for (const std::string& row : rows) all += row + "\n";
  for (const char* key :
       {"Up", "Down", "PgUp", "PgDn", "Space", "Home", "End", "Ctrl-L", "\\ ", "n  N"}) {
    EXPECT_NE(all.find(key), std::string::npos) << key << "\n" << all;
  }
  EXPECT_NE(all.find("Press any key"), std::string::npos) << all;
}

// On 12 rows the help has to be shortened. The last row matters because it tells the caller how to
// get back.
TEST(Help, On_a_short_screen_the_help_keeps_its_heading_and_ends_with_its_last_rows) {
  pagertest::Pager pager({{"f.txt", hundredLines()}}, {}, {{30, shippedHelp()}});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt", {.screenLength = 12});
  caller.type("?");
  Rows rows = caller.rows();
  EXPECT_EQ(rows[0], "  Reading a file");
  EXPECT_EQ(rows[11], "   Press any key to go back to the file.");
  caller.type("x");
  // The x closed the help and not the file, and the file's first line is again right under the
  // status row.
  EXPECT_EQ(caller.row(1), "line 100");
  EXPECT_EQ(caller.row(0), "<15 f.txt 900>");
}

TEST(Help, A_help_of_more_rows_than_the_screen_shows_its_first_rows_and_its_last_two) {
  std::string help;
  // The last row gets no line feed, so the help ends with h30 and not with an empty row.
  for (int i = 1; i <= 30; ++i) help += "h" + std::to_string(i) + (i < 30 ? "\n" : "");
  pagertest::Pager pager({{"f.txt", hundredLines()}}, {}, {{30, help}});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  caller.type("?");
  Rows expected;
  // 22 first rows and the last two fill the 24 of the screen; h23 to h28 are left out.
  for (int i = 1; i <= 22; ++i) expected.push_back("h" + std::to_string(i));
  expected.push_back("h29");
  expected.push_back("h30");
  EXPECT_EQ(caller.rows(), expected);
}

TEST_F(Keys, Slash_opens_the_prompt_on_the_status_row_and_hands_the_channel_to_line_input) {
  testbed::ScriptedCaller& caller = viewing(0);
  Rows page = pager.textArea(caller);
  caller.type("/");
  EXPECT_EQ(caller.row(0), "/");
  EXPECT_EQ(substateOf(0), Substate::searchPrompt);
  // At the prompt a digit is search text, so it appears after the slash and the page does not
  // move.
  caller.type("2");
  EXPECT_EQ(caller.row(0), "/2");
  EXPECT_EQ(pager.session(0).topOffset, pageDown);
  // An empty search line goes back to the page.
  caller.type("\b");
  // The backspace before this took the 2 away again, which makes the line empty.
  caller.line("");
  EXPECT_EQ(caller.row(0), "<15 f.txt 900>");
  EXPECT_EQ(pager.textArea(caller), page);
  caller.type("2");
  EXPECT_EQ(pager.session(0).topOffset, pageDown + 9);
}

struct LeaveCase {
  const char* key;
  // Whether the lowest bit of the channel's flags was already set before the file was opened. The
  // pager sets it while it runs and must bring back the earlier value.
  bool flagSetBefore;
};

class Leaving : public Keys, public testing::WithParamInterface<LeaveCase> {};

TEST_P(Leaving, Leaving_closes_the_file_restores_the_terminal_and_lists_the_menu) {
  // A mode other than 0, so that the pager's own 0 and the restored value can be told apart.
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
  // These must be the first bytes sent: the scroll region is set to all 24 rows, the colours are
  // reset and the screen is cleared. Without the first of them the menu would scroll inside the
  // pager's text area.
  EXPECT_EQ(bytes.rfind("\x1b[1;24r\x1b[0m\x1b[2J", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("<8>"), std::string::npos) << bytes;
  EXPECT_EQ(pager.session(0).file, nullptr);
  EXPECT_STREQ(pager.session(0).fileName, "");
  ChannelState state = stateOf(0);
  EXPECT_EQ(Substate{state.substate}, Substate::catalogueMenu);
  // The case with the bit set beforehand is the one that would catch a pager that simply clears it
  // on leaving.
  EXPECT_EQ(state.flags & 1u, GetParam().flagSetBefore ? 1u : 0u);
  EXPECT_EQ(userAccount->channelMode, 3);
}

INSTANTIATE_TEST_SUITE_P(Keys, Leaving,
                         testing::Values(LeaveCase{"X", false}, LeaveCase{"x", false},
                                         LeaveCase{"X", true}));

}  // namespace
