// The module frame: start-up, logon geometry, hang-up and the text variables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "module/frame/frame.h"
#include "tests/support/support.h"

namespace {

// The session record of a channel.
SessionRecord& sessionOf(int channel) {
  // This is the module's own record and no copy: what a test writes here the module finds, and a
  // reference kept by a test shows the module's later changes.
  return txpager.sessions[channel];
}

// A text variable's value as the host would see it for a channel.
std::string variableOn(int channel, const char* (*variable)()) {
  // The variables take no argument and answer for the current channel, so it has to be set first.
  // It stays set after the call.
  setCurrentChannel(channel);
  return variable();
}

// The options come from message texts. BOTTOM gives position 2, the 9 status rows come out as 5,
// and the search budget of 100 as 512. The menu name is cut to 24 characters, the last of them a
// blank.
TEST(Frame, Startup_reads_the_options_and_blanks_every_session) {
  testbed::Testbed testbed({.channels = 3,
                            .messages = {{17, "BOTTOM"}, {16, "9"}, {4, "100"}},
                            .menuName = "A library whose name is far too long"});
  testbed.start();

  EXPECT_STREQ(txpager.moduleDescriptor.menuName, "A library whose name is ");
  EXPECT_EQ(txpager.moduleNumber, 1);
  EXPECT_EQ(txpager.statusPosition, 2);
  EXPECT_EQ(txpager.statusRows, 5);
  EXPECT_EQ(txpager.searchBudget, 512);
  ASSERT_EQ(txpager.sessions.size(), 3u);
  for (const SessionRecord& record : txpager.sessions) {
    EXPECT_EQ(record.file, nullptr);
    // Still 23 although the status takes 5 rows here: the area is fitted to a screen at logon, and
    // nobody has logged on yet.
    EXPECT_EQ(record.screenRows, 23);
    EXPECT_EQ(record.lineWidth, 80);
    EXPECT_EQ(record.savedChannelMode, 0);
    EXPECT_STREQ(record.fileName, "");
  }
}

TEST(Frame, Startup_reads_the_top_layout_and_the_default_options) {
  testbed::Testbed testbed;
  testbed.start();
  EXPECT_EQ(txpager.statusPosition, 1);
  EXPECT_EQ(txpager.statusRows, 1);
  EXPECT_EQ(txpager.searchBudget, 4096);
  EXPECT_STREQ(txpager.moduleDescriptor.menuName, "Text file library");
}

// A screen and the text rows it leaves: the screen length less the status rows less one more. 25 -
// 5 - 1 = 19 and 60 - 2 - 1 = 57.
struct Geometry {
  int screenLength;
  const char* statusRows;
  int screenRows;
};

class LogonGeometry : public testing::TestWithParam<Geometry> {};

TEST_P(LogonGeometry, Logon_sizes_the_text_area_to_the_callers_screen) {
  const Geometry& g = GetParam();
  testbed::Testbed testbed({.messages = {{16, g.statusRows}}});
  testbed.start();
  // Logs on to channel 1, so that the check of channel 0 below can show that its record kept the
  // 23 rows from start-up.
  testbed.caller(1, {.channelMode = 7, .screenLength = g.screenLength});

  const SessionRecord& record = sessionOf(1);
  EXPECT_EQ(record.screenRows, g.screenRows);
  EXPECT_EQ(record.lineWidth, 80);
  EXPECT_EQ(record.savedChannelMode, 7);
  EXPECT_EQ(sessionOf(0).screenRows, 23);
}

INSTANTIATE_TEST_SUITE_P(Frame, LogonGeometry,
                         testing::Values(Geometry{25, "1", 23}, Geometry{25, "5", 19},
                                         Geometry{25, "3", 21}, Geometry{60, "2", 57}));

TEST(Frame, ResetSession_at_logon_wraps_a_screen_too_short_in_eight_bits) {
  testbed::Testbed testbed;
  testbed.start();
  testbed.caller(0);
  // userAccount follows the current channel, and the test changes the account through it.
  setCurrentChannel(0);

  // A separate record, so the odd screen lengths do not reach the caller's live session.
  SessionRecord record = sessionTemplate;
  userAccount->screenLength = 3;
  resetSession(record, 0);
  EXPECT_EQ(record.screenRows, 1);

  // 1 - 1 - 1 is -1, which an eight-bit unsigned field holds as 255.
  userAccount->screenLength = 1;
  resetSession(record, 0);
  EXPECT_EQ(record.screenRows, 255);

  // With 1 as the second argument the account is not consulted: its length is still 1, yet the
  // record gets the 23 rows of start-up.
  resetSession(record, 1);
  EXPECT_EQ(record.screenRows, 23);
}

TEST(Frame, Logon_discards_what_an_earlier_caller_left) {
  testbed::Testbed testbed;
  testbed.start();
  testbed::ScriptedCaller& first = testbed.caller(0);
  // Taken before the hang-up and used after the next logon, since both callers share the channel's
  // one record.
  SessionRecord& record = sessionOf(0);
  record.editEntry = 2;
  record.directView = 1;
  std::snprintf(record.searchText, sizeof record.searchText, "left over");
  std::snprintf(record.pendingPath, sizeof record.pendingPath, "left.txt");
  // No file is open, so the hang-up leaves these fields as they are, and it falls to the next
  // logon to clear them.
  first.hangup();

  testbed.caller(0);
  EXPECT_EQ(record.editEntry, 0);
  EXPECT_EQ(record.directView, 0);
  EXPECT_STREQ(record.searchText, "");
  EXPECT_STREQ(record.pendingPath, "");
}

TEST(Frame, Text_variables_are_empty_on_a_channel_that_never_viewed_a_file) {
  testbed::Testbed testbed;
  testbed.start();
  testbed.caller(0);
  EXPECT_EQ(variableOn(0, fileNameVariable), "");
  // With no file the length is an empty text and not "0".
  EXPECT_EQ(variableOn(0, fileLengthVariable), "");
}

TEST(Frame, Text_variables_give_the_viewed_files_path_and_length) {
  testbed::Testbed testbed;
  testbed.write("docs/notes.txt", std::string(12345, 'a'));
  testbed::writeCatalogue(testbed.dir(), {{"docs/notes.txt", "Notes"}});
  testbed.start();
  testbed::ScriptedCaller& caller = testbed.caller(0);
  // The first number opens the list and the second is kept for it as the entry to view.
  caller.line("1 1");

  EXPECT_NE(caller.take().find("<15 docs/notes.txt 12345>"), std::string::npos);
  EXPECT_EQ(variableOn(0, fileNameVariable), "docs/notes.txt");
  EXPECT_EQ(variableOn(0, fileLengthVariable), "12345");
}

TEST(Frame, Hangup_while_viewing_closes_the_file_and_empties_both_variables) {
  testbed::Testbed testbed;
  testbed.write("a.txt", "one\ntwo\n");
  testbed::writeCatalogue(testbed.dir(), {{"a.txt", "Alpha"}});
  testbed.start();
  testbed::ScriptedCaller& viewer = testbed.caller(0);
  // Views the same file on another channel, to show that closing one caller's file leaves the
  // other's open.
  testbed::ScriptedCaller& other = testbed.caller(1);
  viewer.line("1 1");
  other.line("1 1");
  ASSERT_NE(sessionOf(0).file, nullptr);
  // Set by hand to stand for a caller who hangs up in the middle of a search.
  sessionOf(0).searching = 1;

  viewer.hangup();

  EXPECT_EQ(sessionOf(0).file, nullptr);
  EXPECT_EQ(sessionOf(0).searching, 0);
  EXPECT_EQ(variableOn(0, fileNameVariable), "");
  EXPECT_EQ(variableOn(0, fileLengthVariable), "");
  EXPECT_NE(sessionOf(1).file, nullptr);
  EXPECT_EQ(variableOn(1, fileNameVariable), "a.txt");
}

TEST(Frame, Hangup_with_no_file_open_changes_nothing) {
  testbed::Testbed testbed;
  testbed.start();
  testbed::ScriptedCaller& caller = testbed.caller(0, {.screenLength = 30});
  std::snprintf(sessionOf(0).searchText, sizeof sessionOf(0).searchText, "kept");
  caller.hangup();
  // 30 - 1 - 1 = 28: the size worked out at logon outlives the hang-up.
  EXPECT_EQ(sessionOf(0).screenRows, 28);
  EXPECT_STREQ(sessionOf(0).searchText, "kept");
}

}  // namespace
