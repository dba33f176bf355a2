// Reading board.txt and laying out the login screen's first lines.
#include "server/board.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "server/command.h"

namespace server {
namespace {

// The name and greeting of a data directory without a board.txt.
Board shippedBoard() {
  // readBoard returns this only when no file is at the path; a board.txt without a Name line is an
  // error, not a reason to fall back.
  return Board{"The Text Library", {"Texts to read, day and night."}};
}

// The sizes are compared first, so one index serves both texts. Only A to Z are folded, whatever
// the locale.
bool sameKey(std::string_view key, std::string_view wanted) {
  if (key.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(key[i]) != lower(wanted[i])) return false;
  }
  return true;
}

// The result is a view into the argument, so it must not outlive the line it was cut from. Text of
// only spaces and tabs gives an empty view.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string boardTextProblem(std::string_view text, std::size_t longest) {
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up is negative and fails the first test; where it is
    // unsigned, it fails the second. Tabs are refused too.
    if (c < 0x20 || c > 0x7e)
      return "only plain printable ASCII here (a caller's character set is not known before "
             "the login)";
  }
  // Every byte is ASCII by now, so the size in bytes is the number of characters. A text of
  // exactly the longest length passes.
  if (text.size() > longest) return "at most " + std::to_string(longest) + " characters";
  return "";
}

// Read the lines; comments and blank lines are skipped, and one blank after
// the colon is not part of the value.
Board readBoard(const std::string& dir) {
  const std::string path = dir + "/board.txt";
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // A missing file can set the error code as well, so this test comes before the one for errors;
  // the other way round, a directory without board.txt would be refused.
  if (status.type() == std::filesystem::file_type::not_found) return shippedBoard();
  if (error) throw CommandError("cannot read " + path + ": " + error.message());
  // Opening a named pipe would wait for a writer.
  if (status.type() != std::filesystem::file_type::regular)
    throw CommandError(path + " is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CommandError("cannot read " + path + ": " + std::strerror(errno));
  Board board;
  // 0 until a Name is read, then its line number, which serves both the message for a repeated
  // Name and the final check that there was one.
  int nameLine = 0;
  std::string line;
  auto wrong = [](int number, const std::string& what) {
    return CommandError("board.txt:" + std::to_string(number) + ": " + what);
  };
  // Skipped lines are counted too, so the number in a message is the line's place in the file.
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view text = trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    // Only the first colon divides the line: "Greeting: Open: all night" has the value "Open: all
    // night".
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
      throw wrong(number, "expected \"Name: ...\" or \"Greeting: ...\"");
    const std::string_view key = trimmed(text.substr(0, colon));
    std::string_view value = text.substr(colon + 1);
    // Just one space goes, so a greeting line can be indented: "Greeting:   Hi" keeps two spaces
    // before "Hi". A bare "Greeting:" gives an empty line.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (sameKey(key, "Name")) {
      if (nameLine != 0)
        throw wrong(number, "Name is repeated (first on line " + std::to_string(nameLine) + ")");
      value = trimmed(value);
      if (value.empty()) throw wrong(number, "the Name is empty");
      if (const std::string problem = boardTextProblem(value, maxBoardName); !problem.empty())
        throw wrong(number, "the Name: " + problem);
      board.name = value;
      nameLine = number;
    } else if (sameKey(key, "Greeting")) {
      // Checked before the line is added, so the tenth is kept and an eleventh is refused.
      if (board.greeting.size() == maxGreetingLines)
        throw wrong(number,
                    "a greeting has at most " + std::to_string(maxGreetingLines) + " lines");
      if (const std::string problem = boardTextProblem(value, maxGreetingLine); !problem.empty())
        throw wrong(number, "a Greeting line: " + problem);
      board.greeting.emplace_back(value);
    } else {
      throw wrong(number, "unknown key \"" + std::string(key) + "\" (Name or Greeting)");
    }
  }
  // getline stops the loop at the end of the file and on a read error alike; without this test a
  // file read in part could pass as a whole one.
  if (in.bad()) throw CommandError("cannot read " + path + ": " + std::strerror(errno));
  if (nameLine == 0) throw CommandError("board.txt: no Name line");
  return board;
}

// The texts go out as they are; readBoard has already held them to printable ASCII. With no
// greeting, the name is followed directly by the blank line.
std::string loginBanner(const Board& board, bool guests) {
  std::string text = board.name + "\r\n";
  for (const std::string& line : board.greeting) text += line + "\r\n";
  text += "\r\n";
  if (guests) text += "New here? Log in as \"guest\", no password needed.\r\n\r\n";
  return text;
}

}  // namespace server
