// The data directory: which one the program picks, and the first start that
// lays out the shipped defaults in it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "server/command.h"
#include "server/datadir.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// An environment made of a table.
server::Environment environment(std::map<std::string, std::string> variables) {
  // The table is captured by copy, so the function can be used after the map passed in is gone. A
  // name not in the table gives nullopt, while one set to "" gives an empty string; the code under
  // test sees the two as different answers.
  return [variables](const char* name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// The catalogue of a data directory as `txpager catalogue list` prints it.
std::string listCatalogue(const std::string& dir) {
  // Goes through the real command and does not look into the file, so a test that uses it also
  // shows that the catalogue laid out can be read back.
  server::Options options;
  options.dir = dir;
  options.action = "list";
  std::ostringstream out, err;
  EXPECT_EQ(server::runCatalogue(options, out, err), 0) << err.str();
  return out.str();
}

TEST(DataDirectory, is_chosen_by_flag_then_environment) {
  struct Case {
    std::optional<std::string> flag;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // The expected path is absolute: a relative flag is resolved against the directory the test runs
  // in.
  const std::string cwd = fs::current_path().string();
  // The flag beats every variable, then come TXPAGER_DIR, XDG_DATA_HOME and HOME. TXPAGER_DIR is
  // taken as it is, while the other two get a folder appended. An empty TXPAGER_DIR counts as
  // unset, a relative XDG_DATA_HOME is passed over, and the slash at the end of "/h/" is not
  // doubled.
  const Case cases[] = {
      {"/srv/bbs", {{"TXPAGER_DIR", "/a"}, {"HOME", "/h"}}, "/srv/bbs"},
      {"bbs", {}, cwd + "/bbs"},
      {std::nullopt, {{"TXPAGER_DIR", "/a"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/a"},
      {std::nullopt, {{"TXPAGER_DIR", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/txpager"},
      {std::nullopt, {{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}, "/h/.local/share/txpager"},
      {std::nullopt, {{"HOME", "/h/"}}, "/h/.local/share/txpager"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server::chooseDataDirectory(c.flag, environment(c.env)), c.expected)
        << (c.flag ? *c.flag : "(no flag)");
  }
}

TEST(DataDirectory, without_flag_or_home_is_an_error) {
  EXPECT_THROW(server::chooseDataDirectory(std::nullopt, environment({})), server::CommandError);
  // An empty flag is refused even though HOME could have supplied a directory: a flag that was
  // given never falls back to the environment.
  EXPECT_THROW(server::chooseDataDirectory(std::string(), environment({{"HOME", "/h"}})),
               server::CommandError);
}

// A shipped data folder of the test's own: two samples, one described.
class FirstStart : public ::testing::Test {
 protected:
  FirstStart() {
    shipped.write("txpager2.mcv", "4 {4096}\n");
    shipped.write("TXPAGER2.mdf", "Menu name: Text file library\n");
    shipped.write("board.txt", "Name: Night Owl BBS\n");
    shipped.write("samples/rules.txt", "Be kind.\r\n");
    shipped.write("samples/guide.txt", "How to read.\n");
    // Holds a comment, a blank line and an entry for guide.txt alone, so that rules.txt is left to
    // show what a sample without a description gets.
    shipped.write("samples/CATALOGUE", "# name, tab, description\n\nguide.txt\tHow to use it\n");
  }

  // True when the defaults were laid out, false when the directory was left alone; a failure
  // throws instead. Notes about skipped samples collect in err.
  bool prepare(const std::string& dir) {
    return server::prepareDataDirectory(dir, shipped.path(), err);
  }

  // The folder the defaults are copied from. Tests may alter it before they call prepare, to ship
  // something broken.
  testbed::Scratch shipped;
  testbed::Scratch work;
  std::ostringstream err;
};

TEST_F(FirstStart, lays_out_a_missing_directory_with_a_catalogue_of_the_samples) {
  // Neither "new" nor "bbs" exists, so the parent has to be created as well.
  const std::string dir = work.path() + "/new/bbs";
  EXPECT_TRUE(prepare(dir));
  EXPECT_EQ(work.read("new/bbs/txpager2.mcv"), "4 {4096}\n");
  EXPECT_EQ(work.read("new/bbs/TXPAGER2.mdf"), "Menu name: Text file library\n");
  EXPECT_EQ(work.read("new/bbs/board.txt"), "Name: Night Owl BBS\n");
  // The CR LF is still there: files are copied byte for byte.
  EXPECT_EQ(work.read("new/bbs/samples/rules.txt"), "Be kind.\r\n");
  EXPECT_TRUE(fs::exists(dir + "/TXPAGER.DAT"));
  // guide.txt has its words from CATALOGUE, and rules.txt, which has none, is described by its own
  // file name. CATALOGUE itself is not an entry.
  EXPECT_EQ(listCatalogue(dir),
            "  1  samples/guide.txt  How to use it\n"
            "  2  samples/rules.txt  rules.txt\n");
}

TEST_F(FirstStart, lays_out_an_empty_directory) {
  // The directory exists already but holds nothing, which counts as a first start just as a
  // missing one does.
  EXPECT_TRUE(prepare(work.path()));
  EXPECT_TRUE(fs::exists(work.path() + "/TXPAGER.DAT"));
  EXPECT_TRUE(fs::exists(work.path() + "/samples/guide.txt"));
}

TEST_F(FirstStart, leaves_a_directory_that_holds_anything_alone) {
  work.write("notes.txt", "mine");
  // One unrelated file is enough to stop the layout, and this is an answer of false, not an error.
  EXPECT_FALSE(prepare(work.path()));
  EXPECT_FALSE(fs::exists(work.path() + "/txpager2.mcv"));
  EXPECT_FALSE(fs::exists(work.path() + "/TXPAGER.DAT"));
  EXPECT_FALSE(fs::exists(work.path() + "/samples"));
  EXPECT_EQ(work.read("notes.txt"), "mine");
}

TEST_F(FirstStart, that_fails_names_the_fault_and_leaves_the_directory_as_it_was) {
  shipped.write("samples/CATALOGUE", "guide.txt\tfine\nrules.txt has no tab\n");
  const std::string missing = work.path() + "/bbs";
  try {
    prepare(missing);
    FAIL() << "no error";
  } catch (const server::CommandError& error) {
    EXPECT_THAT(error.what(), HasSubstr("CATALOGUE:2:"));
  }
  // The failed start leaves no half-filled directory, which a later start would find not empty and
  // so leave alone.
  EXPECT_FALSE(fs::exists(missing));

  const std::string empty = work.path() + "/empty";
  fs::create_directory(empty);
  EXPECT_THROW(prepare(empty), server::CommandError);
  // A directory that was there before has to survive the failure, emptied of anything copied: only
  // what the start itself made may be removed.
  EXPECT_TRUE(fs::is_directory(empty));
  EXPECT_TRUE(fs::is_empty(empty));
}

TEST_F(FirstStart, without_a_message_file_to_ship_is_an_error) {
  fs::remove(shipped.path() + "/txpager2.mcv");
  const std::string dir = work.path() + "/bbs";
  EXPECT_THROW(prepare(dir), server::CommandError);
  EXPECT_FALSE(fs::exists(dir));
  // With no shipped folder at all the result is the same error. The directory is still missing, so
  // this call too has something to lay out.
  EXPECT_THROW(server::prepareDataDirectory(dir, std::nullopt, err), server::CommandError);
}

TEST_F(FirstStart, skips_a_sample_whose_path_does_not_fit_a_catalogue_record) {
  // The file name alone has 39 characters and would fit, but the record holds the path with
  // "samples/" before it, which makes 47.
  shipped.write("samples/a-name-much-too-long-for-the-record.txt", "x");
  const std::string dir = work.path() + "/bbs";
  // One sample that does not fit costs only its own entry and a note on err; the start still
  // succeeds.
  EXPECT_TRUE(prepare(dir));
  EXPECT_THAT(err.str(), HasSubstr("a-name-much-too-long-for-the-record.txt is not catalogued"));
  EXPECT_EQ(listCatalogue(dir),
            "  1  samples/guide.txt  How to use it\n"
            "  2  samples/rules.txt  rules.txt\n");
}

TEST(ShippedData, lays_out_a_directory_whose_samples_are_all_catalogued) {
  testbed::Scratch work;
  std::ostringstream err;
  // Uses the project's real data folder and not the small one of the fixture. If this fails the
  // checks below mean nothing, so the test stops here.
  ASSERT_TRUE(server::prepareDataDirectory(work.path(), TXPAGER_SOURCE_DATA, err));
  std::size_t samples = 0;
  for (const auto& item : fs::directory_iterator(std::string(TXPAGER_SOURCE_DATA) + "/samples")) {
    const std::string name = item.path().filename().string();
    // This file holds the descriptions and is not a sample, so it must not be looked for in the
    // list.
    if (name == "CATALOGUE") continue;
    ++samples;
    // The "samples/" in front matters: a file name alone could also be found in the description
    // column.
    EXPECT_THAT(listCatalogue(work.path()), HasSubstr("samples/" + name)) << name;
  }
  // Without this an empty folder would pass, as the loop would have checked nothing.
  EXPECT_GT(samples, 0u);
}

}  // namespace
