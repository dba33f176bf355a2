// The host core: line input and its words, pending input, keystroke routines
// and injected characters, output and flow control, the host menu, logging
// off and hanging up, with a small module linked into the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/core.h"
#include "host/host.h"
#include "support/support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A caller's line that keeps every byte the host sent it.
struct Line : host::Transport {
  std::string out;
  // Counted rather than flagged, so a test can tell one call from several.
  int discards = 0;
  // Tells a log-off, where the host closes the line, from a hang-up, where the line is already
  // gone.
  bool closed = false;

  void send(std::string_view bytes) override { out.append(bytes); }
  void discard() override { ++discards; }
  void close() override { closed = true; }
  std::string take() { return std::exchange(out, {}); }
};

// What the probe module saw: one entry per routine called, and what its
// input routine should do.
struct Probe {
  std::vector<std::string> events;
  // When empty, the input routine returns 1 and the caller stays in the module.
  std::function<int16_t()> input;
  std::vector<int> keys;
  int depth = 0;
  // Rises above 1 only if the input routine is entered again before it has returned.
  int deepest = 0;
  std::string readFile;  // read by the cycle routine on every turn
  int readTurns = -1;    // turns left that read it; -1: every turn
  int cycleTurns = 0;    // turns the cycle routine was given
  bool sendOnTurn = false;
};

// The descriptor holds plain function pointers, which can carry no state of their own, so what
// they record lives here. It outlasts a single test and is reset before each use.
Probe probe;
// registerModule gets the address of this object, so it has to outlive each host that runs the
// probe.
ModuleDescriptor probeDescriptor;

// Send text to a channel through the pending output.
void sendTo(int channel, const char* text) {
  outputFormatted(text);
  sendOutput(channel);
}

void record(const char* what) {
  probe.events.push_back(what + std::to_string(currentChannel));
}

int16_t probeLogon() {
  record("logon ");
  return 1;
}

int16_t probeInput() {
  // The depth goes up before the test's own routine runs and down after it, so a nested call is
  // seen while the outer one is still open. Returning 0 hands the caller back to the host menu; 1
  // keeps the caller here.
  probe.deepest = std::max(probe.deepest, ++probe.depth);
  const int16_t result = probe.input ? probe.input() : int16_t{1};
  --probe.depth;
  return result;
}

void probeLeave() {
  record("leave ");
}
void probeHangup() {
  record("hangup ");
  // Sent from inside the routine, so a test can tell whether the line was still attached when it
  // ran.
  sendTo(currentChannel, "bye\r");
}
void probeFinish() {
  record("finish ");
}
void probeResize() {
  // userAccount is the account of the current channel, so the entry is right only if the host
  // switches channels before the call. The length comes first: "resize 0 40x132".
  probe.events.push_back("resize " + std::to_string(currentChannel) + " " +
                         std::to_string(userAccount->screenLength) + "x" +
                         std::to_string(userAccount->screenWidth));
}

// Read a whole file through the host's text streams.
void probeCycle() {
  // Counted before the early return, so turns that find nothing to read are included.
  ++probe.cycleTurns;
  if (probe.sendOnTurn) sendTo(0, "turn\r");
  // The count stops at 0, while a negative one is never lowered and so reads on every turn.
  if (probe.readFile.empty() || probe.readTurns == 0) return;
  if (probe.readTurns > 0) --probe.readTurns;
  TextStream* stream = textOpen(probe.readFile.c_str(), "rt");
  char buffer[256];
  while (textReadLine(buffer, sizeof buffer, stream)) {
  }
  textClose(stream);
}

uint8_t recordKey(int16_t, int16_t character) {
  probe.keys.push_back(character);
  // Both characters go to channel 0 whichever channel the key came from, so tests of injection use
  // channel 0.
  if (character == 'i') {
    injectInput(0, 'A');
    injectInput(0, 'B');
  }
  return 0;
}

void startProbe() {
  // Cleared first because the object is shared by all tests in the process; nothing from an
  // earlier registration may remain.
  probeDescriptor = ModuleDescriptor{};
  std::strcpy(probeDescriptor.menuName, "Probe");
  probeDescriptor.logon = probeLogon;
  probeDescriptor.inputLine = probeInput;
  probeDescriptor.leave = probeLeave;
  probeDescriptor.hangup = probeHangup;
  probeDescriptor.finish = probeFinish;
  probeDescriptor.resize = probeResize;
  registerModule(&probeDescriptor);
  registerCycleRoutine(probeCycle);
}

// The words of the current input line.
std::vector<std::string> currentWords() {
  // The words are pointers into the host's input buffer, so they are copied before a later line or
  // a restore changes them.
  return std::vector<std::string>(inputWords, inputWords + inputWordCount);
}

// The current line as typed.
std::string restoredLine() {
  // Splitting writes into the line itself, so it has to be put back before it can be read whole. A
  // test that needs the words as well must copy them first.
  restoreInputLine();
  return std::string(inputText, inputLength);
}

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() {
    // Clears what the previous test recorded before the module is started again.
    probe = Probe{};
    host.startModule(startProbe);
  }

  // Log a caller on at a channel and forget the host menu it was shown.
  Line& logon(int channel, host::Account account = {}) {
    host.logon(channel, lines[channel], account);
    // Throws the menu away, so tests compare only what they cause themselves.
    lines[channel].take();
    return lines[channel];
  }

  // Log on and enter the probe; its input routine from then on is `input`.
  Line& inProbe(int channel, std::function<int16_t()> input, host::Account account = {}) {
    Line& line = logon(channel, account);
    // Module 1 is the probe. Entering it already calls the input routine once, so the test's
    // routine is set only afterwards and does not see that call. If an earlier routine is still
    // set, that one gets the call.
    host.receive(channel, "1\r");
    probe.input = std::move(input);
    line.take();
    return line;
  }

  testbed::Scratch dir;
  Line lines[3];
  // Last of the members, so it goes first: its end hangs up the callers left on, and their lines
  // must still be there.
  host::Host host{3, dir.path()};
};

// ---------------------------------------------------------------------------
// Line input

TEST_F(CoreTest, A_line_is_split_into_words_in_place_and_restored_as_typed) {
  std::vector<std::string> words;
  bool inPlace = false;
  int length = 0;
  std::string restored;
  inProbe(0, [&] {
    words = currentWords();
    // "one" starts at offset 2 and "three" at 12, after two blanks, "one", a blank, "two" and
    // three blanks. The pointers must hit these places in the line itself, not in copies.
    inPlace = inputWords[0] == inputText + 2 && inputWords[2] == inputText + 12;
    length = inputLength;
    // Taken last, because restoring undoes the split the lines above rely on.
    restored = restoredLine();
    return int16_t{1};
  });
  host.receive(0, "  one two   three  \r");
  EXPECT_THAT(words, ElementsAre("one", "two", "three"));
  EXPECT_TRUE(inPlace);
  EXPECT_EQ(length, 19);
  EXPECT_EQ(restored, "  one two   three  ");
}

TEST_F(CoreTest, Each_kind_of_line_end_ends_exactly_one_line) {
  std::vector<std::string> lines;
  inProbe(0, [&] {
    lines.push_back(restoredLine());
    return int16_t{1};
  });
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"a\rb\r", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {std::string("a\r\0b\r\0", 6), {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\r", {"a", ""}},
      {"a\n\n", {"a", ""}},
      {"a\n\r\n", {"a", ""}},
  };
  // CR LF and CR NUL count as one end each, but LF CR LF counts as two: the LF ends "a" and the CR
  // LF an empty line. The case with NULs gives its length, as a plain literal would stop at the
  // first NUL.
  for (const auto& [typed, expected] : cases) {
    lines.clear();
    host.receive(0, typed);
    EXPECT_EQ(lines, expected) << testing::PrintToString(typed);
  }
}

TEST_F(CoreTest, Typing_is_echoed_and_erased_and_controls_are_ignored) {
  std::string line;
  Line& caller = inProbe(0, [&] {
    line = restoredLine();
    return int16_t{1};
  });
  // The backspace removes "b", the first two DELs remove "c" and "a", and the third finds an empty
  // line and echoes nothing. Escape and tab leave no trace, so only "z" arrives.
  host.receive(0, "ab\bc\x7f\x7f\x7f\x1b\tz\r");
  EXPECT_EQ(line, "z");
  EXPECT_EQ(caller.take(), "ab\b \bc\b \b\b \bz\r\n");
}

TEST_F(CoreTest, A_UTF8_callers_typing_reaches_the_module_as_CP437_and_is_echoed_in_UTF8) {
  std::vector<std::string> lines;
  Line& caller = inProbe(0,
                         [&] {
                           lines.push_back(restoredLine());
                           return int16_t{1};
                         },
                         {.utf8 = true});
  const struct {
    std::string typed;
    std::string line;
  } cases[] = {
      {"Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9"
       "e",
       "Cr\x8ame br\x96l\x82"
       "e"},
      {"\xe2\x94\x80\xe2\x96\x88 \xce\xb1\xc2\xa0", "\xc4\xdb \xe0\xff"},
      // No CP437 form, the glyph of a control byte, and bytes that are not UTF-8.
      {"\xe2\x82\xac \xe2\x99\xa5 \xe2\x8c\x82", "? ? ?"},
      {"\xc3 \xa9 \xff \xc0\xaf \xed\xa0\x80 \xe2\x94", "? ? ? ?? ? ?"},
  };
  // Characters with a CP437 form become that one byte, such as U+2588 to 0xDB; others become "?".
  // Broken bytes vary: C0 AF gives two marks, the surrogate ED A0 80 one, and a character cut off
  // by the return also one.
  for (const auto& c : cases) {
    lines.clear();
    caller.take();
    host.receive(0, c.typed + "\r");
    EXPECT_THAT(lines, ElementsAre(c.line)) << c.typed;
  }
  caller.take();
  // The second character is split across two receives, so its first byte has to wait for the rest.
  // DEL then takes out the whole character, not one byte, and the echo steps back a single column.
  host.receive(0, "\xc3\xa8\xc3");
  host.receive(0, "\xa9\x7f!\r");
  EXPECT_EQ(caller.take(), "\xc3\xa8\xc3\xa9\b \b!\r\n");
  EXPECT_THAT(lines.back(), "\x8a!");

  // A CP437 caller's bytes are its characters as they are.
  std::vector<std::string> plain;
  Line& cp437 = inProbe(1, [&] {
    plain.push_back(restoredLine());
    return int16_t{1};
  });
  host.receive(1, "Cr\x8ame\r");
  EXPECT_THAT(plain, ElementsAre("Cr\x8ame"));
  EXPECT_EQ(cp437.take(), "Cr\x8ame\r\n");
}

TEST_F(CoreTest, Keys_that_send_escape_sequences_type_nothing_into_a_line) {
  std::vector<std::string> lines;
  Line& caller = inProbe(0, [&] {
    lines.push_back(restoredLine());
    return int16_t{1};
  });
  // Cursor keys of both forms, Home and PgUp, F1 and F5, Alt-x, a terminal's
  // answer to a position request, Esc then Enter, Esc then Backspace.
  host.receive(0, "a\x1b[A\x1bOBb\x1b[1~\x1b[5;2~\x1bOP\x1b[15~c\x1bx\x1b[24;3Rd\r");
  // The return after a lone escape must still end the line; swallowed as part of a sequence, it
  // would leave the caller stuck.
  host.receive(0, "e\x1b\r");
  host.receive(0, "fg\x1b\x7f\r");
  EXPECT_THAT(lines, ElementsAre("abcd", "e", "f"));
  EXPECT_EQ(caller.take(), "abcd\r\ne\r\nfg\b \b\r\n");
  // A sequence that never ends stops holding the keys after 16 bytes.
  lines.clear();
  // After the escape, "[" and 15 semicolons make the 16 bytes. The other five semicolons and the
  // "h" are typed text again.
  host.receive(0, "\x1b[" + std::string(20, ';') + "h\r");
  EXPECT_THAT(lines, ElementsAre(";;;;;h"));
}

TEST_F(CoreTest, An_overlong_line_keeps_its_first_255_characters) {
  std::string line;
  Line& caller = inProbe(0, [&] {
    line = restoredLine();
    return int16_t{1};
  });
  const std::string typed = std::string(250, 'a') + std::string(50, 'b');
  // The line keeps the 250 a's and five b's. The rest is neither stored nor echoed, and the return
  // still ends the line.
  host.receive(0, typed + "\r");
  EXPECT_EQ(line, typed.substr(0, 255));
  EXPECT_EQ(caller.take(), typed.substr(0, 255) + "\r\n");
}

TEST_F(CoreTest, Each_channel_keeps_its_input_line_across_channel_switches) {
  inProbe(0, [] {
    if (currentChannel == 0) {
      // Changes the split line the way a module may while it works on it; both changes must still
      // be there when channel 0 is current again.
      inputWords[0][0] = '\0';
      inputWordCount = 1;
    }
    return int16_t{1};
  });
  // Entering channel 1 calls this routine at once, as it is already set; its check of the channel
  // keeps it from touching the words there.
  inProbe(1, probe.input);
  host.receive(0, "alpha beta\r");
  host.receive(1, "gamma delta\r");

  setCurrentChannel(0);
  EXPECT_EQ(currentChannel, 0);
  EXPECT_EQ(inputWordCount, 1);
  EXPECT_STREQ(inputWords[0], "");
  setCurrentChannel(1);
  EXPECT_THAT(currentWords(), ElementsAre("gamma", "delta"));
  setCurrentChannel(0);
  // The first letter was overwritten above, so the restored text cannot come from the split buffer
  // alone.
  EXPECT_EQ(restoredLine(), "alpha beta");
}

// ---------------------------------------------------------------------------
// Pending input

TEST_F(CoreTest, The_words_after_the_module_number_are_its_pending_input_once) {
  struct Entry {
    // Starting values that no call is expected to return, so a call that did not happen shows up.
    char first = '?';
    int result = 9;
    int again = 9;
    std::vector<std::string> words;
    int module = 0;
    std::string entryFilePath = "?";
  };
  std::vector<Entry> entries;
  probe.input = [&] {
    Entry entry;
    entry.module = channelState->module;
    entry.entryFilePath = entryContext->entryFilePath;
    beginPendingInput();
    advancePendingInput();
    entry.first = hasPendingInput();
    entry.result = endPendingInput();
    entry.words = currentWords();
    entry.again = endPendingInput();
    entries.push_back(entry);
    // Leaving at once brings the caller back to the host menu, where the next "1" enters the
    // module again.
    return int16_t{0};
  };
  logon(0);
  host.receive(0, "1   3 x\r");
  host.receive(0, "1\r");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].module, 1);
  EXPECT_EQ(entries[0].entryFilePath, "");
  EXPECT_EQ(entries[0].first, '3');
  EXPECT_EQ(entries[0].result, 0);
  EXPECT_THAT(entries[0].words, ElementsAre("3", "x"));
  // The pending words can be fetched once. A second fetch gives -1, as does an entry with nothing
  // after the number.
  EXPECT_EQ(entries[0].again, -1);
  EXPECT_EQ(entries[1].first, '\0');
  EXPECT_EQ(entries[1].result, -1);
}

TEST_F(CoreTest, Entering_a_module_from_outside_names_the_file_and_has_no_pending_input) {
  int substate = -1;
  std::string path;
  char first = '?';
  probe.input = [&] {
    substate = channelState->substate;
    path = entryContext->entryFilePath;
    beginPendingInput();
    first = hasPendingInput();
    return int16_t{1};
  };
  logon(0);
  host.enterModule(0, 1, "samples/news.txt");
  EXPECT_EQ(substate, 0);
  EXPECT_EQ(path, "samples/news.txt");
  EXPECT_EQ(first, '\0');
  // Refused in turn: a module number that is not registered, a channel without a caller, and a
  // path that is too long.
  EXPECT_THROW(host.enterModule(0, 2, ""), std::invalid_argument);
  EXPECT_THROW(host.enterModule(1, 1, ""), std::invalid_argument);
  EXPECT_THROW(host.enterModule(0, 1, std::string(256, 'p')), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Keystroke routines and injected characters

TEST_F(CoreTest, A_keystroke_routine_gets_every_byte_but_the_line_feed_after_a_return) {
  logon(0);
  setCharInterceptor(0, recordKey);
  // The NUL after a return is dropped just like the line feed, while the line feed after "c"
  // follows no return and is passed on. The length of 8 keeps the NUL in the string.
  host.receive(0, std::string("a\r\nb\r\0c\n", 8));
  EXPECT_THAT(probe.keys, ElementsAre('a', '\r', 'b', '\r', 'c', '\n'));
}

TEST_F(CoreTest, Injected_characters_follow_the_routine_that_injected_them_in_order) {
  logon(0);
  setCharInterceptor(0, recordKey);
  // "z" arrived in the same receive as "i", yet the injected characters go ahead of it.
  host.receive(0, "iz");
  EXPECT_THAT(probe.keys, ElementsAre('i', 'A', 'B', 'z'));
}

TEST_F(CoreTest, A_line_injected_by_the_input_routine_arrives_after_it_returns) {
  std::vector<std::string> lines;
  inProbe(0, [&] {
    lines.push_back(restoredLine());
    // Only the first line injects; otherwise each injected line would inject another without end.
    if (lines.size() == 1) {
      for (char c : std::string("hi\r")) injectInput(currentChannel, c);
    }
    return int16_t{1};
  });
  host.receive(0, "go\r");
  EXPECT_THAT(lines, ElementsAre("go", "hi"));
  // The injected return completes a line while the routine is still running. The host has to hold
  // it back, since a nested call would replace the line the module is still reading.
  EXPECT_EQ(probe.deepest, 1) << "the input routine was entered again from inside itself";
}

// ---------------------------------------------------------------------------
// Output

TEST_F(CoreTest, Output_gets_CR_LF_line_ends_and_UTF8_for_a_UTF8_caller) {
  Line& plain = logon(0);
  Line& utf8 = logon(1, {.utf8 = true});
  // The lone return gains a line feed and the CR LF stays one line end. 0x80 goes out unchanged to
  // a caller who is not on UTF-8.
  sendTo(0, "a\rb\r\nc\x80");
  EXPECT_EQ(plain.take(), "a\r\nb\r\nc\x80");

  const std::pair<std::string, std::string> characters[] = {
      {"\x80", "Ç"}, {"\x9e", "₧"}, {"\xa9", "⌐"}, {"\xb3", "│"}, {"\xc4", "─"},
      {"\xdb", "█"}, {"\xe0", "α"}, {"\xf9", "∙"}, {"\xfe", "■"}, {"\xff", "\u00a0"},
  };
  for (const auto& [cp437, expected] : characters) {
    sendTo(1, ("x" + cp437 + "\r").c_str());
    EXPECT_EQ(utf8.take(), "x" + expected + "\r\n") << std::hex << int(uint8_t(cp437[0]));
  }
}

TEST_F(CoreTest, A_caller_without_ANSI_gets_every_escape_sequence_taken_out) {
  Line& plain = logon(0, {.ansi = false});
  Line& ansi = logon(1);
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[1;36mText\x1b[0m library\x1b[K", "Text library"},
      {"\x1b[?7lwrap\x1b[?7h", "wrap"},
      {"\x1b[2J\x1b[1;1f\x1b[24;1r\x1bMtop", "top"},
      {"\x1b]0;a title\x07"
       "after",
       "after"},
      {"\x1b]0;a title\x1b\\after", "after"},
      {"\x1b(Bcharset \x1b"
       "7saved\x1b"
       "8",
       "charset saved"},
      {"cut short \x1b[1;3", "cut short "},
      {"a lone escape \x1b", "a lone escape "},
      {"\x1b[1\rline end inside", "\r\nline end inside"},
      {"CP437 \xb0\xb1\xdb \x9b kept", "CP437 \xb0\xb1\xdb \x9b kept"},
  };
  for (const auto& [text, shown] : cases) {
    // A sequence cut off at the end of one send is forgotten, not carried on: the "a" that starts
    // the next case would otherwise be taken as its final letter. A return inside a sequence ends
    // it and is still sent, and 0x9B counts as a CP437 character, not as a control.
    sendTo(0, text.c_str());
    EXPECT_EQ(plain.take(), shown) << text;
  }
  sendTo(1, "\x1b[1mbold\x1b[0m");
  EXPECT_EQ(ansi.take(), "\x1b[1mbold\x1b[0m");
  // The host menu and its answers have none either.
  host.receive(0, "\r");
  EXPECT_EQ(plain.take().find('\x1b'), std::string::npos);
}

TEST_F(CoreTest, Text_shows_every_byte_as_a_character_and_never_as_a_control) {
  Line& cp437 = logon(0);
  Line& utf8 = logon(1, {.utf8 = true});
  // A row of a file between the module's own controls: its CR, LF, ESC, NUL
  // and the other control bytes are characters, and a "\r" of the host just
  // before a text LF stays one line end.
  const std::string row(
      "a\rb\nc\x1b[2Jd\x00"
      "e\x7f\x01\x08\x0c\x1a\xb0%d",
      20);
  // The pending output is emptied by each send, so it is built anew for each caller.
  for (int channel : {0, 1}) {
    outputFormatted("\x1b[0m");
    outputText(row.data(), row.size());
    outputFormatted("\x1b[K\r");
    // As text this is a character of its own. Joined to the return before it, it would vanish into
    // the CR LF.
    outputText("\n", 1);
    outputText("", 0);
    sendOutput(channel);
  }
  // Without UTF-8 each control byte, DEL included, becomes 0xFA, while the sequences given to
  // outputFormatted pass through. The "%d" survives because outputText does no formatting.
  EXPECT_EQ(cp437.take(),
            "\x1b[0ma\xfa"
            "b\xfa"
            "c\xfa[2Jd\xfa"
            "e\xfa\xfa\xfa\xfa\xfa\xb0%d\x1b[K\r\n\xfa");
  EXPECT_EQ(utf8.take(), "\x1b[0ma♪b◙c←[2Jd·e⌂☺◘♀→░%d\x1b[K\r\n◙");

  // Every control byte has a glyph for a UTF-8 caller, and none is sent
  // raw to either caller.
  for (int byte = 0; byte < 0x20; ++byte) {
    const char c = static_cast<char>(byte);
    for (int channel : {0, 1}) {
      outputText(&c, 1);
      sendOutput(channel);
    }
    EXPECT_EQ(cp437.take(), "\xfa") << byte;
    const std::string glyph = utf8.take();
    EXPECT_GE(glyph.size(), 2u) << byte;
    // A first byte of 0xC2 or more starts a multi-byte UTF-8 character, so no control byte went
    // out bare.
    EXPECT_TRUE(static_cast<unsigned char>(glyph[0]) >= 0xc2) << byte;
  }

  // Dropped output takes its text runs with it.
  outputText("\r", 1);
  clearPendingOutput();
  sendTo(0, "x\r");
  EXPECT_EQ(cp437.take(), "x\r\n");
}

TEST_F(CoreTest, Output_for_a_channel_without_a_caller_goes_nowhere) {
  Line& caller = logon(0);
  // The pending output is shared by the channels, so it must be emptied even when nobody is there;
  // left over, "nobody" would reach channel 0 next.
  sendTo(2, "nobody\r");
  sendTo(0, "somebody\r");
  EXPECT_EQ(caller.take(), "somebody\r\n");
}

TEST_F(CoreTest, The_pause_character_holds_output_until_the_resume_character) {
  Line& caller = logon(0);
  setCharInterceptor(0, recordKey);
  host.receive(0, "\x13");
  sendTo(0, "one\r");
  EXPECT_EQ(caller.out, "");
  host.receive(0, "\x11");
  EXPECT_EQ(caller.take(), "one\r\n");

  // The resume character comes before the pause character in the arguments. From here on 0x11 is
  // an ordinary key and goes to the keystroke routine.
  setFlowControl(0, 'r', 0x13);
  host.receive(0, "\x13");
  sendTo(0, "two\r");
  host.receive(0, "\x11");
  EXPECT_EQ(caller.out, "") << "only the resume character given resumes";
  host.receive(0, "r");
  EXPECT_EQ(caller.take(), "two\r\n");

  host.receive(0, "\x13");
  sendTo(0, "three\r");
  // Zero for both turns pausing off, and what was held must go out now, as no key could release it
  // later. 0x13 is an ordinary key from then on.
  setFlowControl(0, 0, 0);
  EXPECT_EQ(caller.take(), "three\r\n") << "turning pausing off releases what was held";
  host.receive(0, "\x13");
  sendTo(0, "four\r");
  EXPECT_EQ(caller.take(), "four\r\n");
  EXPECT_THAT(probe.keys, ElementsAre(0x11, 0x13)) << "pause and resume are consumed";
}

TEST_F(CoreTest, Discarding_drops_held_output_and_tells_the_transport) {
  Line& caller = logon(0);
  host.receive(0, "\x13");
  sendTo(0, "dropped\r");
  // Discarding does not lift the pause, so the resume character is still sent before the next
  // output.
  discardChannelOutput(0);
  host.receive(0, "\x11");
  sendTo(0, "kept\r");
  EXPECT_EQ(caller.take(), "kept\r\n");
  EXPECT_EQ(caller.discards, 1);
}

// ---------------------------------------------------------------------------
// The host menu, logging off, hanging up

TEST_F(CoreTest, The_host_menu_lists_the_modules_and_answers_each_kind_of_line) {
  Line& caller = lines[0];
  // Logged on directly, because the helper would throw away the menu this test looks at.
  host.logon(0, caller, {.screenLength = 10});
  testbed::VirtualScreen screen(10);
  screen.feed(caller.take());
  EXPECT_THAT(screen.screen(), testing::IsSupersetOf({"  1  Probe", "  x  Log off"}));
  EXPECT_EQ(screen.row(screen.cursorRow()), "Choice:");

  host.receive(0, "\r");
  EXPECT_THAT(caller.take(), HasSubstr("  1  Probe\r\n"));
  // Numbers outside the list, words, and a number with a letter after it all get the same answer,
  // and none of them enters a module.
  for (const char* bad : {"7\r", "0\r", "menu\r", "1x\r"}) {
    host.receive(0, bad);
    EXPECT_THAT(caller.take(), HasSubstr("No such choice.\r\nChoice: ")) << bad;
  }
  EXPECT_EQ(channelState->module, 0);
  EXPECT_THAT(probe.events, ElementsAre("logon 0"));
}

TEST_F(CoreTest, A_module_returning_0_hands_the_caller_back_to_the_host_menu) {
  std::vector<int> left;
  // The outer program's own hook, called besides the module's leave routine.
  host.onLeaveModule = [&](int channel) { left.push_back(channel); };
  Line& caller = inProbe(1, [] { return int16_t{0}; });
  EXPECT_EQ(channelState->module, 1);
  host.receive(1, "done\r");
  EXPECT_EQ(channelState->module, 0);
  EXPECT_THAT(left, ElementsAre(1));
  EXPECT_THAT(probe.events, ElementsAre("logon 1", "leave 1"));
  EXPECT_THAT(caller.take(), HasSubstr("  1  Probe\r\n"));
}

TEST_F(CoreTest, X_at_the_host_menu_logs_off_closes_the_line_and_frees_the_channel) {
  std::vector<int> loggedOff;
  host.onLogoff = [&](int channel) {
    loggedOff.push_back(channel);
    // The channel is already free when the hook runs, so the hook can give it to a new caller.
    EXPECT_FALSE(host.inUse(channel));
  };
  Line& caller = logon(2);
  setCurrentChannel(0);
  host.receive(2, "X\r");
  EXPECT_TRUE(caller.closed);
  EXPECT_FALSE(host.inUse(2));
  EXPECT_THAT(loggedOff, ElementsAre(2));
  // The hang-up routine is called although the caller never entered the module: one that saw the
  // log-on also sees the end.
  EXPECT_THAT(probe.events, ElementsAre("logon 2", "hangup 2"));
  EXPECT_EQ(host.freeChannel(), 0);
}

TEST_F(CoreTest, A_hang_up_runs_the_hang_up_routines_and_frees_the_channel_without_closing) {
  logon(0);
  Line& caller = inProbe(1, nullptr, {.name = "ann", .privileged = true});
  setCurrentChannel(1);
  // The answer depends on the current channel's account and on the number asked about: this
  // account has 1 but not 2, and the caller on channel 0 has neither.
  EXPECT_EQ(hasPrivilege(1), 1);
  EXPECT_EQ(hasPrivilege(2), 0);
  setCurrentChannel(0);
  EXPECT_EQ(hasPrivilege(1), 0);
  host.hangup(1);
  // There is no "leave 1" here even though the caller was inside the module, so a module has to
  // clean up in its hang-up routine as well.
  EXPECT_THAT(probe.events, ElementsAre("logon 0", "logon 1", "hangup 1"));
  EXPECT_FALSE(caller.closed);
  EXPECT_FALSE(host.inUse(1));
  EXPECT_EQ(caller.take(), "bye\r\n") << "the hang-up routine ran before the line was let go";
  host.receive(1, "ignored\r");
  sendTo(1, "too late\r");
  EXPECT_EQ(caller.out, "");
}

TEST_F(CoreTest, Screen_sizes_are_kept_within_bounds_and_a_new_one_reaches_the_modules) {
  logon(0, {.screenLength = 3, .screenWidth = 5});
  logon(1);
  setCurrentChannel(0);
  // Sizes that are too small are raised to 7 rows and 20 columns; the defaults for channel 1 are
  // 24 by 80.
  EXPECT_EQ(userAccount->screenLength, 7);
  EXPECT_EQ(userAccount->screenWidth, 20);
  setCurrentChannel(1);
  EXPECT_EQ(userAccount->screenLength, 24);
  EXPECT_EQ(userAccount->screenWidth, 80);

  // Both sizes are cut to 255. This call and the next two each change something and are reported;
  // the last two change nothing.
  host.setScreenSize(0, 1000, 1000);
  host.setScreenSize(0, 40, 0);  // the width stays as it is
  host.setScreenSize(0, 40, 132);
  host.setScreenSize(0, 40, 132);  // no change: the modules hear nothing
  host.setScreenSize(3, 40, 132);  // nobody on the channel
  EXPECT_THAT(probe.events, ElementsAre("logon 0", "logon 1", "resize 0 255x255", "resize 0 40x255",
                                        "resize 0 40x132"));
  // Channel 1 was current before these calls. The resize routine needs channel 0, and it stays
  // current afterwards.
  EXPECT_EQ(currentChannel, 0);
  setChannelMode(0, 5);
  EXPECT_EQ(userAccount->channelMode, 5);
}

// ---------------------------------------------------------------------------
// Cycle routines

TEST_F(CoreTest, A_turn_is_busy_while_a_cycle_routine_reads_files) {
  dir.write("notes.txt", "one\ntwo\n");
  host.turn();
  EXPECT_FALSE(host.busy());
  const host::Wants idle = host.wants();
  EXPECT_TRUE(idle.descriptors.empty());
  EXPECT_FALSE(idle.wakeAt.has_value()) << "an idle host sleeps until the next event";
  probe.readFile = "notes.txt";
  host.turn();
  // Reading a file marks the turn as busy, so the main loop comes back without waiting for an
  // event; one turn without a read clears it again.
  EXPECT_TRUE(host.busy());
  probe.readFile.clear();
  host.turn();
  EXPECT_FALSE(host.busy());
}

TEST_F(CoreTest, A_slice_of_turns_runs_the_cycle_routines_until_their_work_is_done) {
  dir.write("notes.txt", "one\ntwo\n");
  probe.readFile = "notes.txt";
  probe.readTurns = 50;
  probe.cycleTurns = 0;
  // The slice is far longer than the work: the work ends it.
  host.turnFor(std::chrono::minutes(1));
  EXPECT_EQ(probe.cycleTurns, 51) << "50 turns that read, and one that found nothing to do";
  EXPECT_FALSE(host.busy());
}

TEST_F(CoreTest, A_slice_of_turns_ends_when_a_cycle_routine_sends_output) {
  dir.write("notes.txt", "one\ntwo\n");
  logon(0);
  probe.readFile = "notes.txt";
  probe.sendOnTurn = true;
  probe.cycleTurns = 0;
  // The probe would read on every turn here, so only the output can end the slice before its
  // minute is up.
  host.turnFor(std::chrono::minutes(1));
  EXPECT_EQ(probe.cycleTurns, 1) << "what a routine sends goes out before its next turn";
  EXPECT_TRUE(host.busy());
  probe.sendOnTurn = false;
  probe.readFile.clear();
}

TEST_F(CoreTest, Further_turns_are_asked_about_before_the_first_and_stop_when_a_key_came) {
  dir.write("notes.txt", "one\ntwo\n");
  probe.readFile = "notes.txt";
  probe.readTurns = 50;
  probe.cycleTurns = 0;
  host.turn();
  ASSERT_EQ(probe.cycleTurns, 1);
  // A key came during the host's own turn: no further turn starts.
  int asked = 0;
  // The question returns true to stop. It does so the first time, before any turn has run.
  host.cycleUntil(std::chrono::steady_clock::now() + std::chrono::minutes(1),
                  [&asked](std::chrono::steady_clock::time_point) { return ++asked > 0; });
  EXPECT_EQ(probe.cycleTurns, 1);
  EXPECT_EQ(asked, 1);
  // Nothing came: the turns go on until the work is done, asked between each.
  asked = 0;
  host.cycleUntil(std::chrono::steady_clock::now() + std::chrono::minutes(1),
                  [&asked](std::chrono::steady_clock::time_point) { return ++asked < 0; });
  // One turn ran above. The 49 reads left and one idle turn make 50 more, each with a question
  // before it.
  EXPECT_EQ(probe.cycleTurns, 51);
  EXPECT_GE(asked, 50);
  probe.readFile.clear();
}

TEST_F(CoreTest, A_module_reads_the_loops_clock_in_milliseconds) {
  host::Clock::time_point now = host::Clock::now();
  host.clock = [&now] { return now; };
  const int64_t before = loopMilliseconds();
  EXPECT_EQ(loopMilliseconds(), before) << "a clock that stands still";
  now += std::chrono::milliseconds(1500);
  EXPECT_EQ(loopMilliseconds(), before + 1500);
  // The function refers to a local of this test, and the host outlives the test body, so it must
  // be taken out before the local is gone.
  host.clock = nullptr;
}

TEST(Host, Shutdown_finishes_every_module_once_and_a_second_host_is_refused) {
  probe = Probe{};
  testbed::Scratch dir;
  {
    host::Host host(1, dir.path());
    host.startModule(startProbe);
    // Only one host may exist at a time, because the module services are plain functions without a
    // host argument.
    EXPECT_THROW(host::Host(1, dir.path()), std::logic_error);
    host.shutdown();
    // After this second call the destructor runs too, and still the finish routine is called only
    // once.
    host.shutdown();
  }
  EXPECT_THAT(probe.events, ElementsAre("finish 0"));
  EXPECT_THROW(host::Host(0, dir.path()), std::invalid_argument);
}

TEST(Host, Ending_the_host_hangs_up_its_callers_without_writing_to_their_gone_lines) {
  probe = Probe{};
  testbed::Scratch dir;
  {
    host::Host host(1, dir.path());
    host.startModule(startProbe);
    auto line = std::make_unique<Line>();
    host.logon(0, *line, {});
    // The line goes while the host still knows the caller. The hang-up routine then sends "bye",
    // which must not reach the destroyed object.
    line.reset();
  }
  EXPECT_THAT(probe.events, ElementsAre("logon 0", "hangup 0", "finish 0"));
}

// The descriptors this process has open.
int openDescriptors() {
  // Counts the entries Linux lists for this process. The one opened for the counting itself is in
  // each count, so two counts can be compared.
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator()));
}

TEST(Host, What_a_host_holds_ends_with_it_and_the_next_host_starts_clean) {
  testbed::Scratch dir;
  dir.write("test.mcv", "1 {<${NAME}>}\n");
  dir.write("notes.txt", "text\n");
  const int before = openDescriptors();
  // Kept outside the block so that the next host can be given pointers that an earlier one has
  // already freed.
  TextStream* stream = nullptr;
  DataFile* file = nullptr;
  {
    host::Host host(1, dir.path());
    selectMessages(openMessages("test.mcv"));
    registerTextVariable("NAME", [] { return "x"; });
    outputFormatted("never sent");
    stream = textOpen("notes.txt", "rt");
    file = openDataFile("TEST.DAT", 16);
    selectDataFile(file);
    ASSERT_NE(stream, nullptr);
    EXPECT_GT(openDescriptors(), before);
  }
  EXPECT_EQ(openDescriptors(), before) << "the stream and the data file are closed";

  std::vector<std::string> warnings;
  host::Host next(1, dir.path());
  next.log = [&](std::string_view line) { warnings.emplace_back(line); };
  EXPECT_STREQ(messageText(1), "") << "no message file is current";
  Line line;
  next.logon(0, line, {});
  line.take();
  selectMessages(openMessages("test.mcv"));
  // With no variable registered the placeholder becomes empty text and the message "<>"; the
  // missing name is reported in the log.
  outputMessage(1);
  sendOutput(0);
  EXPECT_EQ(line.take(), "<>") << "nothing pending from before, and no text variable";
  EXPECT_EQ(findRecord(nullptr, nullptr, 0, findFirst, 0), 0) << "no data file is current";
  // What the earlier host freed is not touched again.
  EXPECT_EQ(textClose(stream), EOF);
  closeDataFile(file);
  EXPECT_THAT(warnings, testing::Contains(HasSubstr("textClose: that text stream is not open")));
  EXPECT_THAT(warnings, testing::Contains(HasSubstr("closeDataFile: that data file is not open")));
  EXPECT_THAT(warnings, testing::Contains(HasSubstr("${NAME} is not registered")));
}

TEST(Host, Services_called_while_no_host_runs_do_nothing) {
  EXPECT_EQ(textOpen("notes.txt", "rt"), nullptr);
  outputFormatted("nobody");
  sendOutput(0);
  EXPECT_STREQ(messageText(1), "");
  EXPECT_EQ(beginTransfer(), 0);
  // The two openers that throw have no failure value a caller is expected to test, unlike the
  // calls above.
  EXPECT_THROW(openMessages("test.mcv"), host::StartupError);
  EXPECT_THROW(openDataFile("TEST.DAT", 16), host::StartupError);
}

TEST(Host, A_module_built_for_another_interface_version_is_refused) {
  testbed::Scratch dir;
  host::Host host(1, dir.path());
  // Static, so the lambda can use it without a capture.
  static ModuleDescriptor descriptor{};
  try {
    host.startModule([] { hostRegisterModule(&descriptor, hostApiVersion + 1); });
    FAIL() << "the module was accepted";
  } catch (const host::StartupError& error) {
    // The message names the host's own version, so this text has to change along with
    // hostApiVersion.
    EXPECT_THAT(error.what(), HasSubstr("this host has version 3"));
  }
  // The refused module leaves no entry behind.
  EXPECT_EQ(host.moduleCount(), 0);
}

}  // namespace
