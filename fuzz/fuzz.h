// What every fuzz target shares: stopping the run when an invariant breaks,
// and taking an input apart into the fields a target reads from it.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace fuzz {

// Print what broke and abort, so that the fuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz: invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Stop the run unless the invariant holds.
inline void require(bool holds, const std::string& what) {
  if (!holds) fail(what);
}

// The same, with the message made only when it is needed: checks that run
// after every key must not pay for formatting what they would say.
template <class Message>
requires std::is_invocable_r_v<std::string, Message>
inline void require(bool holds, Message&& message) {
  if (!holds) fail(message());
}

// The bytes of one input, read from the front. Reads past the end give
// zeros and empty text, so that every input is a valid one.
class Input {
 public:
  Input(const uint8_t* data, std::size_t size)
      : bytes_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, 0 when none is left.
  uint8_t byte() {
    if (at_ >= bytes_.size()) return 0;
    return static_cast<uint8_t>(bytes_[at_++]);
  }

  // The next two bytes as a little-endian number.
  unsigned word() {
    unsigned low = byte();
    return low | static_cast<unsigned>(byte()) << 8;
  }

  // The next n bytes, or as many as are left.
  std::string_view take(std::size_t n) {
    std::string_view part = bytes_.substr(at_, n);
    at_ += part.size();
    return part;
  }

  // Everything not read yet.
  std::string_view rest() { return take(bytes_.size()); }

  bool empty() const { return at_ >= bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Text quoted for a failure message: control bytes as \xHH, cut short.
inline std::string shown(std::string_view text, std::size_t limit = 120) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > limit) out += "...";
  return "\"" + out + "\"";
}

// A folder of its own under the temporary directory, removed with its
// contents when the program ends.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "txpager-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a folder " + pattern);
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace fuzz
