// The txpager command line: bad usage is one line and status 2, help is not
// an error, and --dir may stand anywhere after its subcommand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "server/command.h"
#include "support/support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// What one run of the command line gave: its exit status and the text of each stream, kept apart
// so that a test can tell help from an error.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// Run the command line with these words after the program's name.
Result run(std::vector<std::string> words) {
  std::vector<const char*> argv = {"txpager"};
  // These pointers lead into the strings of words, which is a copy of the run's own and lives
  // until it returns. Nothing may change words between here and the call.
  for (const auto& word : words) argv.push_back(word.c_str());
  std::ostringstream out, err;
  const int status = server::runCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

TEST(CommandLine, bad_usage_is_one_line_on_stderr_and_status_2) {
  // The cases are no subcommand, an unknown one, an unknown option, arguments missing or too many,
  // and --dir without its value.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"serve-everything"},
      {"local", "--colour"},
      {"view"},
      {"view", "a.txt", "b.txt"},
      {"catalogue"},
      {"catalogue", "add", "a.txt"},
      {"catalogue", "delete"},
      {"local", "--dir"},
  };
  for (const auto& words : cases) {
    const Result result = run(words);
    // Collects the words of the case, so a failed check tells which one it was.
    std::string said;
    for (const auto& w : words) said += w + " ";
    EXPECT_EQ(result.status, 2) << said;
    EXPECT_THAT(result.err, StartsWith("txpager: ")) << said;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "") << said;
  }
}

TEST(CommandLine, help_goes_to_stdout_with_status_0) {
  const Result all = run({"--help"});
  EXPECT_EQ(all.status, 0);
  for (const char* command : {"local", "view", "catalogue"})
    EXPECT_THAT(all.out, HasSubstr(command));
  // The path and the description are missing, which is bad usage by itself, yet --help wins and
  // the status is 0.
  const Result add = run({"catalogue", "add", "--help"});
  EXPECT_EQ(add.status, 0);
  EXPECT_THAT(add.out, HasSubstr("DESCRIPTION"));
}

TEST(CommandLine, takes_dir_before_or_after_the_catalogue_action) {
  testbed::Scratch dir;
  dir.write("rules.txt", "rules\n");
  // The description takes as many words as follow, so this shows that it ends at --dir and does
  // not swallow it. The three runs build on each other: the list and the delete need the entry
  // added here.
  EXPECT_EQ(run({"catalogue", "add", "rules.txt", "House", "rules", "--dir", dir.path()}).out,
            "added rules.txt: House rules\n");
  EXPECT_EQ(run({"catalogue", "--dir", dir.path(), "list"}).out, "  1  rules.txt  House rules\n");
  EXPECT_EQ(run({"catalogue", "delete", "--dir", dir.path(), "rules.txt"}).out,
            "deleted rules.txt\n");
}

TEST(CommandLine, view_of_a_file_that_cannot_be_read_fails_before_the_terminal_is_touched) {
  testbed::Scratch dir;
  dir.write("txpager2.mcv", "");
  // Two ways of being unreadable: a path where nothing exists, and a directory in place of a file.
  for (const std::string& file : {dir.path() + "/missing.txt", dir.path()}) {
    const Result result = run({"view", file, "--dir", dir.path()});
    EXPECT_EQ(result.status, 2) << file;
    EXPECT_THAT(result.err, StartsWith("txpager: ")) << file;
    // Not a byte for the screen was written before the failure.
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
