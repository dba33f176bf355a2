// What the host's message-file code shares with its output code: the parsed
// form of a message and the way to the current file's messages.
#pragma once

#include <cstddef>
#include <map>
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

// Parse the bytes of a message file; `name` starts every error line. Throws
// StartupError ("NAME:LINE: what is wrong").
std::map<int, Message> parseMessages(std::string_view name, std::string_view source);

// Message n of the current message file, or nullptr when there is none (a
// missing number is logged once per file).
const Message* currentMessage(int n);

// Forget every message file, the stack of current files and the descriptor
// text.
void resetMessages();

}  // namespace host::internal
