// A file opened again starts where the caller left it, as long as the file
// is as it was: on a row of the caller's screen as it is now, in the
// colours the file has there.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/module/pager_fixture.h"

namespace {

using pagertest::expectedText;
using pagertest::Pager;

// Lines "line N" and a tail of letters, `width` bytes without the line end.
std::string longLines(int count, int width) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(static_cast<std::size_t>(width), static_cast<char>('a' + i % 26));
    text += line + "\n";
  }
  return text;
}

TEST(PlaceKept, A_file_opened_again_starts_where_it_was_left_until_it_changes) {
  const std::string content = longLines(200, 30);
  Pager pager({{"f.txt", content}, {"g.txt", "another file\n"}});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  caller.type("332");
  const int64_t left = pager.session(0).topOffset;
  ASSERT_GT(left, 0);
  caller.type("X");
  // Another file between: each file has its own place.
  caller.line("2");
  caller.type("X");
  caller.line("1");
  EXPECT_EQ(pager.session(0).topOffset, left);
  EXPECT_EQ(pager.textArea(caller), expectedText(content, left, pager.textRows(caller)));
  EXPECT_EQ(caller.row(0), "<45 " + std::to_string(left * 100 / content.size()) + ">");

  // Home is the start again, and a file left at its start keeps no place.
  caller.type("7X");
  caller.line("1");
  EXPECT_EQ(pager.session(0).topOffset, 0);
  EXPECT_EQ(caller.row(1), "line 1 " + std::string(23, 'b'));

  // A file that has changed since starts at its start.
  caller.type("3X");
  {
    std::ofstream more(pager.testbed().dir().path() + "/f.txt", std::ios::app);
    more << "one more line\n";
  }
  caller.line("1");
  EXPECT_EQ(pager.session(0).topOffset, 0);
  EXPECT_EQ(caller.row(0).rfind("<15 f.txt", 0), 0u) << caller.row(0);
}

TEST(PlaceKept, Another_call_keeps_places_of_its_own) {
  const std::string content = longLines(200, 30);
  Pager pager({{"f.txt", content}});
  testbed::ScriptedCaller& first = pager.view(0, "f.txt");
  first.type("3X");
  testbed::ScriptedCaller& second = pager.view(1, "f.txt");
  EXPECT_EQ(pager.session(1).topOffset, 0);
  EXPECT_EQ(second.row(1), "line 1 " + std::string(23, 'b'));
}

TEST(PlaceKept, A_place_left_at_another_width_is_the_row_that_holds_it_in_the_files_colours) {
  // Red from the first byte, then green for the last 200 lines, of 100
  // columns each: a row of 40 columns in the middle of a line is no row
  // start at 80, and the colours at the end lie further below where they
  // were set than the pager looks back.
  const std::string content = "\x1b[31m" + longLines(999, 100) + "\x1b[32m" + longLines(200, 100);
  Pager pager({{"f.txt", content}});
  testbed::ScriptedCaller& caller =
      pager.view(0, "f.txt", {.name = "ann", .utf8 = true, .screenWidth = 40});
  caller.type("18");
  const auto left = static_cast<std::size_t>(pager.session(0).topOffset);
  testbed::Oracle narrow(content, 40);
  testbed::Oracle wide(content, 80);
  ASSERT_GE(narrow.rowOf(left), 0);
  ASSERT_LT(wide.rowOf(left), 0) << "the place left starts a row at 80 columns too";
  caller.type("X");

  caller.resize(24, 80);
  caller.line("1");
  pager.testbed().settle();
  const auto top = static_cast<std::size_t>(pager.session(0).topOffset);
  ASSERT_GE(wide.rowOf(top), 0) << "the top " << top << " starts no row";
  EXPECT_LE(top, left);
  EXPECT_GT(top + 80, left);
  EXPECT_EQ(pager.textArea(caller), expectedText(content, top, pager.textRows(caller), 80, true));
  const int row = wide.rowOf(top);
  for (int column = 0; column < 80; ++column)
    ASSERT_EQ(caller.screen().cell(1, column), wide.cell(row, column))
        << "column " << column << ": " << testbed::describe(caller.screen().cell(1, column))
        << " for " << testbed::describe(wide.cell(row, column));
  EXPECT_EQ(caller.screen().cell(1, 0).foreground, 0x1000002u);
}

}  // namespace
