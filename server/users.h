// txpager user: adding, listing and deleting the host's accounts and
// changing their passwords, on DIR/users.db.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace CLI {
class App;
}

namespace server {

struct UserOptions {
  std::optional<std::string> dir{};
  std::string action{};  // add, list, delete or passwd
  std::string name{};
  bool privileged = false;
  std::string ansi = "auto";
  int rows = 0;
  std::string charset = "auto";
  bool utf8 = false;  // --utf8, the same as --charset utf8
};

// Asks for a new password and returns it; throws CommandError when none can
// be had (end of input, the two entries differ, the caller gave up).
using NewPassword = std::function<std::string()>;

// The password from the terminal without echo, asked twice, when standard
// input is a terminal; else one line of standard input. Prompts go to err.
NewPassword standardNewPassword(std::ostream& err);

// Declare `user` and its actions on the command line; returns the
// subcommand, to ask whether it was given (options.action is set then).
CLI::App* declareUser(CLI::App& app, UserOptions& options);

// Run one user action. Passwords and hashes are never printed.
int runUser(const UserOptions& options, const NewPassword& password, std::ostream& out,
            std::ostream& err);

}  // namespace server
