// The user subcommand: account changes from the operator's command line, and
// reading a password without showing it.
#include "server/users.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <filesystem>
#include <iomanip>
#include <iostream>

#include "server/accounts.h"
#include "server/command.h"
#include "server/datadir.h"
#include "server/login_checker.h"
#include "server/terminal.h"

namespace fs = std::filesystem;

namespace server {
namespace {

// Read one line from a terminal in raw mode, showing nothing; Ctrl-C and
// Ctrl-D give up.
std::string readHidden(std::ostream& err, const char* prompt) {
  err << prompt << std::flush;
  // Lives until the function is left, by return or by throw, so each prompt puts the terminal back
  // before anything else runs.
  RawMode raw(STDIN_FILENO);
  std::string line;
  for (;;) {
    char c = 0;
    // One byte at a time, so whatever was typed past the end of this line stays unread for the
    // next prompt.
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    // Tested before the give-up case below, which would otherwise take an interrupted read for the
    // end of input.
    if (n < 0 && errno == EINTR) continue;
    // Raw mode turns Ctrl-C into plain byte 0x03 instead of a signal, and Ctrl-D into 0x04 instead
    // of end of input, so both are looked for here. A closed terminal (n of 0) gives up the same
    // way.
    if (n <= 0 || c == 0x03 || c == 0x04) {
      wipe(line);
      err << "\r\n" << std::flush;
      throw CommandError("no password given");
    }
    // Raw mode does not translate Enter to a newline, so it arrives as '\r'.
    if (c == '\r' || c == '\n') break;
    // Backspace sends DEL or BS depending on the terminal; on an empty line it does nothing.
    if (c == 0x7f || c == 0x08) {
      if (!line.empty()) line.pop_back();
      continue;
    }
    // Ctrl-U drops what was typed so far; the terminal's own line editing is off, so it has to be
    // done here.
    if (c == 0x15) {
      wipe(line);
      continue;
    }
    line.push_back(c);
  }
  err << "\r\n" << std::flush;
  return line;
}

// Check a new password's form.
void checkPassword(const std::string& password) {
  if (password.empty()) throw CommandError("an empty password is not allowed");
  // The limit counts bytes, not characters: an accented letter in UTF-8 takes two.
  if (password.size() > maxPasswordLength)
    throw CommandError("a password has at most " + std::to_string(maxPasswordLength) + " bytes");
  for (char c : password) {
    // Where char is signed, a byte such as 0xC3 would be negative and fall below 0x20; the cast
    // lets bytes of 0x80 and above through.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      throw CommandError("a password has no control characters (they cannot be typed at login)");
  }
}

// Wipes a password however the scope is left.
struct Wiped {
  // A reference, so the caller's own string is wiped and not a copy. Declare the guard after that
  // string: it is then destroyed first, while the string still exists.
  std::string& secret;
  ~Wiped() { wipe(secret); }
};

// A screen length as a list shows it.
std::string rowsText(int rows) {
  return rows == 0 ? "-" : std::to_string(rows);
}

}  // namespace

CLI::App* declareUser(CLI::App& app, UserOptions& options) {
  CLI::App* user = app.add_subcommand("user", "add, list or delete accounts, or change a password");
  user->require_subcommand(1);
  user->add_option("--dir", options.dir, "data directory (else $TXPAGER_DIR, else the XDG one)")
      ->type_name("DIR");
  CLI::App* add = user->add_subcommand("add", "add an account; the password is asked for");
  add->add_option("NAME", options.name, "the login name")->required();
  add->add_flag("--privileged", options.privileged, "may maintain the catalogue and view any file");
  add->add_option("--ansi", options.ansi, "ANSI terminal: auto (ask the telnet client), on or off")
      ->type_name("auto|on|off")
      ->capture_default_str();
  add->add_option("--rows", options.rows, "screen length when the client does not tell it")
      ->type_name("N");
  add->add_option("--charset", options.charset,
                  "character set: auto (found out at logon), utf8 or cp437")
      ->type_name("auto|utf8|cp437")
      ->capture_default_str();
  add->add_flag("--utf8", options.utf8, "the same as --charset utf8");
  CLI::App* list = user->add_subcommand("list", "the accounts and their settings");
  CLI::App* remove = user->add_subcommand("delete", "delete an account");
  remove->add_option("NAME", options.name, "the login name")->required();
  CLI::App* passwd = user->add_subcommand("passwd", "change an account's password");
  passwd->add_option("NAME", options.name, "the login name")->required();
  for (CLI::App* action : {add, list, remove, passwd}) {
    // Lets an option the action does not know go up to `user`, so that --dir may also follow the
    // action, as in `user add NAME --dir DIR`.
    action->fallthrough();
    // The callback holds a reference to options, which must therefore outlive the parsing; action
    // is copied because the loop variable changes.
    action->final_callback([&options, action] { options.action = action->get_name(); });
  }
  return user;
}

NewPassword standardNewPassword(std::ostream& err) {
  // Keeps a reference to err, so the stream must outlive the returned function.
  return [&err]() -> std::string {
    if (isatty(STDIN_FILENO)) {
      std::string first = readHidden(err, "New password: ");
      std::string second = readHidden(err, "Again: ");
      const bool same = first == second;
      wipe(second);
      if (!same) {
        wipe(first);
        throw CommandError("the two passwords differ; nothing was changed");
      }
      return first;
    }
    std::string line;
    if (!std::getline(std::cin, line)) throw CommandError("no password on standard input");
    // A line piped in with CRLF ends still has its '\r' after getline; left in, checkPassword
    // would refuse it as a control character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  };
}

// Open the accounts of the data directory and do the action.
int runUser(const UserOptions& options, const NewPassword& password, std::ostream& out,
            std::ostream& err) {
  return guarded(err, [&] {
    const std::string dir = chooseDataDirectory(options.dir, processEnvironment());
    prepareDataDirectory(dir, shippedDataFolder(), err);
    AccountStore accounts((fs::path(dir) / "users.db").string());

    if (options.action == "list") {
      const auto records = accounts.list();
      if (records.empty()) {
        out << "no accounts\n";
        return 0;
      }
      // The header is spaced to match the widths below: "privileged" and two blanks make 12,
      // "ansi" and "rows" with two each make 6.
      out << std::left << std::setw(32) << "name"
          << "privileged  ansi  rows  charset\n";
      for (const UserRecord& r : records) {
        out << std::left << std::setw(32) << r.name << std::setw(12)
            << (r.privileged ? "yes" : "no") << std::setw(6) << ansiSettingName(r.ansi)
            << std::setw(6) << rowsText(r.rows) << charsetSettingName(r.charset) << "\n";
      }
      return 0;
    }

    if (options.action == "delete") {
      if (!accounts.remove(options.name)) throw CommandError("there is no account " + options.name);
      out << "deleted account " << options.name << "\n";
      return 0;
    }

    if (options.action == "passwd") {
      // Looked up first, so that an unknown name is refused before a password is asked for.
      const auto record = accounts.find(options.name);
      if (!record) throw CommandError("there is no account " + options.name);
      std::string secret = password();
      // Set up before the check, so that a refused password is wiped too.
      const Wiped wiped{secret};
      checkPassword(secret);
      const std::string hash = hashPassword(secret);
      // The account can be deleted while the operator types, so the result is checked again.
      if (!accounts.setHash(record->name, hash))
        throw CommandError("there is no account " + options.name);
      out << "changed the password of " << record->name << "\n";
      return 0;
    }

    if (options.action != "add") throw CommandError("user takes add, list, delete or passwd");
    UserRecord record;
    record.name = options.name;
    record.privileged = options.privileged;
    record.rows = options.rows;
    const auto charset = parseCharsetSetting(options.charset);
    if (!charset)
      throw CommandError("--charset takes auto, utf8 or cp437, not \"" + options.charset + "\"");
    // An explicit `--charset auto` looks the same as the default, so --utf8 overrides it; only
    // cp437 contradicts the flag.
    if (options.utf8 && *charset != CharsetSetting::automatic && *charset != CharsetSetting::utf8)
      throw CommandError("--utf8 and --charset " + options.charset + " say different things");
    record.charset = options.utf8 ? CharsetSetting::utf8 : *charset;
    const auto ansi = parseAnsiSetting(options.ansi);
    if (!ansi) throw CommandError("--ansi takes auto, on or off, not \"" + options.ansi + "\"");
    record.ansi = *ansi;
    if (const std::string problem = nameProblem(record.name); !problem.empty())
      throw CommandError(problem);
    // 0 stands for no length given and passes; otherwise 6 and 256 are refused, 7 and 255 taken.
    if (record.rows != 0 && (record.rows < 7 || record.rows > 255))
      throw CommandError("--rows takes 7 to 255");
    // Spares the operator typing a password for a taken name; the add() below still decides, since
    // another process may add the name meanwhile.
    if (accounts.find(record.name))
      throw CommandError("there is an account " + record.name + " already");
    std::string secret = password();
    const Wiped wiped{secret};
    checkPassword(secret);
    record.hash = hashPassword(secret);
    if (!accounts.add(record))
      throw CommandError("there is an account " + record.name + " already");
    out << "added account " << record.name << (record.privileged ? " (privileged)" : "") << "\n";
    return 0;
  });
}

}  // namespace server
