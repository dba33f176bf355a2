// The testbed: scripted callers on a real Host, the virtual terminal that
// renders what a caller was sent, scratch data directories and message files
// whose messages are markers a test can look for.
#pragma once

#include <poll.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/core.h"
#include "module/state/substates.h"
#include "support/oracle.h"

struct sqlite3;

namespace testbed {

// How long a test waits for something it expects before it calls it
// missing. A wait ends as soon as the thing happens, so the bound costs
// nothing when all is well; it is long because a sanitizer build, valgrind
// or a 2-core machine busy with other work can be many times slower than an
// idle machine, and a slow event must not pass for a missing one.
inline constexpr std::chrono::seconds eventWait{120};

// A libvterm screen of `rows` x `cols` that bytes are fed into. It decodes
// UTF-8: a byte that is not UTF-8 (CP437 line drawing) shows as one U+FFFD
// cell and never acts as a control; rows come back UTF-8. As on a VT
// terminal, a character in the last column holds the wrap until the next
// character, and an ESC[K meanwhile erases that last column.
class VirtualScreen {
 public:
  VirtualScreen(int rows, int cols = 80);
  ~VirtualScreen();
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  void feed(std::string_view bytes);
  // The window changes size, as a terminal's does.
  void resize(int rows, int cols);
  int rows() const;
  int cols() const;
  // Text of row r (0-based), trailing blanks removed.
  std::string row(int r) const;
  // All rows, trailing blanks removed.
  std::vector<std::string> screen() const;
  // Attributes of the cell at row r, column c (0-based).
  bool reverse(int r, int c) const;
  bool bold(int r, int c) const;
  // The cell at row r, column c: its text and attributes, as the oracle's.
  Cell cell(int r, int c) const;
  // The cursor (0-based row and column).
  int cursorRow() const;
  int cursorCol() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A caller on one channel of a Host, driven by the test: it types, and it
// records every byte the host sent it.
class ScriptedCaller : public host::Transport {
 public:
  ScriptedCaller(host::Host& host, int channel, host::Account account = {});
  ~ScriptedCaller() override;

  // Log on at the channel (the host calls the modules' logon routines and
  // shows the host menu).
  void logon();
  // Type characters (each byte as the caller's terminal would send it).
  void type(std::string_view characters);
  // Type a line: the text and a CR.
  void line(std::string_view text);
  // Hang up.
  void hangup();
  // The caller's window changes size: the screen takes it, then the host is
  // told (0 for a side that stays).
  void resize(int rows, int columns);

  // Every byte delivered so far, and what was delivered since the last take.
  const std::string& sent();
  std::string take();
  // The virtual terminal of account.screenLength rows x account.screenWidth
  // columns (kept within bounds as the host keeps them), fed with everything
  // delivered.
  VirtualScreen& screen();
  std::string row(int r);
  std::vector<std::string> rows();

  int channel() const { return channel_; }
  bool closed() const { return closed_; }
  int discards() const { return discards_; }

  // host::Transport: bytes are queued until the test looks (sent, take,
  // screen, row, rows, type, line deliver the queue), so that discard drops
  // what was queued and not yet looked at.
  void send(std::string_view bytes) override;
  void discard() override;
  void close() override;

 private:
  void deliver();

  host::Host& host_;
  int channel_;
  host::Account account_;
  std::string queued_;
  std::string delivered_;
  std::size_t taken_ = 0;
  std::unique_ptr<VirtualScreen> screen_;
  bool closed_ = false;
  int discards_ = 0;
  bool onLine_ = false;  // logged on by logon() and not yet hung up or closed
};

// A scratch directory, removed with everything in it when destroyed.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  const std::string& path() const { return path_; }
  // Write a file (relative to the directory), creating folders on the way.
  void write(const std::string& name, std::string_view content) const;
  std::string read(const std::string& name) const;

 private:
  std::string path_;
};

// The module's message file in the host's format. Every message 4 to 45 has a
// default marker text: options 4 = 4096, 16 = 1, 17 = TOP, 42 = PLAIN;
// 9 = "<9 %d %s %s>\r", 24 = "<24 %s %s>\r", 26, 31, 32, 36, 37, 38 =
// "<N %s>\r", 39 = "<39 %d>\r", 41 = "<41 %d %s>\r", 45 = "<45 %d>", the
// reasons 33 = "locked", 34 = "full", 35 = "write error", 15 = "<15
// ${TPFILNAM} ${TPFILLEN}>", 18 = "\e[0m", 19 = "\e[7m", 27 = "", 29 =
// "<29>", and "<N>" for every other N
// (with a "\r" after it for 6, 7, 8, 10, 11, 12, 13, 14, 20, 21, 22, 23, 25, 28,
// 30, 40). `overrides` replaces texts by number; the texts are written as
// message-file source (escapes like \e allowed). The numbers in `omitted` are
// left out, as in the message file of an older board.
std::string markerMessages(const std::map<int, std::string>& overrides = {},
                           const std::set<int>& omitted = {});

// The message markers in what a caller was sent, in order: "<9 1 a b>" gives
// "9 1 a b". A marker is "<", digits, then ">" or a blank and text up to ">"
// on the same line.
std::vector<std::string> markersIn(const std::string& bytes);

// A Host of `channels` channels in a scratch directory holding a message file
// and a descriptor file, with the TXPAGER2 module started (linked in).
struct TestbedOptions {
  int channels = 4;
  std::map<int, std::string> messages;  // overrides of markerMessages
  std::string menuName = "Text file library";
};

class Testbed {
 public:
  explicit Testbed(TestbedOptions options = {});
  ~Testbed();

  host::Host& host() { return *host_; }
  const Scratch& dir() const { return dir_; }
  // Write a file into the data directory.
  void write(const std::string& name, std::string_view content) const { dir_.write(name, content); }
  // Start the module (its _INIT__ routine); files needed at start-up (the
  // catalogue) should be written first.
  void start();
  // A caller on a channel, logged on; `account` gives the terminal and
  // privilege.
  ScriptedCaller& caller(int channel, host::Account account = {});
  // One turn of the host's main loop.
  void turn() { host_->turn(); }
  // Turn until no service of the host wants its turn at once (at most
  // `limit` turns); returns the turns.
  int settle(int limit = 100000);
  // Captured warnings of the host's log.
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  TestbedOptions options_;
  Scratch dir_;
  std::unique_ptr<host::Host> host_;
  std::vector<std::unique_ptr<ScriptedCaller>> callers_;
  std::vector<std::string> warnings_;
};

// Wait as the program's loop waits: until a descriptor the host's services
// watch or one of the test's own is ready, or the time a service named, at
// most `most`; not at all while a service wants its turn at once.
void waitForHost(const host::Host& host, std::vector<pollfd> own, std::chrono::milliseconds most);

// Put catalogue entries straight into a data directory's TXPAGER.DAT (before
// the module starts), as the operator's command line would.
void writeCatalogue(const Scratch& dir,
                    const std::vector<std::pair<std::string, std::string>>& entries);

// Put `count` generated entries straight into DIR/TXPAGER.DAT in one SQLite
// transaction (a catalogue of tens of thousands in a moment): entry n, from
// 1, is "FOLDER/nnnnnn.txt" with the description "Entry n of FOLDER", so that
// key order is number order.
void writeManyEntries(const Scratch& dir, int count, const std::string& folder = "many");

// The path writeManyEntries gives entry n.
std::string manyEntryPath(int n, const std::string& folder = "many");

// A second SQLite connection to DIR/TXPAGER.DAT, as another program that
// holds or writes the file: "BEGIN IMMEDIATE" holds the write lock, "BEGIN
// EXCLUSIVE" every lock. What is left open is rolled back at the end.
class OtherConnection {
 public:
  explicit OtherConnection(const Scratch& dir);
  ~OtherConnection();
  OtherConnection(const OtherConnection&) = delete;
  OtherConnection& operator=(const OtherConnection&) = delete;

  // Run SQL; "" when it ran, else SQLite's reason.
  std::string run(const std::string& sql);
  // Delete the record of a path; "" when it ran.
  std::string deletePath(const std::string& path);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace testbed

// The module's substate of a channel (the channel becomes current).
inline Substate substateOf(int channel) {
  setCurrentChannel(channel);
  return substate();
}

// Substates print as their numbers in test failures.
inline void PrintTo(Substate value, std::ostream* out) {
  *out << static_cast<int>(value);
}
