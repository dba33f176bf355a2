// Message files: reading and checking them, the stack of current files, the
// option messages, and the descriptor file that names a module.
#include "host/messages.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core_state.h"
#include "host/host.h"
#include "host/internal.h"

namespace host::internal {
namespace {

// The Host's message files, or nullptr while no Host exists.
MessageState* messageState() {
  Host::State* s = core::state();
  return s ? &s->messages : nullptr;
}

// A blank between a message number and its brace.
bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// An ASCII decimal digit.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A character that may stand in the name of a text variable.
bool isNameCharacter(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The value of a hex digit, or -1.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An ASCII letter in lower case; any other byte as it is.
char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the texts are equal, ignoring the case of ASCII letters.
bool sameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// The text without blanks and line ends around it.
std::string_view trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Read a whole file of the data directory; a file that cannot be read is a
// start-up error naming it as given.
std::string readWholeFile(std::string_view name) {
  // A named pipe in its place would hold start-up forever.
  std::string why;
  const int fd = openRegularFile(resolvePath(name), &why);
  if (fd < 0) throw StartupError(fmt::format("{}: cannot open: {}", name, why));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw StartupError(fmt::format("{}: cannot open: {}", name, std::strerror(error)));
    }
    break;
  }
  ::close(fd);
  return bytes;
}

// Walks the bytes of a message file once, building its messages.
class MessageParser {
 public:
  MessageParser(std::string_view name, std::string_view source) : name_(name), source_(source) {}

  // Parse the whole file.
  std::map<int, Message> parse() {
    // An editor's UTF-8 byte-order mark is not text outside an entry.
    if (source_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    while (pos_ < source_.size()) {
      const char c = source_[pos_];
      if (isBlank(c) || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '\r' || c == '\n') {
        skipLineBreak();
      } else if (c == '#') {
        while (pos_ < source_.size() && source_[pos_] != '\r' && source_[pos_] != '\n') ++pos_;
      } else if (isDigit(c)) {
        parseEntry();
      } else {
        fail(line_, "text outside an entry");
      }
    }
    return std::move(messages_);
  }

 private:
  [[noreturn]] void fail(int line, std::string_view what) const {
    throw StartupError(fmt::format("{}:{}: {}", name_, line, what));
  }

  // True while bytes are left, and the byte `ahead` of the position (NUL past the end).
  bool more() const { return pos_ < source_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < source_.size() ? source_[pos_ + ahead] : '\0';
  }

  // Step over one line break: LF, CR LF, or a lone CR.
  void skipLineBreak() {
    if (source_[pos_] == '\r' && peek(1) == '\n') ++pos_;
    ++pos_;
    ++line_;
  }

  // A number, blanks and a text in braces.
  void parseEntry() {
    const int entryLine = line_;
    long long number = 0;
    while (more() && isDigit(peek())) {
      number = number * 10 + (peek() - '0');
      if (number > INT_MAX) fail(line_, "message number is too large");
      ++pos_;
    }
    while (more() && isBlank(peek())) ++pos_;
    if (peek() != '{' || !more()) {
      fail(line_, fmt::format("message {} has no text: expected {{ after the number", number));
    }
    ++pos_;
    const int n = static_cast<int>(number);
    if (auto earlier = messages_.find(n); earlier != messages_.end()) {
      fail(entryLine,
           fmt::format("message {} is repeated (first on line {})", n, earlier->second.line));
    }
    Message message;
    message.line = entryLine;
    for (;;) {
      if (!more()) fail(entryLine, "unterminated brace");
      const char c = peek();
      if (c == '}') {
        ++pos_;
        break;
      }
      if (c == '\r' || c == '\n') {
        skipLineBreak();
        message.text += '\r';
      } else if (c == '\\') {
        parseEscape(entryLine, message.text);
      } else if (c == '$' && peek(1) == '{') {
        parseVariable(message);
      } else if (c == '{') {
        fail(entryLine,
             fmt::format("unterminated brace (it runs into the {{ on line {}; a brace in a text "
                         "is written \\{{)",
                         line_));
      } else {
        message.text += c;
        ++pos_;
      }
    }
    messages_.emplace(n, std::move(message));
  }

  // A backslash and what follows it.
  void parseEscape(int entryLine, std::string& text) {
    ++pos_;
    if (!more()) fail(entryLine, "unterminated brace");
    const char c = peek();
    switch (c) {
      case 'e':
        text += '\x1b';
        break;
      case 'r':
        text += '\r';
        break;
      case '\\':
      case '{':
      case '}':
        text += c;
        break;
      case 'x': {
        const int high = hexValue(peek(1));
        const int low = hexValue(peek(2));
        if (high < 0 || low < 0) fail(line_, "bad escape: \\x takes two hex digits");
        text += static_cast<char>(high * 16 + low);
        pos_ += 2;
        break;
      }
      case '\r':
      case '\n':
        fail(line_, "bad escape: a backslash at the end of a line");
      default:
        if (c > ' ' && c < 0x7f) fail(line_, fmt::format("bad escape \\{}", c));
        fail(line_, "bad escape");
    }
    ++pos_;
  }

  // ${NAME}: kept in the text as written, and noted so that output finds it.
  void parseVariable(Message& message) {
    std::size_t end = pos_ + 2;
    while (end < source_.size() && isNameCharacter(source_[end])) ++end;
    if (end == pos_ + 2 || end >= source_.size() || source_[end] != '}') {
      fail(line_,
           "bad text variable: write ${NAME} with letters, digits and _ (or $\\{ for the text "
           "itself)");
    }
    const std::string_view written = source_.substr(pos_, end + 1 - pos_);
    message.variables.push_back(
        {message.text.size(), written.size(), std::string(written.substr(2, written.size() - 3))});
    message.text += written;
    pos_ = end + 1;
  }

  std::string_view name_;
  std::string_view source_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::map<int, Message> messages_;
};

// True when the file was opened and not closed since.
bool isOpen(const MessageState& state, const MessageFile* file) {
  for (const auto& open : state.open) {
    if (open.get() == file) return true;
  }
  return false;
}

// The current file, or a start-up error when an option is read without one.
const MessageFile& fileForOption(int n) {
  const MessageState* state = messageState();
  if (!state || !state->current) {
    throw StartupError(fmt::format("option message {} read with no message file selected", n));
  }
  return *state->current;
}

// Option message n of the current file; a missing one is a start-up error.
const Message& optionMessage(int n) {
  const MessageFile& file = fileForOption(n);
  auto found = file.messages.find(n);
  if (found == file.messages.end()) {
    throw StartupError(fmt::format("{}: option message {} is missing", file.name, n));
  }
  return found->second;
}

// "A", "A or B", "A, B or C".
std::string tokenList(std::initializer_list<const char*> tokens) {
  std::string list;
  std::size_t i = 0;
  for (const char* token : tokens) {
    if (i > 0) list += i + 1 == tokens.size() ? " or " : ", ";
    list += token ? token : "";
    ++i;
  }
  return list;
}

}  // namespace

// Parse the bytes of a message file into its messages.
std::map<int, Message> parseMessages(std::string_view name, std::string_view source) {
  return MessageParser(name, source).parse();
}

// Find message n of the current file, logging a missing one once per file.
const Message* currentMessage(int n) {
  MessageState* state = messageState();
  if (!state) return nullptr;
  MessageFile* file = state->current;
  if (!file) {
    if (!state->reportedNoneCurrent) {
      warn(fmt::format("message {} asked for with no message file selected", n));
      state->reportedNoneCurrent = true;
    }
    return nullptr;
  }
  auto found = file->messages.find(n);
  if (found != file->messages.end()) return &found->second;
  if (file->reportedMissing.insert(n).second) {
    warn(fmt::format("{}: message {} is not in the file", file->name, n));
  }
  return nullptr;
}

// The Host's message files for a start-up service; a start-up error while
// no Host exists.
MessageState& startupMessageState(const char* service) {
  MessageState* state = messageState();
  if (!state) throw StartupError(std::string(service) + ": no host runs");
  return *state;
}

}  // namespace host::internal

using host::internal::messageState;

// Read and check a message file of the data directory.
MessageFile* openMessages(const char* name) {
  host::internal::MessageState& state = host::internal::startupMessageState("openMessages");
  if (!name) throw host::StartupError("openMessages: no file named");
  const std::string bytes = host::internal::readWholeFile(name);
  auto file = std::make_unique<MessageFile>();
  file->name = name;
  file->messages = host::internal::parseMessages(name, bytes);
  state.open.push_back(std::move(file));
  return state.open.back().get();
}

// Free a message file; a selection of it anywhere on the stack becomes no file
// at all, so nothing reads a freed file.
void closeMessages(MessageFile* file) {
  host::internal::MessageState* state = messageState();
  if (!file || !state) return;
  auto& open = state->open;
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (it->get() != file) continue;
    if (state->current == file) state->current = nullptr;
    for (MessageFile*& selected : state->stack) {
      if (selected == file) selected = nullptr;
    }
    open.erase(it);
    return;
  }
  host::internal::warn("closeMessages: that message file is not open");
}

// Add the messages of a source in message-file form that the file lacks.
void defaultMessages(MessageFile* file, const char* source) {
  host::internal::MessageState* state = messageState();
  if (!state) return;
  if (!file || !host::internal::isOpen(*state, file) || !source) {
    host::internal::warn("defaultMessages: no open message file or no text given");
    return;
  }
  for (auto& [n, message] : host::internal::parseMessages(file->name + " (defaults)", source)) {
    file->messages.emplace(n, std::move(message));
  }
}

// Make a message file current, keeping the one before on the stack.
void selectMessages(MessageFile* file) {
  host::internal::MessageState* state = messageState();
  if (!state) return;
  state->stack.push_back(state->current);
  if (file && !host::internal::isOpen(*state, file)) {
    host::internal::warn("selectMessages: that message file is not open");
    file = nullptr;
  }
  state->current = file;
  if (file) state->reportedNoneCurrent = false;
}

// Make the message file current that was current before the last select.
void restoreMessages() {
  host::internal::MessageState* state = messageState();
  if (!state) return;
  if (state->stack.empty()) {
    host::internal::warn("restoreMessages: no message file selected to go back from");
    return;
  }
  state->current = state->stack.back();
  state->stack.pop_back();
}

// The text of message n, or empty text when there is none.
const char* messageText(int n) {
  const host::internal::Message* message = host::internal::currentMessage(n);
  return message ? message->text.c_str() : "";
}

// Option message n read as a decimal number and kept within [low, high].
int numericOption(int n, int low, int high) {
  const host::internal::Message& message = host::internal::optionMessage(n);
  const std::string& fileName = host::internal::fileForOption(n).name;
  const std::string_view written = host::internal::trimmed(message.text);
  std::string_view text = written;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    throw host::StartupError(
        fmt::format("{}:{}: message {} must be a number", fileName, message.line, n));
  }
  // Digits past what a long long holds only make the value larger: it is
  // clamped below either way.
  long long value = 0;
  for (char c : text) {
    if (!host::internal::isDigit(c)) {
      throw host::StartupError(
          fmt::format("{}:{}: message {} must be a number", fileName, message.line, n));
    }
    if (value < LLONG_MAX / 10) value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  const long long kept = value < low ? low : value > high ? high : value;
  if (kept != value) {
    host::internal::warn(fmt::format("{}:{}: message {} is {}; {} is used (from {} to {})",
                                     fileName, message.line, n, written, kept, low, high));
  }
  return static_cast<int>(kept);
}

// Option message n as one of the tokens, compared without case: 1 for the
// first.
int tokenOption(int n, std::initializer_list<const char*> tokens) {
  const host::internal::Message& message = host::internal::optionMessage(n);
  const std::string_view text = host::internal::trimmed(message.text);
  int index = 1;
  for (const char* token : tokens) {
    if (token && host::internal::sameAsciiText(text, token)) return index;
    ++index;
  }
  throw host::StartupError(fmt::format("{}:{}: message {} must be {}",
                                       host::internal::fileForOption(n).name, message.line, n,
                                       host::internal::tokenList(tokens)));
}

// The "Menu name:" of a descriptor file of the data directory, or empty text.
const char* menuName(const char* descriptorFile) {
  host::internal::MessageState& state = host::internal::startupMessageState("menuName");
  if (!descriptorFile) throw host::StartupError("menuName: no descriptor file named");
  const std::string bytes = host::internal::readWholeFile(descriptorFile);
  std::string name;
  int nameLine = 0;
  std::string_view rest = bytes;
  for (int line = 1; !rest.empty(); ++line) {
    const std::size_t end = rest.find('\n');
    std::string_view text = host::internal::trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (text.empty() || text.front() == '#') continue;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      throw host::StartupError(fmt::format("{}:{}: expected \"Key: value\"", descriptorFile, line));
    }
    const std::string_view key = host::internal::trimmed(text.substr(0, colon));
    if (!host::internal::sameAsciiText(key, "Menu name")) continue;
    if (nameLine != 0) {
      throw host::StartupError(fmt::format("{}:{}: Menu name is repeated (first on line {})",
                                           descriptorFile, line, nameLine));
    }
    name = host::internal::trimmed(text.substr(colon + 1));
    nameLine = line;
  }
  state.menuName = std::move(name);
  return state.menuName.c_str();
}
