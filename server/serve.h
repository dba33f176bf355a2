// The telnet server: one thread and one epoll loop that accepts callers, gives
// each a channel of the Host, logs them on and moves their bytes, with an
// output queue per caller that holds back the caller's input while it is
// full, and idle and stall time-outs on the loop's clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/core.h"
#include "server/account_writer.h"
#include "server/accounts.h"
#include "server/log_limit.h"
#include "server/login.h"
#include "server/login_checker.h"
#include "server/login_throttle.h"

namespace CLI {
class App;
}

namespace server {

class SshEndpoint;
class SshSession;

struct ServeSettings {
  // ADDR:PORT; an IPv6 address in brackets ("[::1]:2323"); port 0 picks one.
  std::string listen = "127.0.0.1:2323";
  // Where SSH callers come, ADDR:PORT as for telnet; empty for no SSH.
  std::string ssh;
  // The SSH host key's file, made on the first start.
  std::string sshHostKey;
  LoginSettings login;
  // How failed logins slow down and turn away their address.
  ThrottleSettings throttle;
  // Time without a byte from the caller after which the line is closed.
  std::chrono::milliseconds idleLimit = std::chrono::minutes(10);
  // Time from connecting within which a caller logs on, whatever they send.
  std::chrono::milliseconds loginLimit = std::chrono::seconds(60);
  // Connections from one address (addressKey) that may wait at the login
  // at once; past them a caller from that address is turned away.
  int waitingPerAddress = 4;
  // How long a closing line may take to send its last output.
  std::chrono::milliseconds closeLimit = std::chrono::seconds(5);
  // Output a caller may leave unread before the server takes no more of the
  // caller's input (the keys wait in the socket until the output is read).
  // A module's answer of any size is queued whole.
  std::size_t queueLimit = 256 * 1024;
  // Lines of one kind (connects, refusals, hang-ups, failed logins, guests'
  // logons and logoffs) the log takes in an interval; past them it counts.
  std::chrono::milliseconds logInterval = std::chrono::seconds(10);
  int logBurst = 20;
  // How long accepting pauses when no descriptor is left for a caller.
  std::chrono::milliseconds acceptPause = std::chrono::seconds(1);
  // How long output may wait while the caller's line takes none of it before
  // the line is dropped.
  std::chrono::milliseconds stallLimit = std::chrono::seconds(60);
  // How long the cycle routines (a search under way) may work between two
  // looks at the callers' lines.
  std::chrono::microseconds cycleSlice{1000};
  // The kernel's send buffer of each caller's socket; 0 leaves the default.
  int socketBuffer = 0;
  // The loop's clock; the steady clock when empty.
  std::function<LoopClock::time_point()> clock;
  // Where the log lines go, one line each; stderr when empty.
  std::function<void(std::string_view line)> log;
  // A descriptor that ends the wait in poll when readable (-1 for none).
  int wakeFd = -1;
};

class Server {
 public:
  // Listen on the address of the settings. Throws CommandError when it
  // cannot be used.
  Server(host::Host& host, AccountStore& accounts, ServeSettings settings);
  // Hang up whoever is still on and close every socket.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port it listens on, and the numeric address (0.0.0.0 or :: for every
  // address of the machine).
  int port() const { return port_; }
  const std::string& address() const { return address_; }
  // The same for SSH; port 0 when SSH is off.
  int sshPort() const { return sshPort_; }
  const std::string& sshAddress() const { return sshAddress_; }
  // The SSH host key's fingerprint ("SHA256:..."), "" when SSH is off.
  std::string sshFingerprint() const;
  // One turn of the loop: wait for a socket, an answered password check,
  // what the host's services wait for or the next time-out, but at most
  // maxWait and not at all while a service wants its turn now; then take in
  // what came, run Host::turn() and write what is queued.
  void serveOnce(std::chrono::milliseconds maxWait);
  // Tell every caller, hang them up, close their lines and run every
  // module's finish routine.
  void shutdown();
  // The lines above the login prompt for the callers who connect from now
  // on, and the greeting of SSH callers, who log on before it.
  void setLoginBanner(std::string banner, std::string greeting) {
    settings_.login.banner = std::move(banner);
    settings_.login.greeting = std::move(greeting);
  }

  // Connections open, and callers logged on.
  int connections() const { return static_cast<int>(connections_.size()); }
  int loggedOn() const;
  // Passwords held until their address may have one checked.
  int checksHeld() const;

 private:
  struct Connection;
  class Line;

  int listen(const std::string& address, const std::string& option, int& port, std::string& bound);
  LoopClock::time_point now() const;
  void say(std::string_view line) const;
  void say(const std::string& kind, std::string_view line, int burst = 0);
  void sayOverdue();
  void acceptCallers(int listener, bool ssh);
  Login::Events dialogue(Connection& c);
  void startTelnet(Connection& c);
  void startSsh(Connection& c);
  void sshShell(Connection& c);
  void send(Connection& c, std::string_view text);
  bool atLogin(const Connection& c) const;
  bool drained(Connection& c);
  void serviceSsh(Connection& c, uint32_t events);
  void readSsh(Connection& c);
  void refuseSsh(Connection& c, const std::string& why);
  void refuse(int fd, const std::string& peer, std::string_view message, std::string_view why);
  void outOfDescriptors(int error, int listener);
  int waitingFrom(const std::string& address) const;
  bool full(const Connection& c) const;
  void readFrom(Connection& c);
  void input(Connection& c, std::string_view bytes);
  void windowSize(Connection& c, int columns, int rows);
  void terminalType(Connection& c, std::string_view name);
  void logon(Connection& c, const host::Account& account);
  void afterLogin(Connection& c);
  void check(Connection& c, const std::string& name, std::string& password);
  void startChecks();
  void submitCheck(Connection& c, LoopClock::time_point t);
  void takeResults();
  void placeKept(int channel, const host::Place& place);
  void turnAwayFrom(const std::string& address);
  void timeOuts();
  void drop(Connection& c, std::string_view why, bool flush);
  bool flush(Connection& c);
  void touch(Connection& c);
  void flushTouched(bool giveWay = false);
  bool somethingCame(std::chrono::steady_clock::time_point& lastLook,
                     std::chrono::steady_clock::time_point t);
  void giveBackMemory();
  void watch(Connection& c);
  void watchListener();
  LoopClock::time_point dueOf(const Connection& c) const;
  void sweep();
  int pollTimeout(std::chrono::milliseconds maxWait, const host::Wants& wants) const;

  host::Host& host_;
  AccountStore& accounts_;
  ServeSettings settings_;
  PasswordChecker checker_;
  AccountWriter writer_;
  LoginThrottle throttle_;
  // The checks under way by ticket: what their answer counts for.
  struct Check {
    std::string address;
    std::string peer;
    std::string account;  // "" when there is no such account
  };
  std::map<uint64_t, Check> checks_;
  LoopClock::time_point nextForget_{};
  LogLimiter limiter_;
  int listener_ = -1;
  int spare_ = -1;  // given up for a moment when no descriptor is left
  LoopClock::time_point acceptPausedUntil_{};
  int port_ = 0;
  std::string address_;
  int sshListener_ = -1;
  int sshPort_ = 0;
  std::string sshAddress_;
  std::unique_ptr<SshEndpoint> sshEndpoint_;
  uint64_t serials_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<bool> taken_;  // channels held by a connection
  // The interest list of the loop: the listener, the wake-ups and every
  // connection, each with the events it waits for now.
  int epoll_ = -1;
  bool listenerWatched_ = false;
  // Connections that read, wrote, had output queued or changed state this
  // turn: only they are flushed and have their interest looked at again.
  std::vector<Connection*> touched_;
  // Lines whose keys wait because the host's buffer for them is full.
  std::vector<Connection*> roomless_;
  // The earliest time-out of any connection, as last reckoned; it may be
  // early, never late. When a connection's time-outs may have moved sooner
  // than reckoned, they are reckoned again on the next turn.
  LoopClock::time_point nextDue_{};
  bool dueChanged_ = true;
  bool sweepDue_ = false;                             // a line is dead or done
  std::chrono::steady_clock::time_point lastTrim_{};  // memory last given back
  bool shutDown_ = false;
  // The last turn's output went onto a line: the host gets another turn at
  // once, for a module that sends its next piece once a line has room.
  bool wroteOut_ = false;
};

// An ADDR:PORT split into address and port (IPv6 brackets taken off). Throws
// CommandError when it is not of that form.
// `option` names the option in the error.
std::pair<std::string, std::string> splitAddress(const std::string& text,
                                                 const std::string& option = "--listen");

// txpager serve: what its command line gives.
struct ServeOptions {
  std::optional<std::string> dir;
  std::string listen = "127.0.0.1:2323";
  std::optional<std::string> ssh;  // --ssh ADDR:PORT: SSH callers too
  int channels = 64;
  bool noGuests = false;
  int loginSeconds = 60;
  std::optional<std::string> logFile;    // --log: the log goes there
  std::optional<std::string> boardName;  // --board-name: in place of board.txt's
  // Unset: 4, or half the channels when that is fewer.
  std::optional<int> perAddress;
  // --cycle-slice: milliseconds the cycle routines may work between two
  // looks at the callers' lines.
  double cycleSliceMs = 1.0;
  std::vector<std::string> modules;
};

// Declare `serve` and its options on the command line; returns the
// subcommand, to ask whether it was given.
CLI::App* declareServe(CLI::App& app, ServeOptions& options);

// Run the server until SIGINT or SIGTERM, reloading on SIGHUP; returns the
// exit status (2 after one line on err when it cannot start).
int runServe(const ServeOptions& options, std::ostream& err);

}  // namespace server
