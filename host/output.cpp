// The host's pending output: printf-style text checked against the arguments
// really passed, messages with their text variables expanded, and the buffer
// that sendOutput hands to a channel.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/core_state.h"
#include "host/host.h"
#include "host/internal.h"
#include "host/messages.h"

namespace host::internal {
namespace {

// A width or precision beyond this is a typing slip, not a field to pad out.
constexpr long maxFieldWidth = 4096;

// Conversions listed by name in one warning; the rest are counted.
constexpr int maxListedProblems = 4;

// A text quoted for a log line: control bytes written as escapes, a long
// text cut short.
std::string quoted(std::string_view text, std::size_t limit = 60) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) {
      out += "\\e";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > limit) out += "...";
  return out;
}

// One conversion of a format, as written and taken apart.
struct Conversion {
  std::string_view written;  // from the % to the conversion character
  std::string_view flags;
  long width = -1;      // -1 when not given
  long precision = -1;  // -1 when not given
  int stars = 0;        // widths or precisions given as *
  std::string_view length;
  char type = '\0';  // '\0' when the format ends inside the conversion
};

// Read digits at `i`: the number, -1 when there are none, and at most one
// past maxFieldWidth.
long readCount(std::string_view format, std::size_t& i) {
  long value = -1;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    value = (value < 0 ? 0 : value) * 10 + (format[i] - '0');
    if (value > maxFieldWidth) value = maxFieldWidth + 1;
    ++i;
  }
  return value;
}

// Take apart the conversion that starts with the % at `start`.
Conversion readConversion(std::string_view format, std::size_t start) {
  Conversion c;
  std::size_t i = start + 1;
  const std::size_t flagsStart = i;
  while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) {
    ++i;
  }
  c.flags = format.substr(flagsStart, i - flagsStart);
  if (i < format.size() && format[i] == '*') {
    ++c.stars;
    ++i;
  } else {
    c.width = readCount(format, i);
  }
  if (i < format.size() && format[i] == '.') {
    ++i;
    if (i < format.size() && format[i] == '*') {
      ++c.stars;
      ++i;
    } else {
      c.precision = std::max(readCount(format, i), 0L);
    }
  }
  const std::size_t lengthStart = i;
  while (i < format.size() &&
         std::string_view("hlzjtLq").find(format[i]) != std::string_view::npos) {
    ++i;
  }
  c.length = format.substr(lengthStart, i - lengthStart);
  if (i < format.size()) c.type = format[i++];
  c.written = format.substr(start, i - start);
  return c;
}

// The value of an integer or character argument, as a signed number.
long long signedValue(const FormatArg& arg) {
  return arg.kind == FormatArg::Kind::unsignedInteger ? static_cast<long long>(arg.unsignedInteger)
                                                      : arg.integer;
}

// True when the flags hold the flag.
bool has(std::string_view flags, char flag) {
  return flags.find(flag) != std::string_view::npos;
}

// The conversion characters that read an argument in C, supported or not.
bool readsArgument(char type) {
  return type != '\0' &&
         std::string_view("diouxXcsfFeEgGaApnCS").find(type) != std::string_view::npos;
}

// The text of a field padded to the width, as printf pads it.
std::string padded(const Conversion& c, std::string body) {
  if (c.width > static_cast<long>(body.size())) {
    const std::string fill(static_cast<std::size_t>(c.width) - body.size(), ' ');
    body = has(c.flags, '-') ? body + fill : fill + body;
  }
  return body;
}

// The conversion rebuilt for fmt: the length modifier is dropped (the value is
// cut to its width here) and so are the flags C ignores for unsigned numbers.
std::string conversionFor(const Conversion& c, bool withPrecision) {
  std::string conversion = "%";
  for (char flag : std::string_view("-+ #0")) {
    if (!has(c.flags, flag)) continue;
    if ((flag == '+' || flag == ' ') && c.type != 'd' && c.type != 'i') continue;
    // Each flag once: fmt reads a run of repeated zeros as a width.
    conversion += flag;
  }
  if (c.width >= 0) conversion += std::to_string(c.width);
  if (withPrecision && c.precision >= 0) {
    conversion += '.';
    conversion += std::to_string(c.precision);
  }
  conversion += c.type;
  return conversion;
}

// A text conversion (s): precision and width count bytes, as in C (fmt
// counts characters of UTF-8 text); a null text prints as empty.
std::string formatText(const Conversion& c, const char* text) {
  std::string_view body = text ? text : "";
  if (c.precision >= 0) body = body.substr(0, std::min<std::size_t>(body.size(), c.precision));
  return padded(c, std::string(body));
}

// A signed conversion (d, i) of an integer argument.
std::string formatSigned(const Conversion& c, const FormatArg& arg) {
  long long v = signedValue(arg);
  if (c.length == "hh") v = static_cast<signed char>(v);
  if (c.length == "h") v = static_cast<short>(v);
  // printf prints nothing but the sign for a zero with precision 0.
  if (c.precision == 0 && v == 0) {
    return padded(c, has(c.flags, '+') ? "+" : has(c.flags, ' ') ? " " : "");
  }
  const std::string conversion = conversionFor(c, true);
  // Without a length modifier C reads an int; a value too wide for one is
  // printed whole rather than cut down.
  if (v >= INT_MIN && v <= INT_MAX) return fmt::sprintf(conversion, static_cast<int>(v));
  return fmt::sprintf(conversion, v);
}

// An unsigned conversion (u, x, X, o) of an integer argument.
std::string formatUnsigned(const Conversion& c, const FormatArg& arg) {
  unsigned long long u = arg.kind == FormatArg::Kind::unsignedInteger
                             ? arg.unsignedInteger
                             : static_cast<unsigned long long>(arg.integer);
  bool fitsUnsigned = u <= UINT_MAX;
  if (arg.kind != FormatArg::Kind::unsignedInteger) {
    fitsUnsigned = arg.integer >= INT_MIN && arg.integer <= static_cast<long long>(UINT_MAX);
  }
  if (c.length == "hh") u = static_cast<unsigned char>(u);
  if (c.length == "h") u = static_cast<unsigned short>(u);
  if (c.length.empty() && fitsUnsigned) u = static_cast<unsigned>(u);
  if (c.precision == 0 && u == 0) return padded(c, c.type == 'o' && has(c.flags, '#') ? "0" : "");
  const std::string conversion = conversionFor(c, true);
  if (u <= UINT_MAX) return fmt::sprintf(conversion, static_cast<unsigned>(u));
  return fmt::sprintf(conversion, u);
}

// Formats one format after another against one list of arguments, leaving
// out every conversion that does not fit and noting why.
class FormatWalk {
 public:
  FormatWalk(const FormatArg* args, std::size_t count) : args_(args), count_(args ? count : 0) {}

  // Append a format's text to out.
  void append(std::string& out, std::string_view format) {
    std::size_t i = 0;
    while (i < format.size()) {
      const std::size_t percent = format.find('%', i);
      if (percent == std::string_view::npos) {
        out.append(format.substr(i));
        return;
      }
      out.append(format.substr(i, percent - i));
      const Conversion c = readConversion(format, percent);
      convert(out, c);
      i = percent + c.written.size();
    }
  }

  // True when any conversion was left out.
  bool leftOut() const { return problems_ > 0; }

  // "%d (no argument), %s (its argument is a number)".
  std::string problems() const {
    std::string text = listed_;
    if (problems_ > maxListedProblems) {
      text += fmt::format(" and {} more", problems_ - maxListedProblems);
    }
    return text;
  }

 private:
  // Append one conversion's text, or note why it is left out.
  void convert(std::string& out, const Conversion& c) {
    if (c.written == "%%") {
      out += '%';
      return;
    }
    // A conversion takes its arguments whether or not it is printed, so that
    // the ones after it still meet their own.
    const FormatArg* arg = next_ < count_ ? &args_[next_] : nullptr;
    const std::size_t takes = static_cast<std::size_t>(c.stars) + (readsArgument(c.type) ? 1 : 0);
    next_ = std::min(count_, next_ + takes);

    const bool numeric = std::string_view("diuxXo").find(c.type) != std::string_view::npos;
    const bool knownLength = c.length.empty() || c.length == "hh" || c.length == "h" ||
                             c.length == "l" || c.length == "ll" || c.length == "z";
    if (c.type == '\0') return leaveOut(c, "the text ends inside it");
    if (c.stars > 0 || c.width > maxFieldWidth || c.precision > maxFieldWidth ||
        !(numeric || c.type == 'c' || c.type == 's') || !knownLength ||
        (!numeric && !c.length.empty())) {
      return leaveOut(c, "not supported");
    }
    if (!arg) return leaveOut(c, "no argument");
    const bool isText = arg->kind == FormatArg::Kind::text;
    if (c.type == 's' && !isText) return leaveOut(c, "its argument is a number");
    if (c.type != 's' && isText) return leaveOut(c, "its argument is text");
    try {
      if (c.type == 's') {
        out += formatText(c, arg->text);
      } else if (c.type == 'c') {
        out += fmt::sprintf(conversionFor(c, false), static_cast<char>(signedValue(*arg)));
      } else if (c.type == 'd' || c.type == 'i') {
        out += formatSigned(c, *arg);
      } else {
        out += formatUnsigned(c, *arg);
      }
    } catch (const std::exception&) {
      leaveOut(c, "not supported");
    }
  }

  // Note a conversion that was left out, and why.
  void leaveOut(const Conversion& c, std::string_view why) {
    ++problems_;
    if (problems_ > maxListedProblems) return;
    if (!listed_.empty()) listed_ += ", ";
    listed_ += quoted(c.written);
    listed_ += " (";
    listed_ += why;
    listed_ += ')';
  }

  const FormatArg* args_;
  std::size_t count_;
  std::size_t next_ = 0;
  int problems_ = 0;
  std::string listed_;
};

// Append the text of a text variable as it stands to out; an unknown one is
// logged once.
void appendVariable(OutputState& output, std::string& out, std::string_view name) {
  auto found = output.variables.find(name);
  if (found == output.variables.end()) {
    if (output.reportedUnknown.emplace(name).second) {
      warn(fmt::format("text variable ${{{}}} is not registered", name));
    }
    return;
  }
  const TextVariableRoutine routine = found->second;
  if (!routine) return;
  // The routine may send output itself; what it returns follows that.
  const char* text = routine();
  if (text) out += text;
}

// Append message n of the current message file to out, formatted with the
// arguments, each text variable replaced by its routine's text.
void appendMessage(OutputState& output, std::string& out, int n, const FormatArg* args,
                   std::size_t count) {
  const Message* message = currentMessage(n);
  if (!message) return;
  const std::string_view text = message->text;
  if (message->variables.empty() && text.find('%') == std::string_view::npos) {
    out += text;
    return;
  }
  FormatWalk walk(args, count);
  std::size_t done = 0;
  for (const TextVariableUse& use : message->variables) {
    walk.append(out, text.substr(done, use.offset - done));
    appendVariable(output, out, use.name);
    done = use.offset + use.length;
  }
  walk.append(out, text.substr(done));
  if (walk.leftOut()) warn(fmt::format("message {}: left out {}", n, walk.problems()));
}

// The Host's output, or nullptr while no Host exists.
OutputState* output() {
  Host::State* s = core::state();
  return s ? &s->output : nullptr;
}

}  // namespace

// Hand over the pending output with its text runs and empty it.
PendingOutput takePending() {
  PendingOutput taken;
  if (OutputState* out = output()) {
    taken.bytes.swap(out->pending);
    taken.text.swap(out->textRuns);
  }
  return taken;
}

// Hand over the pending output's bytes and empty it.
std::string takePendingOutput() {
  return takePending().bytes;
}

// Give the pending output its buffer back, emptied, so that the next text
// appended to it needs no allocation. A large one is let go.
void givePendingBuffer(std::string&& buffer) {
  OutputState* out = output();
  if (!out || !out->pending.empty() || buffer.capacity() > 64 * 1024) return;
  buffer.clear();
  out->pending.swap(buffer);
}

// True when nothing waits in the pending output.
bool pendingOutputEmpty() {
  const OutputState* out = output();
  return !out || out->pending.empty();
}

}  // namespace host::internal

// Register the routine that gives the text of ${name}.
void registerTextVariable(const char* name, TextVariableRoutine routine) {
  host::OutputState* out = host::internal::output();
  if (!out) return;
  if (!name || !*name) {
    host::internal::warn("registerTextVariable: a text variable needs a name");
    return;
  }
  out->variables[name] = routine;
}

// Append printf-style text; text variables are not expanded here, as the text
// may come from a file being viewed.
void hostOutputFormatted(const char* format, const FormatArg* args, std::size_t count) {
  host::OutputState* out = host::internal::output();
  if (!out) return;
  if (!format) {
    host::internal::warn("outputFormatted: no format given");
    return;
  }
  const std::size_t length = std::strlen(format);
  if (!std::memchr(format, '%', length)) {
    out->pending.append(format, length);
    return;
  }
  host::internal::FormatWalk walk(args, count);
  walk.append(out->pending, std::string_view(format, length));
  if (walk.leftOut()) {
    host::internal::warn(
        fmt::format("format \"{}\": left out {}", host::internal::quoted(format), walk.problems()));
  }
}

// Append message n of the current message file, formatted with the arguments,
// each text variable replaced by its routine's text.
void hostOutputMessage(int n, const FormatArg* args, std::size_t count) {
  host::OutputState* out = host::internal::output();
  if (out) host::internal::appendMessage(*out, out->pending, n, args, count);
}

// Format message n into a buffer as hostOutputMessage would append it; the
// pending output stays as it is.
int hostFormatMessage(char* buffer, int size, int n, const FormatArg* args, std::size_t count) {
  std::string text;
  if (host::OutputState* out = host::internal::output()) {
    host::internal::appendMessage(*out, text, n, args, count);
  }
  if (buffer && size > 0) {
    const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), kept);
    buffer[kept] = '\0';
  }
  return static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
}

// Append text to show as it stands: its bytes are characters, never a
// format, a line end or a control of the terminal.
void outputText(const char* bytes, std::size_t length) {
  host::OutputState* out = host::internal::output();
  if (!out || bytes == nullptr || length == 0) return;
  std::vector<host::internal::TextRun>& runs = out->textRuns;
  const std::size_t offset = out->pending.size();
  out->pending.append(bytes, length);
  if (!runs.empty() && runs.back().offset + runs.back().length == offset) {
    runs.back().length += length;
  } else {
    runs.push_back({offset, length});
  }
}

// Drop the pending output unsent.
void clearPendingOutput() {
  if (host::OutputState* out = host::internal::output()) {
    out->pending.clear();
    out->textRuns.clear();
  }
}
