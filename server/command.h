// The txpager command: what the command line asked for, and one routine per
// subcommand. Each routine prints to the streams it is given and returns the
// exit status (0, or 2 after one line on err), so tests run them in-process.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace server {

// A request the program refuses: bad usage or an unusable data directory. The
// text is one line, printed after "txpager: ".
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the command line said, for every subcommand.
struct Options {
  std::optional<std::string> dir;        // --dir
  bool guest = false;                    // local: --guest
  bool noAnsi = false;                   // local, view: --no-ansi
  std::vector<std::string> modules;      // local: --module, in order
  std::string file;                      // view FILE
  std::string action;                    // catalogue: list, add or delete
  std::string path;                      // catalogue add and delete: PATH
  std::vector<std::string> description;  // catalogue add: the words
};

// Run a subcommand's work and turn what it throws (CommandError,
// host::StartupError, any other error) into one line on err and status 2.
int guarded(std::ostream& err, const std::function<int()>& work);

// Parse the command line and run the subcommand it names.
int runCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// txpager local: one caller on this terminal, at the host menu.
int runLocal(const Options& options, std::ostream& err);
// txpager view FILE: one caller on this terminal, in the module's pager.
int runView(const Options& options, std::ostream& err);
// txpager catalogue list|add|delete.
int runCatalogue(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace server
