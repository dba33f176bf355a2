// The local session: the host on this terminal with one channel, its loop, and
// the two ways in (the host menu, or straight into the pager).
#include "server/local.h"

#include <langinfo.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host/host.h"
#include "server/logfile.h"
#include "server/modules.h"
#include "server/terminal.h"

namespace fs = std::filesystem;

namespace server {
namespace {

// How long the loop sleeps at most when nothing is due.
constexpr std::chrono::seconds longestWait{60};
// How long a search under way may work before the keys are read again.
constexpr std::chrono::milliseconds cycleSlice{1};

// Leave the terminal usable after the session was cut short: attributes
// off, the whole screen scrolling again, the cursor on the last row.
void resetScreen(int out) {
  static constexpr char reset[] = "\x1b[0m\x1b[r\x1b[999;1H\r\n";
  [[maybe_unused]] ssize_t n = write(out, reset, sizeof reset - 1);
}

// Read what the caller typed and hand it to the host; false when input ended
// (end of file, or the terminal is gone).
bool readInput(host::Host& host, int in) {
  char buffer[4096];
  const ssize_t n = read(in, buffer, sizeof buffer);
  if (n > 0) {
    host.receive(0, std::string_view(buffer, static_cast<std::size_t>(n)));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

// The loop of a session: wait for keys, a signal or what the host's services
// wait for (not at all while one wants its turn now), feed the host, turn
// it. Returns the signal that stopped it, or 0 when the caller left or input
// ended.
int runLoop(host::Host& host, FdTransport& transport, SessionSignals& signals, int in,
            const bool& ended) {
  while (!ended) {
    if (signals.stopSignal() != 0) return signals.stopSignal();
    if (signals.takeResize()) {
      const TerminalSize size = terminalSize(in);
      host.setScreenSize(0, size.rows, size.columns);
    }
    const host::Wants wants = host.wants();
    std::vector<pollfd> ready = {{in, POLLIN, 0}, {signals.wakeFd(), POLLIN, 0}};
    wants.addTo(ready);
    const auto wait = wants.sleep(host.now(), longestWait);
    const int count = poll(ready.data(), ready.size(), static_cast<int>(wait.count()));
    if (count < 0 && errno != EINTR) return 0;
    if (ready[1].revents != 0) signals.drain();
    if (count > 0 && ready[0].revents != 0 && !readInput(host, in)) return 0;
    if (ended) break;
    host.turnFor(cycleSlice);
    if (transport.failed()) return 0;
  }
  return 0;
}

}  // namespace

// Build the local operator's account.
host::Account localAccount(const Options& options, const Environment& env, bool utf8,
                           TerminalSize size) {
  host::Account account;
  account.name = options.guest ? "guest" : "sysop";
  account.privileged = !options.guest;
  const auto term = env("TERM");
  account.ansi = !options.noAnsi && !(term && *term == "dumb");
  account.utf8 = utf8;
  account.screenLength = std::clamp(size.rows, 7, 255);
  account.screenWidth = std::clamp(size.columns, 20, 255);
  return account;
}

// Ask the environment's locale for its codeset, then put the program's
// locale back so that nothing else changes.
bool localeIsUtf8() {
  const char* current = std::setlocale(LC_ALL, nullptr);
  const std::string previous = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_ALL, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  }
  std::setlocale(LC_ALL, previous.c_str());
  return utf8;
}

// Start the host in the data directory, load the modules, log the caller on
// and run the loop; everything that can fail at start-up fails before the
// terminal goes raw.
int runSession(const Options& options, const std::string& viewFile, int in, int out,
               std::ostream& err) {
  return guarded(err, [&] {
    const std::string dir = chooseDataDirectory(options.dir, processEnvironment());
    prepareDataDirectory(dir, shippedDataFolder(), err);
    LogFile log((fs::path(dir) / "txpager.log").string());
    // The transport and the flag outlive the host, which holds on to both.
    FdTransport transport(out);
    bool ended = false;
    host::Host host(1, dir);
    host.log = [&log](std::string_view line) { log.write(line); };
    loadModules(host, options.modules);
    const bool view = !viewFile.empty();
    if (view && host.moduleCount() < 1) throw CommandError("no module to view the file with");

    const host::Account account =
        localAccount(options, processEnvironment(), localeIsUtf8(), terminalSize(in));
    host.onLogoff = [&ended](int) { ended = true; };
    if (view) {
      // The caller is done with the file: the program ends, and the host menu
      // the host would show next is not wanted.
      host.onLeaveModule = [&ended, &transport](int) {
        ended = true;
        transport.mute(true);
      };
    }

    int stopped = 0;
    {
      SessionSignals signals;
      RawMode raw(in);
      if (view) {
        transport.mute(true);
        host.logon(0, transport, account);
        transport.mute(false);
        host.enterModule(0, 1, viewFile);
      } else {
        host.logon(0, transport, account);
      }
      stopped = runLoop(host, transport, signals, in, ended);
      if (stopped != 0 && stopped != SIGHUP && account.ansi) resetScreen(out);
    }
    if (host.inUse(0)) host.hangup(0);
    host.shutdown();
    if (stopped != 0) log.write("stopped by signal " + std::to_string(stopped));
    return 0;
  });
}

// txpager local.
int runLocal(const Options& options, std::ostream& err) {
  return runSession(options, "", STDIN_FILENO, STDOUT_FILENO, err);
}

// txpager view FILE: the file is taken against the working directory and
// must be a readable file before the terminal is touched.
int runView(const Options& options, std::ostream& err) {
  std::string file;
  const int status = guarded(err, [&] {
    if (options.file.empty()) throw CommandError("view needs a FILE");
    file = fs::absolute(options.file).lexically_normal().string();
    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || access(file.c_str(), R_OK) != 0)
      throw CommandError("cannot read " + options.file + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw CommandError(options.file + " is a directory");
    if (!S_ISREG(info.st_mode)) throw CommandError(options.file + " is not a regular file");
    if (file.size() > static_cast<std::size_t>(maxEntryPath))
      throw CommandError("the path of " + options.file + " is longer than " +
                         std::to_string(maxEntryPath) + " characters");
    return 0;
  });
  if (status != 0) return status;
  return runSession(options, file, STDIN_FILENO, STDOUT_FILENO, err);
}

}  // namespace server
