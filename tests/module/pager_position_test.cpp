// Where the caller is: the percentage and the line number in the status row,
// kept up to date by every move, and the end key's full last page.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/module/pager_fixture.h"

namespace {

using pagertest::hundredLines;
using pagertest::Pager;
using Rows = std::vector<std::string>;

// A status row that shows the position alone.
const std::map<int, std::string> positionStatus = {{15, "<15 ${TPPERCNT} ${TPLINENO}>"}};

// The status the row should show with the top at `top`: the percentage of
// the top's offset (100 with the end-of-file marker on the screen), and
// the line the top lies on, or nothing when it is not known.
std::string expectedStatus(const std::string& content, int64_t top, bool markerShown,
                           bool lineKnown) {
  int64_t percent = 100;
  if (!markerShown && !content.empty()) {
    percent = std::min<int64_t>(99, top * 100 / static_cast<int64_t>(content.size()));
  }
  std::string line;
  if (lineKnown) {
    line = std::to_string(1 + std::count(content.begin(), content.begin() + top, '\n'));
  }
  return "<15 " + std::to_string(percent) + " " + line + ">";
}

TEST(Position, The_status_row_follows_each_move_with_the_percentage_and_the_line) {
  Pager pager({{"f.txt", hundredLines()}}, {}, positionStatus);
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  struct Step {
    const char* key;
    const char* status;
  };
  // 100 lines of 9 bytes, 23 text rows: a page moves 22 lines.
  const Step steps[] = {
      {"", "<15 0 1>"},     {"2", "<15 1 2>"},    {"3", "<15 23 24>"},   {"8", "<15 22 23>"},
      {"9", "<15 0 1>"},    {"3", "<15 22 23>"},  {"3", "<15 44 45>"},   {"3", "<15 66 67>"},
      {"3", "<15 100 89>"}, {"2", "<15 100 90>"}, {"1", "<15 100 100>"}, {"7", "<15 0 1>"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("after ") + step.key);
    caller.type(step.key);
    EXPECT_EQ(caller.row(0), step.status);
  }
}

// On a file of short and long lines, CR LF and tabs, a random walk of every
// key: after each one the status row tells the top's percentage and line,
// and the whole screen is what a redraw draws there.
TEST(Position, A_random_walk_keeps_the_status_row_true_and_the_screen_a_redraw) {
  std::mt19937 rng(16);
  std::string content;
  for (int line = 0; line < 400; ++line) {
    const std::size_t length = rng() % 9 == 0 ? 100 + rng() % 300 : rng() % 60;
    std::string text(length, 'a' + static_cast<char>(line % 26));
    if (length > 10 && rng() % 5 == 0) text[5] = '\t';
    content += text + (line % 3 == 0 ? "\r\n" : "\n");
  }
  Pager pager({{"f.txt", content}}, {}, positionStatus);
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  const char* keys[] = {"2", "2", "2", "8", "8", "3", "9", "7"};
  bool lineKnown = true;
  for (int i = 0; i < 600; ++i) {
    const char* key = keys[rng() % std::size(keys)];
    SCOPED_TRACE("key " + std::to_string(i) + ": " + key);
    caller.type(key);
    const int64_t top = pager.session(0).topOffset;
    Rows rows = caller.rows();
    const bool markerShown = std::find(rows.begin(), rows.end(), "<29>") != rows.end();
    ASSERT_EQ(rows[0], expectedStatus(content, top, markerShown, lineKnown));
    caller.type(std::string(1, pagertest::ctrlL));
    ASSERT_EQ(caller.rows(), rows);
  }
}

TEST(Position, The_line_is_not_known_after_the_end_of_a_large_file_until_the_start) {
  std::string content;
  for (int i = 0; i < 40000; ++i)
    content += "a line of the large file, number " + std::to_string(i) + "\n";
  Pager pager({{"f.txt", content}}, {}, positionStatus);
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  caller.type("1");
  EXPECT_EQ(caller.row(0), "<15 100 >");
  caller.type("9");
  EXPECT_EQ(caller.row(0), "<15 99 >");
  caller.type("7");
  caller.type("3");
  EXPECT_EQ(caller.row(0), "<15 0 23>");
}

TEST(Position, A_one_row_move_sends_the_status_only_when_its_text_changes) {
  for (bool withPosition : {true, false}) {
    SCOPED_TRACE(withPosition ? "with the position" : "without it");
    Pager pager({{"f.txt", hundredLines()}}, {},
                withPosition ? positionStatus : std::map<int, std::string>{});
    testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
    caller.take();
    caller.type("2");
    EXPECT_EQ(caller.take().find("<15") != std::string::npos, withPosition);
  }
}

// The end key with option 48 FULL: the page is full up to the file's last
// row, and the end-of-file marker takes the last text row; a file shorter
// than the screen shows from its start.
TEST(Position, The_end_key_shows_the_last_page_full_with_the_marker_on_the_last_row) {
  std::string longEnd = hundredLines() + std::string(500, 'z');
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"short lines", hundredLines()},
      {"a long last line without a line end", longEnd},
      {"CR LF lines", "one\r\ntwo\r\n" + hundredLines()},
      {"shorter than the screen", "one\ntwo\nthree\n"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (pagertest::Layout layout : {pagertest::Layout{false, 1}, pagertest::Layout{true, 3}}) {
      Pager pager({{"f.txt", c.content}}, layout, {{48, "FULL"}});
      testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
      caller.type("1");
      const int64_t top = pager.session(0).topOffset;
      const int textRows = pager.textRows(caller);
      Rows text = pager.textArea(caller);
      EXPECT_EQ(text, pagertest::expectedText(c.content, static_cast<std::size_t>(top), textRows));
      const auto marker = std::find(text.begin(), text.end(), "<29>");
      if (top > 0) {
        EXPECT_EQ(marker - text.begin(), textRows - 1);
      } else {
        EXPECT_NE(marker, text.end());
      }
      // The way back up is one row at a time from there, as from any page.
      caller.type("8");
      caller.type(std::string(1, pagertest::ctrlL));
      EXPECT_EQ(pager.textArea(caller),
                pagertest::expectedText(
                    c.content, static_cast<std::size_t>(pager.session(0).topOffset), textRows));
    }
  }
}

}  // namespace
