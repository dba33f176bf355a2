// ZMODEM downloads: the sz program sends the file, its standard input and
// output wired to the caller's channel, and the host carries the bytes both
// ways unchanged on the main loop's turns.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/core_state.h"
#include "host/internal.h"

extern char** environ;

namespace host::core {
namespace {

// What the transport may hold before the transfer stops reading from sz.
constexpr std::size_t paceBytes = 64 * 1024;
// What one transfer moves to the caller in one turn at most.
constexpr std::size_t turnBytes = 64 * 1024;
// The caller's bytes kept for sz while it does not read; more is dropped.
constexpr std::size_t inputBound = 256 * 1024;
// How long a stopped sz has after SIGTERM before SIGKILL.
constexpr auto stopGrace = std::chrono::seconds(2);
// How long the caller's receiver has to answer before the download gives up
// (about as long as sz itself waits for one).
constexpr std::chrono::seconds receiverStartLimit{30};
// ZMODEM's abort: eight CAN, then as many backspaces to wipe them from a
// terminal that shows them. A receiver that starts late stops at once.
constexpr std::string_view abortSequence =
    "\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08";
// How often the exit of a program is looked for where the system gives no
// descriptor that tells it.
constexpr auto exitPoll = std::chrono::milliseconds(50);

// A descriptor that becomes readable when the process exits, or -1 where the
// system has none.
int processHandle(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Close a descriptor the transfer holds, if it holds one.
void closeHandle(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The executable file of a program found on PATH, or the empty text. Empty
// entries of PATH (the current directory) are not searched.
std::string findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string entries;
  if (path) {
    entries = path;
  } else {
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    entries.resize(size);
    if (size > 0) {
      confstr(_CS_PATH, entries.data(), size);
      entries.resize(size - 1);
    }
  }
  std::size_t start = 0;
  while (start <= entries.size()) {
    std::size_t end = entries.find(':', start);
    if (end == std::string::npos) end = entries.size();
    if (end > start) {
      std::string candidate = entries.substr(start, end - start) + "/" + name;
      struct stat info {};
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return {};
}

// The name the file goes out under: the name the module gave, else the last
// part of the path; never one that names a directory.
std::string sentName(const Transfer& transfer, const std::string& path) {
  std::string name(transfer.fileName, strnlen(transfer.fileName, sizeof transfer.fileName));
  if (name.empty()) name = path;
  name = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
  return name.empty() || name == "." || name == ".." ? "download" : name;
}

// sz reads a file by name: a folder of the transfer's own holds the name it
// is sent under, a link to the file sz is given as descriptor 3 (through
// Linux's /proc), so that sz sends the file the host opened, whatever the
// path names by then. The folder is removed when the transfer ends.
bool makeSentName(Transfer& transfer, const std::string& name) {
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) return false;
  std::string folder = (temporary / "txpager-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return false;
  transfer.programFolder = folder;
  transfer.programLink = folder + "/" + name;
  return symlink("/proc/self/fd/3", transfer.programLink.c_str()) == 0;
}

// Remove the folder of the sent name.
void removeSentName(Transfer& transfer) {
  if (!transfer.programLink.empty()) unlink(transfer.programLink.c_str());
  if (!transfer.programFolder.empty()) rmdir(transfer.programFolder.c_str());
  transfer.programLink.clear();
  transfer.programFolder.clear();
}

// Start sz on the transfer's file, given as descriptor 3 and named by the
// sent name, with one end of a socket pair as its standard input and output
// and /dev/null as its error output; no shell, every other inherited
// descriptor above 2 closed, signals at their defaults. Returns its process
// and keeps our end in socket, or -1.
pid_t spawnSender(const std::string& program, const Transfer& transfer, int& socket) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, transfer.file, 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  // Binary, quiet; the path after "--" is never read as an option.
  std::vector<std::string> words = {program, "-b", "-q", "--", transfer.programLink};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(ends[1]);
  if (failed != 0) {
    close(ends[0]);
    errno = failed;
    return -1;
  }
  socket = ends[0];
  return pid;
}

// True once a process is reaped (or is not ours to reap any more).
bool reaped(pid_t pid) {
  int status = 0;
  const pid_t result = waitpid(pid, &status, WNOHANG);
  return result == pid || (result < 0 && errno == ECHILD);
}

// Hand sz what the caller sent, as much as it takes now.
void feedProgram(Transfer& transfer) {
  while (!transfer.toProgram.empty() && transfer.programSocket >= 0) {
    const ssize_t n = ::send(transfer.programSocket, transfer.toProgram.data(),
                             transfer.toProgram.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      transfer.toProgram.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // sz no longer reads: what it would have got is of no use.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) transfer.toProgram.clear();
    return;
  }
}

// Send the caller what sz wrote, unchanged, while the transport has room.
void drainProgram(Channel& c, Transfer& transfer) {
  char buffer[16 * 1024];
  std::size_t moved = 0;
  while (!transfer.programClosed && moved < turnBytes && c.transport &&
         c.transport->queuedBytes() < paceBytes) {
    const ssize_t n = ::recv(transfer.programSocket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      route(c, std::string_view(buffer, static_cast<std::size_t>(n)));
      moved += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    transfer.programClosed = true;
  }
}

// Let go of the socket and the process: a process still running is told to
// stop and reaped on later turns.
void release(Transfer& transfer) {
  closeHandle(transfer.programSocket);
  closeHandle(transfer.file);
  removeSentName(transfer);
  if (transfer.program > 0 && !reaped(transfer.program)) {
    kill(transfer.program, SIGTERM);
    state()->stopping.push_back(
        {.pid = transfer.program, .handle = transfer.programHandle, .killBy = now() + stopGrace});
    transfer.programHandle = -1;
  }
  closeHandle(transfer.programHandle);
  transfer.program = -1;
}

// Why a download that no receiver answered ends, whether sz gave up first or
// the host did.
std::string noReceiver() {
  return "No ZMODEM download started within " + std::to_string(receiverStartLimit.count()) +
         " seconds; nothing was sent.";
}

// The download ends before the receiver answered: sz is stopped, the line is
// plain again and the caller reads why; a key then takes them back.
void giveUp(int number, Transfer& transfer, std::string_view why) {
  Channel& c = state()->channels[number];
  if (!transfer.programDone) {
    route(c, abortSequence);
    release(transfer);
    transfer.toProgram.clear();
    transfer.programDone = true;
    if (c.transport) c.transport->setBinary(false);
  }
  c.afterCarriageReturn = false;
  std::string told = "\r";
  told.append(why).append("\rPress any key to go back.");
  deliver(number, told);
  transfer.over = true;
}

}  // namespace

// Whether the board has sz to offer, looked up on PATH now.
bool zmodemAvailable() {
  return !findProgram("sz").empty();
}

// Start sz on the file event 5 named (the one the caller views); the
// channel goes binary.
bool zmodemStart(int number, Transfer& transfer) {
  Channel& c = state()->channels[number];
  const std::string path(transfer.text, strnlen(transfer.text, sizeof transfer.text));
  transfer.file = path.empty() ? -1 : openTransferFile(number, path);
  if (transfer.file < 0) {
    deliver(number, "Cannot open " + path + ".\r");
    return false;
  }
  const std::string program = findProgram("sz");
  if (program.empty()) {
    deliver(number, "ZMODEM is not available on this board.\r");
    return false;
  }
  const std::string name = sentName(transfer, path);
  if (!makeSentName(transfer, name)) {
    internal::warn(std::string("ZMODEM: cannot name the file for sz: ") + std::strerror(errno));
    deliver(number, "ZMODEM is not available on this board.\r");
    return false;
  }
  deliver(number, "Sending " + name + " by ZMODEM: start your download now.\rX or Escape " +
                      "cancels until it starts; after " +
                      std::to_string(receiverStartLimit.count()) + " seconds it gives up.\r");
  transfer.program = spawnSender(program, transfer, transfer.programSocket);
  if (transfer.program < 0) {
    internal::warn("ZMODEM: cannot start " + program + ": " + std::strerror(errno));
    deliver(number, "ZMODEM is not available on this board.\r");
    return false;
  }
  transfer.programHandle = processHandle(transfer.program);
  transfer.startedAt = now();
  c.paused = false;
  releaseHeld(c);
  if (c.transport) c.transport->setBinary(true);
  return true;
}

// Carry bytes both ways; once sz has exited and its output is sent, the
// channel leaves binary mode, and the transfer ends when the transport has
// sent everything (the module's redraw drops what is still queued). A
// receiver that does not answer in time, or an sz that ends before it did,
// ends the download with a line that says so.
bool zmodemTurn(int number, Transfer& transfer) {
  Channel& c = state()->channels[number];
  if (!transfer.programDone) {
    if (!transfer.answered && now() >= transfer.startedAt + receiverStartLimit) {
      giveUp(number, transfer, noReceiver());
      return true;
    }
    feedProgram(transfer);
    drainProgram(c, transfer);
    if (transfer.program > 0 && reaped(transfer.program)) {
      transfer.program = -1;
      closeHandle(transfer.programHandle);
    }
    // After sz exits its last bytes may still wait in the socket.
    if (transfer.program < 0) drainProgram(c, transfer);
    if (transfer.program >= 0 || !transfer.programClosed) return true;
    if (!transfer.answered) {
      giveUp(number, transfer, noReceiver());
      return true;
    }
    release(transfer);
    transfer.toProgram.clear();
    transfer.programDone = true;
    c.afterCarriageReturn = false;
    if (c.transport) c.transport->setBinary(false);
  }
  return c.transport && c.transport->queuedBytes() > 0;
}

// While sz runs: its socket when there is room to send what it writes or
// bytes wait for it, its exit, and the time the receiver has to answer. Once
// it is done: the turn after the transport has sent its last bytes.
void zmodemWants(const Channel& c, const Transfer& transfer, Wants& wants) {
  const bool room = !c.transport || c.transport->queuedBytes() < paceBytes;
  if (transfer.programDone) {
    if (!c.transport || c.transport->queuedBytes() == 0) wants.now();
    return;
  }
  if (!transfer.answered) wants.wakeBy(transfer.startedAt + receiverStartLimit);
  if (transfer.programSocket >= 0) {
    const bool read = room && !transfer.programClosed;
    const bool write = !transfer.toProgram.empty();
    if (read || write) wants.watch(transfer.programSocket, read, write);
  }
  if (transfer.program > 0) {
    if (transfer.programHandle >= 0) {
      wants.watch(transfer.programHandle, true, false);
    } else {
      wants.wakeBy(now() + exitPoll);
    }
  } else if (transfer.programClosed) {
    wants.now();
  }
}

// A byte from the caller goes to sz as it came. Until the receiver answers
// (a ZMODEM frame starts with '*', its cancel is Ctrl-X) X and Escape cancel.
// Bytes past the bound, or after sz has exited, have nobody to read them and
// are dropped. Once the last line is shown, a key ends the transfer.
bool zmodemInput(int number, Transfer& transfer, unsigned char byte) {
  if (transfer.over) return false;
  if (!transfer.answered) {
    if (byte == 'x' || byte == 'X' || byte == 0x1b) {
      giveUp(number, transfer, "Download cancelled; nothing was sent.");
      return true;
    }
    if (byte == '*' || byte == 0x18) transfer.answered = true;
  }
  if (transfer.programDone || transfer.toProgram.size() >= inputBound) return true;
  transfer.toProgram.push_back(static_cast<char>(byte));
  return true;
}

// The transfer is over or the line dropped: sz is let go.
void zmodemStop(Transfer& transfer) {
  release(transfer);
}

// Reap the stopped programs that have exited; one that outlives its grace
// is killed.
void reapPrograms() {
  const Clock::time_point t = now();
  std::erase_if(state()->stopping, [&](StoppingProgram& program) {
    if (reaped(program.pid)) {
      closeHandle(program.handle);
      return true;
    }
    if (!program.killed && t >= program.killBy) {
      kill(program.pid, SIGKILL);
      program.killed = true;
    }
    return false;
  });
}

// Each stopped program's exit, and the end of its grace.
void programWants(const Host::State& s, Wants& wants) {
  for (const StoppingProgram& program : s.stopping) {
    if (program.handle >= 0) {
      wants.watch(program.handle, true, false);
    } else {
      wants.wakeBy(now() + exitPoll);
    }
    if (!program.killed) wants.wakeBy(program.killBy);
  }
}

// The host ends: no program it started outlives it.
void endPrograms() {
  Host::State* s = state();
  if (!s) return;
  for (StoppingProgram& program : s->stopping) {
    kill(program.pid, SIGKILL);
    while (waitpid(program.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    closeHandle(program.handle);
  }
  s->stopping.clear();
}

}  // namespace host::core
