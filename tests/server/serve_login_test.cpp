// The login dialogue on its own: bytes in, the clock moved by hand, and what
// it writes, asks to check and logs on.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/login.h"

namespace {

using namespace std::chrono_literals;
using server::AnsiSetting;
using server::CharsetSetting;
using server::Login;
using server::LoopClock;

class LoginDialogue : public ::testing::Test {
 protected:
  void begin(server::LoginSettings settings = {}) {
    Login::Events events;
    events.write = [this](std::string_view text) { written += text; };
    events.check = [this](const std::string& name, std::string& password) {
      checkedName = name;
      checkedPassword = password;
    };
    events.logon = [this](const host::Account& account) { loggedOn = account; };
    events.refuse = [this](std::string_view) { refused = true; };
    login = std::make_unique<Login>(settings, std::move(events));
    login->start(now);
  }

  // Log on an account of the given settings with the right password (a
  // fixed character set unless said otherwise).
  void logOnAs(AnsiSetting ansi, int rows = 0, CharsetSetting charset = CharsetSetting::cp437) {
    login->receive("sam\r", now);
    login->receive("pw\r", now);
    ASSERT_EQ(login->step(), Login::Step::checking);
    server::UserRecord record;
    record.name = "sam";
    record.ansi = ansi;
    record.rows = rows;
    record.charset = charset;
    login->checked(record, now);
  }

  LoopClock::time_point now = LoopClock::time_point{} + 1h;
  std::unique_ptr<Login> login;
  std::string written;
  std::string checkedName, checkedPassword;
  std::optional<host::Account> loggedOn;
  bool refused = false;
};

TEST_F(LoginDialogue, The_name_is_echoed_and_edited_and_the_password_is_not_echoed) {
  begin();
  login->receive(
      "sx\x7f"
      "am",
      now);
  login->receive("\r\n", now);
  EXPECT_EQ(written, "\r\nlogin: sx\b \bam\r\npassword: ");
  written.clear();
  login->receive(
      "se\x08"
      "cret\r",
      now);
  EXPECT_EQ(written, "\r\n");
  EXPECT_EQ(checkedName, "sam");
  EXPECT_EQ(checkedPassword, "scret");
}

TEST_F(LoginDialogue, A_name_is_cut_at_its_longest) {
  begin();
  login->receive(std::string(40, 'n') + "\r", now);
  login->receive("pw\r", now);
  EXPECT_EQ(checkedName, std::string(server::maxNameLength, 'n'));
}

// How the ANSI bit comes about: the account's setting, else the terminal
// type, else the caller's answer.
TEST_F(LoginDialogue, The_ansi_bit_follows_the_account_the_terminal_type_or_the_answer) {
  struct Case {
    AnsiSetting setting;
    std::optional<std::string> type;  // nothing: the client never says
    std::string answer;               // typed when asked
    bool asked;
    bool ansi;
  };
  const Case cases[] = {
      {AnsiSetting::on, "dumb", "", false, true},
      {AnsiSetting::off, "xterm", "", false, false},
      {AnsiSetting::automatic, "xterm-256color", "", false, true},
      {AnsiSetting::automatic, "dumb", "", false, false},
      {AnsiSetting::automatic, "", "n", true, false},
      {AnsiSetting::automatic, "", "\r", true, true},
      {AnsiSetting::automatic, std::nullopt, "Y", true, true},
  };
  for (const Case& c : cases) {
    written.clear();
    loggedOn.reset();
    begin();
    if (c.type) login->terminalType(*c.type, now);
    logOnAs(c.setting);
    if (!c.type && c.asked) {
      // The client may yet name its type: the dialogue waits a moment.
      EXPECT_EQ(login->step(), Login::Step::terminal);
      now += 2s;
      login->tick(now);
    }
    EXPECT_EQ(written.find("[Y/n]") != std::string::npos, c.asked) << c.type.value_or("(none)");
    if (c.asked) login->receive(c.answer, now);
    ASSERT_TRUE(loggedOn) << c.type.value_or("(none)");
    EXPECT_EQ(loggedOn->ansi, c.ansi) << c.type.value_or("(none)") << " " << c.answer;
  }
}

// A caller answers the question with one key and, often, an Enter after it:
// that Enter is no line for the host.
TEST_F(LoginDialogue, The_enter_pressed_after_a_one_key_answer_belongs_to_the_answer) {
  struct Case {
    std::string typed;
    std::string ahead;
    bool enterMayFollow;
  };
  const Case cases[] = {
      {"n\r\n1\r", "1\r", false},
      {std::string("y\r\0"
                   "1\r",
                   5),
       "1\r", false},
      {"N\n1\r", "1\r", false},
      {"n1\r", "1\r", false},
      {"\r\n1\r", "1\r", false},
      {"n", "", true},
      {"y", "", true},
      {"\r", "", false},
  };
  for (const Case& c : cases) {
    begin();
    login->terminalType("", now);
    logOnAs(AnsiSetting::automatic);
    ASSERT_EQ(login->step(), Login::Step::question);
    login->receive(c.typed, now);
    ASSERT_EQ(login->step(), Login::Step::done) << c.typed;
    EXPECT_EQ(login->takeTypeAhead(), c.ahead) << c.typed;
    EXPECT_EQ(login->endedOnAnswerKey(), c.enterMayFollow) << c.typed;
  }
}

TEST_F(LoginDialogue, A_terminal_type_that_comes_while_the_logon_waits_decides) {
  begin();
  logOnAs(AnsiSetting::automatic);
  EXPECT_EQ(login->deadline(), now + 2s);
  login->terminalType("vt220", now + 1s);
  ASSERT_TRUE(loggedOn);
  EXPECT_TRUE(loggedOn->ansi);
}

TEST_F(LoginDialogue, A_telnet_client_gets_its_moment_to_name_the_type_and_a_raw_one_is_asked) {
  begin();
  login->clientNegotiates(now);
  now += 10s;  // a slow typist; the type is still on its way
  logOnAs(AnsiSetting::automatic);
  EXPECT_EQ(login->step(), Login::Step::terminal);
  EXPECT_EQ(login->deadline(), now + 2s);
  now += 2s;
  login->tick(now);
  EXPECT_EQ(login->step(), Login::Step::question);

  written.clear();
  begin();
  now += 10s;  // no telnet at all: nothing is on its way
  logOnAs(AnsiSetting::automatic);
  EXPECT_EQ(login->step(), Login::Step::question);
  EXPECT_NE(written.find("[Y/n]"), std::string::npos);
}

TEST_F(LoginDialogue, The_screen_size_is_the_window_else_the_account_else_24_by_80) {
  struct Case {
    int columns, rows, account, expectedRows, expectedColumns;
  };
  for (const Case& c : {Case{132, 30, 50, 30, 132}, Case{0, 0, 50, 50, 80}, Case{0, 0, 0, 24, 80},
                        Case{100, 0, 0, 24, 100}}) {
    loggedOn.reset();
    begin();
    login->windowSize(c.columns, c.rows);
    logOnAs(AnsiSetting::on, c.account);
    ASSERT_TRUE(loggedOn);
    EXPECT_EQ(loggedOn->screenLength, c.expectedRows);
    EXPECT_EQ(loggedOn->screenWidth, c.expectedColumns);
  }
}

// How the character set comes about: the account's setting, else a
// terminal type that says UTF-8, else the probe's answer (a terminal with
// ANSI), else the caller's answer.
TEST_F(LoginDialogue, The_character_set_follows_the_account_the_type_the_probe_or_the_answer) {
  struct Case {
    const char* name;
    CharsetSetting setting;
    const char* type;
    std::string probeAnswer;  // typed when probed; "" for none
    std::string answer;       // typed when asked
    bool probed;
    bool asked;
    bool utf8;
  };
  const Case cases[] = {
      {"account utf8", CharsetSetting::utf8, "xterm", "", "", false, false, true},
      {"account cp437", CharsetSetting::cp437, "xterm-utf8", "", "", false, false, false},
      {"type", CharsetSetting::automatic, "XTERM-UTF-8", "", "", false, false, true},
      {"probe utf8", CharsetSetting::automatic, "xterm", "\x1b[24;2R", "", true, false, true},
      {"probe cp437", CharsetSetting::automatic, "ansi", "\x1b[1;3R", "", true, false, false},
      {"probe odd", CharsetSetting::automatic, "xterm", "\x1b[1;9R", "n", true, true, false},
      {"no answer", CharsetSetting::automatic, "xterm", "", "\r", true, true, true},
      {"no ansi", CharsetSetting::automatic, "dumb", "", "y", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    written.clear();
    loggedOn.reset();
    begin();
    login->terminalType(c.type, now);
    logOnAs(AnsiSetting::automatic, 0, c.setting);
    EXPECT_EQ(written.find("\x1b[6n") != std::string::npos, c.probed);
    if (c.probed) {
      EXPECT_EQ(login->step(), Login::Step::probe);
      EXPECT_EQ(login->deadline(), now + 2s);
      if (c.probeAnswer.empty()) {
        login->tick(now + 1999ms);
        EXPECT_EQ(login->step(), Login::Step::probe);
        login->tick(now + 2s);
      } else {
        login->receive(c.probeAnswer, now);
      }
    }
    EXPECT_EQ(written.find("accent") != std::string::npos, c.asked) << written;
    if (c.asked) {
      EXPECT_FALSE(loggedOn);
      login->receive(c.answer, now);
    }
    ASSERT_TRUE(loggedOn);
    EXPECT_EQ(loggedOn->utf8, c.utf8);
    // Nothing of the probe stays on the screen, nor the answer in the input.
    if (c.probed) {
      EXPECT_NE(written.find("\r\x1b[K"), std::string::npos) << written;
    }
    EXPECT_EQ(login->takeTypeAhead(), "");
  }
}

// The keys a caller types while the terminal answers the probe are kept for
// the host; the answer is not, whole or in pieces, and a late answer is no
// key at the question.
TEST_F(LoginDialogue, Keys_typed_around_the_probe_stay_and_its_answer_goes) {
  begin();
  login->terminalType("xterm", now);
  login->receive("guest\r", now);
  ASSERT_EQ(login->step(), Login::Step::probe);
  login->receive("1 \x1b[A", now);
  login->receive("\x1b[12;", now);
  login->receive("2R1\r", now);
  ASSERT_TRUE(loggedOn);
  EXPECT_TRUE(loggedOn->utf8);
  EXPECT_EQ(login->takeTypeAhead(), "1 \x1b[A1\r");

  loggedOn.reset();
  begin();
  login->terminalType("xterm", now);
  login->receive("guest\r", now);
  login->tick(now + 2s);
  ASSERT_EQ(login->step(), Login::Step::charsetQuestion);
  login->receive("\x1b[3;3R", now);
  EXPECT_FALSE(loggedOn);
  login->receive("n", now);
  ASSERT_TRUE(loggedOn);
  EXPECT_FALSE(loggedOn->utf8);
}

TEST_F(LoginDialogue, What_a_guest_types_ahead_goes_to_the_host_without_the_line_feed) {
  begin();
  login->terminalType("ansi", now);
  login->receive("GUEST\r\n1 1\r", now);
  ASSERT_EQ(login->step(), Login::Step::probe);
  login->receive("\x1b[2;3R", now);
  ASSERT_TRUE(loggedOn);
  EXPECT_EQ(loggedOn->name, "guest");
  EXPECT_FALSE(loggedOn->privileged);
  EXPECT_EQ(login->takeTypeAhead(), "1 1\r");
  EXPECT_TRUE(checkedName.empty()) << "a guest has no password to check";
}

TEST_F(LoginDialogue, A_failed_check_drops_the_type_ahead_and_pauses_the_next_try) {
  begin();
  login->receive("sam\rpw\r", now);
  login->receive("typed ahead\r", now);
  login->checked(std::nullopt, now);
  EXPECT_EQ(login->step(), Login::Step::pause);
  EXPECT_EQ(login->failures(), 1);
  EXPECT_EQ(login->takeTypeAhead(), "");
  now += 1999ms;
  login->tick(now);
  EXPECT_EQ(login->step(), Login::Step::pause);
  now += 1ms;
  login->tick(now);
  EXPECT_EQ(login->step(), Login::Step::name);
  EXPECT_FALSE(refused);
}

}  // namespace
