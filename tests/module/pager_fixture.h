// What the pager's tests share: a testbed with files in its catalogue, callers
// brought into the pager, and the rows a top should show, from the oracle.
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

// The text area the pager should show with the row at top on its first row,
// on a screen `width` columns wide: the oracle's rows from the one the top
// starts, the marker after the file's last row, then empty rows. A top that
// starts no row gives a row that says so.
inline std::vector<std::string> expectedText(const std::string& content, std::size_t top,
                                             int textRows, int width = 80, bool utf8 = false) {
  testbed::Oracle oracle(content, width, utf8);
  const int first = oracle.rowOf(top);
  if (first < 0) return {"<the top " + std::to_string(top) + " starts no row>"};
  std::vector<std::string> rows;
  for (int r = first; static_cast<int>(rows.size()) < textRows; ++r) {
    if (r < oracle.rowCount()) {
      rows.push_back(oracle.rowText(r));
    } else {
      rows.emplace_back(r == oracle.rowCount() ? "<29>" : "");
    }
  }
  return rows;
}

// Offsets where the rows of content start, on a screen `width` columns wide.
inline std::vector<std::size_t> rowStarts(const std::string& content, int width = 80) {
  return testbed::Oracle(content, width).rowStarts();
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
