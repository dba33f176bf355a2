// The testbed the pager's fuzz targets share: one Host with the TXPAGER2 module
// started on a scratch catalogue of awkward files, kept from input to input,
// and the invariants of a caller's session checked after every step.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/core.h"
#include "support/support.h"

namespace fuzz {

// A caller's connection as the host sees it: what it is sent is counted
// and dropped.
class Line : public host::Transport {
 public:
  void send(std::string_view bytes) override { sent += bytes.size(); }
  void discard() override {}
  void close() override { closed = true; }

  std::size_t sent = 0;
  bool closed = false;
};

// The module's options an input asks for (they are read once at start-up,
// so the world sets them in the module's state before each input).
struct Options {
  int statusRows = 1;  // 1 to 5
  bool bottom = false;
  int searchBudget = 4096;  // 512 to 16384
};

// A caller of an input and what the checks remember of it.
struct Caller {
  int channel = 0;
  host::Account account;
  bool flagPreset = false;  // bit 0 of the host flags set before the module ran
  bool direct = false;      // sent into the module with a file named by the host
  Line line;
  TextStream* seenFile = nullptr;
  std::string seenName;
};

class World {
 public:
  // The world of the run, made on first use.
  static World& get();

  // Ready for an input: the options, the catalogue as it was made, and
  // `input.txt` holding the given bytes.
  void prepare(const Options& options, std::string_view inputFile = {});

  host::Host& host() { return testbed_->host(); }

  // Log a caller on at its channel, with bit 0 of the flags set if asked.
  void logon(Caller& caller);
  // Type bytes on the caller's line, Z and z left out (see README.md).
  void type(Caller& caller, std::string_view bytes);
  // Turn the main loop n times.
  void turn(int n = 1);
  // Turn while a search of any caller runs, at most `limit` times.
  void finishSearches(int limit);
  // Hang the caller up if it is still on line.
  void hangup(Caller& caller);

  // Check the caller's session and the module's state after a step.
  void check(Caller& caller, std::string_view step);
  // Check the catalogue against its data file, and that each entry opens.
  void checkCatalogueFile();

  // The number a path has in the catalogue as it was made (1-based).
  int entryOf(const std::string& path) const;
  const std::vector<std::string>& catalogued() const { return catalogued_; }
  int moduleNumber() const;

 private:
  World();

  void checkModule(std::string_view step);
  void checkSession(Caller& caller, std::string_view step);
  void restoreCatalogue();
  void setContent(const std::string& path, std::string content);

  std::unique_ptr<testbed::Testbed> testbed_;
  std::vector<std::string> catalogued_;
  std::map<std::string, std::string> contents_;
  std::map<std::string, std::vector<int64_t>> chunkStarts_;  // the host's line reads
  std::map<std::string, std::vector<int64_t>> rowStarts_;    // the pager's rows
  std::vector<std::string> warnings_;
  bool probing_ = false;
};

}  // namespace fuzz
