// A file cut short or deleted while a caller views it: every key of the
// pager's key map goes on working, nothing reads outside the file, and the
// top stays inside what the file now holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/module/pager_fixture.h"

namespace {

using pagertest::Pager;

enum class How { truncate, remove };

// A file, the caller's place in it, and what happens to the file meanwhile.
struct ChangeCase {
  const char* name;
  int lines;       // lines of the file, every seventh longer than a row
  const char* at;  // keys that bring the caller to the place
  How how;
  std::size_t kept;  // bytes a truncation keeps
};

const ChangeCase changeCases[] = {
    // Small files lie whole in the stream's read buffer; large ones do not.
    {"small_file_cut_to_three_lines_while_at_its_end", 200, "1", How::truncate, 36},
    {"small_file_emptied_while_in_its_middle", 200, "333", How::truncate, 0},
    {"large_file_cut_short_while_at_its_end", 4000, "1", How::truncate, 1000},
    {"large_file_cut_in_half_while_past_the_cut", 4000, "1999", How::truncate, 90000},
    {"small_file_deleted_while_in_its_middle", 200, "33", How::remove, 0},
    {"large_file_deleted_while_at_its_end", 4000, "1", How::remove, 0},
};

// Test names print the case's name, not its bytes.
void PrintTo(const ChangeCase& change, std::ostream* out) {
  *out << change.name;
}

// Lines "row N" with some long lines among them.
std::string contentOf(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "row " + std::to_string(i);
    if (i % 7 == 3) text += " " + std::string(150, 'a' + i % 26);
    text += "\n";
  }
  return text;
}

// The keys of the map that only move or redraw, cursor sequences included,
// and an escape that a stray character ends.
const std::vector<std::string> moveKeys = {"1",    "2",      "3",      "7",      "8",      "9",
                                           "\x0c", "\x1b[A", "\x1b[B", "\x1b[H", "\x1b[K", "\x1bq"};

class ChangedFile : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedFile, Every_key_keeps_working_and_the_top_stays_inside_the_file) {
  const ChangeCase& change = GetParam();
  const std::string before = contentOf(change.lines);
  Pager pager({{"f.txt", before}});
  testbed::Testbed& testbed = pager.testbed();
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  caller.type(change.at);
  const std::string path = testbed.dir().path() + "/f.txt";

  // What the open stream can still read: a deleted file stays readable
  // through the stream until it is closed.
  std::string now = before;
  if (change.how == How::truncate) {
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(change.kept)), 0);
    now = before.substr(0, change.kept);
  } else {
    ASSERT_TRUE(std::filesystem::remove(path));
  }

  SessionRecord& session = pager.session(0);
  std::string done;
  auto check = [&](const std::string& keys) {
    done += keys + " ";
    ASSERT_NE(session.file, nullptr) << "after " << done;
    // The help screen's substate stays after its way back to the page.
    const Substate substate = substateOf(0);
    EXPECT_TRUE(substate == Substate::paging || substate == Substate::helpScreen)
        << static_cast<int>(substate) << " after " << done;
    ASSERT_GE(session.topOffset, 0) << "after " << done;
    ASSERT_LE(static_cast<std::size_t>(session.topOffset), now.size()) << "after " << done;
    EXPECT_EQ(textTell(session.file), session.topOffset) << "after " << done;
  };
  // Keys that leave the page for a while and come back to it.
  auto visit = [&](int which) {
    switch (which) {
      case 0:  // help, and any key back
        caller.type("?");
        caller.type("z");
        check("? z");
        break;
      case 1:  // searches forward and back that find a row, and ones that find none
        caller.type("/");
        caller.line("row 1");
        testbed.settle();
        check("/row 1");
        caller.type("/");
        caller.line("no such text");
        testbed.settle();
        check("/no such text");
        caller.type("N");
        testbed.settle();
        check("N");
        caller.type("\\");
        caller.line("row 1");
        testbed.settle();
        check("\\row 1");
        caller.type("n");
        testbed.settle();
        check("n");
        break;
      case 2:  // a download cancelled at the prompt
        caller.type("D");
        testbed.settle();
        caller.type("X");
        testbed.settle();
        check("D X");
        break;
      default:  // a plain send of the file, and a key after it
        caller.type("d");
        testbed.settle();
        caller.type("A");
        testbed.settle();
        caller.type(" ");
        testbed.settle();
        check("d A");
        break;
    }
  };

  std::mt19937 random(7);
  for (int step = 0; step < 160 && !HasFatalFailure(); ++step) {
    if (step % 20 == 19) {
      visit(static_cast<int>(random() % 4));
      continue;
    }
    const std::string& key = moveKeys[random() % moveKeys.size()];
    caller.type(key);
    check(key);
  }
  if (HasFatalFailure()) return;

  // What a redraw shows at the top, read as the file is now.
  caller.type("\x0c");
  EXPECT_EQ(pager.textArea(caller),
            pagertest::expectedText(now, static_cast<std::size_t>(session.topOffset), 23));

  // Leaving closes the file; choosing it again opens what is there now.
  caller.type("x");
  EXPECT_EQ(session.file, nullptr);
  EXPECT_EQ(substateOf(0), Substate::catalogueMenu);
  caller.take();
  caller.line("1");
  const std::string opened = caller.take();
  if (change.how == How::remove) {
    EXPECT_NE(opened.find("<13>"), std::string::npos) << opened;
  } else {
    EXPECT_NE(opened.find("<15 f.txt " + std::to_string(change.kept) + ">"), std::string::npos)
        << opened;
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedFile, testing::ValuesIn(changeCases),
                         [](const testing::TestParamInfo<ChangeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
