// Callers who never log on: the time they get counts from the connect,
// whatever they send, and one address holds only a few lines at the login.
#include <gtest/gtest.h>

#include <string>

#include "security/wire.h"

namespace {

using namespace std::chrono_literals;

constexpr char telnetNop[] = "\xff\xf1";

TEST(LoginLimits, A_line_that_sends_nops_and_never_logs_on_closes_a_minute_after_its_connect) {
  security::LoopbackServer loop(4);
  security::TelnetCaller& holder = loop.call();
  ASSERT_TRUE(loop.until([&] { return holder.saw("login: "); }));
  // A NOP every 25 s, and a name typed half way: neither buys time.
  for (int i = 0; i < 2; ++i) {
    loop.now += 25s;
    holder.raw(telnetNop);
    ASSERT_TRUE(loop.settle());
  }
  holder.type("somebo");
  loop.now += 9999ms;
  ASSERT_TRUE(loop.settle());
  ASSERT_FALSE(holder.closed());
  loop.now += 1ms;
  ASSERT_TRUE(loop.until([&] { return holder.closed(); }));
  EXPECT_TRUE(holder.saw("Login time-out"));
  EXPECT_EQ(loop.logged("no logon in time"), 1);

  // Once on, a caller's time is the idle time from their last key.
  security::TelnetCaller& guest = loop.call();
  ASSERT_TRUE(loop.until([&] { return guest.saw("login: "); }));
  guest.line("guest");
  ASSERT_TRUE(loop.until([&] { return guest.saw("Choice: "); }));
  loop.now += 5min;
  guest.line("");
  ASSERT_TRUE(loop.settle());
  loop.now += 5min;
  ASSERT_TRUE(loop.settle());
  EXPECT_FALSE(guest.closed());
}

TEST(LoginLimits, One_address_holds_only_a_few_lines_at_the_login_and_others_still_get_in) {
  security::LoopbackServer loop(
      8, [](server::ServeSettings& settings) { settings.waitingPerAddress = 3; });
  std::vector<security::TelnetCaller*> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(&loop.call());
    ASSERT_TRUE(loop.until([&] { return holders.back()->saw("login: "); }));
  }
  security::TelnetCaller& fourth = loop.call();
  ASSERT_TRUE(loop.until([&] { return fourth.closed(); }));
  EXPECT_TRUE(fourth.saw("Too many connections from your address"));
  EXPECT_FALSE(fourth.saw("login: "));
  EXPECT_EQ(loop.logged("too many connections waiting to log on from 127.0.0.1"), 1);

  // Another address is not held up by them.
  security::TelnetCaller& neighbour = loop.call("127.0.0.2");
  ASSERT_TRUE(loop.until([&] { return neighbour.saw("login: "); }));
  neighbour.line("guest");
  ASSERT_TRUE(loop.until([&] { return neighbour.saw("Choice: "); }));

  // A holder who logs on no longer counts against the address.
  holders[0]->line("guest");
  ASSERT_TRUE(loop.until([&] { return holders[0]->saw("Choice: "); }));
  security::TelnetCaller& next = loop.call();
  ASSERT_TRUE(loop.until([&] { return next.saw("login: "); }));
  EXPECT_FALSE(next.closed());
  EXPECT_EQ(loop.server().connections(), 5);
}

}  // namespace
