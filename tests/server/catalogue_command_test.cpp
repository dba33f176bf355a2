// txpager catalogue list|add|delete as the operator uses it: what it prints,
// what it refuses, and that what it writes is what the module reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <sstream>

#include "module/frame/frame.h"
#include "server/catalogue_file.h"
#include "server/command.h"
#include "support/support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Keeps the two streams apart, because the tests check that results go to out and that errors,
// warnings and notes go to err.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// A data directory that already holds files (so nothing is laid out), and
// the catalogue command run on it.
class CatalogueCommand : public ::testing::Test {
 protected:
  CatalogueCommand() {
    // Besides keeping the directory from being empty, these two give the tests paths that add
    // accepts without its warning about an unreadable file.
    dir.write("samples/guide.txt", "guide\n");
    dir.write("rules.txt", "rules\n");
  }

  // Fills in the options by hand and calls the command directly, so the parsing of the command
  // line plays no part. The description is a list of words, as a shell would pass them, and list
  // needs neither it nor a path.
  Result run(const std::string& action, const std::string& path = "",
             std::vector<std::string> description = {}) {
    server::Options options;
    options.dir = dir.path();
    options.action = action;
    options.path = path;
    options.description = std::move(description);
    std::ostringstream out, err;
    const int status = server::runCatalogue(options, out, err);
    return {status, out.str(), err.str()};
  }

  // Drops the status and the error text, so a list that fails shows up here only as output that
  // differs from what was expected.
  std::string list() { return run("list").out; }

  testbed::Scratch dir;
};

TEST_F(CatalogueCommand, lists_entries_in_key_order_numbered_from_one) {
  EXPECT_EQ(run("add", "samples/guide.txt", {"How", "to", "use", "the", "pager"}).out,
            "added samples/guide.txt: How to use the pager\n");
  // The description is one word with two spaces in it. Words are joined by a single space, but the
  // spaces inside a word are kept.
  EXPECT_EQ(run("add", "rules.txt", {"House  rules"}).out, "added rules.txt: House  rules\n");
  // rules.txt was added last and still comes first, as the order is that of the paths. The path
  // column is as wide as the longest path: 17 characters here, so the 9 of rules.txt get 8 more
  // before the two spaces that part the columns.
  EXPECT_EQ(list(),
            "  1  rules.txt          House  rules\n"
            "  2  samples/guide.txt  How to use the pager\n");
}

TEST_F(CatalogueCommand, of_an_empty_catalogue_lists_nothing_and_says_so) {
  const Result result = run("list");
  EXPECT_EQ(result.status, 0);
  // The note that the catalogue is empty goes to err, so a script that reads the output gets no
  // line it could take for an entry.
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("empty"));
}

TEST_F(CatalogueCommand, add_of_a_catalogued_path_replaces_its_description) {
  run("add", "rules.txt", {"Old"});
  const Result result = run("add", "rules.txt", {"New", "words"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "replaced rules.txt: New words\n");
  // Still a single line: the path is the key, so a second add never makes a second entry.
  EXPECT_EQ(list(), "  1  rules.txt  New words\n");
}

TEST_F(CatalogueCommand, delete_removes_the_entry_and_renumbers_the_rest) {
  run("add", "a.txt", {"A"});
  run("add", "b.txt", {"B"});
  run("add", "c.txt", {"C"});
  EXPECT_EQ(run("delete", "b.txt").out, "deleted b.txt\n");
  // The numbers are places in the list and are not stored names for entries: c.txt was 3 and
  // becomes 2 once b.txt is gone.
  EXPECT_EQ(list(),
            "  1  a.txt  A\n"
            "  2  c.txt  C\n");
}

TEST_F(CatalogueCommand, refuses_what_a_record_cannot_hold_and_changes_nothing) {
  run("add", "rules.txt", {"Kept"});
  // One character more than the 39 a path may have.
  const std::string tooLong(40, 'p');
  struct Case {
    std::string action, path;
    std::string error;
  };
  // A path too long to be stored is refused by add for its length, but for delete it is simply not
  // in the catalogue. The control characters cover ESC, BEL, a newline, a C1 control encoded as
  // UTF-8 and a lone C1 byte; the message has to spell each one as an escape.
  const Case cases[] = {
      {"add", tooLong, "longer than 39 characters"},
      {"delete", "missing.txt", "missing.txt is not in the catalogue"},
      {"delete", tooLong, "is not in the catalogue"},
      {"add", "bad\x1b]0;owned\x07.txt", "bad\\e]0;owned\\x07.txt holds a control character"},
      {"add", "line\nbreak.txt", "line\\nbreak.txt holds a control character"},
      {"add", "c1\xc2\x9b.txt", "c1\\xC2\\x9B.txt holds a control character"},
      {"add", "raw\x85.txt", "raw\\x85.txt holds a control character"},
  };
  for (const auto& c : cases) {
    const Result result = run(c.action, c.path, {"D"});
    EXPECT_EQ(result.status, 2) << c.path;
    EXPECT_THAT(result.err, StartsWith("txpager: ")) << c.path;
    EXPECT_THAT(result.err, HasSubstr(c.error)) << c.path;
    // One newline in all, at the end of the message. The path with a line break in it would give
    // two if it were printed raw.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "") << c.path;
  }
  EXPECT_EQ(list(), "  1  rules.txt  Kept\n");
}

TEST_F(CatalogueCommand, list_shows_control_characters_as_escapes_and_utf8_as_it_is) {
  // Records written by something less careful than catalogue add.
  testbed::writeCatalogue(dir, {{"a\x1b[2J.txt",
                                 "clears\x1b[2J the \x9b"
                                 "31m screen"},
                                {"b\n.txt", "caf\xc3\xa9 \xe2\x82\xac \xc2\x85 end\r"}});
  // é and € are valid UTF-8 and pass, while the lone byte 9B and the encoded control C2 85 become
  // escapes. The padding counts the escaped form: the first path takes 10 columns and the second
  // 7, so the second gets 3 more spaces.
  EXPECT_EQ(list(),
            "  1  a\\e[2J.txt  clears\\e[2J the \\x9B31m screen\n"
            "  2  b\\n.txt     caf\xc3\xa9 \xe2\x82\xac \\xC2\\x85 end\\r\n");
}

TEST_F(CatalogueCommand, keeps_a_path_and_a_description_that_fill_their_fields) {
  const std::string path(39, 'p');
  const std::string description(79, 'd');
  const Result result = run("add", path, {description});
  EXPECT_EQ(result.status, 0);
  // The path names no file, so err may hold a warning about that. Only the word about cutting is
  // ruled out, not all output.
  EXPECT_THAT(result.err, Not(HasSubstr("cut")));
  EXPECT_EQ(list(), "  1  " + path + "  " + description + "\n");
}

TEST_F(CatalogueCommand, cuts_a_long_description_to_79_characters_and_says_so) {
  // The words are joined before the cut: 70 and a space and 20 make 91 characters, and the first
  // 79 are the 70, the space and 8 of the last word.
  const Result result = run("add", "rules.txt", {std::string(70, 'a'), std::string(20, 'b')});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.err, HasSubstr("cut to its first 79 characters"));
  EXPECT_EQ(list(), "  1  rules.txt  " + std::string(70, 'a') + " " + std::string(8, 'b') + "\n");
}

TEST_F(CatalogueCommand, accepts_a_path_that_names_no_readable_file_with_a_warning) {
  const Result missing = run("add", "nowhere.txt", {"Later"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_THAT(missing.err, HasSubstr("warning: nowhere.txt is not a readable file"));
  const Result present = run("add", "samples/guide.txt", {"Here"});
  // Wholly empty, so an add of a file that can be read says nothing on err.
  EXPECT_EQ(present.err, "");
  EXPECT_THAT(list(), HasSubstr("nowhere.txt"));
}

TEST_F(CatalogueCommand, on_a_file_that_is_not_a_catalogue_fails_and_leaves_it_alone) {
  const std::string junk = "this is not a catalogue\n";
  dir.write("TXPAGER.DAT", junk);
  // One action that only reads and one that writes: add must not take the unreadable file for an
  // empty catalogue and write over it.
  for (const char* action : {"list", "add"}) {
    const Result result = run(action, "rules.txt", {"D"});
    EXPECT_EQ(result.status, 2) << action;
    EXPECT_THAT(result.err, StartsWith("txpager: ")) << action;
  }
  EXPECT_EQ(dir.read("TXPAGER.DAT"), junk);
}

TEST(CutText, never_splits_a_utf8_sequence) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // The limit counts bytes. "ab" and é take 4, so a cut at 3 would leave the first byte of é
  // alone, and the cut moves back to 2. With room for all 4 bytes, "a" and € stay whole. In the
  // last case C3 is followed by a plain letter, so no sequence is split and the byte is kept.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"ab\xC3\xA9", 3, "ab"},    // é would be split
      {"a\xE2\x82\xAC", 3, "a"},  // € would be split after two of its bytes
      {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},
      {"ab\xC3"
       "d",
       3, "ab\xC3"},  // a CP437 byte, not a sequence
  };
  for (const auto& c : cases) EXPECT_EQ(server::cutText(c.text, c.limit), c.expected) << c.text;
}

}  // namespace
