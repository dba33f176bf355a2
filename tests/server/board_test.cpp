// The board's name and greeting: board.txt read or refused by its line, and
// the first lines of the login screen.
#include "server/board.h"

#include <gtest/gtest.h>

#include <sstream>

#include "server/command.h"
#include "support/support.h"

namespace {

// Shows what the reader tolerates: a comment line, a blank line, CR LF beside LF, and a key in
// lower case. Spaces around the Name are dropped, but a Greeting loses just one space after its
// colon: three spaces before "indented" leave two, and a bare "Greeting:" gives an empty line.
TEST(Board, Board_txt_gives_the_name_and_the_greeting_lines) {
  testbed::Scratch dir;
  dir.write("board.txt",
            "# our board\r\n"
            "\n"
            "name:   Night Owl BBS  \r\n"
            "Greeting: Open from dusk to dawn.\n"
            "Greeting:\n"
            "Greeting:   indented\n");
  const server::Board board = server::readBoard(dir.path());
  EXPECT_EQ(board.name, "Night Owl BBS");
  EXPECT_EQ(board.greeting,
            (std::vector<std::string>{"Open from dusk to dawn.", "", "  indented"}));
}

TEST(Board, Without_board_txt_the_shipped_name_is_used) {
  testbed::Scratch dir;
  const server::Board board = server::readBoard(dir.path());
  // The default name and greeting are pinned here as literals, so a change to either has to be
  // made here too.
  EXPECT_EQ(board.name, "The Text Library");
  EXPECT_EQ(board.greeting, (std::vector<std::string>{"Texts to read, day and night."}));
}

TEST(Board, A_malformed_board_txt_names_its_line) {
  // 71 letters are one more than a Name may have, so this is the shortest name refused for its
  // length.
  const std::string longName = "Name: " + std::string(71, 'n') + "\n";
  std::string manyLines = "Name: B\n";
  for (int i = 0; i < 11; ++i) manyLines += "Greeting: hello\n";
  const std::pair<std::string, std::string> cases[] = {
      {"Name: A\nthe best board\n", "board.txt:2: expected \"Name: ...\" or \"Greeting: ...\""},
      {"Name: A\nName: B\n", "board.txt:2: Name is repeated (first on line 1)"},
      {"Name:\n", "board.txt:1: the Name is empty"},
      {"Nmae: A\n", "board.txt:1: unknown key \"Nmae\" (Name or Greeting)"},
      {"Name: A\x1b[2J\n", "board.txt:1: the Name: only plain printable ASCII"},
      {"Name: Caf\x82\n", "board.txt:1: the Name: only plain printable ASCII"},
      {"Name: A\nGreeting: tab\there\n", "board.txt:2: a Greeting line: only plain printable"},
      {longName, "board.txt:1: the Name: at most 70 characters"},
      {manyLines, "board.txt:12: a greeting has at most 10 lines"},
      {"Greeting: hello\n", "board.txt: no Name line"},
  };
  for (const auto& [text, says] : cases) {
    testbed::Scratch dir;
    dir.write("board.txt", text);
    try {
      server::readBoard(dir.path());
      // Reached only when nothing was thrown. It records the failure and lets the loop go on to
      // the other cases.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const server::CommandError& error) {
      // rfind with position 0 can match only at the very start, so this is a prefix test: 0 when
      // the message begins with the expected words, npos otherwise. Whatever follows them is left
      // open.
      EXPECT_EQ(std::string(error.what()).rfind(says, 0), 0u) << error.what();
    }
  }
}

TEST(Board, The_login_screen_names_the_board_and_offers_guest_when_guests_are_on) {
  const server::Board board{"Night Owl BBS", {"Open from dusk to dawn."}};
  EXPECT_EQ(server::loginBanner(board, true),
            "Night Owl BBS\r\nOpen from dusk to dawn.\r\n\r\n"
            "New here? Log in as \"guest\", no password needed.\r\n\r\n");
  // Without guests only the offer and its blank line go; the empty line after the greeting stays.
  EXPECT_EQ(server::loginBanner(board, false), "Night Owl BBS\r\nOpen from dusk to dawn.\r\n\r\n");
}

TEST(Board, Serve_stops_on_a_malformed_board_txt_or_board_name) {
  testbed::Scratch dir;
  std::ostringstream out, err;
  const char* list[] = {"txpager", "user", "list", "--dir", dir.path().c_str()};
  // The count is passed by hand and has to match the array, which has no null pointer after its
  // last word. This command must succeed before board.txt is spoiled, so that the later status 2
  // belongs to serve.
  ASSERT_EQ(server::runCommandLine(5, list, out, err), 0) << err.str();
  dir.write("board.txt", "Name: A\nWelcome!\n");
  const char* serve[] = {"txpager",          "serve",    "--dir",
                         dir.path().c_str(), "--listen", "127.0.0.1:0"};
  // Empties what earlier runs wrote, so that the search below sees this run's message alone.
  err.str("");
  EXPECT_EQ(server::runCommandLine(6, serve, out, err), 2);
  EXPECT_NE(err.str().find("board.txt:2: expected"), std::string::npos) << err.str();
  // board.txt is still malformed at this point, so finding the --board-name message shows that the
  // bad option is reported in spite of it.
  const char* named[] = {"txpager",          "serve",        "--dir",
                         dir.path().c_str(), "--board-name", "Bad\x1b]0;title\x07"};
  err.str("");
  EXPECT_EQ(server::runCommandLine(6, named, out, err), 2);
  EXPECT_NE(err.str().find("--board-name takes a name of only plain printable ASCII"),
            std::string::npos)
      << err.str();
}

}  // namespace
