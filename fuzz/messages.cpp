// Fuzz target: the message-file parser, and what the host does with a file
// that parses: message texts, options, and printf-style output with
// arguments of every kind, compared with the C library's printf.
//
// Invariants: a malformed file gives one "fuzz.mcv:LINE: what" error whose
// line exists; a parsed file reads the same when its messages are written
// back as source; the file opened from disk holds the same texts; options
// come back within their range or are refused; output is the text with its
// variables inserted as they stand, %% as %, every fitting conversion as C
// prints it, and every other conversion left out with one warning.
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz.h"
#include "host/core.h"
#include "host/host.h"
#include "host/internal.h"
#include "host/messages.h"

namespace {

using host::internal::Message;

constexpr std::string_view fileName = "fuzz.mcv";

// What the text variables of the run give: a text full of conversions (it
// must go out as it stands), an empty text, and no text at all.
const char* percentVariable() {
  return "%s%d%%%n\x1b[0m";
}
const char* emptyVariable() {
  return "";
}
const char* missingVariable() {
  return nullptr;
}

std::vector<std::string> warnings;

// The lines of a source: one more than its line breaks (LF, CR LF, lone CR).
int lineCount(std::string_view source) {
  int lines = 1;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\n' ||
        (source[i] == '\r' && (i + 1 == source.size() || source[i + 1] != '\n'))) {
      ++lines;
    }
  }
  return lines;
}

// True when an error line reads "NAME:LINE: what" with a line of the file.
bool wellFormedError(std::string_view what, std::string_view name, int lines) {
  if (!what.starts_with(name) || what.size() <= name.size() || what[name.size()] != ':') {
    return false;
  }
  std::size_t at = name.size() + 1;
  long line = 0;
  std::size_t digits = 0;
  while (at < what.size() && what[at] >= '0' && what[at] <= '9' && digits < 10) {
    line = line * 10 + (what[at] - '0');
    ++at;
    ++digits;
  }
  return digits > 0 && line >= 1 && line <= lines && what.substr(at).starts_with(": ") &&
         what.size() > at + 2 && what.find('\n') == std::string_view::npos;
}

// A character that may stand in a text variable's name.
bool nameCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Check the parts of one parsed message against its text.
void checkMessage(int n, const Message& message, int lines) {
  fuzz::require(message.line >= 1 && message.line <= lines, [&] {
    return fmt::format("message {} starts on line {} of {}", n, message.line, lines);
  });
  std::size_t after = 0;
  for (const auto& use : message.variables) {
    fuzz::require(use.offset >= after && use.offset + use.length <= message.text.size(), [&] {
      return fmt::format("message {}: variable {} lies outside its text", n, use.name);
    });
    fuzz::require(
        !use.name.empty() && std::all_of(use.name.begin(), use.name.end(), nameCharacter),
        [&] { return fmt::format("message {}: variable name {}", n, fuzz::shown(use.name)); });
    fuzz::require(message.text.substr(use.offset, use.length) == "${" + use.name + "}", [&] {
      return fmt::format("message {}: variable {} is not written where it is noted", n, use.name);
    });
    after = use.offset + use.length;
  }
}

// Write a parsed message back as message-file source.
std::string source(const std::map<int, Message>& messages) {
  std::string out;
  for (const auto& [n, message] : messages) {
    out += std::to_string(n) + " {";
    std::size_t next = 0;
    for (std::size_t i = 0; i < message.text.size();) {
      if (next < message.variables.size() && message.variables[next].offset == i) {
        out += message.text.substr(i, message.variables[next].length);
        i += message.variables[next].length;
        ++next;
        continue;
      }
      const auto c = static_cast<unsigned char>(message.text[i++]);
      if (c == '\\' || c == '{' || c == '}') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == 0x1b) {
        out += "\\e";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c < 0x20 || c == 0x7f) {
        out += fmt::format("\\x{:02x}", c);
      } else {
        out += static_cast<char>(c);
      }
    }
    out += "}\n";
  }
  return out;
}

// True when two parses hold the same messages (lines aside).
bool sameMessages(const std::map<int, Message>& a, const std::map<int, Message>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.text != j->second.text) return false;
    if (i->second.variables.size() != j->second.variables.size()) return false;
    for (std::size_t v = 0; v < i->second.variables.size(); ++v) {
      const auto& x = i->second.variables[v];
      const auto& y = j->second.variables[v];
      if (x.offset != y.offset || x.length != y.length || x.name != y.name) return false;
    }
  }
  return true;
}

// One conversion of a format, taken apart as C reads it.
struct Conversion {
  std::string written;
  std::string flags;
  long width = -1;
  long precision = -1;
  int stars = 0;
  std::string length;
  char type = '\0';
};

// Read the conversion that starts at the % at `at`; `at` moves past it.
Conversion readConversion(std::string_view format, std::size_t& at) {
  Conversion c;
  const std::size_t start = at++;
  auto count = [&](long& into) {
    while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
      into = std::min((into < 0 ? 0 : into) * 10 + (format[at] - '0'), 100000L);
      ++at;
    }
  };
  while (at < format.size() &&
         std::string_view("-+ #0").find(format[at]) != std::string_view::npos) {
    c.flags += format[at++];
  }
  if (at < format.size() && format[at] == '*') {
    ++c.stars;
    ++at;
  } else {
    count(c.width);
  }
  if (at < format.size() && format[at] == '.') {
    ++at;
    if (at < format.size() && format[at] == '*') {
      ++c.stars;
      ++at;
    } else {
      c.precision = 0;
      count(c.precision);
    }
  }
  while (at < format.size() &&
         std::string_view("hlzjtLq").find(format[at]) != std::string_view::npos) {
    c.length += format[at++];
  }
  if (at < format.size()) c.type = format[at++];
  c.written = std::string(format.substr(start, at - start));
  return c;
}

// The arguments of one output call, with the values C is given for them.
struct Argument {
  FormatArg arg;
  long long signedValue = 0;
  unsigned long long unsignedValue = 0;
  const char* text = nullptr;
};

// Texts that %s prints: empty, plain, full of conversions, with controls.
constexpr const char* texts[] = {"", "abc", "%d%n%s", "x\x1b[2Jy", "\xc3\xa9t\xc3\xa9"};
// Numbers within an int, and wider ones for l, ll and z.
constexpr long long narrow[] = {0, 1, -1, 42, -129, 255, 65535, INT_MIN, INT_MAX};
constexpr long long wide[] = {LLONG_MIN, LLONG_MAX, 1LL << 40, -(1LL << 33), 7};
constexpr unsigned long long narrowUnsigned[] = {0, 1, 255, 65536, UINT_MAX};
constexpr unsigned long long wideUnsigned[] = {ULLONG_MAX, 1ULL << 40, 9};

// A small random source seeded from the input, so that runs repeat.
struct Choice {
  uint64_t state;
  unsigned next(unsigned bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>((state >> 33) % bound);
  }
};

// An argument for a conversion: mostly one of its kind, sometimes not.
Argument argumentFor(const Conversion& c, Choice& choice) {
  const bool mismatch = choice.next(8) == 0;
  const bool numeric = std::string_view("diouxX").find(c.type) != std::string_view::npos;
  const bool isWide = c.length == "l" || c.length == "ll" || c.length == "z";
  if ((c.type == 's') != mismatch) {
    const char* text = texts[choice.next(std::size(texts))];
    return {FormatArg(text), 0, 0, text};
  }
  if (c.type == 'c' && choice.next(2) == 0) {
    const char ch = "A\0\xff%"[choice.next(4)];
    return {FormatArg(ch), static_cast<unsigned char>(ch), static_cast<unsigned char>(ch), nullptr};
  }
  if (numeric && std::string_view("ouxX").find(c.type) != std::string_view::npos &&
      choice.next(2) == 0) {
    const unsigned long long u = isWide ? wideUnsigned[choice.next(std::size(wideUnsigned))]
                                        : narrowUnsigned[choice.next(std::size(narrowUnsigned))];
    return {FormatArg(u), static_cast<long long>(u), u, nullptr};
  }
  const long long v = isWide && choice.next(2) == 0 ? wide[choice.next(std::size(wide))]
                                                    : narrow[choice.next(std::size(narrow))];
  return {FormatArg(v), v, static_cast<unsigned long long>(v), nullptr};
}

// What is known of an output call's result.
struct Expectation {
  bool known = true;     // false when C leaves the text open
  bool leftOut = false;  // a conversion must be left out, with a warning
};

// What one conversion should print, as far as C defines it.
std::string expected(const Conversion& c, const Argument* a, Expectation& e) {
  const bool numeric = std::string_view("diouxX").find(c.type) != std::string_view::npos;
  const bool knownLength = c.length.empty() || c.length == "hh" || c.length == "h" ||
                           c.length == "l" || c.length == "ll" || c.length == "z";
  if (c.type == '\0' || c.stars > 0 || c.width > 4096 || c.precision > 4096 ||
      !(numeric || c.type == 'c' || c.type == 's') || !knownLength ||
      (!numeric && !c.length.empty()) || a == nullptr ||
      (c.type == 's') != (a->arg.kind == FormatArg::Kind::text)) {
    e.leftOut = true;
    return "";
  }
  // Flags C does not define for a conversion.
  if ((c.type == 's' || c.type == 'c') && c.flags.find_first_not_of('-') != std::string::npos) {
    e.known = false;
  }
  if (c.type == 'c' && c.precision >= 0) e.known = false;
  if (c.flags.find('#') != std::string::npos &&
      std::string_view("oxX").find(c.type) == std::string_view::npos) {
    e.known = false;
  }
  if (!e.known) return "";

  std::string conversion = "%" + c.flags;
  if (c.width >= 0) conversion += std::to_string(c.width);
  if (c.precision >= 0) {
    conversion += '.';
    conversion += std::to_string(c.precision);
  }
  std::vector<char> buffer(2 * 4096 + 64);
  int n = -1;
  const long long v = a->signedValue;
  if (c.type == 's') {
    n = std::snprintf(buffer.data(), buffer.size(), (conversion + "s").c_str(), a->text);
  } else if (c.type == 'c') {
    n = std::snprintf(buffer.data(), buffer.size(), (conversion + "c").c_str(),
                      static_cast<int>(v));
  } else if (c.type == 'd' || c.type == 'i') {
    const std::string d = conversion + c.type;
    if (c.length == "hh") {
      n = std::snprintf(buffer.data(), buffer.size(), d.c_str(), static_cast<signed char>(v));
    } else if (c.length == "h") {
      n = std::snprintf(buffer.data(), buffer.size(), d.c_str(), static_cast<short>(v));
    } else if (c.length.empty()) {
      // A value wider than an int is printed whole by the host: C has no
      // answer to compare with.
      if (a->arg.kind == FormatArg::Kind::unsignedInteger ? a->unsignedValue > INT_MAX
                                                          : v < INT_MIN || v > INT_MAX) {
        e.known = false;
        return "";
      }
      n = std::snprintf(buffer.data(), buffer.size(), d.c_str(), static_cast<int>(v));
    } else {
      n = std::snprintf(buffer.data(), buffer.size(), (conversion + "ll" + c.type).c_str(), v);
    }
  } else {
    const std::string u = conversion + c.type;
    const unsigned long long uv = a->unsignedValue;
    if (c.length == "hh") {
      n = std::snprintf(buffer.data(), buffer.size(), (conversion + "hh" + c.type).c_str(),
                        static_cast<unsigned char>(uv));
    } else if (c.length == "h") {
      n = std::snprintf(buffer.data(), buffer.size(), (conversion + "h" + c.type).c_str(),
                        static_cast<unsigned short>(uv));
    } else if (c.length.empty()) {
      const bool fits = a->arg.kind == FormatArg::Kind::unsignedInteger
                            ? uv <= UINT_MAX
                            : v >= INT_MIN && v <= static_cast<long long>(UINT_MAX);
      if (!fits) {
        e.known = false;
        return "";
      }
      n = std::snprintf(buffer.data(), buffer.size(), u.c_str(), static_cast<unsigned>(uv));
    } else {
      n = std::snprintf(buffer.data(), buffer.size(), (conversion + "ll" + c.type).c_str(), uv);
    }
  }
  if (n < 0) {
    e.known = false;
    return "";
  }
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// What a format should give with the arguments, from argument `next` on.
std::string expectedFormat(std::string_view format, const std::vector<Argument>& args,
                           std::size_t& next, Expectation& e) {
  std::string out;
  std::size_t at = 0;
  while (at < format.size()) {
    const std::size_t percent = format.find('%', at);
    if (percent == std::string_view::npos) {
      out += format.substr(at);
      break;
    }
    out += format.substr(at, percent - at);
    at = percent;
    const Conversion c = readConversion(format, at);
    if (c.written == "%%") {
      out += '%';
      continue;
    }
    const Argument* a = next < args.size() ? &args[next] : nullptr;
    const bool reads = c.type != '\0' && std::string_view("diouxXcsfFeEgGaApnCS").find(c.type) !=
                                             std::string_view::npos;
    next = std::min(args.size(), next + static_cast<std::size_t>(c.stars) + (reads ? 1 : 0));
    out += expected(c, a, e);
  }
  return out;
}

// The arguments a format's conversions ask for, chosen from the input.
std::vector<Argument> argumentsFor(std::string_view format, Choice& choice) {
  std::vector<Argument> args;
  for (std::size_t at = format.find('%'); at != std::string_view::npos; at = format.find('%', at)) {
    const Conversion c = readConversion(format, at);
    if (c.written == "%%") continue;
    for (int s = 0; s < c.stars; ++s) args.push_back({FormatArg(5), 5, 5, nullptr});
    if (c.type != '\0' &&
        std::string_view("diouxXcsfFeEgGaApnCS").find(c.type) != std::string_view::npos) {
      args.push_back(argumentFor(c, choice));
    }
  }
  // Now and then one argument too few, or one too many.
  if (!args.empty() && choice.next(6) == 0) args.pop_back();
  if (choice.next(6) == 0) args.push_back({FormatArg(9), 9, 9, nullptr});
  return args;
}

// The text a variable of the run gives.
std::string variableText(const std::string& name) {
  if (name == "TPFILNAM") return percentVariable();
  return "";
}

// The warnings that say a message or format left conversions out.
int leftOutWarnings(std::string_view prefix) {
  int count = 0;
  for (const std::string& line : warnings) {
    if (line.starts_with(prefix) && line.find("left out") != std::string::npos) ++count;
  }
  return count;
}

// Print message n with the arguments and compare with what it should give.
void checkOutput(int n, const Message& message, const std::vector<Argument>& args) {
  std::vector<FormatArg> list;
  for (const Argument& a : args) list.push_back(a.arg);
  warnings.clear();
  hostOutputMessage(n, list.data(), list.size());
  const std::string got = host::internal::takePendingOutput();

  Expectation e;
  std::size_t next = 0;
  std::string want;
  std::size_t done = 0;
  const std::string_view text = message.text;
  for (const auto& use : message.variables) {
    want += expectedFormat(text.substr(done, use.offset - done), args, next, e);
    want += variableText(use.name);
    done = use.offset + use.length;
  }
  want += expectedFormat(text.substr(done), args, next, e);
  if (e.known) {
    fuzz::require(got == want, [&] {
      return fmt::format("message {} {} with {} arguments printed {}, not {}", n,
                         fuzz::shown(message.text), args.size(), fuzz::shown(got),
                         fuzz::shown(want));
    });
  }
  const int reported = leftOutWarnings(fmt::format("message {}:", n));
  fuzz::require(reported == (e.leftOut ? 1 : 0), [&] {
    return fmt::format("message {} {}: {} warnings of conversions left out, expected {}", n,
                       fuzz::shown(message.text), reported, e.leftOut ? 1 : 0);
  });

  // The same text as a format of its own: variables are not expanded there.
  warnings.clear();
  hostOutputFormatted(message.text.c_str(), list.data(), list.size());
  const std::string formatted = host::internal::takePendingOutput();
  Expectation f;
  next = 0;
  const std::string_view cText(message.text.c_str());
  want = expectedFormat(cText, args, next, f);
  if (f.known) {
    fuzz::require(formatted == want, [&] {
      return fmt::format("format {} printed {}, not {}", fuzz::shown(cText), fuzz::shown(formatted),
                         fuzz::shown(want));
    });
  }
  fuzz::require(leftOutWarnings("format") == (f.leftOut ? 1 : 0), [&] {
    return fmt::format("format {}: warnings do not match", fuzz::shown(cText));
  });
}

// The text without blanks and line ends around it.
std::string_view trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Read message n as each option form and check the answers.
void checkOptions(int n, const Message& message) {
  const std::string_view text = trimmed(message.text);
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  const bool number =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  // The value, held at a bound far outside every range asked for.
  long long value = 0;
  for (char c : number ? digits : std::string_view()) {
    value = std::min(value * 10 + (c - '0'), 1LL << 40);
  }
  if (negative) value = -value;

  const std::pair<int, int> ranges[] = {{1, 5}, {512, 16384}, {INT_MIN, INT_MAX}, {0, 0}};
  for (const auto& range : ranges) {
    const int low = range.first;
    const int high = range.second;
    try {
      const int got = numericOption(n, low, high);
      fuzz::require(number, [&] {
        return fmt::format("option {} {} read as the number {}", n, fuzz::shown(message.text), got);
      });
      const long long want = value < low ? low : value > high ? high : value;
      fuzz::require(got == want, [&] {
        return fmt::format("option {} {} within [{}, {}] is {}, not {}", n,
                           fuzz::shown(message.text), low, high, got, want);
      });
    } catch (const host::StartupError& e) {
      fuzz::require(!number, [&] {
        return fmt::format("option {} {} refused: {}", n, fuzz::shown(message.text), e.what());
      });
      fuzz::require(std::string_view(e.what()).starts_with(
                        fmt::format("{}:{}: message {} ", fileName, message.line, n)),
                    [&] { return fmt::format("option error {}", fuzz::shown(e.what())); });
    }
  }

  auto same = [&](std::string_view token) {
    if (token.size() != text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char a = text[i], b = token[i];
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
      if (a != b) return false;
    }
    return true;
  };
  const int want = same("TOP") ? 1 : same("BOTTOM") ? 2 : 0;
  try {
    const int got = tokenOption(n, {"TOP", "BOTTOM"});
    fuzz::require(got == want, [&] {
      return fmt::format("token option {} {} is {}, not {}", n, fuzz::shown(message.text), got,
                         want);
    });
  } catch (const host::StartupError& e) {
    fuzz::require(want == 0, [&] {
      return fmt::format("token option {} {} refused: {}", n, fuzz::shown(message.text), e.what());
    });
  }
}

// A folder for the file, once per run.
const fuzz::Folder& folder() {
  static fuzz::Folder made;
  return made;
}

}  // namespace

// Read one input as a message file and check what the host makes of it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fuzz::Folder& dir = folder();
  const int lines = lineCount(bytes);

  std::map<int, Message> messages;
  try {
    messages = host::internal::parseMessages(fileName, bytes);
  } catch (const host::StartupError& e) {
    fuzz::require(wellFormedError(e.what(), fileName, lines), [&] {
      return fmt::format("error line {} (the file has {} lines)", fuzz::shown(e.what()), lines);
    });
    return 0;
  }
  for (const auto& [n, message] : messages) checkMessage(n, message, lines);

  // Written back as source, the messages read the same.
  const std::string again = source(messages);
  try {
    fuzz::require(sameMessages(messages, host::internal::parseMessages(fileName, again)), [&] {
      return "the messages written back read differently: " + fuzz::shown(again, 400);
    });
  } catch (const host::StartupError& e) {
    fuzz::fail(fmt::format("the messages written back do not parse: {} in {}", e.what(),
                           fuzz::shown(again, 400)));
  }

  // The same bytes from the data directory, with the run's text variables.
  {
    std::ofstream out(dir.path() + "/" + std::string(fileName), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // A host of its own for each input, its warnings caught.
  host::Host host(1, dir.path());
  host.log = [](std::string_view line) { warnings.emplace_back(line); };
  warnings.clear();
  registerTextVariable("TPFILNAM", percentVariable);
  registerTextVariable("TPFILLEN", emptyVariable);
  registerTextVariable("NOTEXT", missingVariable);
  MessageFile* file = nullptr;
  try {
    file = openMessages(std::string(fileName).c_str());
  } catch (const host::StartupError& e) {
    fuzz::fail(fmt::format("the file parsed in memory but not from disk: {}", e.what()));
  }
  selectMessages(file);

  uint64_t seed = 1469598103934665603ULL;
  for (char c : bytes) seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  Choice choice{seed};
  int checked = 0;
  for (const auto& entry : messages) {
    const int n = entry.first;
    const Message& message = entry.second;
    fuzz::require(std::strcmp(messageText(n), message.text.c_str()) == 0,
                  [&] { return fmt::format("messageText({}) differs from the parsed text", n); });
    // Many entries only repeat the work; the first ones stand for them.
    if (++checked > 64) continue;
    checkOptions(n, message);
    checkOutput(n, message, {});
    checkOutput(n, message, argumentsFor(message.text, choice));
  }
  fuzz::require(*messageText(-1) == '\0', "a missing message has text");

  restoreMessages();
  closeMessages(file);
  host::internal::takePendingOutput();
  return 0;
}
