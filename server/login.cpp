// The login dialogue: line editing for the name and password, guests, the
// pause and the count of wrong passwords, the ANSI decision and the
// character set.
#include "server/login.h"

#include <algorithm>

#include "server/charset.h"
#include "server/login_checker.h"
#include "server/telnet.h"

namespace server {
namespace {

constexpr std::string_view loginPrompt = "login: ";
constexpr std::string_view passwordPrompt = "password: ";
constexpr std::string_view ansiQuestion = "Does your terminal show ANSI colours? [Y/n] ";
constexpr std::size_t maxTypeAhead = 255;

}  // namespace

bool isGuestName(std::string_view name) {
  if (name.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    const char c =
        name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != "guest"[i]) return false;
  }
  return true;
}

Login::Login(LoginSettings settings, Events events)
    : settings_(settings), events_(std::move(events)) {}

Login::~Login() {
  wipe(line_);
}

void Login::start(LoopClock::time_point now) {
  connected_ = now;
  step_ = Step::name;
  events_.write("\r\n");
  events_.write(settings_.banner);
  events_.write(loginPrompt);
}

// Each byte goes to the step the dialogue is at; an LF or NUL right after a
// CR belongs to that CR.
void Login::receive(std::string_view bytes, LoopClock::time_point now) {
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The Enter a caller presses after a one-key answer belongs to it.
    if (lineEndAfterAnswer_) {
      lineEndAfterAnswer_ = false;
      if (byte == '\r' || byte == '\n') {
        afterCr_ = byte == '\r';
        continue;
      }
    }
    const bool pairedWithCr = afterCr_ && (byte == '\n' || byte == '\0');
    if (step_ != Step::done && step_ != Step::checking && step_ != Step::terminal &&
        step_ != Step::probe)
      afterCr_ = false;
    switch (step_) {
      case Step::name:
      case Step::password:
        if (!pairedWithCr) lineByte(byte, now);
        break;
      case Step::question:
        if (pairedWithCr) break;
        if (byte == 'y' || byte == 'Y' || byte == '\r' || byte == '\n') {
          events_.write(byte == '\r' || byte == '\n' ? "Y\r\n" : "y\r\n");
          afterCr_ = byte == '\r';
          lineEndAfterAnswer_ = byte == 'y' || byte == 'Y';
          finish(true, now);
        } else if (byte == 'n' || byte == 'N') {
          events_.write("n\r\n");
          lineEndAfterAnswer_ = true;
          finish(false, now);
        }
        break;
      case Step::probe: {
        std::optional<int> column;
        if (!reportByte(c, column, true)) {
          keepAhead(c);
        } else if (column) {
          probeAnswered(*column);
        }
        break;
      }
      case Step::charsetQuestion: {
        std::optional<int> column;
        // A late answer to the probe is no key of the caller's.
        if (pairedWithCr || reportByte(c, column, false)) break;
        charsetAnswer(byte);
        break;
      }
      case Step::checking:
      case Step::terminal:
      case Step::done:
        keepAhead(c);
        break;
      case Step::pause:
      case Step::refused:
        break;
    }
  }
}

// Type-ahead for the host once the caller is on; a line end the dialogue
// ended with keeps its LF or NUL out of it.
void Login::keepAhead(char byte) {
  if (afterCr_ && ahead_.empty() && (byte == '\n' || byte == '\0')) {
    afterCr_ = false;
    return;
  }
  afterCr_ = false;
  if (ahead_.size() < maxTypeAhead) ahead_.push_back(byte);
}

// Line editing: printable characters (echoed for the name only), backspace,
// and a line end.
void Login::lineByte(unsigned char byte, LoopClock::time_point now) {
  const bool echo = step_ == Step::name;
  if (byte == '\r' || byte == '\n') {
    afterCr_ = byte == '\r';
    events_.write("\r\n");
    lineDone(now);
    return;
  }
  if (byte == 0x08 || byte == 0x7f) {
    if (line_.empty()) return;
    line_.pop_back();
    if (echo) events_.write("\b \b");
    return;
  }
  const bool printable = echo ? byte >= 0x20 && byte < 0x7f : byte >= 0x20;
  const std::size_t limit = echo ? maxNameLength : maxPasswordLength;
  if (!printable || line_.size() >= limit) return;
  line_.push_back(static_cast<char>(byte));
  if (echo) events_.write(std::string_view(line_).substr(line_.size() - 1));
}

// A whole name or password was typed.
void Login::lineDone(LoopClock::time_point now) {
  if (step_ == Step::name) {
    name_.swap(line_);
    line_.clear();
    if (name_.empty()) {
      events_.write(loginPrompt);
      return;
    }
    if (isGuestName(name_)) {
      if (!settings_.guests) {
        wrong("Guest logons are turned off.\r\n", now);
        return;
      }
      takeGuest();
      settle(now);
      return;
    }
    step_ = Step::password;
    events_.write(passwordPrompt);
    return;
  }
  step_ = Step::checking;
  std::string password;
  password.swap(line_);
  events_.check(name_, password);
  wipe(password);
}

// The check came back.
void Login::checked(const std::optional<UserRecord>& account, LoopClock::time_point now,
                    LoopClock::time_point retryAt) {
  if (step_ != Step::checking) return;
  if (!account) {
    ahead_.clear();
    wrong("Login incorrect.\r\n", now, retryAt);
    return;
  }
  failures_ = 0;
  takeAccount(*account);
  settle(now);
}

// A caller the transport has logged on already (SSH): the greeting, then
// the terminal's ANSI bit and character set as after a password.
void Login::startIdentified(const std::optional<UserRecord>& account, LoopClock::time_point now) {
  connected_ = now;
  events_.write("\r\n");
  events_.write(settings_.greeting);
  if (account) {
    takeAccount(*account);
  } else {
    takeGuest();
  }
  settle(now);
}

void Login::takeGuest() {
  account_ = host::Account{};
  account_.name = "guest";
  ansi_ = AnsiSetting::automatic;
  charset_ = CharsetSetting::automatic;
}

void Login::takeAccount(const UserRecord& account) {
  account_ = host::Account{};
  account_.name = account.name;
  account_.privileged = account.privileged;
  charset_ = account.charset;
  account_.screenLength = account.rows;
  account_.lastLogon = account.lastLogon;
  ansi_ = account.ansi;
}

// A failed try: say so, and pause before the next, or turn the caller away
// after the last.
void Login::wrong(std::string_view text, LoopClock::time_point now, LoopClock::time_point retryAt) {
  ++failures_;
  events_.write(text);
  if (failures_ >= settings_.attempts) {
    turnAway("Too many failed logins; goodbye.\r\n", "too many failed logins");
    return;
  }
  step_ = Step::pause;
  pauseEnds_ = std::max(now + settings_.retryDelay, retryAt);
}

void Login::turnAway(std::string_view text, std::string_view reason) {
  if (step_ == Step::refused || step_ == Step::done) return;
  step_ = Step::refused;
  ahead_.clear();
  events_.write(text);
  events_.refuse(reason);
}

void Login::clientNegotiates(LoopClock::time_point now) {
  if (negotiates_) return;
  negotiates_ = true;
  if (step_ == Step::terminal) typeDue_ = std::max(typeDue_, now + settings_.typeWait);
}

void Login::terminalType(std::string_view name, LoopClock::time_point now) {
  if (type_) return;
  type_ = std::string(name);
  if (step_ == Step::terminal) settle(now);
}

// The account is known: decide the ANSI bit, waiting for the terminal type
// or asking when the account leaves it to the terminal.
void Login::settle(LoopClock::time_point now) {
  if (ansi_ != AnsiSetting::automatic) {
    finish(ansi_ == AnsiSetting::on, now);
    return;
  }
  if (type_ && !type_->empty()) {
    finish(isAnsiTerminalType(*type_), now);
    return;
  }
  if (!type_) {
    typeDue_ = negotiates_ ? now + settings_.typeWait : connected_ + settings_.typeWait;
    if (now < typeDue_) {
      step_ = Step::terminal;
      return;
    }
  }
  step_ = Step::question;
  events_.write(ansiQuestion);
  // Keys typed while the logon waited answer the question.
  const std::string typed = takeTypeAhead();
  receive(typed, now);
}

// The ANSI bit is known: now the character set, fixed by the account, named
// by the terminal type, or found out with the probe (a terminal with ANSI)
// or the question.
void Login::finish(bool ansi, LoopClock::time_point now) {
  account_.ansi = ansi;
  if (charset_ != CharsetSetting::automatic) {
    logOn(charset_ == CharsetSetting::utf8);
  } else if ((type_ && isUtf8TerminalType(*type_)) || localeUtf8_) {
    logOn(true);
  } else if (ansi) {
    step_ = Step::probe;
    probeDue_ = now + settings_.probeWait;
    events_.write(utf8Probe);
  } else {
    askCharset();
  }
}

// A byte that may be part of the terminal's answer to the probe: true when
// it was taken as part of one, and a whole answer gives its column. Bytes
// that turn out to be no answer go to the type-ahead when keepOthers is set
// (the byte that shows it is left to the caller), else they are dropped.
bool Login::reportByte(char byte, std::optional<int>& column, bool keepOthers) {
  if (reply_.empty() && byte != '\x1b') return false;
  reply_.push_back(byte);
  int at = 0;
  switch (scanPositionReport(reply_, at)) {
    case ReportScan::incomplete:
      return true;
    case ReportScan::complete:
      reply_.clear();
      column = at;
      return true;
    case ReportScan::notAReport:
      break;
  }
  std::string before;
  before.swap(reply_);
  before.pop_back();
  if (keepOthers) {
    for (char b : before) keepAhead(b);
  }
  if (byte == '\x1b') {
    reply_.push_back(byte);
    return true;
  }
  return false;
}

// The terminal answered the probe: its column tells, or the caller is asked.
void Login::probeAnswered(int column) {
  events_.write(probeErase);
  if (const std::optional<bool> utf8 = utf8FromColumn(column)) {
    logOn(*utf8);
  } else {
    askCharset();
  }
}

void Login::askCharset() {
  step_ = Step::charsetQuestion;
  events_.write(utf8Question);
}

// A key at the character-set question: y (or Enter) for UTF-8, n for CP437.
void Login::charsetAnswer(unsigned char byte) {
  if (byte == 'y' || byte == 'Y' || byte == '\r' || byte == '\n') {
    events_.write(byte == '\r' || byte == '\n' ? "Y\r\n" : "y\r\n");
    afterCr_ = byte == '\r';
    lineEndAfterAnswer_ = byte == 'y' || byte == 'Y';
    logOn(true);
  } else if (byte == 'n' || byte == 'N') {
    events_.write("n\r\n");
    lineEndAfterAnswer_ = true;
    logOn(false);
  }
}

// Hand the caller over with the account made up.
void Login::logOn(bool utf8) {
  step_ = Step::done;
  account_.utf8 = utf8;
  if (rows_ > 0) {
    account_.screenLength = rows_;
  } else if (account_.screenLength <= 0) {
    account_.screenLength = 24;
  }
  if (columns_ > 0) account_.screenWidth = columns_;
  events_.logon(account_);
}

void Login::tick(LoopClock::time_point now) {
  if (step_ == Step::pause && now >= pauseEnds_) {
    step_ = Step::name;
    events_.write(loginPrompt);
  } else if (step_ == Step::terminal && now >= typeDue_) {
    type_ = "";
    settle(now);
  } else if (step_ == Step::probe && now >= probeDue_) {
    for (char b : reply_) keepAhead(b);
    reply_.clear();
    events_.write(probeErase);
    askCharset();
  }
}

std::optional<LoopClock::time_point> Login::deadline() const {
  if (step_ == Step::pause) return pauseEnds_;
  if (step_ == Step::terminal) return typeDue_;
  if (step_ == Step::probe) return probeDue_;
  return std::nullopt;
}

std::string Login::takeTypeAhead() {
  std::string taken;
  taken.swap(ahead_);
  return taken;
}

}  // namespace server
