// The maintenance dialogues: adding, replacing and deleting catalogue
// entries, seen from what the caller is sent and what the catalogue holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "module/catalogue/catalogue.h"
#include "module/frame/frame.h"
#include "tests/support/support.h"

namespace {

using Markers = std::vector<std::string>;

// The message markers in what a caller was sent, in order.
Markers markers(const std::string& bytes) {
  return testbed::markersIn(bytes);
}

// The in-memory catalogue as "path|description" lines.
std::vector<std::string> catalogue() {
  // Reads the module's own table in its order, so a comparison with the result checks the sorting
  // too.
  std::vector<std::string> entries;
  for (int i = 0; i < txpager.catalogueCount; ++i) {
    entries.push_back(std::string(txpager.catalogue[i].path) + "|" +
                      txpager.catalogue[i].description);
  }
  return entries;
}

// Markers a, then b.
Markers operator+(Markers a, const Markers& b) {
  // The first list is taken by value, so adding to the fixture's constant list leaves it as it
  // was.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const host::Account privileged{.privileged = true};

// A testbed with readable files a.txt to d.txt, the first three catalogued,
// and a privileged caller at the maintenance menu.
class Maintenance : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) testbed.write(name, "text\n");
    // Written out of order on purpose: the module has to sort the entries by path. d.txt gets no
    // entry and is there for the tests that add one.
    testbed::writeCatalogue(testbed.dir(),
                            {{"c.txt", "Gamma"}, {"a.txt", "Alpha"}, {"b.txt", "Beta"}});
    testbed.start();
    caller = &testbed.caller(0, privileged);
    // "1" opens the list and "s" goes from there to maintenance. What both lines brought is then
    // thrown away, so that a test's first answer holds nothing else.
    caller->line("1");
    caller->line("s");
    caller->take();
  }

  // Type a line and give the markers it brought.
  Markers say(const std::string& line) {
    // Since every call takes what was sent, the markers are the answer to this one line, in the
    // order the caller saw them.
    caller->line(line);
    return markers(caller->take());
  }

  testbed::Testbed testbed;
  testbed::ScriptedCaller* caller = nullptr;
  const Markers list{"9 1 a.txt Alpha", "9 2 b.txt Beta", "9 3 c.txt Gamma"};
};

// The dialogue in order: 22 asks for the path, 23 for the description, 24 confirms and 20 is the
// maintenance menu again. An empty line brings the same question once more.
TEST_F(Maintenance, Adding_a_path_stores_it_in_key_order) {
  EXPECT_EQ(say("1"), Markers{"22"});
  EXPECT_EQ(say("b0.txt"), (Markers{"36 b0.txt", "22"}));  // not there: asked again
  EXPECT_EQ(say(""), Markers{"22"});
  testbed.write("b0.txt", "text\n");
  // The first word alone is the path, and the rest of the line is dropped. A description is kept
  // whole, with its inner blanks.
  EXPECT_EQ(say("b0.txt ignored words"), Markers{"23"});
  EXPECT_EQ(say(""), Markers{"23"});
  EXPECT_EQ(say("A file   with blanks"), (Markers{"24 b0.txt A file   with blanks", "20"}));
  EXPECT_EQ(substateOf(0), Substate::maintenanceMenu);
  // b0.txt comes after b.txt because the bytes decide the order, and a full stop sorts before the
  // digit 0.
  EXPECT_EQ(catalogue(), (std::vector<std::string>{"a.txt|Alpha", "b.txt|Beta",
                                                   "b0.txt|A file   with blanks", "c.txt|Gamma"}));

  // Marker 11 belongs to the privileged caller's list. The plain caller in the restart test gets
  // 10 and 12 right after the entries.
  EXPECT_EQ(say("x"),
            (Markers{"8", "9 1 a.txt Alpha", "9 2 b.txt Beta", "9 3 b0.txt A file   with blanks",
                     "9 4 c.txt Gamma", "11", "10", "12"}));
}

TEST_F(Maintenance, Adding_a_catalogued_path_replaces_its_description) {
  say("1");
  say("b.txt");
  EXPECT_EQ(say("Better"), (Markers{"24 b.txt Better", "20"}));
  // The path is the key, so saving it a second time changes the entry and adds none.
  EXPECT_EQ(txpager.catalogueCount, 3);
  EXPECT_EQ(catalogue(), (std::vector<std::string>{"a.txt|Alpha", "b.txt|Better", "c.txt|Gamma"}));
}

TEST_F(Maintenance, X_as_the_first_word_cancels_the_add_dialogue) {
  struct Case {
    std::vector<std::string> lines;
    bool saved;
  };
  // What counts is the whole first word, in either case: "X marks the spot" cancels although it
  // was meant as a description, while "xy" is a different word and is saved.
  const Case cases[] = {
      {{"x"}, false},
      {{"d.txt", "x"}, false},
      {{"d.txt", "X marks the spot"}, false},
      {{"d.txt", "xy marks the spot"}, true},
  };
  // The rounds share one catalogue, so the case that saves has to come last: after it the count is
  // 4 and no longer 3. Each round ends at the maintenance menu, where the next one can type 1
  // again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    say("1");
    Markers last;
    for (const std::string& line : c.lines) last = say(line);
    EXPECT_EQ(substateOf(0), Substate::maintenanceMenu);
    if (c.saved) {
      EXPECT_EQ(last, (Markers{"24 d.txt xy marks the spot", "20"}));
      EXPECT_EQ(txpager.catalogueCount, 4);
    } else {
      EXPECT_EQ(last, Markers{"20"});
      EXPECT_EQ(txpager.catalogueCount, 3);
    }
  }
}

TEST_F(Maintenance, Each_path_the_add_dialogue_refuses_is_told_with_its_reason) {
  const std::string longest(39, 'p');
  const std::string tooLong(40, 'q');
  // Both names exist as files, so their length alone decides: 39 characters are taken and 40
  // refused.
  testbed.write(longest, "text\n");
  testbed.write(tooLong, "text\n");
  testbed.write("folder/inside.txt", "text\n");
  // A pipe is there and is no folder, but it is no ordinary file either. Opening one to read can
  // block until somebody writes, so its kind has to be known before that.
  ASSERT_EQ(mkfifo((testbed.dir().path() + "/pipe").c_str(), 0644), 0);
  struct Case {
    std::string path;
    Markers told;
  };
  // 36 stands for a path that is not there, 37 for a folder, 38 for something that is no ordinary
  // file, 39 for a path that is too long, with the limit as its value, and 40 for control bytes.
  // Marker 40 does not repeat the path, so those bytes are not sent to the screen. The literal
  // with \x9b is split because the 2 after it would be read as part of the hex number.
  const Case cases[] = {
      {"gone.txt", {"36 gone.txt", "22"}},
      {"folder", {"37 folder", "22"}},
      {"pipe", {"38 pipe", "22"}},
      {tooLong, {"39 39", "22"}},
      // Line input keeps no C0 control, but C1 bytes come through.
      {"csi\x9b"
       "2J.txt",
       {"40", "22"}},
      {"nel\x85.txt", {"40", "22"}},
  };
  say("1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(say(c.path), c.told);
    // The dialogue is still waiting for a path, so the caller can type the next one without
    // choosing 1 again.
    EXPECT_EQ(currentSession().editEntry, 1);
  }
  EXPECT_EQ(say(longest), Markers{"23"});
  say("Longest");
  EXPECT_EQ(catalogue().back(), longest + "|Longest");
}

TEST_F(Maintenance, A_file_gone_while_its_description_was_typed_is_not_catalogued) {
  say("1");
  EXPECT_EQ(say("d.txt"), Markers{"23"});
  // The path passed its check one line earlier. The file has to be looked for again at the moment
  // of saving.
  std::filesystem::remove(testbed.dir().path() + "/d.txt");
  // Leads back to the question for the path, not to the menu and not to the description.
  EXPECT_EQ(say("Delta"), (Markers{"36 d.txt", "22"}));
  EXPECT_EQ(substateOf(0), Substate::addingEntry);
  EXPECT_EQ(txpager.catalogueCount, 3);
}

TEST_F(Maintenance, A_long_description_is_cut_to_79_characters) {
  const std::string description(100, 'd');
  say("1");
  say("d.txt");
  // The confirmation shows the cut text, the same one that the catalogue holds.
  EXPECT_EQ(say(description), (Markers{"24 d.txt " + description.substr(0, 79), "20"}));
  EXPECT_EQ(catalogue().back(), "d.txt|" + description.substr(0, 79));
}

TEST_F(Maintenance, Deleting_an_entry_renumbers_the_ones_behind_it) {
  EXPECT_EQ(say("2"), list + Markers{"25"});
  EXPECT_EQ(substateOf(0), Substate::deletingEntry);
  EXPECT_EQ(say("2"), (Markers{"26 b.txt", "20"}));
  EXPECT_EQ(substateOf(0), Substate::maintenanceMenu);
  // The answer 2 chose b.txt a moment ago and now stands for c.txt.
  EXPECT_EQ(say("2"), (Markers{"9 1 a.txt Alpha", "9 2 c.txt Gamma", "25"}));
}

TEST_F(Maintenance, The_delete_dialogue_asks_again_for_a_number_not_in_the_list) {
  say("2");
  // 0 and -1 lie before the list, 4 is one past its three entries, and abc has no number in it.
  for (const char* line : {"0", "-1", "abc", "4"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(say(line), Markers{"25"});
    EXPECT_EQ(substateOf(0), Substate::deletingEntry);
  }
  // An empty line brings the list again with the question, where a wrong number brings the
  // question alone.
  EXPECT_EQ(say(""), list + Markers{"25"});
  // The digits at the start are enough: "3rd" is taken as 3.
  EXPECT_EQ(say("3rd"), (Markers{"26 c.txt", "20"}));
  EXPECT_EQ(catalogue(), (std::vector<std::string>{"a.txt|Alpha", "b.txt|Beta"}));
}

TEST_F(Maintenance, Deleting_every_entry_leaves_an_empty_list) {
  for (const char* path : {"a.txt", "b.txt", "c.txt"}) {
    say("2");
    // The answer is 1 each time, because the remaining entries move up after a deletion.
    EXPECT_EQ(say("1"), (Markers{std::string("26 ") + path, "20"}));
  }
  EXPECT_EQ(txpager.catalogueCount, 0);
  // An empty catalogue keeps no storage, so code that reads it has to go by the count and not by
  // the pointer.
  EXPECT_EQ(txpager.catalogue.data(), nullptr);
  EXPECT_EQ(say("2"), Markers{"25"});
  EXPECT_EQ(say("x"), Markers{"20"});
}

TEST_F(Maintenance, An_entry_already_gone_from_the_file_is_only_reloaded) {
  // Copied because the first deletion changes the table, after which a reference to its second
  // place would show c.txt.
  const CatalogueEntry stale = txpager.catalogue[1];
  deleteCatalogueEntry(stale);
  caller->take();
  deleteCatalogueEntry(stale);
  // The second deletion finds nothing to delete and tells the caller nothing, neither success nor
  // failure.
  EXPECT_EQ(markers(caller->take()), Markers{});
  EXPECT_EQ(catalogue(), (std::vector<std::string>{"a.txt|Alpha", "c.txt|Gamma"}));
}

TEST_F(Maintenance, Two_callers_add_in_interleaved_dialogues_without_mixing_paths) {
  testbed::ScriptedCaller& second = testbed.caller(1, privileged);
  second.line("1");
  second.line("s");
  second.line("1");
  say("1");
  say("d.txt");
  // Typed between the first caller's path and description. If the pending path were shared, Delta
  // would be saved under a.txt.
  second.line("a.txt");
  say("Delta");
  second.line("Alpha again");
  EXPECT_EQ(catalogue(), (std::vector<std::string>{"a.txt|Alpha again", "b.txt|Beta", "c.txt|Gamma",
                                                   "d.txt|Delta"}));
}

TEST_F(Maintenance, A_change_the_file_does_not_take_is_told_as_not_made_and_why) {
  struct Case {
    // An SQL statement run on a second connection. BEGIN IMMEDIATE takes the right to write and
    // still lets others read; BEGIN EXCLUSIVE shuts out readers too.
    const char* lock;  // what the other program holds
    std::vector<std::string> lines;
    Markers told;  // after the last line
  };
  const Case cases[] = {
      {"BEGIN IMMEDIATE", {"1", "d.txt", "Delta"}, {"31 locked", "20"}},
      {"BEGIN IMMEDIATE", {"1", "b.txt", "Better"}, {"31 locked", "20"}},
      {"BEGIN IMMEDIATE", {"2", "2"}, {"32 locked", "20"}},
      // Another program that holds every lock: not even the catalogue can
      // be read again, and the one in memory stays what the file holds.
      {"BEGIN EXCLUSIVE", {"1", "d.txt", "Delta"}, {"31 locked", "20"}},
      {"BEGIN EXCLUSIVE", {"2", "2"}, {"32 locked", "20"}},
  };
  const std::vector<std::string> before = catalogue();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lock) + ", " + c.lines.front() + " " + c.lines[1]);
    // Made anew in each round: when it goes out of scope its lock goes with it, and the next round
    // can take its own.
    testbed::OtherConnection other(testbed.dir());
    ASSERT_EQ(other.run(c.lock), "");
    Markers last;
    for (const std::string& line : c.lines) last = say(line);
    EXPECT_EQ(last, c.told);
    EXPECT_EQ(substateOf(0), Substate::maintenanceMenu);
    // A failed save or deletion must not leave its change in memory, or callers would see a list
    // that the file does not hold.
    EXPECT_EQ(catalogue(), before);
  }
  // Once the file is free the same change is made.
  say("1");
  say("d.txt");
  EXPECT_EQ(say("Delta"), (Markers{"24 d.txt Delta", "20"}));
}

// Leaves messages 31 to 42 out of the message file, as in a board that still uses an older one.
// The module then has to say the same things with texts of its own.
TEST(OlderMessageFile, Without_the_newer_messages_a_failed_save_is_told_in_plain_words) {
  testbed::Testbed testbed;
  // Written before start(), because the module reads its options from the messages as it starts.
  testbed.write("txpager2.mcv",
                testbed::markerMessages({}, {31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42}));
  testbed.write("d.txt", "text\n");
  testbed.start();
  testbed::ScriptedCaller& caller = testbed.caller(0, privileged);
  for (const char* line : {"1", "s", "1", "missing.txt"}) caller.line(line);
  // The reason comes in plain words, while the question after it is still message 22 from the
  // file.
  EXPECT_NE(caller.take().find("There is no file missing.txt.\r\n<22>"), std::string::npos);
  testbed::OtherConnection other(testbed.dir());
  ASSERT_EQ(other.run("BEGIN IMMEDIATE"), "");
  caller.line("d.txt");
  caller.line("Delta");
  EXPECT_NE(
      caller.take().find("Nothing was saved: the catalogue file is locked by another program; "
                         "try again in a moment.\r\n<20>"),
      std::string::npos);
  EXPECT_EQ(txpager.catalogueCount, 0);
}

// Two sysops at the delete dialogue's list and the change that the second
// makes (or another program makes) before the first types a number.
struct DeleteCase {
  const char* name;
  // Gets the second sysop, who is already at the maintenance menu, and the testbed for changes
  // made from outside. A plain function pointer is enough because the lambdas below capture
  // nothing.
  void (*change)(testbed::Testbed&, testbed::ScriptedCaller& second);
  const char* typed;  // by the first sysop, against the list shown
  Markers told;
  // The whole catalogue afterwards, which also shows that no other entry was deleted.
  std::vector<std::string> left;
};

// Test names print the case's name, not its bytes.
void PrintTo(const DeleteCase& c, std::ostream* out) {
  *out << c.name;
}

class DeleteShown : public Maintenance, public testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteShown, The_delete_dialogue_deletes_the_entry_shown_under_the_number) {
  testbed::ScriptedCaller& second = testbed.caller(1, privileged);
  for (const char* line : {"1", "s"}) second.line(line);
  EXPECT_EQ(say("2"), list + Markers{"25"});
  // Has to come between the list and the answer. Any earlier, and the first sysop would be shown
  // the changed list.
  GetParam().change(testbed, second);
  EXPECT_EQ(say(GetParam().typed), GetParam().told);
  EXPECT_EQ(catalogue(), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DeleteShown,
    testing::Values(DeleteCase{"an_entry_added_before_it",
                               [](testbed::Testbed& bed, testbed::ScriptedCaller& second) {
                                 // The file must be there first, or the add dialogue would refuse
                                 // the path.
                                 bed.write("0.txt", "text\n");
                                 for (const char* line : {"1", "0.txt", "Zero"}) second.line(line);
                               },
                               "3",
                               {"26 c.txt", "20"},
                               {"0.txt|Zero", "a.txt|Alpha", "b.txt|Beta"}},
                    DeleteCase{"an_entry_deleted_before_it",
                               [](testbed::Testbed&, testbed::ScriptedCaller& second) {
                                 // Deletes a.txt, which leaves two entries. Counted in the new
                                 // list, the first sysop's 3 would be past the end.
                                 for (const char* line : {"2", "1"}) second.line(line);
                               },
                               "3",
                               {"26 c.txt", "20"},
                               {"b.txt|Beta"}},
                    DeleteCase{"the_entry_itself_deleted_by_the_other_sysop",
                               [](testbed::Testbed&, testbed::ScriptedCaller& second) {
                                 // Deletes b.txt, the very entry the first sysop is about to
                                 // choose. c.txt now has its number 2 and must not go in its
                                 // place: 41 names what was shown, and the new list and the
                                 // question follow.
                                 for (const char* line : {"2", "2"}) second.line(line);
                               },
                               "2",
                               {"41 2 b.txt", "9 1 a.txt Alpha", "9 2 c.txt Gamma", "25"},
                               {"a.txt|Alpha", "c.txt|Gamma"}},
                    DeleteCase{"the_entry_itself_deleted_by_another_program",
                               [](testbed::Testbed& bed, testbed::ScriptedCaller&) {
                                 // The same loss made past the module, which therefore cannot
                                 // learn of it from its own dialogues. A failed ASSERT here ends
                                 // the lambda and not the test.
                                 ASSERT_EQ(testbed::OtherConnection(bed.dir()).deletePath("b.txt"),
                                           "");
                               },
                               "2",
                               {"41 2 b.txt", "9 1 a.txt Alpha", "9 2 c.txt Gamma", "25"},
                               {"a.txt|Alpha", "c.txt|Gamma"}}),
    [](const testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

// A host on a data directory of the test's own, so that the module can be
// started twice on the same files.
struct OwnHost {
  // Sets up a host with two channels and starts the module in it. Shutting down is left to the
  // test, which decides when the first run ends.
  explicit OwnHost(const testbed::Scratch& dir) : host(2, dir.path()) {
    host.startModule(_INIT__TXPAGERMOD);
  }
  host::Host host;
};

TEST(MaintenanceRestart, Changes_are_still_there_after_a_restart) {
  testbed::Scratch dir;
  dir.write("txpager2.mcv", testbed::markerMessages());
  dir.write("TXPAGER2.mdf", "Menu name: Text file library\n");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) dir.write(name, "text\n");
  testbed::writeCatalogue(dir, {{"a.txt", "Alpha"}, {"b.txt", "Beta"}});
  {
    // The block ends the first host before the second one starts, because both runs use the same
    // global txpager.
    OwnHost first(dir);
    testbed::ScriptedCaller caller(first.host, 0, privileged);
    caller.logon();
    // Adds c.txt as Gamma, then deletes the first entry, a.txt, and goes back out with two x. One
    // addition and one deletion thus have to outlast the restart.
    for (const char* line : {"1", "s", "1", "c.txt", "Gamma", "2", "1", "x", "x"}) {
      caller.line(line);
    }
    first.host.shutdown();
  }
  OwnHost second(dir);
  // Looked at before anybody logs on, so these entries come from the file that the second start
  // read.
  EXPECT_EQ(catalogue(), (std::vector<std::string>{"b.txt|Beta", "c.txt|Gamma"}));
  // A plain caller this time, whose list has no marker 11.
  testbed::ScriptedCaller caller(second.host, 0);
  caller.logon();
  caller.take();
  caller.line("1");
  EXPECT_EQ(markers(caller.take()),
            (Markers{"8", "9 1 b.txt Beta", "9 2 c.txt Gamma", "10", "12"}));
  second.host.shutdown();
}

}  // namespace
