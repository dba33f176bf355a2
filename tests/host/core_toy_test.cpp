// The toy module loaded from its shared object: found by its start routine,
// refused when built for another interface, and driven by a caller through
// line input, pending input, keystrokes, injection and the main loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "host/core.h"
#include "host/host.h"
#include "support/support.h"

namespace {

using ::testing::HasSubstr;

// Adjacent string literals join at compile time, so the path is fixed by the build directory the
// macro names.
const std::string toyPath = TXPAGER_BIN_DIR "/TOYMOD.so";

// The doubled backslashes put a literal \r escape in the file; the expectations below see it as a
// carriage return and line feed. Changing a text here means changing those strings too.
const char* const toyMessages =
    "# the toy module's messages\n"
    "1 {entered\\r}\n"
    "2 {words %d\\r}\n"
    "3 {word %d <%s>\\r}\n"
    "4 {line <%s>\\r}\n"
    "5 {keys on\\r}\n"
    "6 {key %d\\r}\n"
    "7 {bye\\r}\n"
    "8 {tick %d\\r}\n"
    "9 {hello ${TOYVAR}\\r}\n";

struct Line : host::Transport {
  std::string out;
  void send(std::string_view bytes) override { out.append(bytes); }
  void discard() override {}
  void close() override {}
  // Returns what was sent since the last take and leaves the buffer empty, so each expectation
  // sees only newer output.
  std::string take() { return std::exchange(out, {}); }
};

class ToyTest : public ::testing::Test {
 protected:
  ToyTest() {
    dir.write("toy.mcv", toyMessages);
    host.loadModule(toyPath);
  }

  testbed::Scratch dir;
  Line ann;
  Line bob;
  // Declared last so that it is destroyed first, while the lines and the scratch directory still
  // exist.
  host::Host host{2, dir.path()};
};

TEST_F(ToyTest, The_toy_greets_each_caller_by_name_and_answers_with_the_words_it_saw) {
  EXPECT_EQ(host.moduleCount(), 1);
  host.logon(0, ann, {.name = "ann"});
  host.logon(1, bob, {.name = "bob"});
  // Reads the buffer without emptying it, because the next check needs the same output.
  EXPECT_THAT(ann.out, HasSubstr("hello ann\r\n"));
  EXPECT_THAT(ann.take(), HasSubstr("  1  Toy module\r\n"));
  EXPECT_THAT(bob.take(), HasSubstr("hello bob\r\n"));

  // The 1 picks the toy from the menu and the rest of the line becomes its first input: the spaces
  // after the 1 go, the double space inside stays.
  host.receive(0, "1  two  words\r");
  EXPECT_THAT(ann.take(), HasSubstr("entered\r\nwords 2\r\nword 0 <two>\r\nword 1 <words>\r\n"
                                    "line <two  words>\r\n"));
  // The leading space survives in the line and the trailing one is dropped, while the word split
  // ignores both.
  host.receive(0, " a   b \r");
  EXPECT_THAT(ann.take(), HasSubstr("words 2\r\nword 0 <a>\r\nword 1 <b>\r\nline < a   b >\r\n"));
  host.receive(0, "quit\r");
  EXPECT_THAT(ann.take(), HasSubstr("bye\r\n\r\nMain menu"));
}

TEST_F(ToyTest, Keys_reach_the_toys_routine_with_its_injections_in_order) {
  host.logon(0, ann, {});
  host.receive(0, "1\rkeys\r");
  ann.take();
  host.receive(0, "izq");
  // 105, 122 and 113 are i, z and q; the injected 65 and 66 come before z, although all three keys
  // arrived in one call.
  EXPECT_EQ(ann.take(),
            "key 105\r\nkey 65\r\nkey 66\r\nkey 122\r\nkey 113\r\n\r\nwords 0\r\nline <>\r\n")
      << "q gives the line back with an injected return";
}

TEST_F(ToyTest, The_loop_is_busy_while_the_toy_sends_on_its_turns) {
  host.logon(1, bob, {});
  host.receive(1, "1\rticks 2\r");
  bob.take();
  // Two ticks take three turns to settle: the loop still reports busy after the second and is idle
  // only after the third.
  host.turn();
  EXPECT_TRUE(host.busy());
  host.turn();
  EXPECT_TRUE(host.busy());
  host.turn();
  EXPECT_FALSE(host.busy());
  EXPECT_EQ(bob.take(), "tick 1\r\ntick 2\r\n");
}

TEST(ToyLoading, A_module_claiming_another_interface_version_is_refused) {
  testbed::Scratch dir;
  dir.write("toy.mcv", toyMessages);
  host::Host host(1, dir.path());
  ::setenv("TOYMOD_API_VERSION", "7", 1);
  try {
    host.loadModule(toyPath);
    ADD_FAILURE() << "the toy was accepted";
  } catch (const host::StartupError& error) {
    EXPECT_THAT(error.what(), HasSubstr("\"Toy module\" was built for host interface version 7"));
  }
  ::unsetenv("TOYMOD_API_VERSION");
  EXPECT_EQ(host.moduleCount(), 0);
}

TEST(ToyLoading, A_file_that_is_no_module_is_refused_with_its_reason) {
  testbed::Scratch dir;
  dir.write("toy.mcv", toyMessages);
  dir.write("text.so", "not an object");
  host::Host host(1, dir.path());
  // In order: a real shared object without the start routine, a path that does not exist, and a
  // file that is plain text.
  const std::pair<std::string, std::string> cases[] = {
      {TXPAGER_BIN_DIR "/libtxhost.so", "exports no _INIT__ routine"},
      {dir.path() + "/missing.so", "cannot load module"},
      {dir.path() + "/text.so", "cannot load module"},
  };
  for (const auto& [path, reason] : cases) {
    try {
      host.loadModule(path);
      ADD_FAILURE() << path << " was loaded";
    } catch (const host::StartupError& error) {
      EXPECT_THAT(error.what(), HasSubstr(reason)) << path;
    }
  }
  // The refusals leave the host usable, and a second load of the same module throws without
  // raising the count.
  host.loadModule(toyPath);
  EXPECT_THROW(host.loadModule(toyPath), host::StartupError);
  EXPECT_EQ(host.moduleCount(), 1);
}

}  // namespace
