// The login dialogue on its own: bytes in, the clock moved by hand, and what
// it writes, asks to check and logs on.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/login.h"

namespace {

using namespace std::chrono_literals;
using server::AnsiSetting;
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

  // Log on an account of the given settings with the right password.
  void logOnAs(AnsiSetting ansi, int rows = 0) {
    login->receive("sam\r", now);
    login->receive("pw\r", now);
    ASSERT_EQ(login->step(), Login::Step::checking);
    server::UserRecord record;
    record.name = "sam";
    record.ansi = ansi;
    record.rows = rows;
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

TEST_F(LoginDialogue, The_screen_length_is_the_window_else_the_account_else_24) {
  struct Case {
    int window, account, expected;
  };
  for (const Case& c : {Case{30, 50, 30}, Case{0, 50, 50}, Case{0, 0, 24}}) {
    loggedOn.reset();
    begin();
    login->windowRows(c.window);
    logOnAs(AnsiSetting::on, c.account);
    ASSERT_TRUE(loggedOn);
    EXPECT_EQ(loggedOn->screenLength, c.expected);
  }
}

TEST_F(LoginDialogue, What_a_guest_types_ahead_goes_to_the_host_without_the_line_feed) {
  begin();
  login->terminalType("ansi", now);
  login->receive("GUEST\r\n1 1\r", now);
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
