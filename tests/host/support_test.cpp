// The test testbed itself: the virtual terminal, the scripted caller, scratch
// folders, marker messages, the catalogue writer and the Testbed.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/frame/frame.h"
#include "support/support.h"

namespace {

using Rows = std::vector<std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------
// VirtualScreen

struct ScreenCase {
  const char* what;
  const char* input;  // fed after six rows r1 to r6 are drawn
  // One string per screen row, top to bottom, without trailing blanks, so an untouched or erased
  // row is "".
  Rows expected;
};

// Every case gets a fresh screen, so a scrolling region set by one case cannot leak into the next.
class VirtualScreenEffects : public testing::TestWithParam<ScreenCase> {};

TEST_P(VirtualScreenEffects, Control_sequences_change_the_rows_as_a_terminal_does) {
  testbed::VirtualScreen screen(6, 20);
  // No line end follows r6, so the cursor rests just after it on the last row. That is why the
  // case that sends only "\r\nend" scrolls the whole screen.
  screen.feed("r1\r\nr2\r\nr3\r\nr4\r\nr5\r\nr6");
  screen.feed(GetParam().input);
  EXPECT_EQ(screen.screen(), GetParam().expected) << GetParam().what;
}

// In the first case ESC[2;4r limits scrolling to rows 2 to 4 and ESC[4;1f puts the cursor on row
// 4. The line end then drops r2, moves r3 and r4 up one row and leaves row 4 blank for "new",
// while r1, r5 and r6 stay. ESC M is the opposite move: on row 2 it pushes r4 out at the bottom
// and opens row 2 for "top".
INSTANTIATE_TEST_SUITE_P(
    VirtualScreen, VirtualScreenEffects,
    testing::Values(
        ScreenCase{"a line end on the last row of a region scrolls only the region",
                   "\x1b[2;4r\x1b[4;1f\r\nnew",
                   {"r1", "r3", "r4", "new", "r5", "r6"}},
        ScreenCase{"a reverse index on the first row of a region scrolls it down",
                   "\x1b[2;4r\x1b[2;1f\x1bMtop",
                   {"r1", "top", "r2", "r3", "r5", "r6"}},
        ScreenCase{"a reverse index below the region's top only moves up",
                   "\x1b[2;4r\x1b[4;1f\x1bMup",
                   {"r1", "r2", "up", "r4", "r5", "r6"}},
        ScreenCase{"a line end on the last row of the screen scrolls the whole screen",
                   "\r\nend",
                   {"r2", "r3", "r4", "r5", "r6", "end"}},
        ScreenCase{"erasing to the end of the row keeps what is left of the cursor",
                   "\x1b[3;2f\x1b[K",
                   {"r1", "r2", "r", "r4", "r5", "r6"}},
        ScreenCase{"erasing the display blanks every row", "\x1b[2J", {"", "", "", "", "", ""}},
        ScreenCase{"a cursor position counts rows then columns from 1",
                   "\x1b[5;4fX",
                   {"r1", "r2", "r3", "r4", "r5 X", "r6"}}));

TEST(VirtualScreen, Rows_keep_inner_blanks_and_lose_trailing_ones) {
  // Only the height is given; the width falls back to 80 columns.
  testbed::VirtualScreen screen(4);
  screen.feed("  one  two   \r\n\r\nlast");
  EXPECT_EQ(screen.rows(), 4);
  EXPECT_EQ(screen.cols(), 80);
  EXPECT_EQ(screen.screen(), (Rows{"  one  two", "", "last", ""}));
  // Cursor positions count from 0, unlike those in the control sequences: "last" stands on the
  // third row and leaves the cursor in the fifth column.
  EXPECT_EQ(screen.cursorRow(), 2);
  EXPECT_EQ(screen.cursorCol(), 4);
}

TEST(VirtualScreen, Attributes_follow_the_cells_they_were_drawn_with) {
  testbed::VirtualScreen screen(3);
  // The attributes add up until ESC[0m clears them: R is reverse, B is reverse and bold, N is
  // plain. The tail then turns reverse on again and erases the second row without drawing a
  // character.
  screen.feed("\x1b[7mR\x1b[1mB\x1b[0mN\x1b[2;1f\x1b[7m\x1b[K");
  EXPECT_TRUE(screen.reverse(0, 0));
  EXPECT_FALSE(screen.bold(0, 0));
  EXPECT_TRUE(screen.reverse(0, 1));
  EXPECT_TRUE(screen.bold(0, 1));
  EXPECT_FALSE(screen.reverse(0, 2));
  EXPECT_FALSE(screen.bold(0, 2));
  // An erase paints the blanks with the current pen: a reverse status row
  // ended by an erase is reverse to the last column.
  EXPECT_TRUE(screen.reverse(1, 79));
  // The row below the erased one was never drawn on, so the reverse pen must not have reached it.
  EXPECT_FALSE(screen.reverse(2, 0));
}

TEST(VirtualScreen, A_character_in_the_last_column_holds_the_wrap_until_the_next_one) {
  testbed::VirtualScreen screen(3);
  screen.feed(std::string(80, 'a'));
  // The cursor stays on the last column instead of moving to the next row, so a full row does not
  // scroll or open a new row by itself.
  EXPECT_EQ(screen.cursorRow(), 0);
  EXPECT_EQ(screen.cursorCol(), 79);
  EXPECT_EQ(screen.row(1), "");
  screen.feed("b");
  EXPECT_EQ(screen.row(0), std::string(80, 'a'));
  EXPECT_EQ(screen.row(1), "b");
  // The "b" first carried out the held wrap and then took column 0 of the next row.
  EXPECT_EQ(screen.cursorCol(), 1);

  // An erase while the wrap is held starts at the last column, so a row of
  // 80 characters followed by ESC[K shows 79 of them.
  screen.feed("\x1b[3;1f" + std::string(80, 'c') + "\x1b[K");
  EXPECT_EQ(screen.row(2), std::string(79, 'c'));
}

TEST(VirtualScreen, Bytes_that_are_not_utf8_show_as_one_cell_each_and_never_act_as_controls) {
  testbed::VirtualScreen screen(3);
  // 0x9B would be a control sequence introducer to an 8-bit terminal.
  screen.feed(
      "x\x9b"
      "2Jy \xc3\xa9 \xc4\xc4.");
  // Each stray byte becomes U+FFFD (EF BF BD), and the 2J after 0x9B stays plain text. C3 A9 is a
  // valid pair and remains one character, but in C4 C4 neither byte continues the other, so they
  // give two replacements. The literals are split because a hex escape would otherwise swallow the
  // digit 2.
  EXPECT_EQ(screen.row(0),
            "x\xef\xbf\xbd"
            "2Jy \xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd.");
  // The count is in cells, not bytes: x, the replacement, 2, J, y, blank, é, blank, two
  // replacements and the full stop make 11.
  EXPECT_EQ(screen.cursorCol(), 11);
}

TEST(VirtualScreen, Positions_off_the_screen_are_refused) {
  testbed::VirtualScreen screen(7);
  // Rows run from 0 to 6 and columns from 0 to 79, so 7, -1 and 80 are the nearest positions
  // outside.
  EXPECT_THROW(screen.row(7), std::out_of_range);
  EXPECT_THROW(screen.row(-1), std::out_of_range);
  EXPECT_THROW(screen.reverse(0, 80), std::out_of_range);
  EXPECT_THROW(screen.bold(7, 0), std::out_of_range);
  EXPECT_THROW(testbed::VirtualScreen(0), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// ScriptedCaller on a Host without modules

// Send text to a channel through the host's pending output.
void sendTo(int channel, const char* text) {
  // outputFormatted takes no channel, so the current channel has to be set before it is called.
  setCurrentChannel(channel);
  outputFormatted(text);
  sendOutput(channel);
}

// Kept at namespace scope because recordKey is installed as a plain function and has no other
// place to store keys. It outlives a test, so clear it before use.
std::vector<int> intercepted;

// A keystroke routine that keeps what it was given.
uint8_t recordKey(int16_t, int16_t character) {
  intercepted.push_back(character);
  return 0;
}

class ScriptedCallerTest : public testing::Test {
 protected:
  // Must stay declared before host: members are built in order, so the path exists when host needs
  // it, and destroyed in reverse, so the host is gone before its folder is removed.
  testbed::Scratch dir;
  host::Host host{3, dir.path()};
};

TEST_F(ScriptedCallerTest, Output_waits_until_the_test_looks_and_a_discard_drops_only_what_waits) {
  testbed::ScriptedCaller caller(host, 0);
  caller.logon();
  // Taking the logon output here also empties it, so the later takes return only what the test
  // sent.
  EXPECT_FALSE(caller.take().empty()) << "the host menu";

  sendTo(0, "seen\r");
  EXPECT_EQ(caller.take(), "seen\r\n");
  sendTo(0, "dropped\r");
  discardChannelOutput(0);
  EXPECT_EQ(caller.take(), "");
  // The discard is counted, and "dropped" never reaches the caller because nothing had looked at
  // the output before it.
  EXPECT_EQ(caller.discards(), 1);

  sendTo(0, "kept\r");
  caller.type("");  // typing looks at what arrived first
  discardChannelOutput(0);
  // This discard counts too, although "kept" had already been collected by the empty type call and
  // so survives it.
  EXPECT_EQ(caller.discards(), 2);
  const std::string& all = caller.sent();
  // Finding the two lines directly next to each other shows that nothing came between them.
  EXPECT_NE(all.find("seen\r\nkept\r\n"), std::string::npos);
  EXPECT_EQ(all.find("dropped"), std::string::npos);
}

TEST_F(ScriptedCallerTest,
       The_screen_has_the_accounts_length_and_renders_sequences_split_across_sends) {
  testbed::ScriptedCaller caller(host, 1, {.screenLength = 30});
  caller.logon();
  EXPECT_EQ(caller.screen().rows(), 30);
  // Cut right after ESC[, so the screen has to remember the unfinished sequence until the next
  // send supplies 3;1f.
  sendTo(1, "\x1b[2J\x1b[");
  EXPECT_EQ(caller.row(0), "");  // a half sequence shows nothing yet
  sendTo(1, "3;1fthird");
  // Row 3 of the sequence is index 2 here.
  EXPECT_EQ(caller.row(2), "third");
  EXPECT_EQ(caller.rows().size(), 30u);

  testbed::ScriptedCaller small(host, 2, {.screenLength = 3});
  EXPECT_EQ(small.screen().rows(), 7) << "kept within 7 to 255 as the host keeps it";
}

TEST_F(ScriptedCallerTest, Line_types_the_text_and_a_carriage_return) {
  testbed::ScriptedCaller caller(host, 0);
  caller.logon();
  // Cleared after the logon and before the interceptor is set, so the list holds only the keys
  // typed below.
  intercepted.clear();
  setCharInterceptor(0, recordKey);
  caller.line("ab");
  caller.type("c");
  setCharInterceptor(0, nullptr);
  // The carriage return comes from line; type adds nothing, so 'c' is last.
  EXPECT_EQ(intercepted, (std::vector<int>{'a', 'b', '\r', 'c'}));
}

TEST_F(ScriptedCallerTest, Hanging_up_or_going_away_frees_the_channel_and_a_logoff_closes_it) {
  testbed::ScriptedCaller first(host, 0);
  first.logon();
  ASSERT_TRUE(host.inUse(0));
  first.hangup();
  EXPECT_FALSE(host.inUse(0));
  // closed reports a logoff made by the host, so a caller who hangs up is free of the channel
  // without being closed.
  EXPECT_FALSE(first.closed());

  {
    // The inner scope ends this caller without a hangup call; its destructor alone must free
    // channel 1.
    testbed::ScriptedCaller leaving(host, 1);
    leaving.logon();
    ASSERT_TRUE(host.inUse(1));
  }
  EXPECT_FALSE(host.inUse(1));

  testbed::ScriptedCaller quitting(host, 2);
  quitting.logon();
  // At the host menu, "x" logs the caller off.
  quitting.line("x");
  EXPECT_TRUE(quitting.closed());
  EXPECT_FALSE(host.inUse(2));
}

// ---------------------------------------------------------------------------
// Scratch

TEST(Scratch, Folders_are_fresh_keep_bytes_exactly_and_go_away_with_their_contents) {
  std::string kept;
  {
    testbed::Scratch a;
    testbed::Scratch b;
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(std::filesystem::is_empty(a.path()));
    // The length is passed because a string built from the literal alone would stop at the zero
    // byte: 6 bytes of line, 3 of nul, the zero, 0xFF and 4 of " end" make 15.
    const std::string bytes("line\r\nnul\0\xff end", 15);
    // The folders deep and er do not exist yet; write has to create them.
    a.write("deep/er/file.txt", bytes);
    EXPECT_EQ(a.read("deep/er/file.txt"), bytes);
    a.write("deep/er/file.txt", "short");
    // A second write replaces the whole file, with no tail of the longer content left behind.
    EXPECT_EQ(a.read("deep/er/file.txt"), "short");
    EXPECT_THROW(a.read("missing"), std::runtime_error);
    // Copied out because a and its folder are gone after the closing brace.
    kept = a.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

// ---------------------------------------------------------------------------
// Marker messages and the Testbed

TEST(Testbed, Marker_messages_are_a_message_file_the_host_reads_as_documented) {
  // 17 and 9 replace markers or options, 50 is an addition. The doubled backslash puts a backslash
  // and an r into the message, which the host reads back as a carriage return.
  testbed::Testbed testbed({.messages = {{17, "BOTTOM"}, {9, "%d|%s\\r"}, {50, "extra"}},
                            .menuName = "Menu of the testbed"});
  MessageFile* file = openMessages("txpager2.mcv");
  ASSERT_NE(file, nullptr);
  selectMessages(file);
  const std::map<int, std::string> expected = {{5, "<5>"},
                                               {6, "<6>\r"},
                                               {12, "<12>\r"},
                                               {9, "%d|%s\r"},
                                               {15, "<15 ${TPFILNAM} ${TPFILLEN}>"},
                                               {18, "\x1b[0m"},
                                               {19, "\x1b[7m"},
                                               {24, "<24 %s %s>\r"},
                                               {26, "<26 %s>\r"},
                                               {27, ""},
                                               {29, "<29>"},
                                               {30, "<30>\r"},
                                               {31, "<31 %s>\r"},
                                               {33, "locked"},
                                               {39, "<39 %d>\r"},
                                               {40, "<40>\r"},
                                               {41, "<41 %d %s>\r"},
                                               {50, "extra"},
                                               {51, ""}};
  for (const auto& [n, text] : expected) EXPECT_EQ(messageText(n), text) << "message " << n;
  EXPECT_EQ(numericOption(4, 512, 16384), 4096);
  EXPECT_EQ(numericOption(16, 1, 5), 1);
  // Tokens count from 1: BOTTOM, set above, is the second of its list, and option 42, not set
  // here, gives the first.
  EXPECT_EQ(tokenOption(17, {"TOP", "BOTTOM"}), 2);
  EXPECT_EQ(tokenOption(42, {"PLAIN", "ANSI"}), 1);
  restoreMessages();
  closeMessages(file);
  EXPECT_STREQ(menuName("TXPAGER2.mdf"), "Menu of the testbed");
}

TEST(Testbed, The_hosts_warnings_are_captured) {
  testbed::Testbed testbed;
  MessageFile* file = openMessages("txpager2.mcv");
  selectMessages(file);
  setCurrentChannel(0);
  // No message 99 is set up, so asking for it provokes the one warning, which must name the
  // number.
  outputMessage(99);
  clearPendingOutput();
  restoreMessages();
  closeMessages(file);
  ASSERT_EQ(testbed.warnings().size(), 1u);
  EXPECT_NE(testbed.warnings()[0].find("99"), std::string::npos);
}

TEST(Testbed, Start_registers_the_module_and_callers_arrive_at_the_host_menu) {
  testbed::Testbed testbed({.channels = 2, .messages = {}});
  testbed.start();
  EXPECT_EQ(testbed.host().moduleCount(), 1);
  testbed::ScriptedCaller& caller = testbed.caller(1, {.name = "sysop", .privileged = true});
  EXPECT_EQ(caller.channel(), 1);
  EXPECT_TRUE(testbed.host().inUse(1));
  EXPECT_NE(caller.sent().find("Text file library"), std::string::npos);
  // The count is at least 1 even if the host has nothing left to do, and a limit of 1 below gives
  // exactly 1 on an idle host.
  EXPECT_GE(testbed.settle(), 1);
  EXPECT_FALSE(testbed.host().busy());
  EXPECT_EQ(testbed.settle(1), 1);
}

// ---------------------------------------------------------------------------
// writeCatalogue

// The catalogue entries of a data directory's TXPAGER.DAT, in key order, read
// through the host's data-file service.
Entries catalogueIn(const std::string& path) {
  Entries entries;
  DataFile* file = openDataFile(path.c_str(), sizeof(CatalogueEntry));
  selectDataFile(file);
  CatalogueEntry entry;
  // Walks the keys by asking for the first record and then for the one greater than the path just
  // read. The entry is both the search key and the target, so it must not be changed between
  // calls. An empty file ends the loop at once.
  for (int found = findRecord(&entry, nullptr, 0, findFirst, 0); found;
       found = findRecord(&entry, entry.path, 0, findGreater, 0)) {
    entries.emplace_back(entry.path, entry.description);
  }
  closeDataFile(file);
  return entries;
}

TEST(WriteCatalogue, Entries_land_in_key_order_whether_a_host_exists_before_or_after) {
  const Entries written = {
      {"samples/rules.txt", "House rules"}, {"News.txt", ""}, {"guide.txt", "A guide"}};
  // Key order is byte order, so the capital N comes before the small g and s.
  const Entries sorted = {
      {"News.txt", ""}, {"guide.txt", "A guide"}, {"samples/rules.txt", "House rules"}};

  testbed::Scratch before;
  writeCatalogue(before, written);
  {
    testbed::Scratch own;
    host::Host host(1, own.path());
    EXPECT_EQ(catalogueIn("TXPAGER.DAT"), Entries{}) << "a later host works in its own folder";
    EXPECT_EQ(catalogueIn(before.path() + "/TXPAGER.DAT"), sorted);

    testbed::Scratch during;
    writeCatalogue(during, written);
    // Writing to another folder must not redirect the relative names of the host that is already
    // running.
    EXPECT_EQ(catalogueIn("TXPAGER.DAT"), Entries{}) << "a running host keeps its folder";
    EXPECT_EQ(catalogueIn(during.path() + "/TXPAGER.DAT"), sorted);
  }
}

TEST(WriteCatalogue, A_bad_entry_is_refused_and_none_of_its_list_is_written) {
  testbed::Scratch dir;
  writeCatalogue(dir, {{"a.txt", "first"}});
  // The first list repeats a path already in the file, the second one of its own. Where a good
  // b.txt comes first, it would show up below if entries were written before the whole list was
  // checked.
  const std::vector<Entries> refused = {
      {{"b.txt", "fine"}, {"a.txt", "again"}},
      {{"b.txt", "fine"}, {"b.txt", "twice"}},
      {{"b.txt", "fine"}, {std::string(40, 'p'), "path too long"}},
      {{"b.txt", std::string(80, 'd')}},
      {{"", "no path"}},
  };
  for (const Entries& entries : refused) {
    EXPECT_THROW(writeCatalogue(dir, entries), std::invalid_argument) << entries.back().first;
  }
  // The longest path and description accepted, 39 and 79 bytes, each one byte shorter than those
  // refused above.
  writeCatalogue(dir, {{std::string(39, 'p'), std::string(79, 'd')}});

  testbed::Scratch own;
  // catalogueIn reads through a host, so one is started in a folder of its own, and the catalogue
  // is named by its full path.
  host::Host host(1, own.path());
  EXPECT_EQ(catalogueIn(dir.path() + "/TXPAGER.DAT"),
            (Entries{{"a.txt", "first"}, {std::string(39, 'p'), std::string(79, 'd')}}));
}

}  // namespace
