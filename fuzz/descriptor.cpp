// Fuzz target: the descriptor file that names a module's menu entry, read by
// menuName from a file written from the input.
//
// Invariants: a malformed file gives one "fuzz.mdf:LINE: what" error naming
// the first line that is neither blank, a comment nor "Key: value", or the
// second "Menu name" line; otherwise the name is the value of the one
// "Menu name" line, without blanks around it, and reading the file again
// gives the same name.
#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "host/core.h"
#include "host/host.h"

namespace {

constexpr const char* fileName = "fuzz.mdf";

// The text without blanks and line ends around it.
std::string_view trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// True when the key is "Menu name" in any case of its letters.
bool isMenuNameKey(std::string_view key) {
  constexpr std::string_view want = "menu name";
  if (key.size() != want.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

// What reading the file should give: the name, or the line of the error.
struct Reading {
  std::optional<std::string> name;
  int errorLine = 0;
};

// Read the descriptor's lines as the format describes them.
Reading expectedReading(std::string_view bytes) {
  Reading reading;
  std::string name;
  bool named = false;
  int line = 1;
  for (std::size_t start = 0; start < bytes.size(); ++line) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view text = trimmed(bytes.substr(start, end - start));
    start = end + 1;
    if (text.empty() || text.front() == '#') continue;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      reading.errorLine = line;
      return reading;
    }
    if (!isMenuNameKey(trimmed(text.substr(0, colon)))) continue;
    if (named) {
      reading.errorLine = line;
      return reading;
    }
    named = true;
    name = trimmed(text.substr(colon + 1));
  }
  // The name comes back as C text: it ends at a NUL byte.
  reading.name = std::string(name.c_str());
  return reading;
}

// The folder the file is written in, made once per run.
const fuzz::Folder& folder() {
  static fuzz::Folder made;
  return made;
}

// Read the file with the host's menuName: the name, or the error's text.
std::optional<std::string> hostReading(std::string& error) {
  try {
    const char* name = menuName(fileName);
    fuzz::require(name != nullptr, "menuName gave no text");
    return std::string(name);
  } catch (const host::StartupError& e) {
    error = e.what();
    return std::nullopt;
  }
}

}  // namespace

// Read one input as a descriptor file and compare the name with the model.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fuzz::Folder& dir = folder();
  {
    std::ofstream out(dir.path() + "/" + fileName, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  const Reading want = expectedReading(bytes);
  host::Host host(1, dir.path());
  host.log = [](std::string_view) {};
  std::string error;
  const std::optional<std::string> got = hostReading(error);
  if (want.name) {
    fuzz::require(got.has_value(),
                  [&] { return fmt::format("{} refused: {}", fuzz::shown(bytes), error); });
    fuzz::require(*got == *want.name, [&] {
      return fmt::format("{} named {}, not {}", fuzz::shown(bytes), fuzz::shown(*got),
                         fuzz::shown(*want.name));
    });
    std::string again;
    fuzz::require(hostReading(again) == got, "a second reading of the file names another menu");
  } else {
    fuzz::require(!got.has_value(), [&] {
      return fmt::format("{} named {} instead of an error on line {}", fuzz::shown(bytes),
                         fuzz::shown(got.value_or("")), want.errorLine);
    });
    const std::string prefix = fmt::format("{}:{}: ", fileName, want.errorLine);
    fuzz::require(error.starts_with(prefix) && error.size() > prefix.size() &&
                      error.find('\n') == std::string::npos,
                  [&] {
                    return fmt::format("{}: error {}, expected it on line {}", fuzz::shown(bytes),
                                       fuzz::shown(error), want.errorLine);
                  });
  }
  return 0;
}
