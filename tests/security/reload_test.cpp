// The running program and its operator: an accounts file removed and made
// again counts at the next login, and SIGHUP reloads the log, the accounts
// and the board's name without dropping anyone.
#include <gtest/gtest.h>
#include <pty.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "security/wire.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Log on over telnet; true when the host menu came.
bool logsOn(security::TelnetCaller& caller, const std::string& name, const std::string& password) {
  if (!caller.wait([&] { return caller.saw("login: "); })) return false;
  caller.line(name);
  if (!caller.wait([&] { return caller.saw("password: "); })) return false;
  caller.line(password);
  return caller.wait([&] { return caller.saw("Choice: ") || caller.saw("Login incorrect."); }) &&
         caller.saw("Choice: ");
}

TEST(Reload, An_accounts_file_removed_and_made_again_is_the_one_logins_use) {
  testbed::Scratch scratch;
  const std::string dir = scratch.path() + "/bbs";
  security::ServerProcess server(dir, 4);
  auto add = [&](const std::string& name, const std::string& password) {
    const auto added = security::runTxpager({"user", "add", name, "--dir", dir}, password + "\n");
    ASSERT_EQ(added.status, 0) << added.err;
  };
  add("bob", "bob-pass");
  {
    security::TelnetCaller bob(server.port());
    ASSERT_TRUE(logsOn(bob, "bob", "bob-pass")) << bob.received();
  }
  // The operator moves the file away and starts a new one.
  fs::rename(dir + "/users.db", dir + "/users.db.old");
  add("carol", "carol-pass");
  {
    security::TelnetCaller bob(server.port());
    EXPECT_FALSE(logsOn(bob, "bob", "bob-pass")) << bob.received();
    EXPECT_TRUE(bob.saw("Login incorrect."));
  }
  {
    security::TelnetCaller carol(server.port());
    EXPECT_TRUE(logsOn(carol, "carol", "carol-pass")) << carol.received();
  }
  // With no file at all, nobody has an account, and none is made.
  fs::remove(dir + "/users.db");
  {
    security::TelnetCaller carol(server.port());
    EXPECT_FALSE(logsOn(carol, "carol", "carol-pass")) << carol.received();
  }
  EXPECT_FALSE(fs::exists(dir + "/users.db"));
  EXPECT_EQ(server.stop(), 0);
}

TEST(Reload, Sighup_reopens_the_log_reads_the_board_again_and_keeps_every_caller_on) {
  testbed::Scratch scratch;
  const std::string dir = scratch.path() + "/bbs";
  const std::string logFile = scratch.path() + "/serve.log";
  security::ServerProcess server(dir, 4, logFile);
  security::TelnetCaller guest(server.port());
  ASSERT_TRUE(guest.wait([&] { return guest.saw("login: "); }));
  guest.line("guest");
  ASSERT_TRUE(guest.wait([&] { return guest.saw("Choice: "); })) << guest.received();
  ASSERT_TRUE(server.waitForLog("logon guest")) << server.log();

  EXPECT_TRUE(guest.saw("The Text Library"));
  // The operator rotates the log and renames the board.
  fs::rename(logFile, logFile + ".1");
  std::ofstream(dir + "/board.txt") << "Name: Night Owl BBS\n";
  kill(server.pid(), SIGHUP);
  ASSERT_TRUE(server.waitForLog("reloaded on SIGHUP: the log file, the accounts, board.txt"))
      << server.log();
  // The guest is still on and served; a new caller gets in; the new log
  // has them and the old one kept what came before.
  guest.line("");
  ASSERT_TRUE(guest.wait([&] { return guest.count("Choice: ") == 2; })) << guest.received();
  security::TelnetCaller next(server.port());
  ASSERT_TRUE(next.wait([&] { return next.saw("login: "); }));
  EXPECT_TRUE(next.saw("Night Owl BBS")) << next.received();
  ASSERT_TRUE(server.waitForLog("connect 127.0.0.1")) << server.log();
  EXPECT_EQ(server.log().find("logon guest"), std::string::npos);
  std::ifstream old(logFile + ".1");
  const std::string before((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  EXPECT_NE(before.find("logon guest channel 0"), std::string::npos) << before;

  // A board.txt gone wrong is reported and the name stays.
  std::ofstream(dir + "/board.txt") << "Welcome!\n";
  kill(server.pid(), SIGHUP);
  ASSERT_TRUE(server.waitForLog("cannot reload the board's name: board.txt:1:")) << server.log();
  security::TelnetCaller third(server.port());
  ASSERT_TRUE(third.wait([&] { return third.saw("login: "); }));
  EXPECT_TRUE(third.saw("Night Owl BBS")) << third.received();

  EXPECT_EQ(server.stop(), 0);
  EXPECT_NE(server.log().find("shut down"), std::string::npos) << server.log();
  EXPECT_TRUE(guest.wait([&] { return guest.closed(); }));
  EXPECT_TRUE(guest.saw("shutting down"));
}

// Started from a terminal, the server takes the SIGHUP of the terminal
// closing as the end, as before; an operator's SIGHUP still reloads.
TEST(Reload, A_server_started_from_a_terminal_stops_when_the_terminal_closes) {
  testbed::Scratch scratch;
  const std::string dir = scratch.path() + "/bbs";
  const std::string logFile = scratch.path() + "/serve.log";
  const std::string program = security::txpagerProgram();
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(program.c_str(), "txpager", "serve", "--dir", dir.c_str(), "--listen", "127.0.0.1:0",
          "--channels", "2", "--log", logFile.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto logged = [&](std::string_view text) {
    const auto end = security::WallClock::now() + testbed::eventWait;
    for (;;) {
      std::ifstream in(logFile);
      const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (all.find(text) != std::string::npos) return true;
      if (security::WallClock::now() >= end) return false;
      // Keep the terminal's output read, so that the server never waits on it.
      pollfd ready{terminal, POLLIN, 0};
      if (poll(&ready, 1, 50) > 0) {
        char buffer[256];
        [[maybe_unused]] ssize_t n = read(terminal, buffer, sizeof buffer);
      }
    }
  };
  ASSERT_TRUE(logged("(port "));
  kill(pid, SIGHUP);
  ASSERT_TRUE(logged("reloaded on SIGHUP"));
  close(terminal);
  int status = -1;
  pid_t done = 0;
  const auto end = security::WallClock::now() + testbed::eventWait;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && security::WallClock::now() < end)
    poll(nullptr, 0, 20);
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_EQ(done, pid) << "still running after its terminal closed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(logged("stopping: the terminal hung up"));
  EXPECT_TRUE(logged("shut down"));
}

}  // namespace
