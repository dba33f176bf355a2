// The host as its owner sees it: the server program and the test bench create
// one Host, attach callers' transports to its channels, feed it what callers
// type and turn its main loop. Modules never include this header.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace host {

// A configuration file that cannot be used: the text is one line
// ("txpager2.mcv:12: unterminated brace"); the program prints it and exits 2.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A caller's connection as the host sees it: the telnet connection, the local
// terminal and the tests' scripted caller are three transports.
class Transport {
 public:
  virtual ~Transport() = default;
  // Queue bytes for the caller. They are in terminal form already: CR LF line
  // ends, the caller's character set.
  virtual void send(std::string_view bytes) = 0;
  // Drop what is queued and not yet sent.
  virtual void discard() = 0;
  // The caller logged off: end the connection. The host has already called
  // the hang-up routines and freed the channel.
  virtual void close() = 0;
  // A file transfer starts (true) or ends (false): bytes must pass both ways
  // unchanged meanwhile (telnet's binary mode). Transports that carry bytes
  // unchanged anyway ignore it.
  virtual void setBinary(bool binary) { (void)binary; }
  // Bytes queued for the caller and not yet sent (a transfer paces itself by
  // it); 0 for transports that send at once.
  virtual std::size_t queuedBytes() const { return 0; }
};

// The clock of the host's loop: deadlines of its services are on it.
using Clock = std::chrono::steady_clock;

// What the host's services wait for before their next turn. The loop that
// drives the host watches the descriptors beside its own, sleeps no longer
// than until `wakeAt`, and not at all when `turnNow` is set; then it turns the
// host. A descriptor is only a reason to wake: the service reads or writes it
// itself on its turn.
struct Wants {
  struct Watch {
    int fd;
    bool read;
    bool write;
  };

  bool turnNow = false;
  std::vector<Watch> descriptors;
  std::optional<Clock::time_point> wakeAt;

  // A service has work it can do at once.
  void now() { turnNow = true; }
  // Wake when fd is readable (read) or writable (write).
  void watch(int fd, bool read, bool write) { descriptors.push_back({fd, read, write}); }
  // Wake by this time at the latest.
  void wakeBy(Clock::time_point time) {
    if (!wakeAt || time < *wakeAt) wakeAt = time;
  }

  // For the loop: append a pollfd for each watched descriptor.
  void addTo(std::vector<pollfd>& set) const;
  // For the loop: how long it may sleep, `now` being the host's time: 0 when
  // a service wants its turn now, else until wakeAt, at most `most`.
  std::chrono::milliseconds sleep(Clock::time_point now, std::chrono::milliseconds most) const;
};

// Where a caller left a file: the file (its path, taken against the data
// directory when it lies inside it), its length and modification time when
// the caller left it, and the top's offset.
struct Place {
  std::string path;
  int64_t length = 0;
  int64_t modified = 0;  // nanoseconds since 1970
  int64_t top = 0;       // 0: the caller's place in the file is forgotten
};

// What the host knows of a caller at logon.
struct Account {
  std::string name = "guest";
  bool privileged = false;
  bool ansi = true;
  bool utf8 = false;
  uint8_t channelMode = 0;
  int screenLength = 24;  // kept within 7 to 255
  int screenWidth = 80;   // kept within 20 to 255
  // The caller's logon before this one, in seconds since 1970; 0 when none
  // is known, and then the host takes the start of this call.
  int64_t lastLogon = 0;
  // Where the caller left files on earlier calls, the latest last (the host
  // keeps the last maxKeptPlaces).
  std::vector<Place> places = {};
};

class Host {
 public:
  // A host of `channels` channels working in `dataDirectory`: relative paths
  // of message files, data files, descriptor files and text streams are taken
  // against it. Only one Host exists at a time; the services of host.h act on
  // it, and what they keep (the pending output, message files, data files,
  // text streams, transfer programs) is the Host's and ends with it. While no
  // Host exists the services do nothing.
  Host(int channels, std::string dataDirectory);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Load a module from a shared object and start it (its exported
  // _INIT__NAME routine). Throws StartupError.
  void loadModule(const std::string& path);
  // Start a module linked into the program.
  void startModule(PlainRoutine init);
  int moduleCount() const;

  // A channel with no caller, or -1 when every line is busy.
  int freeChannel() const;
  bool inUse(int channel) const;
  // Log a caller on at a channel: every module's logon routine, then the
  // host menu.
  void logon(int channel, Transport& transport, const Account& account);
  // Send a caller on a channel into a module, with a file to show on entry
  // (empty for none), as if chosen at the host menu.
  void enterModule(int channel, int module, std::string_view entryFilePath);
  // What the caller on a channel typed, handled at once, every byte.
  void receive(int channel, std::string_view bytes);
  // What the caller on a channel typed, for the loop's fair share: the keys
  // wait in the channel's buffer and each turn handles a few of them (a few
  // keys, a page of output) before the other callers' turn; the keys of a
  // caller with none waiting are handled at once. While the
  // caller's output is paused (only the resume key is looked for; a full
  // buffer of keys behind a pause ends it) or more than outputLimit is held
  // for the caller, none is handled. A transport
  // reads no more of a caller's bytes than inputRoom() says.
  void type(int channel, std::string_view bytes);
  // Bytes type() may take for a channel before its buffer is full.
  std::size_t inputRoom(int channel) const;
  // Bytes held for a channel's caller: keys not handled yet, output paused
  // or waiting behind a listing, and what the transport has queued.
  std::size_t heldFor(int channel) const;
  // The bound on a caller's output held: past it the caller's keys wait.
  std::size_t outputLimit = 256 * 1024;
  // The bound on a caller's keys waiting to be handled.
  std::size_t inputLimit = 4096;
  // The caller's screen changed size: rows kept within 7 to 255, columns
  // within 20 to 255, 0 for a side that stays as it is. When the size is
  // new, every module's resize routine runs with the channel current.
  void setScreenSize(int channel, int rows, int columns);
  // The channel hung up: the hang-up routines run and the channel is free.
  void hangup(int channel);

  // One turn of the main loop: every service of the loop (the cycle
  // routines, the transfers, the transfer programs, deferred work) does what
  // it can do now.
  void turn();
  // Turns for a slice of time: one turn as turn() gives, then further turns
  // of the cycle routines that have work, until `slice` has passed on the
  // steady clock or a routine sent output (which should go out at once).
  // The loop that drives the host calls it instead of turn(): a search then
  // runs as fast as the work allows, however many callers the loop watches,
  // and a caller's key waits at most about one slice.
  void turnFor(std::chrono::nanoseconds slice);
  // The second half of turnFor(): further turns of the cycle routines while
  // the last one did work and sent nothing, none begun that would end after
  // `until`. An owner whose transports queue what they are sent calls
  // turn(), writes out what the turn queued (the answers to the keys just
  // read), then cycleUntil(), so that no answer waits behind the slice.
  // `interrupted`, when given, is asked before the first and between two
  // turns, with the time, whether something came that should be looked at
  // now (a caller's key): then the slice ends.
  void cycleUntil(
      std::chrono::steady_clock::time_point until,
      const std::function<bool(std::chrono::steady_clock::time_point)>& interrupted = {});
  // What the services wait for before the next turn, asked now. The owner
  // turns the host when one of these comes, and also after a transport sent
  // bytes it had queued (a transfer waiting for room goes on then).
  Wants wants() const;
  // True when a service wants a turn at once.
  bool busy() const;
  // The time on the host's clock.
  Clock::time_point now() const;
  // Every module's finish routine, once.
  void shutdown();

  // Called when the caller on a channel types x at the host menu; the
  // channel is free when it is called. Default: nothing.
  std::function<void(int channel)> onLogoff;
  // Called when the caller on a channel is handed back to the host menu by a
  // module. Default: nothing.
  std::function<void(int channel)> onLeaveModule;
  // Called when the caller on a channel leaves a file, with where they left
  // it (a top of 0: the place is forgotten), so that the owner can keep it
  // beyond the call. Default: nothing; the host keeps places for the call.
  std::function<void(int channel, const Place& place)> onPlaceKept;
  // Where the host's warnings go, one line each. Default: stderr.
  std::function<void(std::string_view line)> log;
  // The loop's clock; the steady clock when empty. Tests move it forward.
  std::function<Clock::time_point()> clock;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace host
