// Passwords: kept only as Argon2id hashes, never written to the log, and
// guessed only slowly: a few tries a connection, fewer and fewer an address.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "security/wire.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every byte of the files of a folder whose names start with `prefix`
// (the database and any journal beside it).
std::string rawBytes(const std::string& dir, const std::string& prefix) {
  std::string bytes;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return bytes;
}

TEST(Passwords, The_accounts_file_holds_argon2id_hashes_and_no_password_bytes) {
  testbed::Scratch dir;
  const std::string first = "plover-xyzzy-7431";
  const std::string second = "frotz-gnusto-9911";
  const auto added =
      security::runTxpager({"user", "add", "alice", "--dir", dir.path()}, first + "\n");
  ASSERT_EQ(added.status, 0) << added.err;
  const auto changed =
      security::runTxpager({"user", "passwd", "alice", "--dir", dir.path()}, second + "\n");
  ASSERT_EQ(changed.status, 0) << changed.err;
  const auto listed = security::runTxpager({"user", "list", "--dir", dir.path()}, "");
  ASSERT_EQ(listed.status, 0) << listed.err;

  const std::string raw = rawBytes(dir.path(), "users.db");
  ASSERT_FALSE(raw.empty());
  for (const std::string& password : {first, second}) {
    EXPECT_EQ(raw.find(password), std::string::npos) << password;
    for (const auto* said : {&added, &changed, &listed}) {
      EXPECT_EQ(said->out.find(password), std::string::npos) << said->out;
      EXPECT_EQ(said->err.find(password), std::string::npos) << said->err;
    }
  }
  EXPECT_EQ(listed.out.find("$argon2"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("alice"), std::string::npos) << listed.out;

  server::AccountStore store(dir.path() + "/users.db");
  const auto alice = store.find("alice");
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->hash.rfind("$argon2id$", 0), 0u) << alice->hash;
  EXPECT_NE(raw.find(alice->hash), std::string::npos);
  EXPECT_TRUE(server::passwordMatches(alice->hash, second));
  EXPECT_FALSE(server::passwordMatches(alice->hash, first));
}

TEST(Passwords, A_real_login_with_a_wrong_and_a_right_password_logs_neither) {
  testbed::Scratch dir;
  const std::string data = dir.path() + "/bbs";
  security::ServerProcess server(data, 2);
  const std::string right = "quux-hunter-2718";
  const std::string wrong = "quux-hunter-2719";
  // The operator adds the account while the server runs.
  const auto added = security::runTxpager({"user", "add", "bob", "--dir", data}, right + "\n");
  ASSERT_EQ(added.status, 0) << added.err;

  security::TelnetCaller caller(server.port());
  ASSERT_TRUE(caller.wait([&] { return caller.saw("login: "); })) << caller.received();
  caller.line("bob");
  ASSERT_TRUE(caller.wait([&] { return caller.saw("password: "); }));
  caller.line(wrong);
  ASSERT_TRUE(caller.wait([&] { return caller.saw("Login incorrect."); })) << caller.received();
  // The next prompt comes after the pause (2 s of the server's clock).
  ASSERT_TRUE(caller.wait([&] { return caller.count("login: ") == 2; }));
  caller.line("bob");
  ASSERT_TRUE(caller.wait([&] { return caller.count("password: ") == 2; }));
  caller.line(right);
  ASSERT_TRUE(caller.wait([&] { return caller.saw("Choice: "); })) << caller.received();
  caller.line("x");
  ASSERT_TRUE(caller.wait([&] { return caller.closed(); }));
  EXPECT_EQ(server.stop(), 0);

  const std::string& log = server.log();
  EXPECT_NE(log.find("wrong password for bob"), std::string::npos) << log;
  EXPECT_NE(log.find("logon bob channel"), std::string::npos) << log;
  for (const std::string& secret : {right, wrong, std::string("$argon2")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
    EXPECT_EQ(caller.received().find(secret), std::string::npos) << secret << " echoed";
  }
}

// An attacker who reconnects after every third wrong password. Past the
// first three failures, each makes the address wait longer before its next
// password is checked, on the same line (its pause grows) or on a new one
// (the check is held); the twentieth turns the address away for a while,
// and a caller from another address is not slowed.
TEST(Passwords, Guesses_from_one_address_wait_longer_each_time_until_the_address_is_turned_away) {
  security::LoopbackServer loop(4, [](server::ServeSettings& settings) {
    settings.loginLimit = 1h;  // the schedule, not the login time, is tested here
  });
  loop.addAccount("carol", "the-right-one");
  // Seconds before try k (from 1) is checked; 0 on a new line that waits
  // for nothing.
  const int waits[] = {0, 2, 2, 0, 4, 8, 16, 32, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60};
  const auto started = loop.now;
  security::TelnetCaller* caller = nullptr;
  std::size_t here = 0;  // tries on this line so far
  for (int k = 1; k <= 20; ++k) {
    const auto wait = std::chrono::seconds(waits[k - 1]);
    if (here == 0) {
      caller = &loop.call();
      ASSERT_TRUE(loop.until([&] { return caller->saw("login: "); }));
      caller->line("carol");
      ASSERT_TRUE(loop.until([&] { return caller->saw("password: "); }));
      caller->line("guess-" + std::to_string(k));
      if (wait > 0s) {
        loop.now += wait - 1ms;
        // The password came (its line end is echoed) and waits.
        ASSERT_TRUE(loop.until([&] { return caller->saw("password: \r\n"); }));
        ASSERT_EQ(loop.server().checksHeld(), 1) << "try " << k;
        loop.now += 1ms;
      }
    } else {
      // No prompt a millisecond before the line's pause is over.
      loop.now += wait - 1ms;
      ASSERT_TRUE(loop.settle());
      ASSERT_EQ(caller->count("login: "), here) << "try " << k;
      loop.now += 1ms;
      ASSERT_TRUE(loop.until([&] { return caller->count("login: ") == here + 1; })) << "try " << k;
      caller->line("carol");
      ASSERT_TRUE(loop.until([&] { return caller->count("password: ") == here + 1; }));
      caller->line("guess-" + std::to_string(k));
    }
    ++here;
    ASSERT_TRUE(loop.until([&] { return caller->count("Login incorrect.") == here; }))
        << "try " << k;
    if (here == 3 && k < 20) {
      ASSERT_TRUE(loop.until([&] { return caller->closed(); }));
      EXPECT_TRUE(caller->saw("Too many failed logins; goodbye."));
      here = 0;
    }
  }
  ASSERT_TRUE(loop.until([&] { return caller->closed(); }));
  EXPECT_TRUE(caller->saw("Too many failed logins from your address"));
  EXPECT_EQ(loop.now - started, 784s);
  EXPECT_EQ(loop.logged("wrong password for carol"), 20);
  EXPECT_EQ(loop.logged("refusing logins from 127.0.0.1 for 15 min after 20 failed logins"), 1);

  // While refused, the address is turned away at the door; another is not,
  // and logs on without waiting.
  security::TelnetCaller& again = loop.call();
  ASSERT_TRUE(loop.until([&] { return again.closed(); }));
  EXPECT_TRUE(again.saw("Too many failed logins from your address"));
  EXPECT_FALSE(again.saw("login: "));
  security::TelnetCaller& other = loop.call("127.0.0.2");
  ASSERT_TRUE(loop.until([&] { return other.saw("login: "); }));
  other.line("carol");
  ASSERT_TRUE(loop.until([&] { return other.saw("password: "); }));
  other.line("the-right-one");
  ASSERT_TRUE(loop.until([&] { return other.saw("Choice: "); })) << other.received();

  // Fifteen minutes on, the address may call again.
  loop.now += 15min;
  security::TelnetCaller& later = loop.call();
  ASSERT_TRUE(loop.until([&] { return later.saw("login: "); }));
  later.line("carol");
  ASSERT_TRUE(loop.until([&] { return later.saw("password: "); }));
  later.line("the-right-one");
  ASSERT_TRUE(loop.until([&] { return later.saw("Choice: "); })) << later.received();
  EXPECT_EQ(loop.logged("logon carol"), 2);
}

// Four lines of one address guess at once: once the address is slowed, one
// of its passwords is checked at a time and the rest are held, while a
// sysop calling from elsewhere logs on with no wait at all.
TEST(Passwords, A_sysop_from_another_address_logs_on_at_once_while_an_address_guesses) {
  security::LoopbackServer loop(8);
  loop.addAccount("sysop", "sysop-pass");
  std::vector<security::TelnetCaller*> guessers;
  for (int i = 0; i < 4; ++i) {
    guessers.push_back(&loop.call());
    ASSERT_TRUE(loop.until([&] { return guessers.back()->saw("login: "); }));
  }
  auto allSaw = [&](std::string_view text, std::size_t times) {
    return std::all_of(guessers.begin(), guessers.end(),
                       [&](auto* g) { return g->count(text) == times; });
  };
  for (auto* g : guessers) g->line("sysop");
  ASSERT_TRUE(loop.until([&] { return allSaw("password: ", 1); }));
  for (auto* g : guessers) g->line("guess");
  ASSERT_TRUE(loop.until([&] { return allSaw("Login incorrect.", 1); }));
  // Four failures: the address waits 4 s, and its lines as long.
  loop.now += 4s;
  ASSERT_TRUE(loop.until([&] { return allSaw("login: ", 2); }));
  for (auto* g : guessers) g->line("sysop");
  ASSERT_TRUE(loop.until([&] { return allSaw("password: ", 2); }));
  for (auto* g : guessers) g->line("guess again");
  // Every password came (its line end is echoed): one is checked, three wait.
  ASSERT_TRUE(loop.until([&] { return allSaw("password: \r\n", 2); }));
  EXPECT_EQ(loop.server().checksHeld(), 3);

  const auto before = loop.now;
  security::TelnetCaller& sysop = loop.call("127.0.0.2");
  ASSERT_TRUE(loop.until([&] { return sysop.saw("login: "); }));
  sysop.line("sysop");
  ASSERT_TRUE(loop.until([&] { return sysop.saw("password: "); }));
  sysop.line("sysop-pass");
  ASSERT_TRUE(loop.until([&] { return sysop.saw("Choice: "); })) << sysop.received();
  EXPECT_EQ(loop.now, before);
  EXPECT_EQ(loop.server().checksHeld(), 3);
}

// Twelve lines from three addresses send their guesses at once; a sysop's
// password from a fourth address is checked next, before theirs.
TEST(Passwords, A_sysop_is_checked_before_the_guesses_held_from_other_addresses) {
  security::LoopbackServer loop(16);
  loop.addAccount("sysop", "sysop-pass");
  std::vector<security::TelnetCaller*> guessers;
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    for (int i = 0; i < 4; ++i) {
      guessers.push_back(&loop.call(from));
      ASSERT_TRUE(loop.until([&] { return guessers.back()->saw("login: "); }));
      guessers.back()->line("sysop");
    }
  }
  ASSERT_TRUE(loop.until([&] {
    return std::all_of(guessers.begin(), guessers.end(),
                       [](auto* g) { return g->saw("password: "); });
  }));
  security::TelnetCaller& sysop = loop.call("127.0.0.2");
  ASSERT_TRUE(loop.until([&] { return sysop.saw("login: "); }));
  sysop.line("sysop");
  ASSERT_TRUE(loop.until([&] { return sysop.saw("password: "); }));
  for (auto* g : guessers) g->line("guess");
  sysop.line("sysop-pass");
  ASSERT_TRUE(loop.until([&] {
    return sysop.saw("password: \r\n") &&
           std::all_of(guessers.begin(), guessers.end(),
                       [](auto* g) { return g->saw("password: \r\n"); });
  }));
  const int held = loop.server().checksHeld();
  ASSERT_TRUE(loop.until([&] { return sysop.saw("Choice: "); })) << sysop.received();
  // Past the check under way when the sysop's came, at most the one that
  // started after the sysop's ended.
  EXPECT_GE(loop.server().checksHeld(), held - 2) << "of " << held << " held";
}

}  // namespace
