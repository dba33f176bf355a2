// What the pager's tests share: a testbed with files in its catalogue, callers
// brought into the pager, and a model of the rows a top should show, built
// from the file's bytes independently of the module.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "module/frame/frame.h"
#include "tests/support/support.h"

namespace pagertest {

inline constexpr char ctrlL = 0x0c;
inline constexpr const char* esc = "\x1b";

// One file of the catalogue: its path and its bytes.
struct File {
  std::string path;
  std::string content;
};

// Where the status area lies and how many rows it has.
struct Layout {
  bool bottom = false;
  int statusRows = 1;
};

// The next chunk of content from byte offset at, read as the text reader
// does with a limit of 81: at most 80 characters, CR LF read as one newline.
// Returns the chunk and moves at past it.
inline std::string chunkAt(const std::string& content, std::size_t& at) {
  std::string chunk;
  while (chunk.size() < 80 && at < content.size()) {
    char c = content[at];
    if (c == '\r' && at + 1 < content.size() && content[at + 1] == '\n') {
      chunk += '\n';
      at += 2;
      break;
    }
    chunk += c;
    ++at;
    if (c == '\n') break;
  }
  return chunk;
}

// The text a screen row shows for a chunk: no line end, 79 characters of a
// chunk cut at the width, trailing blanks gone as the screen reports them.
inline std::string shown(std::string chunk) {
  if (!chunk.empty() && chunk.back() == '\n') {
    chunk.pop_back();
  } else if (chunk.size() == 80) {
    chunk.pop_back();
  }
  chunk.erase(chunk.find_last_not_of(' ') + 1);
  return chunk;
}

// The text area the pager should show with the chunk at top on its first
// row: the rows of the file, the marker after its last row, then empty rows.
inline std::vector<std::string> expectedText(const std::string& content, std::size_t top,
                                             int textRows) {
  std::vector<std::string> rows;
  std::size_t at = top;
  bool ended = false;
  while (static_cast<int>(rows.size()) < textRows) {
    if (ended) {
      rows.emplace_back();
    } else if (at >= content.size()) {
      rows.emplace_back("<29>");
      ended = true;
    } else {
      rows.push_back(shown(chunkAt(content, at)));
    }
  }
  return rows;
}

// Offsets of the chunks of content read from its start.
inline std::vector<std::size_t> chunkStarts(const std::string& content) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < content.size();) {
    starts.push_back(at);
    chunkAt(content, at);
  }
  return starts;
}

// The host's state of a channel.
inline ChannelState stateOf(int channel) {
  setCurrentChannel(channel);
  return *channelState;
}

// Lines "line 100" to "line 199", 9 bytes each.
inline std::string hundredLines() {
  std::string content;
  for (int i = 100; i < 200; ++i) content += "line " + std::to_string(i) + "\n";
  return content;
}

// A testbed whose catalogue holds the given files (entry numbers follow the
// paths' byte order), with the layout and message overrides given.
class Pager {
 public:
  explicit Pager(const std::vector<File>& files, Layout layout = {},
                 std::map<int, std::string> messages = {})
      : layout_(layout), testbed_(options(layout, std::move(messages))) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const File& file : files) {
      testbed_.write(file.path, file.content);
      entries.emplace_back(file.path, "about " + file.path);
      paths_.push_back(file.path);
    }
    std::sort(paths_.begin(), paths_.end());
    if (!entries.empty()) testbed::writeCatalogue(testbed_.dir(), entries);
    testbed_.start();
  }

  testbed::Testbed& testbed() { return testbed_; }

  // A caller on a channel, logged on and at the catalogue menu.
  testbed::ScriptedCaller& atMenu(int channel, host::Account account = {}) {
    testbed::ScriptedCaller& caller = testbed_.caller(channel, account);
    caller.line("1");
    caller.take();
    return caller;
  }

  // A caller on a channel, viewing the catalogued file of that path.
  testbed::ScriptedCaller& view(int channel, const std::string& path, host::Account account = {}) {
    testbed::ScriptedCaller& caller = atMenu(channel, account);
    auto entry = std::find(paths_.begin(), paths_.end(), path) - paths_.begin() + 1;
    caller.line(std::to_string(entry));
    return caller;
  }

  SessionRecord& session(int channel) { return txpager.sessions[channel]; }

  // Rows of the text area and of the status area on a caller's screen.
  int textRows(testbed::ScriptedCaller& caller) {
    return caller.screen().rows() - layout_.statusRows;
  }
  int firstTextRow() const { return layout_.bottom ? 0 : layout_.statusRows; }
  int statusRow(testbed::ScriptedCaller& caller) { return layout_.bottom ? textRows(caller) : 0; }

  // The text area of a caller's screen.
  std::vector<std::string> textArea(testbed::ScriptedCaller& caller) {
    std::vector<std::string> rows = caller.rows();
    auto first = rows.begin() + firstTextRow();
    return {first, first + textRows(caller)};
  }

  // For each row of the text area: whether it is drawn highlighted (its first
  // cell in reverse video; rows without text count as not highlighted).
  std::vector<bool> highlights(testbed::ScriptedCaller& caller) {
    std::vector<bool> marks;
    for (int r = 0; r < textRows(caller); ++r) {
      int row = firstTextRow() + r;
      marks.push_back(!caller.row(row).empty() && caller.screen().reverse(row, 0));
    }
    return marks;
  }

 private:
  static testbed::TestbedOptions options(Layout layout, std::map<int, std::string> messages) {
    messages.emplace(16, std::to_string(layout.statusRows));
    messages.emplace(17, layout.bottom ? "BOTTOM" : "TOP");
    return {.channels = 4, .messages = std::move(messages)};
  }

  Layout layout_;
  testbed::Testbed testbed_;
  std::vector<std::string> paths_;
};

}  // namespace pagertest
