// Passwords: kept only as Argon2id hashes, never written to the log, and
// guessed only slowly, a few tries a connection.
#include <gtest/gtest.h>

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
  ASSERT_TRUE(caller.wait([&] { return caller.count("login: ") == 2; }, 10s));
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

// An attacker who reconnects after every third wrong password: each try
// waits out the pause, each connection ends at its third, and the loop's
// clock shows the pauses added up.
TEST(Passwords, A_hundred_wrong_passwords_take_a_connection_per_three_and_a_pause_per_retry) {
  security::LoopbackServer loop;
  loop.addAccount("carol", "the-right-one");
  constexpr int tries = 100;
  constexpr auto pause = 2000ms;
  const auto started = loop.now;
  int made = 0, connections = 0;
  while (made < tries) {
    security::TelnetCaller& caller = loop.call();
    ++connections;
    for (int here = 1; here <= 3 && made < tries; ++here) {
      ASSERT_TRUE(loop.until([&] { return caller.count("login: ") == std::size_t(here); }));
      caller.line("carol");
      ASSERT_TRUE(loop.until([&] { return caller.count("password: ") == std::size_t(here); }));
      caller.line("guess-" + std::to_string(made));
      ASSERT_TRUE(
          loop.until([&] { return caller.count("Login incorrect.") == std::size_t(here); }));
      ++made;
      if (made == tries) break;
      if (here == 3) {
        ASSERT_TRUE(loop.until([&] { return caller.closed(); }));
        EXPECT_TRUE(caller.saw("Too many failed logins"));
        break;
      }
      // Typed during the pause, a name counts for nothing, and no prompt
      // comes a millisecond before the pause is over.
      caller.line("carol");
      loop.now += pause - 1ms;
      loop.idle();
      ASSERT_EQ(caller.count("login: "), std::size_t(here));
      ASSERT_EQ(caller.count("password: "), std::size_t(here));
      loop.now += 1ms;
    }
    loop.hangUpAll();
    loop.idle(5);
  }
  EXPECT_EQ(connections, (tries + 2) / 3);
  const int pauses = tries - connections;  // every try but each connection's last
  EXPECT_EQ(loop.now - started, pauses * pause);
  EXPECT_EQ(loop.logged("wrong password for carol"), tries);
  EXPECT_EQ(loop.logged("too many failed logins"), tries / 3);
  EXPECT_EQ(loop.logged("logon carol"), 0);
}

}  // namespace
