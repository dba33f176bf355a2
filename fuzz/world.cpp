// The pager targets' world: the testbed, its files and catalogue, and the
// invariants every step of a caller must keep.
#include "fuzz/world.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz.h"
#include "host/internal.h"
#include "host/messages.h"
#include "module/catalogue/catalogue.h"
#include "module/frame/frame.h"

namespace fuzz {
namespace {

// A file of lines around the row width, a line far longer than the backward
// window, and a search word deep inside long lines.
std::string longText() {
  std::string t;
  t += std::string(79, 'a') + "\n";
  t += std::string(80, 'b') + "\n";
  t += std::string(81, 'c') + "\n";
  t += "\n";
  for (int i = 0; i < 180; ++i) t += fmt::format("w{:03} ", i);
  t += "\n";
  t += std::string(160, 'd') + "\n";
  t += std::string(250, 'e') + "needle" + std::string(250, 'e') + "\n";
  for (int i = 0; i < 30; ++i) t += fmt::format("short line {}\n", i);
  t += "end\n";
  return t;
}

// CR LF line ends, blank lines, lines at the width, a lone CR and a lone LF.
std::string crlfText() {
  std::string t = "first\r\nsecond\r\n\r\n";
  t += std::string(79, 'f') + "\r\n";
  t += std::string(80, 'g') + "\r\n";
  t += std::string(81, 'h') + "\r\n";
  t += "lone\rcarriage return\r\n";
  t += "lone line feed\nthen CR LF\r\n";
  t += std::string(200, 'i') + "\r\n";
  for (int i = 0; i < 40; ++i) t += fmt::format("crlf line {}\r\n", i);
  t += "last\r\n";
  return t;
}

// A file several search budgets long, with one line longer than them all.
std::string bigText() {
  std::string t;
  for (int i = 0; i < 1200; ++i) {
    t += fmt::format("line {:04} of the big file{}\n", i, i % 500 == 10 ? " needle" : "");
    if (i == 600) t += std::string(3000, 'x') + "\n";
  }
  return t;
}

// Bytes a viewer meets in the wild: percent signs, escape sequences, NULs,
// CP437 graphics, tabs, and a CR as the very last byte.
std::string oddText() {
  static const char bytes[] =
      "percent %s %d %n %% here\n"
      "\x1b[2J\x1b[31mred\x1b[0m\n"
      "nul\0byte\0\0line\n"
      "\xff\xfe\xb0\xb1\xb2 cp437\n"
      "tab\there\n"
      "\n"
      "cr at the end\r";
  return std::string(bytes, sizeof bytes - 1);
}

// The lines of a text as the host's line reader reads them with a limit of
// 81 (at most 80 characters, ending after a line end; CR LF is one
// character): their offsets.
std::vector<int64_t> modelChunkStarts(std::string_view content) {
  std::vector<int64_t> starts;
  std::size_t at = 0;
  while (at < content.size()) {
    starts.push_back(static_cast<int64_t>(at));
    std::size_t characters = 0;
    while (characters < 80 && at < content.size()) {
      const char c = content[at];
      if (c == '\r' && at + 1 < content.size() && content[at + 1] == '\n') {
        at += 2;
        break;
      }
      ++at;
      ++characters;
      if (c == '\n') break;
    }
  }
  return starts;
}

// The offsets of the chunks the host's text reader gives, read from the start.
std::vector<int64_t> readerChunkStarts(const std::string& path) {
  std::vector<int64_t> starts;
  TextStream* stream = textOpen(path.c_str(), "rt");
  require(stream != nullptr, [&] { return "cannot open " + path; });
  char buffer[256];
  for (;;) {
    const int64_t at = textTell(stream);
    if (textReadLine(buffer, 81, stream) == nullptr) break;
    starts.push_back(at);
  }
  textClose(stream);
  return starts;
}

// True when the field holds a terminator within its size.
template <std::size_t N>
bool terminated(const char (&field)[N]) {
  return std::memchr(field, '\0', N) != nullptr;
}

constexpr const char* inputFileName = "input.txt";

}  // namespace

// The world of the run, made on first use.
World& World::get() {
  static World world;
  return world;
}

// Make the testbed: its files, a catalogue of the awkward ones (and of one that
// is missing), and the module started on it.
World::World() {
  testbed_ = std::make_unique<testbed::Testbed>();
  setContent("long.txt", longText());
  setContent("crlf.txt", crlfText());
  setContent("empty.txt", "");
  setContent("noeol.txt", "first\nsecond\nlast line without an end");
  setContent("big.txt", bigText());
  setContent("odd.txt", oddText());
  setContent(inputFileName, "");
  // Files only a privileged caller reaches: by path, or by adding them.
  setContent("other.txt", "another file\nnot in the catalogue\n");
  setContent("sub/inner.txt", "a file in a folder\n");
  setContent("sub/" + std::string(110, 'p') + ".txt", "a path longer than a session holds\n");
  setContent(std::string(35, 'n') + ".txt", "the longest path a catalogue entry holds\n");
  setContent(std::string(36, 'n') + ".txt", "one character too long for an entry\n");

  catalogued_ = {"big.txt",  "crlf.txt",    "empty.txt", inputFileName,
                 "long.txt", "missing.txt", "noeol.txt", "odd.txt"};
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& path : catalogued_) entries.emplace_back(path, "about " + path);
  testbed::writeCatalogue(testbed_->dir(), entries);
  testbed_->start();
  testbed_->host().log = [this](std::string_view line) {
    if (!probing_) warnings_.emplace_back(line);
  };
}

// Write a file of the data directory and note where the host's line reader
// cuts it and where its rows start on an 80-column screen.
void World::setContent(const std::string& path, std::string content) {
  testbed_->write(path, content);
  chunkStarts_[path] = modelChunkStarts(content);
  const testbed::Oracle oracle(content, 80);
  rowStarts_[path].assign(oracle.rowStarts().begin(), oracle.rowStarts().end());
  contents_[path] = std::move(content);
}

// Set the options, write input.txt (checking how the reader cuts it) and put
// the catalogue back.
void World::prepare(const Options& options, std::string_view inputFile) {
  txpager.statusRows = static_cast<int16_t>(std::clamp(options.statusRows, 1, 5));
  txpager.statusPosition = options.bottom ? 2 : 1;
  txpager.searchBudget = static_cast<int16_t>(std::clamp(options.searchBudget, 512, 16384));
  if (contents_[inputFileName] != inputFile) {
    setContent(inputFileName, std::string(inputFile));
    const std::vector<int64_t> read = readerChunkStarts(inputFileName);
    require(read == chunkStarts_[inputFileName], [&] {
      return "the text reader cuts " + shown(inputFile) + " into other rows than the model";
    });
  }
  restoreCatalogue();
  warnings_.clear();
}

// Put the catalogue back as it was made, if a caller changed it.
void World::restoreCatalogue() {
  bool same = txpager.catalogueCount == static_cast<int32_t>(catalogued_.size());
  for (int i = 0; same && i < txpager.catalogueCount; ++i) {
    same = catalogued_[i] == txpager.catalogue[i].path &&
           "about " + catalogued_[i] == txpager.catalogue[i].description;
  }
  if (same) return;
  CatalogueEntry record{};
  selectDataFile(txpager.catalogueFile);
  while (findRecord(&record, nullptr, 0, findFirst, 0) != 0) deleteRecord();
  for (const std::string& path : catalogued_) {
    record = CatalogueEntry{};
    std::snprintf(record.path, sizeof record.path, "%s", path.c_str());
    std::snprintf(record.description, sizeof record.description, "about %s", path.c_str());
    insertRecord(&record);
  }
  reloadCatalogue();
}

// Log a caller on at its channel, with bit 0 of the flags set if asked.
void World::logon(Caller& caller) {
  caller.line = Line();
  caller.seenFile = nullptr;
  caller.seenName.clear();
  host().logon(caller.channel, caller.line, caller.account);
  if (caller.flagPreset && host().inUse(caller.channel)) {
    setCurrentChannel(caller.channel);
    channelState->flags |= 1u;
  }
}

// Type bytes on the caller's line, every Z and z left out.
void World::type(Caller& caller, std::string_view bytes) {
  std::string typed;
  for (char c : bytes) {
    if (c != 'Z' && c != 'z') typed += c;
  }
  host().receive(caller.channel, typed);
}

// Turn the main loop n times.
void World::turn(int n) {
  for (int i = 0; i < n; ++i) host().turn();
}

// Turn while a search of any caller runs, at most `limit` times.
void World::finishSearches(int limit) {
  for (int i = 0; i < limit; ++i) {
    bool running = false;
    for (const SessionRecord& session : txpager.sessions) running = running || session.searching;
    if (!running) return;
    host().turn();
  }
}

// Hang the caller up if it is still on line.
void World::hangup(Caller& caller) {
  if (host().inUse(caller.channel)) host().hangup(caller.channel);
}

// The number of a path in the catalogue as it was made, 1-based.
int World::entryOf(const std::string& path) const {
  auto found = std::find(catalogued_.begin(), catalogued_.end(), path);
  return static_cast<int>(found - catalogued_.begin()) + 1;
}

// The number the host gave the module.
int World::moduleNumber() const {
  return txpager.moduleNumber;
}

// Check the module and the caller's session after a step.
void World::check(Caller& caller, std::string_view step) {
  checkModule(step);
  checkSession(caller, step);
}

// What holds for the module and the host whatever the callers do.
void World::checkModule(std::string_view step) {
  require(warnings_.empty(), [&] {
    return fmt::format("after {}: the host warned: {}", step,
                       warnings_.empty() ? "" : warnings_[0]);
  });
  require(host::internal::pendingOutputEmpty(),
          [&] { return fmt::format("after {}: output was left unsent", step); });
  // Every selectMessages had its restoreMessages: no message file is current.
  probing_ = true;
  const bool selected = host::internal::currentMessage(4) != nullptr;
  probing_ = false;
  require(!selected, [&] {
    return fmt::format("after {}: the module's message file is still selected", step);
  });

  const int count = txpager.catalogueCount;
  require(count >= 0 && (count == 0) == (txpager.catalogue.data() == nullptr), [&] {
    return fmt::format("after {}: {} entries, catalogue {}", step, count,
                       txpager.catalogue.data() != nullptr ? "present" : "absent");
  });
  require(txpager.catalogue.size() == static_cast<std::size_t>(count), [&] {
    return fmt::format("after {}: {} entries in a catalogue of {}", step, count,
                       txpager.catalogue.size());
  });
  for (int i = 0; i < count; ++i) {
    const CatalogueEntry& entry = txpager.catalogue[i];
    require(terminated(entry.path) && terminated(entry.description) && entry.path[0] != '\0',
            [&] { return fmt::format("after {}: entry {} is not two texts", step, i + 1); });
    require(i == 0 || std::strcmp(txpager.catalogue[i - 1].path, entry.path) < 0, [&] {
      return fmt::format("after {}: entry {} ({}) is out of key order", step, i + 1, entry.path);
    });
  }
}

// The invariants of one caller's session record.
void World::checkSession(Caller& caller, std::string_view step) {
  const int channel = caller.channel;
  SessionRecord& s = txpager.sessions[static_cast<std::size_t>(channel)];
  auto where = [&] { return fmt::format("after {} on channel {}", step, channel); };
  require(terminated(s.fileName) && terminated(s.searchText) && terminated(s.downloadDirectory) &&
              terminated(s.pendingPath),
          [&] { return where() + ": a text of the session has no terminator"; });
  require(s.escapeState >= 0 && s.escapeState <= 3,
          [&] { return fmt::format("{}: escapeState {}", where(), s.escapeState); });
  require(s.escapeState < 2 || (s.escapeLength >= 1 && s.escapeLength < 12), [&] {
    return fmt::format("{}: an escape sequence of {} bytes", where(), s.escapeLength);
  });
  require(s.searching == 0 || s.file != nullptr,
          [&] { return where() + ": a search runs with no file open"; });

  if (!host().inUse(channel)) {
    require(s.file == nullptr,
            [&] { return where() + ": the caller is gone and the file is still open"; });
    return;
  }

  setCurrentChannel(channel);
  const ChannelState state = *channelState;
  const Substate now = substate();
  const bool inModule = state.module == txpager.moduleNumber;
  const bool paging = inModule && (now == Substate::paging || now == Substate::searchPrompt ||
                                   now == Substate::helpScreen);
  require((s.file != nullptr) == paging, [&] {
    return fmt::format("{}: file {} in module {} substate {}", where(), s.file ? "open" : "closed",
                       state.module, state.substate);
  });
  require(s.searching == 0 || (inModule && now == Substate::searchPrompt),
          [&] { return fmt::format("{}: a search runs in substate {}", where(), state.substate); });
  const int width = std::clamp(caller.account.screenWidth, 20, 255);
  require(s.lineWidth == width, [&] {
    return fmt::format("{}: lineWidth {} on a screen of {} columns", where(), s.lineWidth, width);
  });
  const int length = std::clamp(caller.account.screenLength, 7, 255);
  require(s.screenRows == static_cast<uint8_t>(length - txpager.statusRows - 1), [&] {
    return fmt::format("{}: screenRows {} on a screen of {} with {} status rows", where(),
                       s.screenRows, length, txpager.statusRows);
  });
  require(s.savedChannelMode == caller.account.channelMode,
          [&] { return fmt::format("{}: savedChannelMode {}", where(), s.savedChannelMode); });
  if (caller.flagPreset) {
    require((state.flags & 1u) != 0,
            [&] { return where() + ": bit 0 of the flags, set before, was cleared"; });
  }
  if (s.file == nullptr && caller.account.ansi) {
    require((state.flags & 1u) == (caller.flagPreset ? 1u : 0u), [&] {
      return fmt::format("{}: bit 0 of the flags is {} with no file open", where(),
                         state.flags & 1u);
    });
    require(userAccount->channelMode == caller.account.channelMode, [&] {
      return fmt::format("{}: channel mode {} with no file open, the caller's is {}", where(),
                         userAccount->channelMode, caller.account.channelMode);
    });
  }
  if (!caller.account.privileged && inModule) {
    require(now != Substate::maintenanceMenu && now != Substate::addingEntry &&
                now != Substate::deletingEntry && now != Substate::viewingByPath,
            [&] {
              return fmt::format("{}: a caller without privilege reached substate {}", where(),
                                 state.substate);
            });
  }

  if (s.file != nullptr) {
    const std::string name = s.fileName;
    require(!name.empty(), [&] { return where() + ": a file is open with no name"; });
    if (s.file != caller.seenFile || name != caller.seenName) {
      if (!caller.account.privileged && !caller.direct) {
        bool listed = false;
        for (int i = 0; i < txpager.catalogueCount; ++i) {
          listed = listed || name == txpager.catalogue[i].path;
        }
        require(listed, [&] {
          return fmt::format(
              "{}: a caller without privilege opened {}, which is not "
              "catalogued",
              where(), shown(name));
        });
      }
      caller.seenFile = s.file;
      caller.seenName = name;
    }
    require(std::strcmp(fileNameVariable(), s.fileName) == 0,
            [&] { return where() + ": TPFILNAM is not the file's name"; });
    require(fileLengthVariable() == std::to_string(s.fileLength), [&] {
      return fmt::format("{}: TPFILLEN {} for a length of {}", where(), fileLengthVariable(),
                         s.fileLength);
    });
    if (now == Substate::paging) {
      require((state.flags & 1u) != 0,
              [&] { return where() + ": the pager runs with bit 0 of the flags clear"; });
    }
    auto known = contents_.find(name);
    if (known != contents_.end()) {
      require(s.fileLength == static_cast<int64_t>(known->second.size()), [&] {
        return fmt::format("{}: fileLength {} of {} bytes", where(), s.fileLength,
                           known->second.size());
      });
    }
    if (s.searching == 0) {
      const int64_t at = textTell(s.file);
      require(at == s.topOffset && textAtEnd(s.file) == 0, [&] {
        return fmt::format("{}: the stream stands at {}{} with the top at {}", where(), at,
                           textAtEnd(s.file) ? " at its end" : "", s.topOffset);
      });
      require(s.topOffset >= 0 && s.topOffset <= s.fileLength, [&] {
        return fmt::format("{}: top {} in a file of {}", where(), s.topOffset, s.fileLength);
      });
      if (known != contents_.end() && s.topOffset != s.fileLength) {
        const std::vector<int64_t>& starts = rowStarts_[name];
        require(std::binary_search(starts.begin(), starts.end(), s.topOffset), [&] {
          return fmt::format("{}: top {} of {} is not where a row of the file starts", where(),
                             s.topOffset, name);
        });
      }
    }
  } else {
    caller.seenFile = nullptr;
    caller.seenName.clear();
  }
}

// Compare the catalogue with its data file, and open every entry.
void World::checkCatalogueFile() {
  CatalogueEntry record{};
  selectDataFile(txpager.catalogueFile);
  int found = findRecord(&record, nullptr, 0, findFirst, 0);
  int i = 0;
  for (; found != 0; ++i) {
    require(i < txpager.catalogueCount, [&] {
      return fmt::format("the data file holds more than the {} entries of the menu",
                         txpager.catalogueCount);
    });
    const CatalogueEntry& entry = txpager.catalogue[i];
    require(std::strncmp(record.path, entry.path, sizeof record.path) == 0 &&
                std::strncmp(record.description, entry.description, sizeof record.description) == 0,
            [&] {
              return fmt::format("entry {} of the menu is not record {} of the data file", i + 1,
                                 i + 1);
            });
    found = findRecord(&record, &record, 0, findGreater, 0);
  }
  require(i == txpager.catalogueCount, [&] {
    return fmt::format("the menu has {} entries, the data file {}", txpager.catalogueCount, i);
  });
  for (int e = 0; e < txpager.catalogueCount; ++e) {
    const std::string path = txpager.catalogue[e].path;
    if (path == "missing.txt") continue;
    TextStream* stream = textOpen(path.c_str(), "rt");
    require(stream != nullptr,
            [&] { return fmt::format("entry {} ({}) does not open", e + 1, shown(path)); });
    textClose(stream);
  }
}

}  // namespace fuzz
