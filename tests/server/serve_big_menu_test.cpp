// A menu of 50,000 entries to a telnet caller who stops reading: the server
// sends no more than the line takes, never drops the caller for output it
// was sent at once, and serves another caller meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/accounts.h"
#include "server/serve.h"
#include "support/support.h"
#include "support/telnet_caller.h"

namespace {

using namespace std::chrono_literals;

TEST(ServeBigMenu, A_caller_who_stops_reading_a_long_menu_is_paced_not_dropped) {
  testbed::Testbed testbed;
  testbed::writeManyEntries(testbed.dir(), 50000);
  testbed.start();
  server::AccountStore accounts(testbed.dir().path() + "/users.db");
  std::vector<std::string> log;
  server::ServeSettings settings;
  settings.listen = "127.0.0.1:0";
  settings.socketBuffer = 4096;
  settings.log = [&log](std::string_view line) { log.emplace_back(line); };
  server::Server server(testbed.host(), accounts, settings);

  std::vector<std::unique_ptr<testbed::TelnetCaller>> callers;
  auto call = [&](int receiveBuffer) -> testbed::TelnetCaller& {
    callers.push_back(std::make_unique<testbed::TelnetCaller>(
        server.port(), testbed::TelnetCaller::Options{.receiveBuffer = receiveBuffer}));
    return *callers.back();
  };
  // Turn the server until the condition holds, a minute of wall time at most.
  auto until = [&](const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < giveUp) {
      for (auto& c : callers) c->pump();
      if (condition()) return true;
      server.serveOnce(2ms);
    }
    return condition();
  };
  testbed::TelnetCaller& reader = call(4096);
  testbed::TelnetCaller& other = call(0);
  for (testbed::TelnetCaller* caller : {&reader, &other}) {
    ASSERT_TRUE(until([&] { return caller->saw("login: "); }));
    caller->line("guest");
    ASSERT_TRUE(until([&] { return caller->saw("Choice: "); }));
  }

  // The reader asks for the menu without pauses.
  reader.stopReading();
  reader.line("1");
  reader.type("n");
  other.line("1");
  ASSERT_TRUE(until([&] { return other.saw("<43>"); })) << other.received().size();
  other.type("x");
  ASSERT_TRUE(until([&] { return other.saw("<12>"); })) << other.received().size();
  other.line("x");
  ASSERT_TRUE(until([&] { return other.count("Choice: ") == 2; }));
  EXPECT_FALSE(reader.closed());
  for (const std::string& line : log) EXPECT_EQ(line.find("output not read"), std::string::npos);

  reader.startReading();
  ASSERT_TRUE(until([&] { return reader.saw("<12>"); })) << reader.received().size();
  EXPECT_EQ(reader.count("<9 "), 50000u);
  EXPECT_TRUE(reader.saw("<9 50000 many/050000.txt Entry 50000 of many>"));
}

}  // namespace
