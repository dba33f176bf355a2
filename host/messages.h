// What the host's message-file code shares with its output code and the
// Host's state: the parsed form of a message, a message file, the files the
// Host holds, and the way to the current file's messages.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace host::internal {

// A ${NAME} in a message's text: where it stands in the text and its name.
struct TextVariableUse {
  std::size_t offset;
  std::size_t length;
  std::string name;
};

// One message: its text with escapes resolved (text variables still written
// ${NAME}), the variables in the order they stand, and the line it starts on.
struct Message {
  std::string text;
  std::vector<TextVariableUse> variables;
  int line = 0;
};

}  // namespace host::internal

// An open message file: its name as opened and its messages.
struct MessageFile {
  std::string name;
  std::map<int, host::internal::Message> messages;
  std::set<int> reportedMissing;
};

namespace host::internal {

// The message files open, the one current and the stack of those before it,
// and the menu name last read from a descriptor file.
struct MessageState {
  std::vector<std::unique_ptr<MessageFile>> open;
  MessageFile* current = nullptr;
  std::vector<MessageFile*> stack;
  bool reportedNoneCurrent = false;
  std::string menuName;
};

// Parse the bytes of a message file; `name` starts every error line. Throws
// StartupError ("NAME:LINE: what is wrong").
std::map<int, Message> parseMessages(std::string_view name, std::string_view source);

// Message n of the current message file, or nullptr when there is none (a
// missing number is logged once per file).
const Message* currentMessage(int n);

}  // namespace host::internal
