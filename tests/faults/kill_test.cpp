// The real server killed with SIGKILL while a privileged caller changes the
// catalogue over telnet, again and again on the same data directory: after
// every kill the data file is whole and holds exactly the changes the caller
// was told of, give or take the one change under way when the kill came.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/support.h"
#include "tests/faults/faults.h"

namespace {

using namespace std::chrono_literals;
using Catalogue = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 200;
constexpr unsigned seed = 20261222;
constexpr int pathCount = 8;
const std::string password = "kill-rounds";

// A change the caller asked for: add or replace a path's entry, or delete it.
struct Change {
  bool add = true;
  std::string path;
  std::string description;
  std::vector<std::string> lines;  // the dialogue's lines; the last makes it

  // The message that tells the caller the change is made.
  std::string confirmation() const {
    return add ? "<24 " + path + " " + description + ">" : "<26 " + path + ">";
  }
  // The catalogue with the change made.
  Catalogue appliedTo(Catalogue catalogue) const {
    if (add) {
      catalogue[path] = description;
    } else {
      catalogue.erase(path);
    }
    return catalogue;
  }
};

// Where in a round the kill comes.
enum class KillAt { startup, logon, step, change };

// The figures the test reports.
struct Figures {
  int confirmed = 0;
  int inFlight = 0;
  int toldInTime = 0;  // in flight, and its message still reached the caller
  int landed = 0;      // in flight, in the file, its message never seen
  int lost = 0;        // in flight, not in the file
  int hotJournals = 0;
  int startupKills = 0;
};

// Text of a catalogue for failure messages.
std::string describe(const Catalogue& catalogue) {
  std::string text;
  for (const auto& [path, description] : catalogue)
    text += "  " + path + " = " + description + "\n";
  return text.empty() ? "  (empty)\n" : text;
}

class KillRounds : public testing::Test {
 protected:
  void SetUp() override {
    dir_.write("txpager2.mcv", testbed::markerMessages());
    dir_.write("TXPAGER2.mdf", "Menu name: Text file library\n");
    for (int i = 0; i < pathCount; ++i) dir_.write(pathOf(i), "file " + std::to_string(i) + "\n");
    ASSERT_EQ(faults::addAccount(dir_.path(), "sysop", password, true), "");
  }

  static std::string pathOf(int i) { return fmt::format("p{}.txt", i); }

  // How long after a change line the kill may come: half as long again as
  // the server's typical work on a change, so that most kills fall inside it.
  std::chrono::microseconds changeWindow() const {
    if (changeTimes_.empty()) return std::chrono::microseconds(2000);
    std::vector<std::chrono::microseconds> times = changeTimes_;
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return std::clamp(times[times.size() / 2] * 3 / 2, std::chrono::microseconds(500),
                      std::chrono::microseconds(50000));
  }

  // Run one round; false when it could not go on (the failure is recorded).
  bool round(int number, std::mt19937& random, Figures& figures);

  // The next change of a round, chosen at random: mostly adds and replaces
  // of a few paths, sometimes a delete of a catalogued entry.
  template <class Pick>
  Change plan(int number, int op, Pick& pick) const {
    Change change;
    change.add = expected_.empty() || pick(3) != 0;
    if (change.add) {
      change.path = pathOf(pick(pathCount));
      change.description = fmt::format("r{} o{} text", number, op);
      change.lines = {"1", change.path, change.description};
    } else {
      const int entry = 1 + pick(static_cast<int>(expected_.size()));
      change.path = std::next(expected_.begin(), entry - 1)->first;
      change.lines = {"2", std::to_string(entry)};
    }
    return change;
  }

  // Compare the file with what the caller was told, allowing the change in
  // flight either way; the expected catalogue follows the file.
  void checkFile(const std::optional<Change>& inFlight, bool confirmedAtLast, Figures& figures);

  testbed::Scratch dir_;
  Catalogue expected_;
  std::vector<std::chrono::microseconds> changeTimes_;
};

// One round: start the server, log on, make changes, and kill the server
// at the round's moment; then check the file.
bool KillRounds::round(int number, std::mt19937& random, Figures& figures) {
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const int phase = pick(10);
  const KillAt at = phase == 0   ? KillAt::startup
                    : phase == 1 ? KillAt::logon
                    : phase <= 3 ? KillAt::step
                                 : KillAt::change;
  const int operations = 2 + pick(3);
  const int killOperation = pick(operations);
  const auto delay = std::chrono::microseconds(
      pick(static_cast<int>(at == KillAt::startup ? 8000 : changeWindow().count()) + 1));

  faults::Server server(dir_.path());

  auto kill = [&] {
    std::this_thread::sleep_for(delay);
    const int status = server.stop(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the server ended before the kill, status " << status << "\n"
        << server.log();
    EXPECT_EQ(faults::sanitizerReport(server.log()), "");
  };

  if (at == KillAt::startup) {
    ++figures.startupKills;
    kill();
    checkFile(std::nullopt, false, figures);
    return !testing::Test::HasFailure();
  }

  if (!server.waitListening()) {
    ADD_FAILURE() << "round " << number << ": the server did not start\n" << server.log();
    return false;
  }
  // The file as the restarted server found it, a hot journal rolled back.
  const faults::CatalogueFile restarted = faults::readCatalogueFile(dir_.path());
  EXPECT_EQ(restarted.entries, expected_) << "round " << number << " after the restart";

  faults::TelnetClient caller(server.port());
  caller.onTurn = [&] { server.drainLog(); };
  auto expect = [&](std::string_view text) {
    if (caller.waitFor(text)) return true;
    ADD_FAILURE() << "round " << number << ": no " << text << " came\n"
                  << caller.received() << "\n"
                  << server.log();
    return false;
  };

  const int logonKill = pick(4);
  const char* logonLines[] = {"sysop", password.c_str(), "1", "s"};
  const char* logonAnswers[] = {"password: ", "Choice: ", "<12>", "<20>"};
  if (!expect("login: ")) return false;
  for (int i = 0; i < 4; ++i) {
    caller.line(logonLines[i]);
    if (at == KillAt::logon && i == logonKill) {
      kill();
      checkFile(std::nullopt, false, figures);
      return !testing::Test::HasFailure();
    }
    if (!caller.waitFor(logonAnswers[i])) {
      ADD_FAILURE() << "round " << number << ": no " << logonAnswers[i] << "\n"
                    << caller.received();
      return false;
    }
  }

  for (int op = 0; op < operations; ++op) {
    const Change change = plan(number, op, pick);
    const std::vector<std::string>& lines = change.lines;
    const char* answers[] = {change.add ? "<22>" : "<25>", "<23>"};
    const int killLine = op != killOperation    ? -1
                         : at == KillAt::change ? static_cast<int>(lines.size()) - 1
                                                : pick(static_cast<int>(lines.size()));

    for (std::size_t i = 0; i < lines.size(); ++i) {
      const bool changeLine = i + 1 == lines.size();
      const std::size_t before = caller.received().size();
      const Clock::time_point sent = Clock::now();
      caller.line(lines[i]);
      if (static_cast<int>(i) == killLine) {
        std::optional<Change> inFlight;
        if (changeLine) inFlight = change;
        kill();
        caller.drain();
        checkFile(inFlight, inFlight && caller.saw(inFlight->confirmation(), before), figures);
        return !testing::Test::HasFailure();
      }
      if (changeLine) {
        if (!expect(change.confirmation()) || !expect("<20>")) return false;
        changeTimes_.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent));
        expected_ = change.appliedTo(expected_);
        ++figures.confirmed;
        continue;
      }
      if (!expect(answers[i])) return false;
      if (!change.add) {
        // The delete dialogue lists the catalogue the server holds in memory.
        std::vector<std::pair<std::string, std::string>> listed(expected_.begin(), expected_.end());
        EXPECT_EQ(faults::listedEntries(caller.received(), before, "<25>"), listed)
            << "round " << number;
      }
    }
  }
  // Every operation was made before the kill came: kill it at rest.
  kill();
  checkFile(std::nullopt, false, figures);
  return !testing::Test::HasFailure();
}

// Check the file after a kill against what the caller was told.
void KillRounds::checkFile(const std::optional<Change>& inFlight, bool confirmedAtLast,
                           Figures& figures) {
  const faults::CatalogueFile file = faults::readCatalogueFile(dir_.path());
  if (file.hotJournal) ++figures.hotJournals;
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(file.integrity, "ok");
  EXPECT_TRUE(file.damage.empty()) << file.damage.front();
  if (inFlight) ++figures.inFlight;
  if (inFlight && confirmedAtLast) {
    EXPECT_EQ(file.entries, inFlight->appliedTo(expected_))
        << "a confirmed change is missing: " << inFlight->confirmation();
    expected_ = inFlight->appliedTo(expected_);
    ++figures.toldInTime;
    return;
  }
  if (inFlight && file.entries == inFlight->appliedTo(expected_)) {
    expected_ = file.entries;
    ++figures.landed;
    return;
  }
  if (inFlight) ++figures.lost;
  EXPECT_EQ(file.entries, expected_)
      << "the file holds:\n"
      << describe(file.entries) << "the caller was told of:\n"
      << describe(expected_) << (inFlight ? "in flight: " + inFlight->confirmation() : "");
  expected_ = file.entries;
}

TEST_F(KillRounds, Every_kill_leaves_a_whole_file_with_exactly_the_confirmed_changes) {
  std::mt19937 random(seed);
  Figures figures;
  const Clock::time_point start = Clock::now();
  int played = 0;
  while (played < rounds) {
    SCOPED_TRACE("round " + std::to_string(played) + " of seed " + std::to_string(seed));
    if (!round(played++, random, figures)) break;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

  // A last, clean start: the server lists what the file holds, and stops on
  // SIGTERM.
  faults::Server server(dir_.path());
  ASSERT_TRUE(server.waitListening()) << server.log();
  EXPECT_EQ(faults::readCatalogueFile(dir_.path()).entries, expected_);
  faults::TelnetClient caller(server.port());
  caller.onTurn = [&] { server.drainLog(); };
  ASSERT_TRUE(caller.logon("sysop", password)) << caller.received();
  const std::size_t before = caller.received().size();
  caller.line("1");
  ASSERT_TRUE(caller.waitFor("<12>")) << caller.received();
  std::vector<std::pair<std::string, std::string>> listed(expected_.begin(), expected_.end());
  EXPECT_EQ(faults::listedEntries(caller.received(), before, "<12>"), listed);
  const int status = server.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.log();
  EXPECT_EQ(faults::sanitizerReport(server.log()), "");

  std::printf(
      "[ figures  ] %d kill rounds in %lld ms: %d changes confirmed; %d kills with a change in "
      "flight: %d told in time, %d in the file untold, %d not made; %d hot journals; %d kills "
      "during start-up; kill window %lld us\n",
      played, static_cast<long long>(took.count()), figures.confirmed, figures.inFlight,
      figures.toldInTime, figures.landed, figures.lost, figures.hotJournals, figures.startupKills,
      static_cast<long long>(changeWindow().count()));

  // The kills fell where this test means them to: a good part of them while
  // a change was under way, and of those a good part before the caller was
  // told of it, in the file or not.
  EXPECT_GE(figures.inFlight, played / 2) << "kills with a change in flight";
  EXPECT_GE(figures.landed + figures.lost, figures.inFlight / 5)
      << "kills that came before the caller was told of the change";
  EXPECT_GT(figures.lost, 0) << "kills that came before the change was made";
}

}  // namespace
