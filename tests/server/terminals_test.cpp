// The pager with the keys and screens of real terminal programs, over
// loopback telnet: each family's cursor, Home, End and page keys, the search
// prompt and its reports kept to the status area, and callers without ANSI,
// every screen rendered in a virtual terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/accounts.h"
#include "server/serve.h"
#include "support/support.h"
#include "support/telnet_caller.h"

namespace {

using namespace std::chrono_literals;
using testbed::TelnetCaller;
using Rows = std::vector<std::string>;

// Lines "row 1" to "row N".
std::string rowLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "row " + std::to_string(i) + "\n";
  return text;
}

// The shipped message file.
std::string shippedMessages() {
  std::ifstream in(std::string(TXPAGER_SOURCE_DATA) + "/txpager2.mcv", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A server on an ephemeral loopback port with a catalogue of one long file;
// the loop's clock stands still, so only what callers do moves it on.
class Terminals : public testing::Test {
 protected:
  // Start with the marker messages (some replaced), or with the shipped
  // message file.
  void startServer(std::map<int, std::string> messages = {}, bool shipped = false) {
    testbed_ = std::make_unique<testbed::Testbed>(
        testbed::TestbedOptions{.channels = 4, .messages = std::move(messages)});
    if (shipped) testbed_->write("txpager2.mcv", shippedMessages());
    testbed_->write("long.txt", rowLines(300));
    // Line drawing and shades in CP437, and a description with CP437's e acute.
    testbed_->write("shapes.txt", "\xc9\xcd\xcd\xbb\n\xba\xb0\xb1\xba\n\xc8\xcd\xcd\xbc\n");
    testbed::writeCatalogue(testbed_->dir(),
                            {{"long.txt", "A long file"}, {"shapes.txt", "Art, caf\x82"}});
    testbed_->start();
    accounts_ = std::make_unique<server::AccountStore>(testbed_->dir().path() + "/users.db");
    server::ServeSettings settings;
    settings.listen = "127.0.0.1:0";
    settings.clock = [this] { return now_; };
    settings.log = [](std::string_view) {};
    server_ = std::make_unique<server::Server>(testbed_->host(), *accounts_, settings);
  }

  void TearDown() override {
    callers_.clear();
    server_.reset();
    accounts_.reset();
    testbed_.reset();
  }

  TelnetCaller& call(TelnetCaller::Options options) {
    options.screen = true;
    callers_.push_back(std::make_unique<TelnetCaller>(server_->port(), std::move(options)));
    return *callers_.back();
  }

  // Turn the server and let the callers send and read until the condition
  // holds or a minute has gone by; the condition's last answer.
  bool until(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + testbed::eventWait;
    while (std::chrono::steady_clock::now() < end) {
      for (auto& c : callers_) c->pump();
      if (condition()) return true;
      server_->serveOnce(2ms);
    }
    return condition();
  }

  // A guest on the long file's first page.
  TelnetCaller& guestInPager(TelnetCaller::Options options) {
    TelnetCaller& caller = call(std::move(options));
    EXPECT_TRUE(until([&] { return caller.saw("login: "); }));
    caller.line("guest");
    EXPECT_TRUE(until([&] { return caller.saw("Choice: "); })) << caller.screenText();
    caller.line("1 1");
    EXPECT_TRUE(until([&] { return caller.saw("<15 long.txt"); })) << caller.screenText();
    EXPECT_TRUE(until([&] { return caller.screenText().find("row 1\n") != std::string::npos; }));
    return caller;
  }

  server::LoopClock::time_point now_ = server::LoopClock::time_point{} + std::chrono::hours(1);
  std::unique_ptr<testbed::Testbed> testbed_;
  std::unique_ptr<server::AccountStore> accounts_;
  std::unique_ptr<server::Server> server_;
  std::vector<std::unique_ptr<TelnetCaller>> callers_;
};

// A terminal program: the type it names, and the bytes it sends for each
// key, beside the keypad digit that does the same in the pager.
struct Family {
  const char* name;
  const char* terminal;
  std::vector<std::pair<std::string, std::string>> keys;
};

void PrintTo(const Family& family, std::ostream* out) {
  *out << family.name;
}

class TerminalKeys : public Terminals, public testing::WithParamInterface<Family> {};

// Each key, typed by one caller as the family sends it and by another as its
// digit, leaves both screens alike, and every key moves the page.
TEST_P(TerminalKeys, Each_key_of_the_family_pages_as_its_digit_does) {
  startServer();
  TelnetCaller& keys = guestInPager({.terminal = GetParam().terminal});
  TelnetCaller& digits = guestInPager({.terminal = GetParam().terminal});
  for (const auto& [sequence, digit] : GetParam().keys) {
    SCOPED_TRACE("the key for " + digit);
    const std::string before = digits.screenText();
    digits.type(digit);
    ASSERT_TRUE(until([&] { return digits.screenText() != before; })) << digits.screenText();
    keys.type(sequence);
    ASSERT_TRUE(until([&] { return keys.screenText() == digits.screenText(); }))
        << keys.screenText() << "\nand by the digit:\n"
        << digits.screenText();
  }
}

// The keys in an order in which each one moves the page: two pages down, a
// row down and up, a page up, the end and the start.
std::vector<std::pair<std::string, std::string>> keysOf(const char* pageDown, const char* down,
                                                        const char* up, const char* pageUp,
                                                        const char* end, const char* home) {
  return {{pageDown, "3"}, {pageDown, "3"}, {down, "2"}, {up, "8"},
          {pageUp, "9"},   {end, "1"},      {home, "7"}};
}

INSTANTIATE_TEST_SUITE_P(
    Families, TerminalKeys,
    testing::Values(Family{"xterm", "xterm-256color",
                           keysOf("\x1b[6~", "\x1b[B", "\x1b[A", "\x1b[5~", "\x1b[F", "\x1b[H")},
                    Family{"xterm_application_cursor", "xterm",
                           keysOf("\x1b[6~", "\x1bOB", "\x1bOA", "\x1b[5~", "\x1bOF", "\x1bOH")},
                    Family{"tmux", "tmux-256color",
                           keysOf("\x1b[6~", "\x1b[B", "\x1b[A", "\x1b[5~", "\x1b[4~", "\x1b[1~")},
                    Family{"putty", "xterm",
                           keysOf("\x1b[6~", "\x1bOB", "\x1bOA", "\x1b[5~", "\x1b[4~", "\x1b[1~")},
                    Family{"linux_console", "linux",
                           keysOf("\x1b[6~", "\x1b[B", "\x1b[A", "\x1b[5~", "\x1b[4~", "\x1b[1~")},
                    Family{"rxvt", "rxvt-unicode-256color",
                           keysOf("\x1b[6~", "\x1b[B", "\x1b[A", "\x1b[5~", "\x1b[8~", "\x1b[7~")},
                    Family{"bbs_terminal", "syncterm",
                           keysOf("\x1b[U", "\x1b[B", "\x1b[A", "\x1b[V", "\x1b[K", "\x1b[H")},
                    Family{"space_bar", "ansi", keysOf(" ", "2", "8", "9", "1", "7")}),
    [](const testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

// Where the status area lies, and the screen's length.
struct PromptCase {
  bool bottom;
  int rows;
};

class StatusArea : public Terminals, public testing::WithParamInterface<PromptCase> {
 protected:
  // The status row: the first row of the status area.
  int statusRow() const { return GetParam().bottom ? GetParam().rows - 1 : 0; }
  std::string bottomOption() const { return GetParam().bottom ? "BOTTOM" : "TOP"; }
};

// The prompt, its echo, the status after the line, and message 21 (which
// begins with a line end) all stay on the status row: every other row is as
// a redraw draws it.
TEST_P(StatusArea, The_search_prompt_its_echo_and_not_found_never_touch_a_text_row) {
  startServer({{17, bottomOption()}, {21, "\\r\\e[7m<21 not found>\\e[K\\e[0m"}});
  TelnetCaller& caller = guestInPager({.rows = GetParam().rows, .terminal = "xterm"});
  // The first page, rows 1 to L - 1, and the status: a redraw draws it so.
  const int lastTextRow = GetParam().bottom ? GetParam().rows - 2 : GetParam().rows - 1;
  const std::string last = "row " + std::to_string(GetParam().rows - 1);
  ASSERT_TRUE(until([&] {
    return caller.screen().row(lastTextRow) == last &&
           caller.screen().row(statusRow()).rfind("<15 long.txt", 0) == 0;
  })) << caller.screenText();
  const Rows redrawn = caller.screen().screen();

  auto onStatusRow = [&](const std::string& text) {
    Rows rows = redrawn;
    rows[statusRow()] = text;
    return rows;
  };
  caller.type("/");
  EXPECT_TRUE(until([&] { return caller.screen().screen() == onStatusRow("/"); }))
      << caller.screenText();
  caller.type("no such text");
  EXPECT_TRUE(until([&] { return caller.screen().screen() == onStatusRow("/no such text"); }))
      << caller.screenText();
  caller.line("");
  EXPECT_TRUE(until([&] { return caller.screen().screen() == onStatusRow("<21 not found>"); }))
      << caller.screenText();

  caller.type("/");
  EXPECT_TRUE(until([&] { return caller.screen().screen() == onStatusRow("/"); }))
      << caller.screenText();
  caller.line("");
  EXPECT_TRUE(until([&] { return caller.screen().screen() == redrawn; })) << caller.screenText();
}

INSTANTIATE_TEST_SUITE_P(Layouts, StatusArea,
                         testing::Values(PromptCase{false, 24}, PromptCase{true, 24},
                                         PromptCase{false, 25}, PromptCase{true, 50}),
                         [](const testing::TestParamInfo<PromptCase>& info) {
                           return std::string(info.param.bottom ? "bottom_" : "top_") +
                                  std::to_string(info.param.rows) + "_rows";
                         });

// How a caller comes to be without ANSI: the terminal type, the answer to
// the question (with the Enter a caller presses after it), or the account.
struct PlainCase {
  const char* name;
  const char* terminal;
  const char* answer;
  bool account;
  bool enterLater = false;  // the Enter after the answer comes on its own
};

class PlainCaller : public Terminals, public testing::WithParamInterface<PlainCase> {};

// From the login prompt to the goodbye, with the shipped messages, a caller
// without ANSI gets not one ESC; each menu comes once a visit, the listing
// stopped at its pause prompt included.
TEST_P(PlainCaller, A_caller_without_ANSI_gets_no_escape_from_logon_to_logoff) {
  startServer({}, true);
  if (GetParam().account) {
    server::UserRecord record;
    record.name = "pat";
    record.hash = server::hashPassword("pw");
    record.ansi = server::AnsiSetting::off;
    ASSERT_TRUE(accounts_->add(record));
  }
  TelnetCaller& caller = call({.terminal = GetParam().terminal});
  ASSERT_TRUE(until([&] { return caller.saw("login: "); }));
  if (GetParam().account) {
    caller.line("pat");
    ASSERT_TRUE(until([&] { return caller.saw("password: "); }));
    caller.line("pw");
  } else {
    caller.line("guest");
  }
  if (*GetParam().answer != '\0') {
    ASSERT_TRUE(until([&] { return caller.saw("ANSI colours? [Y/n] "); }));
    caller.type(GetParam().answer);
  }
  // A terminal without ANSI cannot be probed: the caller is asked about
  // UTF-8 and says no.
  ASSERT_TRUE(until([&] { return caller.saw("accent"); })) << caller.screenText();
  caller.type("n");
  ASSERT_TRUE(until([&] { return caller.saw("Choice: "); })) << caller.screenText();
  if (GetParam().enterLater) {
    caller.type("\r\n");
    ASSERT_TRUE(until([&] { return caller.unsent() == 0; }));
  }
  caller.line("1");
  ASSERT_TRUE(until([&] { return caller.saw("Your choice: "); })) << caller.screenText();
  caller.line("1");
  ASSERT_TRUE(until([&] { return caller.saw("-- more"); })) << caller.screenText();
  caller.type("x");
  ASSERT_TRUE(until([&] { return caller.count("Your choice: ") == 2; })) << caller.screenText();
  caller.line("x");
  ASSERT_TRUE(until([&] { return caller.count("Choice: ") == 2; })) << caller.screenText();
  caller.line("x");
  ASSERT_TRUE(until([&] { return caller.closed(); }));
  EXPECT_TRUE(caller.saw("Goodbye."));
  EXPECT_EQ(caller.received().find('\x1b'), std::string::npos) << caller.received();
  EXPECT_EQ(caller.count("Main menu"), 2u) << caller.received();
  EXPECT_EQ(caller.count("Your choice: "), 2u) << caller.received();
  EXPECT_TRUE(caller.saw("Text file library")) << caller.received();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PlainCaller,
    testing::Values(PlainCase{"dumb_terminal", "dumb", "", false},
                    PlainCase{"answered_n", "", "n\r\n", false},
                    PlainCase{"answered_n_then_enter_later", "", "n", false, true},
                    PlainCase{"account_set_off", "xterm", "", true}),
    [](const testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

class CharacterSets : public Terminals {
 protected:
  // A caller logged on (as a guest unless a name is given), at the host menu.
  TelnetCaller& atMenu(TelnetCaller::Options options, const std::string& name = "guest") {
    TelnetCaller& caller = call(std::move(options));
    EXPECT_TRUE(until([&] { return caller.saw("login: "); }));
    caller.line(name);
    if (name != "guest") {
      EXPECT_TRUE(until([&] { return caller.saw("password: "); }));
      caller.line("pw");
    }
    EXPECT_TRUE(until([&] { return caller.saw("Choice: "); })) << caller.screenText();
    return caller;
  }

  // The text of the catalogue menu's rows on a caller's screen.
  static bool shows(const TelnetCaller& caller, const std::string& text) {
    return caller.screenText().find(text) != std::string::npos;
  }
};

// A guest on a UTF-8 terminal is found out by the probe and gets CP437 as
// its glyphs; a guest on a CP437 terminal gets the bytes.
TEST_F(CharacterSets, A_UTF8_guest_sees_CP437_text_as_its_glyphs_and_a_CP437_guest_gets_the_bytes) {
  startServer();
  TelnetCaller& utf8 = atMenu({.terminal = "xterm-256color", .charset = "utf-8"});
  TelnetCaller& cp437 = atMenu({.terminal = "syncterm", .charset = "cp437"});
  for (TelnetCaller* caller : {&utf8, &cp437}) {
    EXPECT_FALSE(caller->saw("accent")) << "the probe decided";
    EXPECT_FALSE(shows(*caller, "\xc3\xa9")) << "the probe's trace is erased";
    caller->line("1");
  }
  ASSERT_TRUE(until([&] { return shows(utf8, "<9 2 shapes.txt Art, café>"); }))
      << utf8.screenText();
  ASSERT_TRUE(until([&] { return cp437.saw("<9 2 shapes.txt Art, caf\x82>"); }));
  utf8.line("2");
  cp437.line("2");
  ASSERT_TRUE(until([&] {
    return utf8.screen().row(1) == "╔══╗" && utf8.screen().row(2) == "║░▒║" &&
           utf8.screen().row(3) == "╚══╝";
  })) << utf8.screenText();
  ASSERT_TRUE(until([&] { return cp437.saw("\xc9\xcd\xcd\xbb"); }));
  EXPECT_FALSE(cp437.saw("\xe2\x95"));
}

// What a UTF-8 caller types is kept in CP437: a description typed as UTF-8
// is stored as a CP437 caller's would be, and shows right to both.
TEST_F(CharacterSets, A_description_typed_in_UTF8_shows_right_to_a_CP437_and_a_UTF8_caller) {
  startServer();
  server::UserRecord sysop;
  sysop.name = "sysop";
  sysop.hash = server::hashPassword("pw");
  sysop.privileged = true;
  ASSERT_TRUE(accounts_->add(sysop));
  TelnetCaller& typist = atMenu({.terminal = "xterm", .charset = "utf-8"}, "sysop");
  typist.line("1");
  ASSERT_TRUE(until([&] { return typist.saw("<12>"); }));
  typist.line("s");
  ASSERT_TRUE(until([&] { return typist.saw("<20>"); }));
  typist.line("1");
  ASSERT_TRUE(until([&] { return typist.saw("<22>"); }));
  typist.line("long.txt");
  ASSERT_TRUE(until([&] { return typist.saw("<23>"); }));
  typist.line(
      "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9"
      "e \xe2\x82\xac");
  ASSERT_TRUE(until([&] { return typist.saw("<24 long.txt"); })) << typist.screenText();
  // The echo came back as typed, the euro (which CP437 lacks) as "?".
  EXPECT_TRUE(shows(typist, "Crème brûlée ?")) << typist.screenText();

  TelnetCaller& utf8 = atMenu({.terminal = "xterm", .charset = "utf-8"});
  TelnetCaller& cp437 = atMenu({.terminal = "ansi", .charset = "cp437"});
  utf8.line("1");
  cp437.line("1");
  ASSERT_TRUE(until([&] { return shows(utf8, "<9 1 long.txt Crème brûlée ?>"); }))
      << utf8.screenText();
  ASSERT_TRUE(until([&] {
    return cp437.saw(
        "<9 1 long.txt Cr\x8ame br\x96l\x82"
        "e ?>");
  })) << cp437.received();
}

}  // namespace
