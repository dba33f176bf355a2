// The oracle of the pager's rows: the whole file fed, by the pager's rules,
// to a libvterm terminal of the caller's width and as many rows as it needs.
#include "support/oracle.h"

#include <vterm.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/internal.h"
#include "support/vterm_cell.h"

namespace testbed {

struct Oracle::Impl {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  int rows = 0;
  ~Impl() {
    if (vt != nullptr) vterm_free(vt);
  }
};

namespace {

constexpr char esc = 0x1b;

enum class Kind { none, colour, forward, other };

struct Escape {
  Kind kind = Kind::none;
  std::size_t length = 1;
  int columns = 0;  // of a cursor-forward
};

bool within(char c, int low, int high) {
  const auto b = static_cast<unsigned char>(c);
  return b >= low && b <= high;
}

// The sequence at the ESC at `at`, as the pager's rules have it: a control
// sequence of at most 64 bytes, a string of at most 512 ended by BEL or
// ESC \, or ESC with intermediates and a final byte; anything else is none.
Escape readEscape(std::string_view s, std::size_t at) {
  const std::size_t n = s.size() - at;
  if (n < 2) return {};
  const char second = s[at + 1];
  if (second == '[') {
    const std::size_t limit = at + std::min<std::size_t>(n, 64);
    std::size_t i = at + 2;
    bool privateMarker = false;
    bool colon = false;
    while (i < limit && within(s[i], 0x30, 0x3f)) {
      privateMarker = privateMarker || within(s[i], 0x3c, 0x3f);
      colon = colon || s[i] == ':';
      ++i;
    }
    const std::size_t intermediates = i;
    while (i < limit && within(s[i], 0x20, 0x2f)) ++i;
    if (i >= limit || !within(s[i], 0x40, 0x7e)) return {};
    Escape e{Kind::other, i + 1 - at, 0};
    if (privateMarker || i != intermediates) return e;
    if (s[i] == 'm') e.kind = Kind::colour;
    if (s[i] == 'C' && !colon) {
      e.kind = Kind::forward;
      int columns = 0;
      for (std::size_t k = at + 2; k < i && within(s[k], '0', '9'); ++k) {
        columns = std::min(columns * 10 + (s[k] - '0'), 65535);
      }
      e.columns = std::max(columns, 1);
    }
    return e;
  }
  if (second == ']' || second == 'P' || second == 'X' || second == '^' || second == '_') {
    const std::size_t limit = at + std::min<std::size_t>(n, 512);
    for (std::size_t i = at + 2; i < limit; ++i) {
      if (s[i] == '\a') return {Kind::other, i + 1 - at, 0};
      if (s[i] == esc) {
        if (i + 1 < limit && s[i + 1] == '\\') return {Kind::other, i + 2 - at, 0};
        return {};
      }
      if (within(s[i], 0, 0x1f) || s[i] == 0x7f) return {};
    }
    return {};
  }
  if (within(second, 0x20, 0x2f)) {
    std::size_t i = 1;
    while (i < n && i < 16 && within(s[at + i], 0x20, 0x2f)) ++i;
    if (i < n && within(s[at + i], 0x30, 0x7e)) return {Kind::other, i + 1, 0};
    return {};
  }
  if (within(second, 0x30, 0x7e)) return {Kind::other, 2, 0};
  return {};
}

// libvterm keeps 16 parameters of a control sequence, sub-parameters after
// a colon included, and writes past its array on a longer one (a fault of
// the library, which then crashes): a colour sequence with more is fed as
// several, split between parameters so that no colour of 38, 48 or 58 with
// its values runs across two. A parameter of more than 16 parts is left out.
std::string fedColour(std::string_view sequence) {
  constexpr std::size_t kept = 16;
  const std::string_view body = sequence.substr(2, sequence.size() - 3);
  std::vector<std::string_view> parameters;
  for (std::size_t from = 0;;) {
    const std::size_t semicolon = body.find(';', from);
    parameters.push_back(body.substr(from, semicolon - from));
    if (semicolon == std::string_view::npos) break;
    from = semicolon + 1;
  }
  const auto parts = [](std::string_view p) {
    return static_cast<std::size_t>(std::count(p.begin(), p.end(), ':')) + 1;
  };
  std::size_t total = 0;
  for (std::string_view p : parameters) total += parts(p);
  if (total <= kept) return std::string(sequence);
  std::string fed;
  std::vector<std::string_view> part;
  std::size_t weight = 0;
  auto send = [&] {
    fed += "\x1b[";
    for (std::size_t k = 0; k < part.size(); ++k) {
      if (k > 0) fed += ';';
      fed += part[k];
    }
    fed += 'm';
    part.clear();
    weight = 0;
  };
  for (std::size_t k = 0; k < parameters.size();) {
    std::size_t group = 1;
    const std::string_view p = parameters[k];
    if ((p == "38" || p == "48" || p == "58") && k + 1 < parameters.size()) {
      if (parameters[k + 1] == "5") group = 3;
      if (parameters[k + 1] == "2") group = 5;
    }
    group = std::min(group, parameters.size() - k);
    std::size_t groupWeight = 0;
    for (std::size_t g = k; g < k + group; ++g) groupWeight += parts(parameters[g]);
    if (groupWeight <= kept) {
      if (weight + groupWeight > kept) send();
      part.insert(part.end(), parameters.begin() + static_cast<std::ptrdiff_t>(k),
                  parameters.begin() + static_cast<std::ptrdiff_t>(k + group));
      weight += groupWeight;
    }
    k += group;
  }
  if (!part.empty()) send();
  return fed;
}

}  // namespace

std::string describe(const Cell& cell) {
  std::string text = "\"" + cell.text + "\"";
  std::string attributes;
  auto add = [&](const std::string& what) { attributes += (attributes.empty() ? "" : " ") + what; };
  if (cell.bold) add("bold");
  if (cell.underline != 0) add("underline" + std::to_string(cell.underline));
  if (cell.italic) add("italic");
  if (cell.blink) add("blink");
  if (cell.reverse) add("reverse");
  if (cell.strike) add("strike");
  char colours[48];
  if (cell.foreground != 0 || cell.background != 0) {
    std::snprintf(colours, sizeof colours, "fg=%x bg=%x", cell.foreground, cell.background);
    add(colours);
  }
  return attributes.empty() ? text : text + "[" + attributes + "]";
}

std::string shownText(std::string_view bytes, bool utf8) {
  return host::internal::textForm(bytes, utf8);
}

// Lay the file out by the rules, noting where rows start, then feed what a
// terminal gets to libvterm.
Oracle::Oracle(std::string_view content, int width, bool utf8)
    : impl_(std::make_unique<Impl>()), width_(width) {
  if (width < 1) throw std::invalid_argument("Oracle: the width must be positive");
  const std::size_t n = content.size();
  rowAt_.assign(n + 1, -1);
  startsRow_.assign(n + 1, false);

  std::string feed;
  int row = 0;
  int col = 0;
  bool full = false;
  bool rowOpen = false;
  std::size_t candidate = 0;  // where the next row starts, should it come
  auto note = [&](std::size_t at) {
    if (full) {
      rowAt_[at] = row + 1;
    } else if (col == 0) {
      rowAt_[at] = row;
    }
  };
  // A character, a cursor-forward or a tab: after a full row, the next row.
  auto takeColumns = [&](std::size_t at) {
    (void)at;
    if (full) {
      feed += "\r\n";
      ++row;
      col = 0;
      full = false;
      rowOpen = false;
    }
    if (!rowOpen) {
      starts_.push_back(candidate);
      rowOpen = true;
    }
  };

  for (std::size_t i = 0; i < n;) {
    note(i);
    const char c = content[i];
    if (c == '\n' || (c == '\r' && i + 1 < n && content[i + 1] == '\n')) {
      const std::size_t length = c == '\n' ? 1 : 2;
      if (!rowOpen) starts_.push_back(candidate);
      feed += "\r\n";
      ++row;
      col = 0;
      full = false;
      rowOpen = false;
      i += length;
      candidate = i;
      continue;
    }
    if (c == esc) {
      const Escape e = readEscape(content, i);
      if (e.kind == Kind::colour) {
        feed += fedColour(content.substr(i, e.length));
        i += e.length;
        continue;
      }
      if (e.kind == Kind::other) {
        i += e.length;
        continue;
      }
      if (e.kind == Kind::forward) {
        takeColumns(i);
        feed.append(content.substr(i, e.length));
        col = std::min(col + e.columns, width - 1);
        i += e.length;
        continue;
      }
    }
    if (c == '\t') {
      takeColumns(i);
      const int stop = (col / 8 + 1) * 8;
      const int to = std::min(stop, width - 1);
      if (to > col) feed += "\x1b[" + std::to_string(to - col) + "C";
      col = std::min(stop, width);
      ++i;
      if (col == width) {
        full = true;
        candidate = i;
      }
      continue;
    }
    takeColumns(i);
    feed += shownText(content.substr(i, 1), utf8);
    ++col;
    ++i;
    if (col == width) {
      full = true;
      candidate = i;
    }
  }
  // The end of the file is a top too: it shows the marker first.
  rowAt_[n] = static_cast<int>(starts_.size());
  for (std::size_t k = 0; k < starts_.size(); ++k) startsRow_[starts_[k]] = true;

  impl_->rows = static_cast<int>(starts_.size()) + 2;
  impl_->vt = vterm_new(impl_->rows, width);
  if (impl_->vt == nullptr) throw std::runtime_error("Oracle: vterm_new failed");
  vterm_set_utf8(impl_->vt, 1);
  vterm_output_set_callback(
      impl_->vt, [](const char*, size_t, void*) {}, nullptr);
  impl_->screen = vterm_obtain_screen(impl_->vt);
  vterm_screen_reset(impl_->screen, 1);
  if (!feed.empty()) vterm_input_write(impl_->vt, feed.data(), feed.size());
}

Oracle::~Oracle() = default;

int Oracle::rowOf(std::size_t offset) const {
  if (offset >= rowAt_.size()) return -1;
  if (offset < startsRow_.size() && startsRow_[offset]) {
    return static_cast<int>(std::lower_bound(starts_.begin(), starts_.end(), offset) -
                            starts_.begin());
  }
  return rowAt_[offset];
}

std::string Oracle::rowText(int row) const {
  std::string text;
  for (int c = 0; c < width_; ++c) {
    const Cell one = cell(row, c);
    text += one.text.empty() ? " " : one.text;
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

Cell Oracle::cell(int row, int column) const {
  if (row < 0 || row >= impl_->rows || column < 0 || column >= width_) {
    throw std::out_of_range("Oracle: cell " + std::to_string(row) + "," + std::to_string(column));
  }
  VTermScreenCell cell;
  vterm_screen_get_cell(impl_->screen, VTermPos{row, column}, &cell);
  return toCell(cell);
}

}  // namespace testbed
