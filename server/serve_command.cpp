// txpager serve: the data directory, the accounts, the host and its modules,
// the server, and the loop until a signal ends it.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

#include "server/board.h"
#include "server/command.h"
#include "server/datadir.h"
#include "server/logfile.h"
#include "server/modules.h"
#include "server/printable.h"
#include "server/serve.h"
#include "server/ssh.h"
#include "server/terminal.h"

namespace fs = std::filesystem;

namespace server {
namespace {

// The local time in front of a log line.
std::string timestamp() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  // The result is always 20 characters, such as "2024-05-01 13:45:09 ", so it fits the buffer with
  // its terminator. The trailing space parts it from the log line.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
  return text;
}

// How long the loop sleeps at most when nothing is due.
constexpr std::chrono::seconds longestWait{60};

using Log = std::function<void(std::string_view line)>;

// The board's name and greeting as the login screen shows them.
std::string banner(const std::string& dir, const ServeOptions& options) {
  // The file is read on each call and nothing is cached, so a reload picks up edits. A name given
  // with --board-name still wins over board.txt after every reload.
  Board board = readBoard(dir);
  if (options.boardName) board.name = *options.boardName;
  return loginBanner(board, !options.noGuests);
}

// The board's name and greeting for SSH callers, who are logged on by then.
std::string greeting(const std::string& dir, const ServeOptions& options) {
  Board board = readBoard(dir);
  if (options.boardName) board.name = *options.boardName;
  return loginBanner(board, false);
}

// SIGHUP: the log file and the accounts are opened afresh, board.txt is
// read again, and nobody is dropped. A part that cannot be reloaded says why
// and stays as it was.
void reload(std::optional<LogFile>& file, AccountStore& accounts, Server& server,
            const std::string& dir, const ServeOptions& options, const Log& log) {
  std::string done;
  // Without --log there is no file to reopen, and the log part is missing from the summary line
  // too.
  if (file) {
    const std::string problem = file->reopen();
    if (problem.empty()) {
      done += "the log file, ";
    } else {
      log("cannot reopen the log: " + problem);
    }
  }
  // Each part has its own try block, so a failure here does not keep board.txt from being read
  // again.
  try {
    accounts.reopen();
    done += "the accounts, ";
  } catch (const AccountError& error) {
    log(std::string("cannot reopen the accounts: ") + error.what());
  }
  try {
    // Both texts are built before setLoginBanner is entered, so a throw from either leaves the old
    // pair in place and never a mix of new banner and old greeting.
    server.setLoginBanner(banner(dir, options), greeting(dir, options));
    done += "board.txt, ";
  } catch (const CommandError& error) {
    log(std::string("cannot reload the board's name: ") + error.what());
  }
  // Every entry in done ends in a comma and a space, so the line reads on: "the accounts,
  // board.txt, every caller stays on". With nothing reloaded it reads "nothing, every caller stays
  // on".
  log("reloaded on SIGHUP: " + (done.empty() ? std::string("nothing, ") : done) +
      "every caller stays on");
}

// The line that tells the sysop that callers can come, and how: the address
// as bound (loopback for one that takes every address), and the guest login
// when guests are on.
std::string readyLine(const Server& server, bool guests) {
  std::string host = server.address();
  std::string every;
  if (host == "0.0.0.0" || host == "::") {
    host = host == "::" ? "::1" : "127.0.0.1";
    every = " (or any address of this machine)";
  }
  std::string line = "ready: telnet " + host + " " + std::to_string(server.port()) + every +
                     (guests ? ", log in as guest" : "");
  if (server.sshPort() != 0) {
    std::string sshHost = server.sshAddress();
    std::string sshEvery;
    if (sshHost == "0.0.0.0" || sshHost == "::") {
      sshHost = sshHost == "::" ? "::1" : "127.0.0.1";
      sshEvery = " (or any address of this machine)";
    }
    line += "; ssh -p " + std::to_string(server.sshPort()) + " " +
            (guests ? std::string("guest@") : std::string("NAME@")) + sshHost + sshEvery;
  }
  return line;
}

}  // namespace

// The parser keeps references to the fields of options and fills them while parsing, so options
// must outlive the parse. The optional fields stay unset unless given, which lets runServe tell a
// default from a choice.
CLI::App* declareServe(CLI::App& app, ServeOptions& options) {
  CLI::App* serve = app.add_subcommand("serve", "serve callers over telnet");
  serve->add_option("--dir", options.dir, "data directory (else $TXPAGER_DIR, else the XDG one)")
      ->type_name("DIR");
  // capture_default_str copies the field's present value into the help text, so the defaults shown
  // are those of ServeOptions.
  serve->add_option("--listen", options.listen, "address and port to listen on")
      ->type_name("ADDR:PORT")
      ->capture_default_str();
  serve
      ->add_option("--ssh", options.ssh,
                   "also serve SSH callers on this address and port (the host key is made in "
                   "the data directory on the first start)")
      ->type_name("ADDR:PORT");
  serve->add_option("--channels", options.channels, "how many callers at once")
      ->type_name("N")
      ->capture_default_str();
  serve->add_flag("--no-guests", options.noGuests, "refuse the guest login");
  serve
      ->add_option("--board-name", options.boardName,
                   "the board's name on the login screen (else board.txt's)")
      ->type_name("NAME");
  serve
      ->add_option("--log", options.logFile,
                   "append the log to FILE instead of standard error (SIGHUP reopens it)")
      ->type_name("FILE");
  serve
      ->add_option("--login-time", options.loginSeconds,
                   "seconds from connecting within which a caller logs on")
      ->type_name("SECONDS")
      ->capture_default_str();
  serve
      ->add_option("--per-address", options.perAddress,
                   "connections from one address that may wait at the login at once "
                   "(default 4, or half the channels when fewer)")
      ->type_name("N");
  // The range is checked while parsing. Its lower end, 0.05 ms, becomes 50 microseconds in
  // runServe, so the slice never rounds to zero.
  serve
      ->add_option("--cycle-slice", options.cycleSliceMs,
                   "milliseconds a search under way may work before the callers' keys are "
                   "read again")
      ->type_name("MS")
      ->check(CLI::Range(0.05, 100.0))
      ->capture_default_str();
  // A vector option would otherwise swallow the arguments that follow it; this way each --module
  // takes exactly one FILE.
  serve->add_option("--module", options.modules, "load another module (repeatable)")
      ->type_name("FILE")
      ->allow_extra_args(false);
  return serve;
}

// Start everything that can fail before the first caller, then serve.
int runServe(const ServeOptions& options, std::ostream& err) {
  return guarded(err, [&] {
    // The numbers, the board name and the addresses are checked before the data directory is
    // chosen or prepared, so a bad option leaves nothing on disk.
    if (options.channels < 1 || options.channels > 32767)
      throw CommandError("--channels takes 1 to 32767, not " + std::to_string(options.channels));
    if (options.loginSeconds < 1 || options.loginSeconds > 3600)
      throw CommandError("--login-time takes 1 to 3600 seconds, not " +
                         std::to_string(options.loginSeconds));
    if (options.perAddress && (*options.perAddress < 1 || *options.perAddress > 32767))
      throw CommandError("--per-address takes 1 to 32767, not " +
                         std::to_string(*options.perAddress));
    if (options.boardName) {
      if (const std::string problem = boardTextProblem(*options.boardName, maxBoardName);
          !problem.empty() || options.boardName->empty())
        throw CommandError("--board-name takes a name of " +
                           (problem.empty() ? std::string("at least one character") : problem));
    }
    // Only the exception matters here; the split parts are thrown away.
    splitAddress(options.listen);
    if (options.ssh) splitAddress(*options.ssh, "--ssh");
    const std::string dir = chooseDataDirectory(options.dir, processEnvironment());
    prepareDataDirectory(dir, shippedDataFolder(), err);
    AccountStore accounts((fs::path(dir) / "users.db").string(), 100);
    std::optional<LogFile> file;
    // A relative path is resolved once, against the working directory at the start.
    if (options.logFile) file.emplace(fs::absolute(*options.logFile).lexically_normal().string());
    // The lambda holds references to err and file, and its copies in the host and the server share
    // them. So file is declared before both and is destroyed after them.
    Log log = [&err, &file](std::string_view line) {
      if (file) {
        file->write(line);
        return;
      }
      err << timestamp() << printable(line) << '\n';
      err.flush();
    };
    host::Host host(options.channels, dir);
    host.log = [log](std::string_view line) { log("host: " + std::string(line)); };
    // The modules load before the Server starts listening, so no caller can connect while they do.
    loadModules(host, options.modules);

    // SIGHUP reloads, unless it came because the terminal the server was
    // started from closed: then it stops, as it did with the terminal.
    const bool inTerminal = isatty(STDIN_FILENO) == 1;
    const bool errTerminal = isatty(STDERR_FILENO) == 1;
    SessionSignals signals(SessionSignals::Hangup::reloads);
    ServeSettings settings;
    settings.listen = options.listen;
    settings.login.guests = !options.noGuests;
    settings.login.banner = banner(dir, options);
    settings.login.greeting = greeting(dir, options);
    if (options.ssh) {
      settings.ssh = *options.ssh;
      settings.sshHostKey = (fs::path(dir) / sshHostKeyName).string();
    }
    settings.loginLimit = std::chrono::seconds(options.loginSeconds);
    // With 64 channels the default is 4, with 6 it is 3, and with 1 the inner max lifts 0 to 1 so
    // that a caller can still log on.
    settings.waitingPerAddress =
        options.perAddress.value_or(std::min(4, std::max(1, options.channels / 2)));
    settings.cycleSlice = std::chrono::microseconds(std::lround(options.cycleSliceMs * 1000));
    settings.log = log;
    settings.wakeFd = signals.wakeFd();
    // The server keeps references to host and accounts and watches the wake descriptor of signals,
    // so all three are declared first and outlive it.
    Server server(host, accounts, settings);
    // The bound port is logged beside the option because port 0 lets the system pick one.
    log("listening on " + options.listen + " (port " + std::to_string(server.port()) + ")" +
        (options.ssh
             ? ", SSH on " + *options.ssh + " (port " + std::to_string(server.sshPort()) + ")"
             : std::string()) +
        " with " + std::to_string(options.channels) + " channels in " + dir);
    log(readyLine(server, !options.noGuests));
    bool hungUp = false;
    while (signals.stopSignal() == 0 && !hungUp) {
      // A signal need not wait out the 60 seconds: the wake descriptor becomes readable and ends
      // the wait.
      server.serveOnce(longestWait);
      signals.drain();
      signals.takeResize();
      if (!signals.takeReload()) continue;
      // SIGHUP means two things, so the terminals are looked at before anything is reloaded. If
      // either has hung up, the reload is skipped and the loop ends.
      hungUp =
          terminalHungUp(STDIN_FILENO, inTerminal) || terminalHungUp(STDERR_FILENO, errTerminal);
      if (!hungUp) reload(file, accounts, server, dir, options, log);
    }
    log(hungUp ? std::string("stopping: the terminal hung up")
               : "stopping on signal " + std::to_string(signals.stopSignal()));
    // This runs while the host, the accounts and the log still exist, as the modules' finish
    // routines and the last log lines need them.
    server.shutdown();
    return 0;
  });
}

}  // namespace server
