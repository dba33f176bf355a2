// The telnet server end to end: real loopback sockets, a libtelnet client
// that negotiates like a terminal, the server's loop turned by the test, and
// what each caller was sent rendered in a virtual terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"
#include "server/accounts.h"
#include "server/board.h"
#include "server/serve.h"
#include "support/support.h"
#include "support/telnet_caller.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// A caller's telnet client that renders what it gets.
using TelnetCaller = testbed::TelnetCaller;

// A file of numbered lines, each long enough that a page is a few KiB.
std::string numberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "line %03d %s\n", i, std::string(60, 'a' + i % 26).c_str());
    text += line;
  }
  return text;
}

// A host with the module, a catalogue of one long file, the accounts file,
// and a server on an ephemeral loopback port with a clock the test moves.
class Serve : public ::testing::Test {
 protected:
  void startServer(int channels = 4, bool guests = true, int socketBuffer = 0,
                   std::vector<std::pair<std::string, std::string>> more = {}) {
    testbed_ = std::make_unique<testbed::Testbed>(
        testbed::TestbedOptions{channels, {}, "Text file library"});
    testbed_->write("samples/long.txt", numberedLines(200));
    // 0x82 is CP437's e acute.
    more.insert(more.begin(), {"samples/long.txt", "A long file, caf\x82"});
    testbed::writeCatalogue(testbed_->dir(), more);
    testbed_->start();
    accounts_ = std::make_unique<server::AccountStore>(testbed_->dir().path() + "/users.db");
    server::ServeSettings settings;
    settings.listen = "127.0.0.1:0";
    settings.login.guests = guests;
    settings.login.banner = server::loginBanner(board_, guests);
    settings.socketBuffer = socketBuffer;
    settings.queueLimit = queueLimit_;
    settings.clock = [this] { return now_; };
    settings.log = [this](std::string_view line) { log_.emplace_back(line); };
    server_ = std::make_unique<server::Server>(testbed_->host(), *accounts_, settings);
  }

  void TearDown() override {
    callers_.clear();
    server_.reset();
    accounts_.reset();
    testbed_.reset();
  }

  void addAccount(const std::string& name, const std::string& password, bool privileged,
                  bool utf8 = false) {
    server::UserRecord record;
    record.name = name;
    record.hash = server::hashPassword(password);
    record.privileged = privileged;
    record.charset = utf8 ? server::CharsetSetting::utf8 : server::CharsetSetting::automatic;
    ASSERT_TRUE(accounts_->add(record));
  }

  TelnetCaller& call(TelnetCaller::Options options = {}) {
    options.screen = true;
    callers_.push_back(std::make_unique<TelnetCaller>(server_->port(), std::move(options)));
    return *callers_.back();
  }

  // Turn the server and let every caller send and read until the condition
  // holds or the wait runs out; the condition's result is returned.
  bool until(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + testbed::eventWait;
    for (;;) {
      for (auto& c : callers_) c->pump();
      if (condition()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      server_->serveOnce(2ms);
    }
  }

  // Turn until every caller's keys have reached the server, then once more
  // so that it has read them and done what they ask (and what the loop's
  // clock says is due).
  void settle() {
    EXPECT_TRUE(until([&] {
      return std::all_of(callers_.begin(), callers_.end(), [](auto& c) { return c->delivered(); });
    })) << "the server did not take in what was typed";
    server_->serveOnce(0ms);
    for (auto& c : callers_) c->pump();
  }

  // A caller logged on as a guest, at the host menu.
  TelnetCaller& guestAtMenu(TelnetCaller::Options options = {}) {
    TelnetCaller& caller = call(std::move(options));
    EXPECT_TRUE(until([&] { return caller.saw("login: "); }));
    caller.line("guest");
    EXPECT_TRUE(until([&] { return caller.saw("Choice: "); })) << caller.screenText();
    return caller;
  }

  // A caller in the pager on the long file.
  TelnetCaller& guestInPager(TelnetCaller::Options options = {}) {
    TelnetCaller& caller = guestAtMenu(std::move(options));
    caller.line("1 1");
    EXPECT_TRUE(until([&] { return caller.saw("<15 samples/long.txt"); })) << caller.screenText();
    return caller;
  }

  bool logged(std::string_view text) const {
    return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

  server::LoopClock::time_point now_ = server::LoopClock::time_point{} + std::chrono::hours(1);
  std::size_t queueLimit_ = server::ServeSettings{}.queueLimit;
  std::unique_ptr<testbed::Testbed> testbed_;
  std::unique_ptr<server::AccountStore> accounts_;
  std::unique_ptr<server::Server> server_;
  std::vector<std::unique_ptr<TelnetCaller>> callers_;
  std::vector<std::string> log_;
  server::Board board_{"Night Owl BBS", {"Open from dusk to dawn.", "300 to 33600 baud."}};
};

TEST_F(Serve, A_guest_reaches_the_host_menu_and_the_catalogue) {
  startServer();
  TelnetCaller& caller = guestAtMenu();
  EXPECT_TRUE(caller.saw("Main menu"));
  EXPECT_TRUE(caller.saw("1  Text file library"));
  caller.line("1");
  ASSERT_TRUE(until([&] { return caller.saw("<12>"); })) << caller.screenText();
  EXPECT_TRUE(caller.saw("<9 1 samples/long.txt A long file, caf\x82>"));
  EXPECT_TRUE(logged("logon guest channel 0"));
}

// The first screen a caller sees: the board's name, its greeting and, while
// guests are on, how to look around as one.
TEST_F(Serve, The_login_screen_names_the_board_and_says_that_guest_works) {
  for (const bool guests : {true, false}) {
    startServer(4, guests);
    TelnetCaller& caller = call();
    ASSERT_TRUE(until([&] { return caller.saw("login: "); }));
    std::vector<std::string> expected = {"", "Night Owl BBS", "Open from dusk to dawn.",
                                         "300 to 33600 baud.", ""};
    if (guests) {
      expected.push_back("New here? Log in as \"guest\", no password needed.");
      expected.push_back("");
    }
    expected.push_back("login:");
    const auto screen = caller.screen().screen();
    EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + expected.size()), expected)
        << caller.screenText();
    EXPECT_EQ(caller.count("login: "), 1u);
    TearDown();
  }
}

TEST_F(Serve, The_window_size_sets_the_pager_length_and_the_terminal_type_its_ansi) {
  startServer();
  TelnetCaller& caller = guestInPager({.rows = 30, .terminal = "XTERM-256COLOR"});
  ASSERT_TRUE(until([&] { return caller.screen().row(29).rfind("line 029", 0) == 0; }))
      << caller.screenText();
  EXPECT_EQ(caller.screen().row(0).rfind("<15 samples/long.txt", 0), 0u) << caller.screenText();
  EXPECT_FALSE(caller.saw("ANSI colours?"));
}

TEST_F(Serve, A_client_that_names_no_terminal_type_is_asked_about_ansi) {
  startServer();
  TelnetCaller& yes = call({.rows = 24, .terminal = ""});
  ASSERT_TRUE(until([&] { return yes.saw("login: "); }));
  yes.line("guest");
  ASSERT_TRUE(until([&] { return yes.saw("Does your terminal show ANSI colours? [Y/n] "); }));
  yes.type("y");
  ASSERT_TRUE(until([&] { return yes.saw("Choice: "); }));
  yes.line("1 1");
  ASSERT_TRUE(until([&] { return yes.saw("<15 samples/long.txt"); })) << yes.screenText();

  TelnetCaller& no = call({.rows = 24, .terminal = ""});
  ASSERT_TRUE(until([&] { return no.saw("login: "); }));
  no.line("guest");
  ASSERT_TRUE(until([&] { return no.saw("[Y/n] "); }));
  no.type("n");
  // Without ANSI there is no probe: the caller is asked about UTF-8 too.
  ASSERT_TRUE(until([&] { return no.saw("Is this an e with an accent"); }));
  no.type("n");
  ASSERT_TRUE(until([&] { return no.saw("Choice: "); }));
  no.line("1 1");
  // Without ANSI the file comes as the host's plain listing, not the pager.
  ASSERT_TRUE(until([&] { return no.saw("line 001"); })) << no.screenText();
  EXPECT_FALSE(no.saw("<15 samples/long.txt"));
}

TEST_F(Serve, Wrong_passwords_pause_the_login_and_the_third_closes_the_line) {
  startServer();
  addAccount("alice", "correct horse", false);
  TelnetCaller& caller = call();
  ASSERT_TRUE(until([&] { return caller.saw("login: "); }));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    caller.line("alice");
    ASSERT_TRUE(
        until([&] { return caller.count("password: ") == static_cast<std::size_t>(attempt); }));
    caller.line("Tr0ub4dor");
    ASSERT_TRUE(until([&] {
      return caller.count("Login incorrect.") == static_cast<std::size_t>(attempt);
    })) << caller.screenText();
    if (attempt == 3) break;
    // Until the pause is over nothing typed counts and no prompt comes.
    caller.line("alice");
    settle();
    EXPECT_EQ(caller.count("login: "), static_cast<std::size_t>(attempt));
    now_ += 2s;
    ASSERT_TRUE(
        until([&] { return caller.count("login: ") == static_cast<std::size_t>(attempt + 1); }));
  }
  ASSERT_TRUE(until([&] { return caller.closed(); }));
  EXPECT_TRUE(caller.saw("Too many failed logins"));
  EXPECT_TRUE(logged("wrong password for alice"));
  EXPECT_TRUE(logged("too many failed logins"));
  for (const std::string& line : log_) EXPECT_EQ(line.find("Tr0ub4dor"), std::string::npos) << line;
  // The password was not echoed either.
  EXPECT_FALSE(caller.saw("Tr0ub4dor"));
}

TEST_F(Serve, A_privileged_account_reaches_maintenance_and_a_guest_never_does) {
  startServer();
  addAccount("Sysop", "letmein", true);
  TelnetCaller& sysop = call();
  ASSERT_TRUE(until([&] { return sysop.saw("login: "); }));
  sysop.line("sysop");
  ASSERT_TRUE(until([&] { return sysop.saw("password: "); }));
  sysop.line("letmein");
  ASSERT_TRUE(until([&] { return sysop.saw("Choice: "); })) << sysop.screenText();
  sysop.line("1");
  ASSERT_TRUE(until([&] { return sysop.saw("<12>"); }));
  EXPECT_TRUE(sysop.saw("<11>"));
  sysop.line("s");
  ASSERT_TRUE(until([&] { return sysop.saw("<20>"); })) << sysop.screenText();
  EXPECT_TRUE(logged("logon Sysop (privileged)"));

  TelnetCaller& guest = guestAtMenu();
  guest.line("1");
  ASSERT_TRUE(until([&] { return guest.saw("<12>"); }));
  EXPECT_FALSE(guest.saw("<11>"));
  guest.line("s");
  ASSERT_TRUE(until([&] { return guest.saw("<7>"); }));
  EXPECT_FALSE(guest.saw("<20>"));
}

TEST_F(Serve, A_utf8_account_gets_cp437_as_utf8_and_others_get_the_bytes) {
  startServer();
  addAccount("ursula", "pw", false, true);
  TelnetCaller& utf8 = call();
  ASSERT_TRUE(until([&] { return utf8.saw("login: "); }));
  utf8.line("ursula");
  ASSERT_TRUE(until([&] { return utf8.saw("password: "); }));
  utf8.line("pw");
  ASSERT_TRUE(until([&] { return utf8.saw("Choice: "); }));
  utf8.line("1");
  TelnetCaller& raw = guestAtMenu();
  raw.line("1");
  ASSERT_TRUE(until([&] { return utf8.saw("<12>") && raw.saw("<12>"); }));
  EXPECT_TRUE(utf8.saw("A long file, caf\xc3\xa9>"));
  EXPECT_TRUE(raw.saw("A long file, caf\x82>"));
}

TEST_F(Serve, A_new_window_size_after_logon_is_the_new_screen_length) {
  startServer();
  TelnetCaller& caller = guestAtMenu({.rows = 24});
  auto screenLength = [] {
    setCurrentChannel(0);
    return static_cast<int>(userAccount->screenLength);
  };
  ASSERT_EQ(screenLength(), 24);
  caller.resize(40);
  ASSERT_TRUE(until([&] { return screenLength() == 40; }));
  caller.resize(0);  // unknown: the length stays
  caller.resize(3);  // kept within 7 to 255
  ASSERT_TRUE(until([&] { return screenLength() == 7; }));
}

TEST_F(Serve, A_new_window_size_in_the_pager_draws_the_page_again_at_that_size) {
  startServer();
  TelnetCaller& caller = guestInPager({.rows = 24, .screen = true});
  caller.type("3");
  auto starts = [&](int row, std::string_view text) {
    return caller.screen().row(row).rfind(text, 0) == 0;
  };
  ASSERT_TRUE(until([&] { return starts(1, "line 023"); })) << caller.screenText();

  caller.resize(40, 132);
  ASSERT_TRUE(until([&] { return starts(39, "line 061"); })) << caller.screenText();
  EXPECT_TRUE(starts(0, "<15 samples/long.txt")) << caller.screenText();
  EXPECT_TRUE(starts(1, "line 023")) << caller.screenText();

  // At 40 columns each line of 69 characters takes two rows.
  caller.resize(24, 40);
  ASSERT_TRUE(until([&] { return starts(23, "line 034"); })) << caller.screenText();
  EXPECT_EQ(caller.screen().row(1), "line 023 " + std::string(31, 'a' + 23 % 26));
  EXPECT_EQ(caller.screen().row(2), std::string(29, 'a' + 23 % 26));
}

TEST_F(Serve, An_account_comes_back_to_where_it_left_a_file_on_its_next_call) {
  startServer();
  addAccount("ann", "pw", false);
  auto starts = [](TelnetCaller& caller, int row, std::string_view text) {
    return caller.screen().row(row).rfind(text, 0) == 0;
  };
  auto logOn = [&](TelnetCaller& caller, std::string_view name) {
    EXPECT_TRUE(until([&] { return caller.saw("login: "); }));
    caller.line(name);
    if (name != "guest") {
      EXPECT_TRUE(until([&] { return caller.saw("password: "); }));
      caller.line("pw");
    }
    EXPECT_TRUE(until([&] { return caller.saw("Choice: "); })) << caller.screenText();
    caller.line("1 1");
    EXPECT_TRUE(until([&] { return caller.saw("<15 samples/long.txt"); })) << caller.screenText();
  };

  // At 40 columns a line of 69 characters takes two rows: a page and a row
  // down, the top is the second row of line 012, at byte 11 * 70 + 40.
  TelnetCaller& first = call({.rows = 24, .columns = 40});
  logOn(first, "ann");
  first.type("32");
  ASSERT_TRUE(until([&] { return first.screen().row(1) == std::string(29, 'm'); }))
      << first.screenText();
  first.type("X");
  ASSERT_TRUE(until([&] { return first.saw("<12>"); }));
  first.line("x");
  first.line("x");
  ASSERT_TRUE(until([&] { return first.closed(); }));

  // The next call, at 80 columns, opens the file on the row that holds that
  // byte, and says so in the status row.
  TelnetCaller& second = call({.rows = 24, .columns = 80});
  logOn(second, "ann");
  ASSERT_TRUE(until([&] { return starts(second, 1, "line 012"); })) << second.screenText();
  EXPECT_TRUE(starts(second, 0, "<45 5>")) << second.screenText();
  EXPECT_TRUE(starts(second, 22, "line 033")) << second.screenText();
  second.type("7");
  ASSERT_TRUE(until([&] { return starts(second, 1, "line 001"); })) << second.screenText();
  second.hangUp();

  // Hung up at the start: the place is forgotten, in the accounts file too.
  TelnetCaller& third = call();
  logOn(third, "ann");
  ASSERT_TRUE(until([&] { return starts(third, 1, "line 001"); })) << third.screenText();
  EXPECT_FALSE(third.saw("<45 "));
  third.type("3");
  ASSERT_TRUE(until([&] { return starts(third, 1, "line 023"); })) << third.screenText();
  third.hangUp();
  ASSERT_TRUE(until([&] { return server_->connections() == 0; }));
  TelnetCaller& fourth = call();
  logOn(fourth, "ann");
  ASSERT_TRUE(until([&] { return starts(fourth, 1, "line 023"); })) << fourth.screenText();
}

TEST_F(Serve, A_guest_keeps_places_for_the_call_only) {
  startServer();
  TelnetCaller& first = guestInPager();
  first.type("3");
  ASSERT_TRUE(until([&] { return first.screen().row(1).rfind("line 023", 0) == 0; }));
  first.type("X");
  ASSERT_TRUE(until([&] { return first.saw("<12>"); }));
  first.line("1");
  ASSERT_TRUE(until([&] { return first.saw("<45 11>"); })) << first.screenText();
  EXPECT_EQ(first.screen().row(1).rfind("line 023", 0), 0u) << first.screenText();
  first.hangUp();
  ASSERT_TRUE(until([&] { return server_->connections() == 0; }));

  TelnetCaller& next = guestInPager();
  ASSERT_TRUE(until([&] { return next.screen().row(1).rfind("line 001", 0) == 0; }))
      << next.screenText();
  EXPECT_FALSE(next.saw("<45 "));
}

TEST_F(Serve, Guests_can_be_turned_off) {
  startServer(4, false);
  TelnetCaller& caller = call();
  ASSERT_TRUE(until([&] { return caller.saw("login: "); }));
  caller.line("guest");
  ASSERT_TRUE(until([&] { return caller.saw("Guest logons are turned off."); }));
  EXPECT_FALSE(caller.saw("Main menu"));
}

TEST_F(Serve, Two_callers_page_at_once_each_with_their_own_screen) {
  startServer();
  TelnetCaller& first = guestInPager();
  TelnetCaller& second = guestInPager({.rows = 40});
  first.type("3");   // a page forward
  second.type("1");  // to the end
  auto shows = [](TelnetCaller& caller, std::string_view text) {
    return caller.screenText().find(text) != std::string::npos;
  };
  ASSERT_TRUE(until([&] { return shows(first, "line 030") && shows(second, "line 200"); }))
      << first.screenText() << second.screenText();
  EXPECT_FALSE(shows(first, "line 001"));
  EXPECT_FALSE(shows(first, "line 200"));
  EXPECT_FALSE(shows(second, "line 030"));
  EXPECT_EQ(second.screen().rows(), 40);
}

TEST_F(Serve, A_caller_who_stops_reading_is_dropped_while_another_keeps_paging) {
  startServer(4, true, 4096);
  TelnetCaller& stuck = guestInPager({.rows = 24, .terminal = "ansi", .receiveBuffer = 4096});
  TelnetCaller& reader = guestInPager();
  stuck.stopReading();
  // A redraw drops the output not yet sent, so redraws alone never pile up.
  for (int round = 0; round < 30; ++round) {
    stuck.type(std::string(10, '\x0c'));
    settle();
  }
  EXPECT_FALSE(logged("output not read"));
  EXPECT_TRUE(testbed_->host().inUse(0));
  // One-row moves add up: past the bound the stuck caller's keys wait, and
  // once its line has taken nothing for the stall limit it is dropped.
  std::string keys;
  for (int i = 0; i < 50; ++i) keys += "28";
  int round = 0;
  ASSERT_TRUE(until([&] {
    if (logged("hang-up guest channel 0: output not read")) return true;
    if (reader.delivered()) {
      if (stuck.delivered()) stuck.type(keys);
      reader.type(round++ % 2 == 0 ? "3" : "9");
      now_ += 2s;
    }
    return false;
  })) << "not dropped after " + std::to_string(round) + " rounds of keys";
  EXPECT_FALSE(testbed_->host().inUse(0));
  reader.type("7");
  ASSERT_TRUE(until([&] { return reader.screen().row(1).rfind("line 001", 0) == 0; }))
      << reader.screenText();
  stuck.startReading();
  EXPECT_TRUE(until([&] { return stuck.closed(); }));
}

TEST_F(Serve, A_menu_longer_than_the_output_bound_reaches_a_caller_who_reads_it) {
  // About 47 KB of menu, near three times what this server lets a caller leave
  // unread, sent at once; small socket buffers keep most of it in the
  // server's queue.
  queueLimit_ = 16 * 1024;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 2; i <= 500; ++i) {
    char path[40];
    std::snprintf(path, sizeof path, "more/file%04d.txt", i);
    entries.emplace_back(path, "An entry described at some length, so that the menu runs long: " +
                                   std::to_string(i));
  }
  startServer(4, true, 4096, entries);
  TelnetCaller& reader = guestAtMenu({.rows = 24, .terminal = "ansi", .receiveBuffer = 4096});
  reader.line("1");
  reader.type("n");
  ASSERT_TRUE(until([&] { return reader.saw("<12>"); })) << reader.received().size();
  EXPECT_TRUE(reader.saw("<9 499 more/file0500.txt An entry described at some length"));
  EXPECT_TRUE(reader.saw("<9 500 samples/long.txt"));
  EXPECT_GT(reader.received().size(), 2u * queueLimit_);
  EXPECT_FALSE(logged("output not read"));
  // The caller's line works on after the answer.
  reader.line("500");
  ASSERT_TRUE(until([&] { return reader.saw("<15 samples/long.txt"); })) << reader.screenText();
}

TEST_F(Serve, The_caller_past_the_last_channel_is_told_the_lines_are_busy) {
  startServer(2);
  TelnetCaller& first = call();
  TelnetCaller& second = call();
  ASSERT_TRUE(until([&] { return first.saw("login: ") && second.saw("login: "); }));
  TelnetCaller& third = call();
  ASSERT_TRUE(until([&] { return third.closed(); }));
  EXPECT_TRUE(third.saw("All lines are busy"));
  EXPECT_FALSE(third.saw("login: "));
  EXPECT_TRUE(logged("all lines are busy"));
  EXPECT_EQ(server_->connections(), 2);
}

TEST_F(Serve, Hanging_up_in_the_pager_frees_the_channel) {
  startServer(1);
  TelnetCaller& first = guestInPager();
  first.hangUp();
  ASSERT_TRUE(until([&] { return !testbed_->host().inUse(0) && server_->connections() == 0; }));
  EXPECT_TRUE(logged("hang-up guest channel 0: the caller hung up"));
  TelnetCaller& next = guestAtMenu();
  EXPECT_TRUE(next.saw("Main menu"));
}

TEST_F(Serve, Logging_off_at_the_host_menu_closes_the_line) {
  startServer(1);
  TelnetCaller& caller = guestAtMenu();
  caller.line("x");
  ASSERT_TRUE(until([&] { return caller.closed(); }));
  EXPECT_TRUE(caller.saw("Goodbye."));
  EXPECT_TRUE(logged("logoff guest channel 0"));
  EXPECT_FALSE(testbed_->host().inUse(0));
}

TEST_F(Serve, Idle_lines_time_out_on_the_loop_clock) {
  startServer();
  TelnetCaller& waiting = call();
  TelnetCaller& on = guestAtMenu();
  ASSERT_TRUE(until([&] { return waiting.saw("login: "); }));
  now_ += 59s;
  settle();
  EXPECT_FALSE(waiting.closed());
  now_ += 1s;
  ASSERT_TRUE(until([&] { return waiting.closed(); }));
  EXPECT_TRUE(waiting.saw("Login time-out"));
  EXPECT_FALSE(on.closed());
  // A key restarts the logged-on caller's ten minutes.
  on.line("");
  settle();
  now_ += 9min + 59s;
  settle();
  EXPECT_FALSE(on.closed());
  now_ += 1s;
  ASSERT_TRUE(until([&] { return on.closed(); }));
  EXPECT_TRUE(logged("hang-up guest channel 1: idle time-out"));
}

TEST_F(Serve, Garbage_and_endless_subnegotiations_leave_the_line_usable) {
  startServer();
  TelnetCaller& caller = call();
  // The client has named its terminal before the garbage begins, so that its
  // answer does not land inside it.
  ASSERT_TRUE(until([&] { return caller.saw("login: ") && caller.namedTerminal(); }));
  // A window-size subnegotiation that never ends, well past its bound.
  caller.raw("\xff\xfa\x1f");
  for (int i = 0; i < 64; ++i) {
    caller.raw(std::string(16 * 1024, '\x01'));
    settle();
  }
  caller.raw("\xff\xf0");
  // Stray commands and option storms.
  std::string noise;
  for (int i = 0; i < 50; ++i) noise += "\xff\xfb\x22\xff\xfc\x22\xff\xfd\x01\xff\xfe\x01";
  noise += "\xff\xf1\xff\xf6";
  caller.raw(noise);
  // An IAC IAC pair split across two reads of the server is one 0xFF byte of
  // data. The client reads nothing in between: its answers to the server's
  // replies to the storm would go onto the wire between the two halves.
  caller.stopReading();
  caller.raw("\xff");
  settle();
  caller.raw("\xff");
  caller.startReading();
  caller.line("guest");
  ASSERT_TRUE(until([&] { return caller.saw("Choice: "); })) << caller.screenText();
  EXPECT_TRUE(caller.saw("login: guest\r\n")) << caller.screenText();
  EXPECT_FALSE(caller.closed());
}

// A caller's keys from the login prompt to logging off, with telnet
// commands among them and the line ends clients send: a 0xFF byte of data,
// "gu", a NOP, "est", CR LF; the window size; "1" CR NUL at the host menu;
// "x" CR in the catalogue; "x" CR LF. A client that names no terminal type
// is asked about ANSI after the name and answers with CR LF.
struct TypedSession {
  const char* name;
  std::string terminal;
  std::string_view keys;
  const char* answer;  // what the ANSI question got, or ""
};

const TypedSession typedSessions[] = {
    {"named terminal", "xterm",
     "\xff\xff"
     "gu\xff\xf1"
     "est\r\n\xff\xfa\x1f\x00\x50\x00\x1e\xff\xf0"
     "1\r\0x\rx\r\n"sv,
     ""},
    {"asked about ANSI", "",
     "\xff\xff"
     "gu\xff\xf1"
     "est\r\n\r\n\xff\xfa\x1f\x00\x50\x00\x1e\xff\xf0"
     "1\r\0x\rx\r\n"sv,
     "[Y/n] Y\r\n"},
};

TEST_F(Serve, Keys_split_across_reads_anywhere_are_read_as_when_they_come_whole) {
  startServer();
  for (const TypedSession& session : typedSessions) {
    // At the login prompt, the client's answers to the server's offers in.
    auto connect = [&]() -> TelnetCaller& {
      TelnetCaller& caller = call({.rows = 24, .terminal = session.terminal});
      EXPECT_TRUE(until([&] {
        return caller.saw("login: ") && (session.terminal.empty() || caller.namedTerminal());
      }));
      settle();
      return caller;
    };
    auto check = [&](TelnetCaller& caller) {
      ASSERT_TRUE(until([&] { return caller.closed(); })) << caller.screenText();
      EXPECT_TRUE(caller.saw("login: guest\r\n"));
      if (*session.answer) {
        EXPECT_TRUE(caller.saw(session.answer));
      }
      EXPECT_EQ(caller.count("<12>"), 1u);
      EXPECT_EQ(caller.count("Choice: "), 2u);
      EXPECT_TRUE(caller.saw("Goodbye."));
    };
    // Each split point: the keys before it in one read of the server, the
    // rest in the next; then one byte a read.
    for (std::size_t split = 0; split < session.keys.size(); ++split) {
      SCOPED_TRACE(std::string(session.name) + ", split after byte " + std::to_string(split));
      TelnetCaller& caller = connect();
      // The client reads nothing until its keys are all sent: its answer to
      // the server's probe of the character set would go onto the wire in the
      // middle of them, inside a telnet command split by the test.
      caller.stopReading();
      caller.raw(session.keys.substr(0, split));
      settle();
      caller.raw(session.keys.substr(split));
      caller.startReading();
      check(caller);
    }
    SCOPED_TRACE(std::string(session.name) + ", one byte a read");
    TelnetCaller& caller = connect();
    caller.stopReading();
    for (char key : session.keys) {
      caller.raw(std::string_view(&key, 1));
      settle();
    }
    caller.startReading();
    check(caller);
  }
}

TEST_F(Serve, Shutting_down_tells_the_callers_and_closes_their_lines) {
  startServer();
  TelnetCaller& caller = guestInPager();
  server_->shutdown();
  ASSERT_TRUE(until([&] { return caller.closed(); }));
  EXPECT_TRUE(caller.saw("shutting down"));
  EXPECT_FALSE(testbed_->host().inUse(0));
}

}  // namespace
