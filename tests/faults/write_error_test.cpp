// Writes to the catalogue data file that fail for real: the running server's
// file-size limit is lowered (SIGXFSZ ignored, so a write past the limit
// fails with EFBIG) while a privileged caller changes the catalogue. The
// caller gets the menu again, the server goes on serving, the file stays
// whole and the catalogue callers see is the file's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/support.h"
#include "tests/faults/faults.h"

namespace {

using namespace std::chrono_literals;
using Listing = std::vector<std::pair<std::string, std::string>>;

// A way of making the data file's writes fail, by the limit it sets.
struct WriteFault {
  const char* name;
  int entries;                      // catalogued before the server starts
  rlim_t (*limit)(off_t fileSize);  // the file-size limit, from the file's size
  int adds;                         // entries added while the limit holds
};

const WriteFault faultCases[] = {
    // The file cannot grow, as on a full disk: changes that fit the file's
    // pages still work, the first that needs a new page fails.
    {"the_file_cannot_grow", 10, [](off_t size) { return static_cast<rlim_t>(size); }, 40},
    // Every write past the first pages fails, rewriting pages that exist
    // included: the commit and its rollback both break off.
    {"writes_fail_inside_the_file", 300, [](off_t) { return rlim_t{16384}; }, 4},
    // Not even the journal can be written.
    {"the_journal_cannot_be_written", 10, [](off_t) { return rlim_t{1024}; }, 3},
};

// Test names print the case's name, not its bytes.
void PrintTo(const WriteFault& fault, std::ostream* out) {
  *out << fault.name;
}

// The end of what a caller was sent, for failure messages.
std::string tail(const std::string& received) {
  return received.size() > 1500 ? "..." + received.substr(received.size() - 1500) : received;
}

// The catalogue as a listing, in key order.
Listing asListing(const std::map<std::string, std::string>& entries) {
  return {entries.begin(), entries.end()};
}

class WriteErrors : public testing::TestWithParam<WriteFault> {
 protected:
  void SetUp() override {
    dir_.write("txpager2.mcv", testbed::markerMessages());
    dir_.write("TXPAGER2.mdf", "Menu name: Text file library\n");
    std::string text;
    for (int i = 0; i < 60; ++i) text += "row " + std::to_string(i) + "\n";
    dir_.write("a.txt", text);
    std::vector<std::pair<std::string, std::string>> entries = {{"a.txt", "the file to page"}};
    allowed_["a.txt"] = {"the file to page"};
    for (int i = 0; i < GetParam().entries; ++i) {
      char path[16];
      std::snprintf(path, sizeof path, "e%03d.txt", i);
      const std::string description = "entry " + std::to_string(i) + std::string(60, '.');
      entries.emplace_back(path, description);
      allowed_[path] = {description};
    }
    testbed::writeCatalogue(dir_, entries);
    for (int i = 0; i <= GetParam().adds + 1; ++i) dir_.write(newPath(i), "new\n");
    ASSERT_EQ(faults::addAccount(dir_.path(), "sysop", "write-errors", true), "");
  }

  static std::string newPath(int i) { return fmt::format("n{}.txt", i); }

  off_t fileSize() const {
    struct stat status {};
    stat((dir_.path() + "/TXPAGER.DAT").c_str(), &status);
    return status.st_size;
  }

  // Add an entry through the add dialogue and wait for the maintenance menu;
  // the caller is told either that it was saved or that nothing was.
  bool add(faults::TelnetClient& sysop, const std::string& path, const std::string& description) {
    allowed_[path].insert(description);
    sysop.line("1");
    if (!sysop.waitFor("<22>")) return false;
    sysop.line(path);
    if (!sysop.waitFor("<23>")) return false;
    const std::size_t from = sysop.received().size();
    sysop.line(description);
    if (!sysop.waitFor("<20>")) return false;
    const bool saved = sysop.saw("<24 " + path + " " + description + ">", from);
    const bool notSaved = sysop.saw("<31 ", from);
    EXPECT_NE(saved, notSaved) << path << ": " << sysop.received().substr(from);
    told_[path] = {description, saved};
    return true;
  }

  // Every change the caller was told of is in the file, and none that the
  // caller was told was not made.
  void checkTold(const std::map<std::string, std::string>& held) {
    for (const auto& [path, change] : told_) {
      const auto found = held.find(path);
      const bool holds = found != held.end() && found->second == change.first;
      EXPECT_EQ(holds, change.second) << path << " was told " << (change.second ? "" : "not ")
                                      << "saved with \"" << change.first << "\"";
    }
  }

  // What the delete dialogue lists: the catalogue the server holds.
  Listing listing(faults::TelnetClient& sysop) {
    const std::size_t from = sysop.received().size();
    sysop.line("2");
    if (!sysop.waitForPast("<25>", "<43>", " "))
      return {{"no list", sysop.received().substr(from)}};
    Listing listed = faults::listedEntries(sysop.received(), from, "<25>");
    sysop.line("x");
    sysop.waitFor("<20>");
    return listed;
  }

  // The file is whole, and each record holds a text that was written for its
  // path; returns the file's entries.
  std::map<std::string, std::string> checkFile(const char* when) {
    const faults::CatalogueFile file = faults::readCatalogueFile(dir_.path());
    EXPECT_EQ(file.error, "") << when;
    EXPECT_EQ(file.integrity, "ok") << when;
    EXPECT_TRUE(file.damage.empty()) << when << ": " << file.damage.front();
    for (const auto& [path, description] : file.entries) {
      EXPECT_TRUE(allowed_[path].count(description) == 1)
          << when << ": " << path << " holds \"" << description << "\", never written";
    }
    return file.entries;
  }

  testbed::Scratch dir_;
  std::map<std::string, std::set<std::string>> allowed_;
  // The last description each path was added with, and whether the caller
  // was told it was saved.
  std::map<std::string, std::pair<std::string, bool>> told_;
};

TEST_P(WriteErrors, Failed_writes_leave_a_whole_file_and_a_server_that_serves_it) {
  const WriteFault& fault = GetParam();
  faults::Server server(dir_.path());
  ASSERT_TRUE(server.waitListening()) << server.log();
  faults::TelnetClient sysop(server.port());
  faults::TelnetClient guest(server.port());
  sysop.onTurn = guest.onTurn = [&] { server.drainLog(); };
  ASSERT_TRUE(sysop.logon("sysop", "write-errors")) << tail(sysop.received());
  ASSERT_TRUE(guest.logon("guest", "")) << tail(guest.received());
  sysop.line("1");
  ASSERT_TRUE(sysop.waitForPast("<12>", "<43>", " "));
  sysop.line("s");
  ASSERT_TRUE(sysop.waitFor("<20>"));
  ASSERT_TRUE(add(sysop, newPath(0), "written before the limit"));
  ASSERT_EQ(checkFile("before the limit").count(newPath(0)), 1u);

  const rlim_t limit = fault.limit(fileSize());
  ASSERT_TRUE(server.limitFileSize(limit));
  for (int i = 1; i <= fault.adds; ++i) {
    ASSERT_TRUE(add(sysop, newPath(i), "added under the limit " + std::to_string(i)))
        << tail(sysop.received());
  }
  // A replace and a delete under the limit as well.
  ASSERT_TRUE(add(sysop, "a.txt", "replaced under the limit")) << tail(sysop.received());
  const std::size_t deleting = sysop.received().size();
  sysop.line("2");
  ASSERT_TRUE(sysop.waitForPast("<25>", "<43>", " "));
  const bool listed = !faults::listedEntries(sysop.received(), deleting, "<25>").empty();
  EXPECT_TRUE(listed) << "the delete dialogue lists no entries";
  const std::size_t deleted = sysop.received().size();
  sysop.line(listed ? "2" : "x");
  ASSERT_TRUE(sysop.waitFor("<20>")) << tail(sysop.received());
  const std::string secondEntry = listed ? "e000.txt" : "";
  const bool toldDeleted = sysop.saw("<26 " + secondEntry + ">", deleted);
  EXPECT_NE(toldDeleted, sysop.saw("<32 ", deleted)) << sysop.received().substr(deleted);
  server.drainLog();
  ASSERT_TRUE(server.running()) << server.log();
  EXPECT_NE(server.log().find(" failed: "), std::string::npos)
      << "no write failed: " << server.log();

  std::map<std::string, std::string> held = checkFile("under the limit");
  checkTold(held);
  if (listed) {
    EXPECT_EQ(held.count(secondEntry) == 0, toldDeleted) << secondEntry;
  }
  EXPECT_EQ(listing(sysop), asListing(held)) << "the server's catalogue is not the file's";
  // Another caller pages a file of the catalogue.
  guest.line("1");
  ASSERT_TRUE(guest.waitForPast("<12>", "<43>", " ")) << tail(guest.received());
  guest.line("1");
  EXPECT_TRUE(guest.waitFor("<15 a.txt ")) << guest.received().substr(guest.cursor());
  guest.type("3");
  EXPECT_TRUE(guest.waitFor("row 44")) << guest.received().substr(guest.cursor());
  guest.type("x");
  EXPECT_TRUE(guest.waitForPast("<12>", "<43>", " "));

  // With the limit gone, changes are made again.
  ASSERT_TRUE(server.limitFileSize(RLIM_INFINITY));
  ASSERT_TRUE(add(sysop, newPath(fault.adds + 1), "written after the limit"));
  held = checkFile("after the limit");
  EXPECT_EQ(held.count(newPath(fault.adds + 1)), 1u);
  EXPECT_EQ(listing(sysop), asListing(held)) << "the server's catalogue is not the file's";

  const int status = server.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.log();
  EXPECT_EQ(faults::sanitizerReport(server.log()), "");
  EXPECT_EQ(checkFile("after the stop"), held);

  // A failed change is logged once, as what failed: SQLite has ended the
  // transaction of a failed statement itself, so no rollback of it fails.
  EXPECT_EQ(server.log().find("no transaction is active"), std::string::npos) << server.log();

  // What the host logged, each kind of failure counted once per line.
  std::map<std::string, int> logged;
  for (std::size_t at = server.log().find("host: "); at != std::string::npos;
       at = server.log().find("host: ", at + 1)) {
    const std::string line = server.log().substr(at, server.log().find('\n', at) - at);
    ++logged[line.substr(0, line.find(':', line.find("TXPAGER.DAT: ") + 13))];
  }
  std::string kinds;
  for (const auto& [kind, count] : logged) kinds += " [" + kind + "] x" + std::to_string(count);
  std::printf("[ figures  ] %s: limit %llu bytes, %d changes under it; logged:%s\n", fault.name,
              static_cast<unsigned long long>(limit), fault.adds + 2, kinds.c_str());
}

INSTANTIATE_TEST_SUITE_P(Limits, WriteErrors, testing::ValuesIn(faultCases),
                         [](const testing::TestParamInfo<WriteFault>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
