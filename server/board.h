// The board's name and greeting: what a caller reads above the first login
// prompt. They come from DIR/board.txt, "Key: value" lines as in the
// descriptor file:
//
//   Name: The Text Library
//   Greeting: Texts to read, day and night.
//
// Name once; Greeting once a line of the greeting (none for no greeting).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace server {

struct Board {
  std::string name;
  std::vector<std::string> greeting;
};

// Longest name, longest greeting line, and most greeting lines.
inline constexpr std::size_t maxBoardName = 70;
inline constexpr std::size_t maxGreetingLine = 78;
inline constexpr std::size_t maxGreetingLines = 10;

// The board of a data directory's board.txt; the shipped name and greeting
// when there is no such file. Throws CommandError ("board.txt:LINE: what is
// wrong") for a file that cannot be read or is not of that form.
Board readBoard(const std::string& dir);

// What is wrong with a text for the name or a greeting line, or "" when it
// is fine: plain printable ASCII (the caller's character set is not known
// before the login), within its length.
std::string boardTextProblem(std::string_view text, std::size_t longest);

// The lines above the first login prompt, CR LF line ends: the name, the
// greeting and, when guests are on, how to log on as one.
std::string loginBanner(const Board& board, bool guests);

}  // namespace server
