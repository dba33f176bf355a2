// The catalogue in the field, against the txpager program over loopback
// telnet: a menu of 50,000 entries lists to its end and opens its last entry
// while other callers are served, changes made by `txpager catalogue` reach
// the running server, a change the locked file does not take is told as
// such, and the log shows control characters as escapes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"
#include "tests/faults/faults.h"

namespace {

using namespace std::chrono_literals;

// The end of what a caller was sent, for failure messages.
std::string tail(const std::string& received) {
  return received.size() > 1500 ? "..." + received.substr(received.size() - 1500) : received;
}

// A data directory with the marker messages and a descriptor file.
void layOut(const testbed::Scratch& dir) {
  dir.write("txpager2.mcv", testbed::markerMessages());
  dir.write("TXPAGER2.mdf", "Menu name: Text file library\n");
}

// Count the entry lines of a menu between two offsets of what was received.
std::size_t entryLines(const std::string& received, std::size_t from) {
  std::size_t count = 0;
  for (std::size_t at = received.find("<9 ", from); at != std::string::npos;
       at = received.find("<9 ", at + 1)) {
    ++count;
  }
  return count;
}

TEST(FieldCatalogue, A_menu_of_50000_entries_lists_to_its_end_without_holding_up_another_caller) {
  testbed::Scratch dir;
  layOut(dir);
  testbed::writeManyEntries(dir, 50000);
  dir.write(testbed::manyEntryPath(50000), "the last file\n");
  faults::Server server(dir.path());
  ASSERT_TRUE(server.waitListening(60s)) << server.log();
  faults::TelnetClient reader(server.port());
  faults::TelnetClient other(server.port());
  ASSERT_TRUE(reader.logon("guest", ""));
  ASSERT_TRUE(other.logon("guest", ""));

  // While the menu goes out to the first caller, without pauses, the other
  // is served.
  reader.line("1");
  reader.type("n");
  other.line("1");
  ASSERT_TRUE(other.waitFor("<9 1 ", 60s)) << tail(other.received());
  ASSERT_TRUE(other.waitFor("<43>", 60s)) << tail(other.received());
  other.type("x");
  ASSERT_TRUE(other.waitFor("<12>", 60s)) << tail(other.received());
  other.line("x");
  ASSERT_TRUE(other.waitFor("Choice: ", 60s)) << tail(other.received());

  ASSERT_TRUE(reader.waitFor("<12>", 120s)) << tail(reader.received());
  EXPECT_EQ(entryLines(reader.received(), 0), 50000u);
  EXPECT_TRUE(reader.saw("<9 50000 many/050000.txt Entry 50000 of many>"));
  reader.line("50000");
  EXPECT_TRUE(reader.waitFor("<15 many/050000.txt 14>", 60s)) << tail(reader.received());
  EXPECT_TRUE(reader.saw("the last file"));

  server.drainLog();
  EXPECT_EQ(server.log().find("output not read"), std::string::npos) << server.log();
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
}

// What a guest does after `txpager catalogue` changed the file under the
// running server, and what the guest must be sent.
struct CommandCase {
  const char* name;
  std::vector<std::string> command;  // txpager catalogue ...
  std::string typed;                 // by the guest at the menu afterwards
  std::string expected;              // comes after it
  std::string absent;                // does not come after it
};

class FieldCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(FieldCommand, A_change_by_txpager_catalogue_reaches_the_running_server) {
  testbed::Scratch dir;
  layOut(dir);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) dir.write(name, std::string(name) + "\n");
  testbed::writeCatalogue(dir, {{"a.txt", "Alpha"}, {"b.txt", "Beta"}});
  faults::Server server(dir.path());
  ASSERT_TRUE(server.waitListening(60s)) << server.log();
  faults::TelnetClient guest(server.port());
  ASSERT_TRUE(guest.logon("guest", ""));
  guest.line("1");
  ASSERT_TRUE(guest.waitFor("<12>", 60s));

  std::vector<std::string> words = {"catalogue"};
  words.insert(words.end(), GetParam().command.begin(), GetParam().command.end());
  words.insert(words.end(), {"--dir", dir.path()});
  const faults::Finished done = faults::runProgram(words);
  ASSERT_TRUE(done.exited && done.status == 0) << done.err;

  const std::size_t from = guest.received().size();
  guest.line(GetParam().typed);
  ASSERT_TRUE(guest.waitFor(GetParam().expected, 60s)) << tail(guest.received());
  EXPECT_FALSE(guest.saw(GetParam().absent, from)) << tail(guest.received());
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FieldCommand,
    testing::Values(
        CommandCase{
            "a_delete_leaves_the_menu", {"delete", "a.txt"}, "", "<9 1 b.txt Beta>", "a.txt"},
        CommandCase{
            "a_deleted_entry_number_opens_nothing", {"delete", "b.txt"}, "2", "<7>", "<15 "},
        CommandCase{
            "an_added_entry_is_listed", {"add", "c.txt", "Gamma"}, "", "<9 3 c.txt Gamma>", "<7>"},
        CommandCase{"an_added_entry_opens_by_its_number",
                    {"add", "0.txt", "Zero"},
                    "3",
                    "<15 b.txt 6>",
                    "<7>"}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(FieldCatalogue, A_save_the_locked_file_does_not_take_is_told_over_telnet) {
  testbed::Scratch dir;
  layOut(dir);
  dir.write("a.txt", "a\n");
  testbed::writeCatalogue(dir, {});
  ASSERT_EQ(faults::addAccount(dir.path(), "sysop", "locked-file", true), "");
  faults::Server server(dir.path());
  ASSERT_TRUE(server.waitListening(60s)) << server.log();
  faults::TelnetClient sysop(server.port());
  ASSERT_TRUE(sysop.logon("sysop", "locked-file"));
  for (const char* line : {"1", "s", "1", "a.txt"}) sysop.line(line);
  ASSERT_TRUE(sysop.waitFor("<23>", 60s)) << tail(sysop.received());
  {
    testbed::OtherConnection other(dir);
    ASSERT_EQ(other.run("BEGIN IMMEDIATE"), "");
    sysop.line("Alpha");
    EXPECT_TRUE(sysop.waitFor("<31 locked>\r\n<20>", 60s)) << tail(sysop.received());
    EXPECT_FALSE(sysop.saw("<24 "));
  }
  for (const char* line : {"1", "a.txt", "Alpha"}) sysop.line(line);
  EXPECT_TRUE(sysop.waitFor("<24 a.txt Alpha>", 60s)) << tail(sysop.received());
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
}

TEST(FieldCatalogue, The_log_shows_control_characters_as_escapes) {
  testbed::Scratch scratch;
  const std::string dir = scratch.path() +
                          "/bbs\x1b[2J\x9b"
                          "31m\nx";
  std::filesystem::create_directory(dir);
  faults::Server server(dir);
  ASSERT_TRUE(server.waitListening(60s)) << server.log();
  server.drainLog();
  EXPECT_NE(server.log().find("/bbs\\e[2J\\x9B31m\\nx"), std::string::npos) << server.log();
  EXPECT_EQ(server.log().find('\x1b'), std::string::npos);
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
}

}  // namespace
