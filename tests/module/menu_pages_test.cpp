// The catalogue a screenful at a time: a list that fills the caller's screen
// stops at a more-prompt before its first lines scroll away, and the keys
// typed there, seen on the caller's screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "module/catalogue/catalogue.h"
#include "tests/support/support.h"

namespace {

using Markers = std::vector<std::string>;

// The marker line of entry n as a caller's screen shows it.
std::string entryRow(int n) {
  char row[64];
  std::snprintf(row, sizeof row, "<9 %d e%02d.txt Entry %d>", n, n, n);
  return row;
}

// A testbed whose catalogue holds `count` entries e01.txt, e02.txt, ...,
// each file there, and whose descriptions run `extra` characters longer.
struct Pages {
  explicit Pages(int count, std::size_t extra = 0) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int n = 1; n <= count; ++n) {
      char path[16];
      std::snprintf(path, sizeof path, "e%02d.txt", n);
      testbed.write(path, "the text of " + std::string(path) + "\n");
      entries.emplace_back(path, "Entry " + std::to_string(n) + std::string(extra, '.'));
    }
    testbed::writeCatalogue(testbed.dir(), entries);
    testbed.start();
  }

  // A caller at the host menu who enters the library.
  testbed::ScriptedCaller& enter(host::Account account = {}) {
    testbed::ScriptedCaller& caller = testbed.caller(0, account);
    caller.line("1");
    return caller;
  }

  testbed::Testbed testbed;
};

// The rows of a screen that hold text.
std::vector<std::string> filledRows(testbed::ScriptedCaller& caller) {
  std::vector<std::string> rows = caller.rows();
  std::erase(rows, "");
  return rows;
}

TEST(MenuPages, The_first_screenful_stops_at_the_prompt_with_nothing_scrolled_away) {
  Pages pages(40);
  testbed::ScriptedCaller& caller = pages.enter();
  std::vector<std::string> expected{"<8>"};
  for (int n = 1; n <= 22; ++n) expected.push_back(entryRow(n));
  expected.push_back("<43>");
  EXPECT_EQ(caller.rows(), expected);
  EXPECT_EQ(caller.screen().cursorRow(), 23);
  // Nothing more goes out while the prompt waits.
  pages.testbed.settle();
  EXPECT_EQ(testbed::markersIn(caller.take()).back(), "43");
}

TEST(MenuPages, Any_key_shows_the_next_screenful_and_the_end_follows_the_last) {
  // Space, Enter, a letter and a cursor key (one key of three bytes).
  for (const char* key : {" ", "\r", "q", "\x1b[B"}) {
    SCOPED_TRACE(testing::PrintToString(key));
    Pages pages(60);
    testbed::ScriptedCaller& caller = pages.enter();
    caller.type(key);
    std::vector<std::string> expected;
    for (int n = 23; n <= 45; ++n) expected.push_back(entryRow(n));
    expected.push_back("<43>");
    EXPECT_EQ(caller.rows(), expected);
    caller.type(key);
    std::vector<std::string> last = caller.rows();
    // The marker of message 12 ends its line.
    EXPECT_EQ(last[20], entryRow(60));
    EXPECT_EQ(last[21], "<10>");
    EXPECT_EQ(last[22], "<12>");
    EXPECT_EQ(substateOf(0), Substate::catalogueMenu);
    // The keys went to the prompt, not into the line: the next line picks.
    caller.line("7");
    EXPECT_EQ(std::string(txpager.sessions[0].fileName), "e07.txt");
  }
}

TEST(MenuPages, X_stops_the_list_at_its_prompt) {
  Pages pages(60);
  testbed::ScriptedCaller& caller = pages.enter();
  caller.take();
  // The Enter typed after x is not an empty line that lists the menu again.
  caller.type("x\r");
  EXPECT_EQ(testbed::markersIn(caller.take()), (Markers{"10", "12"}));
  std::vector<std::string> rows = caller.rows();
  EXPECT_EQ(rows[20], entryRow(22));
  EXPECT_EQ(rows[21], "<10>");
  EXPECT_EQ(rows[22], "<12>");
  caller.line("50");
  EXPECT_EQ(std::string(txpager.sessions[0].fileName), "e50.txt");
  EXPECT_EQ(substateOf(0), Substate::paging);
}

TEST(MenuPages, A_number_typed_at_the_prompt_picks_that_entry) {
  Pages pages(60);
  testbed::ScriptedCaller& caller = pages.enter();
  caller.type("5");
  EXPECT_EQ(caller.row(22), "<12>");
  EXPECT_EQ(caller.row(23), "5");
  caller.type("3\r");
  EXPECT_EQ(std::string(txpager.sessions[0].fileName), "e53.txt");
  EXPECT_EQ(substateOf(0), Substate::paging);
  EXPECT_EQ(caller.row(1), "the text of e53.txt");
}

TEST(MenuPages, N_sends_the_rest_without_pauses) {
  Pages pages(60);
  testbed::ScriptedCaller& caller = pages.enter();
  caller.take();
  caller.type("n");
  pages.testbed.settle();
  const Markers got = testbed::markersIn(caller.take());
  ASSERT_EQ(got.size(), 60u - 22u + 2u);
  EXPECT_EQ(got.front(), "9 23 e23.txt Entry 23");
  EXPECT_EQ(got[got.size() - 3], "9 60 e60.txt Entry 60");
  EXPECT_EQ(std::count(got.begin(), got.end(), "43"), 0);
}

TEST(MenuPages, A_list_that_fits_needs_no_key_and_one_that_fills_the_screen_waits_for_its_end) {
  {
    // 20 entries: the end fits under them on a screen of 24 rows (the
    // markers of messages 10 and 12 each end their line).
    Pages pages(20);
    testbed::ScriptedCaller& caller = pages.enter();
    const Markers got = testbed::markersIn(caller.take());
    EXPECT_EQ(got.back(), "12");
    EXPECT_EQ(std::count(got.begin(), got.end(), "43"), 0);
    EXPECT_EQ(caller.row(0), "<8>");
  }
  {
    // 21 entries leave no room for the end: it waits for a key, so the
    // heading stays on the screen until then.
    Pages pages(21);
    testbed::ScriptedCaller& caller = pages.enter();
    EXPECT_EQ(caller.row(1), "<8>");
    EXPECT_EQ(caller.row(23), "<43>");
    caller.take();
    caller.type(" ");
    EXPECT_EQ(testbed::markersIn(caller.take()), (Markers{"10", "12"}));
  }
}

TEST(MenuPages, Lines_that_wrap_count_as_the_rows_they_take) {
  // A marker line of about 92 columns takes two rows of 80.
  Pages pages(30, 70);
  testbed::ScriptedCaller& caller = pages.enter();
  EXPECT_EQ(caller.row(0), "<8>");
  EXPECT_EQ(caller.row(21).substr(0, 16), "<9 11 e11.txt En");
  EXPECT_EQ(caller.row(23), "<43>");
  EXPECT_EQ(filledRows(caller).size(), 24u);
}

TEST(MenuPages, A_screen_of_another_length_gets_pages_of_its_length) {
  Pages pages(60);
  testbed::ScriptedCaller& caller = pages.enter({.screenLength = 10});
  EXPECT_EQ(caller.rows().size(), 10u);
  EXPECT_EQ(caller.row(0), "<8>");
  EXPECT_EQ(caller.row(8), entryRow(8));
  EXPECT_EQ(caller.row(9), "<43>");
}

TEST(MenuPages, A_caller_without_ANSI_gets_the_same_pages_in_plain_text) {
  Pages pages(60);
  testbed::ScriptedCaller& caller = pages.enter({.ansi = false});
  caller.type(" ");
  EXPECT_EQ(caller.row(0), entryRow(23));
  EXPECT_EQ(caller.row(23), "<43>");
  EXPECT_EQ(caller.sent().find('\x1b'), std::string::npos);
}

TEST(MenuPages, The_delete_dialogue_lists_a_screenful_at_a_time_and_takes_a_number_there) {
  Pages pages(60);
  testbed::ScriptedCaller& caller = pages.enter({.privileged = true});
  caller.type("x");
  caller.line("s");
  caller.line("2");
  EXPECT_EQ(caller.row(0), entryRow(1));
  EXPECT_EQ(caller.row(23), "<43>");
  caller.type(" ");
  EXPECT_EQ(caller.row(23), "<43>");
  caller.take();
  // The entry shown under 30 is deleted.
  caller.type("30\r");
  const Markers got = testbed::markersIn(caller.take());
  EXPECT_EQ(got.front(), "25");
  EXPECT_NE(std::find(got.begin(), got.end(), "26 e30.txt"), got.end());
  EXPECT_EQ(txpager.catalogueCount, 59);
}

}  // namespace
