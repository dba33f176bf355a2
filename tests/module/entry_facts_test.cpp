// What a list tells of each entry's file through the text variables of
// message 9: its size, the day it last changed and the mark of a file new
// since the caller's last logon, as the caller's screen shows them.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "module/catalogue/catalogue.h"
#include "tests/support/support.h"

namespace {

constexpr int64_t day = 24 * 3600;
// 2023-11-14 22:13:20 UTC.
constexpr int64_t someTime = 1700000000;

// Uses the system clock because the result is compared with file modification times, which count
// from the same epoch.
int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The board's time zone is UTC for these tests.
struct InUtc {
  InUtc() {
    const char* zone = std::getenv("TZ");
    // Copied before setenv() below, which may invalidate the pointer that getenv() returned.
    if (zone != nullptr) saved = zone;
    had = zone != nullptr;
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ now, since not every time function reads it again by
    // itself.
    tzset();
  }
  ~InUtc() {
    // An unset TZ and an empty one mean different zones to the C library, so the destructor must
    // know which it was and not just restore an empty string.
    if (had) {
      setenv("TZ", saved.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string saved;
  bool had = false;
};

// A file of the data directory with a length and a modification time.
struct File {
  std::string path;
  int64_t length;
  int64_t modified;
};

// A testbed whose message 9 shows the three variables between bars, with
// the files catalogued (a length of -1: catalogued, but not there).
class EntryFacts : public testing::Test {
 protected:
  void start(const std::vector<File>& files, std::map<int, std::string> messages = {}) {
    // emplace() keeps a message 9 that the test passed in. The raw string leaves \r as two
    // characters, as an operator would type it in the message file.
    messages.emplace(9, R"(<9 %d|${TPENTSIZ}|${TPENTDAT}|${TPENTNEW}|>\r)");
    testbed_ = std::make_unique<testbed::Testbed>(testbed::TestbedOptions{.messages = messages});
    std::vector<std::pair<std::string, std::string>> entries;
    for (const File& file : files) {
      entries.emplace_back(file.path, "about " + file.path);
      // The entry is already in the list at this point, so a negative length gives a catalogued
      // path with no file behind it.
      if (file.length < 0) continue;
      testbed_->write(file.path, "");
      const std::string full = testbed_->dir().path() + "/" + file.path;
      // Stretches the empty file to its length without writing data, which keeps the 3 GB case
      // quick. A failed ASSERT leaves start() before the testbed is started.
      ASSERT_EQ(truncate(full.c_str(), file.length), 0);
      const timeval times[2] = {{static_cast<time_t>(file.modified), 0},
                                {static_cast<time_t>(file.modified), 0}};
      // Comes after truncate(), which would otherwise set the modification time to now. The first
      // of the two times is the last access, the second the modification.
      ASSERT_EQ(utimes(full.c_str(), times), 0);
    }
    testbed::writeCatalogue(testbed_->dir(), entries);
    testbed_->start();
  }

  // The menu's entry rows as the caller's screen shows them.
  std::vector<std::string> entryRows(host::Account account = {}) {
    testbed::ScriptedCaller& caller = testbed_->caller(0, account);
    caller.line("1");
    std::vector<std::string> rows;
    for (const std::string& row : caller.rows()) {
      // Keeps the rows made by message 9 and drops headings, prompts and blank rows.
      if (row.rfind("<9 ", 0) == 0) rows.push_back(row);
    }
    return rows;
  }

  // Declared before the testbed so that it is destroyed after it: the module runs in UTC to its
  // very end.
  InUtc utc_;
  std::unique_ptr<testbed::Testbed> testbed_;
};

// A number that would need four digits moves to the next unit, so 1000 bytes read as 1.0 KB and
// 1023 KB as 1.0 MB. One decimal is shown below ten: 10188 / 1024 is 9.949 and gives 9.9, while
// 10189 / 1024 is 9.9502, rounds to 10.0 and is shown as 10. The names a0 to a9 fix the order of
// the rows.
TEST_F(EntryFacts, A_size_reads_in_six_columns_and_a_date_as_the_day) {
  start({{"a0.txt", 0, someTime},
         {"a1.txt", 999, someTime},
         {"a2.txt", 1000, someTime},
         {"a3.txt", 1536, someTime},
         {"a4.txt", 10188, someTime},
         {"a5.txt", 10189, someTime},
         {"a6.txt", 1023 * 1024, someTime},
         {"a7.txt", 5 * 1024 * 1024 + 1, someTime - 400 * day},
         {"a8.txt", 3LL << 30, someTime},
         {"a9.txt", -1, 0}});
  // 400 days before 2023-11-14 is 2022-10-10. The missing file gets a dash in both columns, padded
  // to six and ten characters so that the bars stay in line.
  EXPECT_EQ(entryRows(), (std::vector<std::string>{
                             "<9 1|   0 B|2023-11-14|    |>",
                             "<9 2| 999 B|2023-11-14|    |>",
                             "<9 3|1.0 KB|2023-11-14|    |>",
                             "<9 4|1.5 KB|2023-11-14|    |>",
                             "<9 5|9.9 KB|2023-11-14|    |>",
                             "<9 6| 10 KB|2023-11-14|    |>",
                             "<9 7|1.0 MB|2023-11-14|    |>",
                             "<9 8|5.0 MB|2022-10-10|    |>",
                             "<9 9|3.0 GB|2023-11-14|    |>",
                             "<9 10|     -|-         |    |>",
                         }));
}

// The comparison is strict: a file changed in the very second of the last logon is not new. <44>
// is the text of message 44, and unmarked rows get blanks of the same width. A missing file has no
// time and so no mark.
TEST_F(EntryFacts, Files_changed_since_the_callers_last_logon_are_marked) {
  start({{"a-new.txt", 10, someTime + 60},
         {"b-old.txt", 10, someTime - 60},
         {"c-same.txt", 10, someTime},
         {"d-gone.txt", -1, 0}});
  EXPECT_EQ(entryRows({.name = "ann", .lastLogon = someTime}), (std::vector<std::string>{
                                                                   "<9 1|  10 B|2023-11-14|<44>|>",
                                                                   "<9 2|  10 B|2023-11-14|    |>",
                                                                   "<9 3|  10 B|2023-11-14|    |>",
                                                                   "<9 4|     -|-         |    |>",
                                                               }));
}

TEST_F(EntryFacts, A_guests_new_files_are_those_changed_since_the_call_began) {
  const int64_t now = secondsNow();
  // A whole day on either side keeps the result the same however long the test takes to log the
  // caller on.
  start({{"a-later.txt", 10, now + day}, {"b-before.txt", 10, now - day}});
  const std::vector<std::string> rows = entryRows();
  // Stops here if a row is missing, because the lines below index both.
  ASSERT_EQ(rows.size(), 2u);
  // Just the last seven characters are compared, since the date before them depends on the day the
  // test runs.
  EXPECT_EQ(rows[0].substr(rows[0].size() - 7), "|<44>|>");
  EXPECT_EQ(rows[1].substr(rows[1].size() - 7), "|    |>");
}

TEST_F(EntryFacts, The_mark_is_the_operators_and_a_plain_caller_gets_it_without_colour) {
  // The mark's width is what shows on the screen: the colour sequences take no columns, so the old
  // file gets three blanks, as wide as NEW.
  start({{"new.txt", 10, someTime + 60}, {"old.txt", 10, someTime - 60}},
        {{44, R"(\e[1;32mNEW\e[0m)"}});
  const std::vector<std::string> expected{"<9 1|  10 B|2023-11-14|NEW|>",
                                          "<9 2|  10 B|2023-11-14|   |>"};
  EXPECT_EQ(entryRows({.name = "ann", .lastLogon = someTime}), expected);
  testbed::ScriptedCaller& plain =
      testbed_->caller(1, {.name = "bob", .ansi = false, .lastLogon = someTime});
  plain.line("1");
  // Looks at the raw bytes and not at the screen, because the screen would hide a colour sequence.
  // The row itself must still carry NEW.
  EXPECT_EQ(plain.sent().find('\x1b'), std::string::npos);
  EXPECT_NE(plain.sent().find(expected[0]), std::string::npos);
}

TEST_F(EntryFacts, The_variables_are_empty_outside_a_list_line) {
  start({{"a.txt", 10, someTime}}, {{8, R"(<8 [${TPENTSIZ}${TPENTDAT}${TPENTNEW}]>\r)"}});
  testbed::ScriptedCaller& caller = testbed_->caller(0);
  caller.line("1");
  // Message 8 is the list's heading and belongs to no entry. The brackets touch, so the variables
  // give no text at all there, not even their padding blanks.
  EXPECT_NE(caller.sent().find("<8 []>"), std::string::npos);
}

}  // namespace
