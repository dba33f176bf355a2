// The catalogue menu, the maintenance menu and the input routine's substates,
// seen from what a caller is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "module/catalogue/catalogue.h"
#include "tests/support/support.h"

namespace {

using Markers = std::vector<std::string>;

// The message markers in what a caller was sent, in order.
Markers markers(const std::string& bytes) {
  return testbed::markersIn(bytes);
}

// The catalogue menu as the markers of its messages.
Markers menu(const Markers& lines, bool privileged = false) {
  // The expected order is fixed: heading, entries (or message 6 when there are none), message 11
  // for privileged callers, then 10 and 12. The tests compare whole lists, so an extra or
  // misplaced message fails them.
  Markers expected{"8"};
  expected.insert(expected.end(), lines.begin(), lines.end());
  if (privileged) expected.push_back("11");
  expected.push_back("10");
  expected.push_back("12");
  return expected;
}

// Markers a, then b.
Markers operator+(Markers a, const Markers& b) {
  // The left operand is taken by value, so the append changes a copy and a shared list such as the
  // fixture's can be reused.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const host::Account privileged{.privileged = true};

// The host's state of a channel.
ChannelState stateOf(int channel) {
  // channelState follows the selected channel, so the selection has to come first. The result is a
  // copy, and the channel stays selected after the call.
  setCurrentChannel(channel);
  return *channelState;
}

// A testbed whose catalogue holds three readable files, written out of order.
class Menu : public testing::Test {
 protected:
  // Everything is on disk before the start. The entries go in as c, a, b, so a list that comes out
  // as a, b, c shows sorting and not mere file order.
  void SetUp() override {
    testbed.write("c.txt", "gamma\n");
    testbed.write("a.txt", "alpha\n");
    testbed.write("b.txt", "beta\n");
    testbed::writeCatalogue(testbed.dir(),
                            {{"c.txt", "Gamma file"}, {"a.txt", "Alpha file"}, {"b.txt", "Beta"}});
    testbed.start();
  }

  // The caller on channel 0, in the module at the catalogue menu.
  testbed::ScriptedCaller& atMenu(host::Account account = {}) {
    testbed::ScriptedCaller& caller = testbed.caller(0, account);
    caller.line("1");
    caller.take();
    return caller;
  }

  // Each marker holds message 9, the entry's number, path and description. The numbers follow key
  // order: c.txt was written first but is entry 3.
  const Markers list{"9 1 a.txt Alpha file", "9 2 b.txt Beta", "9 3 c.txt Gamma file"};
  // Message 27 is given a text of its own in marker form, which lets the search prompt tests find
  // it among the markers.
  testbed::Testbed testbed{{.messages = {{27, "<27>"}}}};
};

TEST_F(Menu, Entering_lists_the_catalogue_in_key_order) {
  testbed::ScriptedCaller& caller = testbed.caller(0);
  caller.take();
  caller.line("1");
  EXPECT_EQ(markers(caller.take()), menu(list));
  EXPECT_EQ(substateOf(0), Substate::catalogueMenu);
  EXPECT_EQ(stateOf(0).module, 1);
}

TEST_F(Menu, A_privileged_caller_is_offered_maintenance) {
  testbed::ScriptedCaller& caller = testbed.caller(0, privileged);
  caller.take();
  caller.line("1");
  EXPECT_EQ(markers(caller.take()), menu(list, true));
}

TEST_F(Menu, A_line_that_is_no_entry_number_gives_message_7_and_the_menu) {
  testbed::ScriptedCaller& caller = atMenu();
  // With three entries, 0 and 4 lie just outside the range. 65537 is 65536 + 1, so a number cut to
  // 16 bits would turn into 1 and open a.txt. The letter s is refused too, because this caller is
  // not privileged.
  for (const char* line : {"0", "-1", "4", "abc", "s", "99999", "65537"}) {
    SCOPED_TRACE(line);
    caller.line(line);
    EXPECT_EQ(markers(caller.take()), Markers{"7"} + menu(list));
    EXPECT_EQ(substateOf(0), Substate::catalogueMenu);
  }
}

TEST_F(Menu, An_empty_line_lists_the_menu_again) {
  testbed::ScriptedCaller& caller = atMenu();
  caller.line("");
  EXPECT_EQ(markers(caller.take()), menu(list));
}

TEST_F(Menu, X_leaves_the_module) {
  testbed::ScriptedCaller& caller = atMenu();
  caller.line("X");
  EXPECT_EQ(markers(caller.take()), Markers{});
  EXPECT_EQ(stateOf(0).module, 0);
}

TEST_F(Menu, An_entry_number_opens_that_entry_and_ignores_further_words) {
  testbed::ScriptedCaller& caller = atMenu();
  caller.line("2 and more");
  Markers seen = markers(caller.take());
  // The second argument of message 15 is the file's size: "beta" and its newline make 5 bytes.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "15 b.txt 5"), seen.end());
  // No heading was sent, so the pager took over without the menu being listed first.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "8"), 0);
  EXPECT_EQ(std::string(txpager.sessions[0].fileName), "b.txt");
  EXPECT_EQ(substateOf(0), Substate::paging);
}

TEST_F(Menu, An_entry_whose_file_is_gone_gives_message_13_and_the_menu) {
  // The file goes after the catalogue was loaded, so its entry is still listed and can still be
  // picked. The failure shows up when the file is opened, and the menu that follows keeps all
  // three entries.
  std::remove((testbed.dir().path() + "/c.txt").c_str());
  testbed::ScriptedCaller& caller = atMenu();
  caller.line("3");
  EXPECT_EQ(markers(caller.take()), Markers{"13"} + menu(list));
  EXPECT_EQ(txpager.sessions[0].file, nullptr);
}

TEST_F(Menu, Pending_input_opens_an_entry_without_the_menu) {
  testbed::ScriptedCaller& caller = testbed.caller(0);
  caller.take();
  // The host uses up the 1, and the 3 is left over as input for the module, which acts on it in
  // place of showing its menu. Entry 3 is c.txt, 6 bytes with its newline.
  caller.line("1 3");
  Markers seen = markers(caller.take());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "15 c.txt 6"), seen.end());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "8"), 0);
  EXPECT_EQ(std::string(txpager.sessions[0].fileName), "c.txt");
  EXPECT_EQ(substateOf(0), Substate::paging);
}

TEST_F(Menu, Pending_input_is_taken_as_a_menu_line) {
  testbed::ScriptedCaller& caller = testbed.caller(0);
  caller.take();
  caller.line("1 7");
  EXPECT_EQ(markers(caller.take()), Markers{"7"} + menu(list));

  // The refused 7 left the caller at the catalogue menu, so this x returns to the host menu, where
  // "1 x" can then enter and leave in one line.
  caller.line("x");
  caller.take();
  caller.line("1 x");
  EXPECT_EQ(markers(caller.take()), Markers{});
  EXPECT_EQ(stateOf(0).module, 0);
}

TEST_F(Menu, S_opens_the_maintenance_menu_for_a_privileged_caller_only) {
  testbed::ScriptedCaller& guest = atMenu();
  guest.line("s");
  EXPECT_EQ(markers(guest.take()), Markers{"7"} + menu(list));
  // Both callers use channel 0, so the first hangs up before the second one connects.
  guest.hangup();

  testbed::ScriptedCaller& sysop = atMenu(privileged);
  sysop.line("S");
  EXPECT_EQ(markers(sysop.take()), Markers{"20"});
  EXPECT_EQ(substateOf(0), Substate::maintenanceMenu);
}

TEST_F(Menu, A_line_that_is_no_maintenance_choice_shows_the_menu_again) {
  testbed::ScriptedCaller& caller = atMenu(privileged);
  caller.line("s");
  caller.take();
  // The choices run from 1 to 3, so 0 and 4 are the nearest numbers outside them. Unlike the
  // catalogue menu, this one answers a wrong line with its menu alone, without message 7.
  for (const char* line : {"0", "4", "-2", "abc"}) {
    SCOPED_TRACE(line);
    caller.line(line);
    EXPECT_EQ(markers(caller.take()), Markers{"20"});
    EXPECT_EQ(substateOf(0), Substate::maintenanceMenu);
  }
  caller.line("");
  EXPECT_EQ(markers(caller.take()), Markers{"20"});
}

TEST_F(Menu, The_maintenance_choices_print_their_first_prompt_at_once) {
  testbed::ScriptedCaller& caller = atMenu(privileged);
  caller.line("s");
  caller.take();

  caller.line("1");
  EXPECT_EQ(markers(caller.take()), Markers{"22"});
  EXPECT_EQ(substateOf(0), Substate::addingEntry);
  caller.line("x");
  EXPECT_EQ(markers(caller.take()), Markers{"20"});

  caller.line("2");
  // The delete choice lists the entries before its prompt, since the caller answers with one of
  // these numbers.
  EXPECT_EQ(markers(caller.take()), list + Markers{"25"});
  EXPECT_EQ(substateOf(0), Substate::deletingEntry);
  caller.line("x");
  EXPECT_EQ(markers(caller.take()), Markers{"20"});

  caller.line("3");
  EXPECT_EQ(markers(caller.take()), Markers{"28"});
  EXPECT_EQ(substateOf(0), Substate::viewingByPath);
  caller.line("x");
  EXPECT_EQ(markers(caller.take()), Markers{"20"});

  // One level up from here is the catalogue menu, not the host, and message 11 is offered again.
  caller.line("x");
  EXPECT_EQ(markers(caller.take()), menu(list, true));
  EXPECT_EQ(substateOf(0), Substate::catalogueMenu);
}

TEST(EmptyCatalogue, Shows_message_6_and_refuses_every_number) {
  testbed::Testbed testbed;
  testbed.start();
  EXPECT_EQ(txpager.catalogueCount, 0);
  // An empty catalogue holds no storage at all, and the reload at the end of this test has to keep
  // it so.
  EXPECT_EQ(txpager.catalogue.data(), nullptr);

  testbed::ScriptedCaller& caller = testbed.caller(0, privileged);
  caller.take();
  caller.line("1");
  EXPECT_EQ(markers(caller.take()), menu({"6"}, true));
  caller.line("1");
  EXPECT_EQ(markers(caller.take()), Markers{"7"} + menu({"6"}, true));

  reloadCatalogue();
  EXPECT_EQ(txpager.catalogueCount, 0);
  EXPECT_EQ(txpager.catalogue.data(), nullptr);
}

TEST(DirectView, A_direct_view_without_ANSI_leaves_the_module_after_the_listing) {
  testbed::Testbed testbed;
  std::string text;
  // Forty lines are more than one screen, so the listing has to stop once for a key.
  for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + "\n";
  testbed.write("a.txt", text);
  testbed.start();
  testbed::ScriptedCaller& caller = testbed.caller(0, {.ansi = false});
  caller.take();
  // The file is named by path and there is no catalogue here, so a direct view does not depend on
  // an entry.
  testbed.host().enterModule(0, 1, "a.txt");
  std::string bytes = caller.take();
  EXPECT_NE(bytes.find("line 23"), std::string::npos) << bytes;
  // The listing is waiting for a key, so the caller is still in the module. The next key brings
  // the rest, and reaching the end leaves the module.
  EXPECT_EQ(stateOf(0).module, 1);
  caller.type(" ");
  bytes = caller.take();
  EXPECT_NE(bytes.find("line 40"), std::string::npos) << bytes;
  EXPECT_EQ(markers(bytes), Markers{});
  EXPECT_NE(bytes.find("Main menu"), std::string::npos) << bytes;
  EXPECT_EQ(stateOf(0).module, 0);
}

TEST(DirectView, A_missing_file_gives_message_13_and_leaves_the_module_at_once) {
  testbed::Testbed testbed;
  testbed.start();
  testbed::ScriptedCaller& caller = testbed.caller(0);
  caller.take();
  testbed.host().enterModule(0, 1, "missing.txt");
  EXPECT_EQ(markers(caller.take()), Markers{"13"});
  EXPECT_EQ(stateOf(0).module, 0);
}

TEST(DirectView, Leaving_the_pager_after_a_direct_view_leaves_the_module_at_once) {
  testbed::Testbed testbed;
  testbed.write("a.txt", "alpha\n");
  testbed::writeCatalogue(testbed.dir(), {{"a.txt", "Alpha"}});
  testbed.start();
  testbed::ScriptedCaller& caller = testbed.caller(0);
  testbed.host().enterModule(0, 1, "a.txt");
  // This flag decides where X leads from the pager: out of the module when set, back to the
  // catalogue menu when clear.
  EXPECT_EQ(txpager.sessions[0].directView, 1);
  EXPECT_EQ(substateOf(0), Substate::paging);

  caller.take();
  caller.type("X");
  std::string bytes = caller.take();
  EXPECT_EQ(markers(bytes), Markers{});
  EXPECT_NE(bytes.find("Main menu"), std::string::npos) << bytes;
  EXPECT_EQ(stateOf(0).module, 0);
  EXPECT_EQ(txpager.sessions[0].file, nullptr);

  // Entering through the catalogue afterwards, leaving the pager goes back
  // to the menu.
  caller.line("1 1");
  // The same session record served the direct view before. A flag left at 1 would make the X below
  // leave the module.
  EXPECT_EQ(txpager.sessions[0].directView, 0);
  caller.take();
  caller.type("X");
  EXPECT_EQ(substateOf(0), Substate::catalogueMenu);
  EXPECT_EQ(markers(caller.take()), menu({"9 1 a.txt Alpha"}));
  EXPECT_EQ(stateOf(0).module, 1);
}

// The caller at the menu put into the search prompt's substate, as "/" in
// the pager leaves it.
class SearchLine : public Menu {
 protected:
  // Puts channel 0 at the prompt with a known earlier search text and no search running.
  // setSubstate() takes no channel, so the channel is selected before it.
  void toSearchPrompt(const char* previous) {
    std::snprintf(session().searchText, sizeof session().searchText, "%s", previous);
    session().searching = 0;
    setCurrentChannel(0);
    setSubstate(Substate::searchPrompt);
    // As "/" leaves it: the line goes to line input, not to a keystroke
    // routine (a search started by the line before takes keys).
    setCharInterceptor(0, nullptr);
  }
  SessionRecord& session() { return txpager.sessions[0]; }
};

TEST_F(SearchLine, Sets_the_search_text_by_the_rules_of_the_prompt) {
  struct Case {
    const char* line;
    const char* searchText;
  };
  // Blanks inside and in front are kept. A lone z and a line starting with a slash leave the
  // earlier text in place. The 40 digits are cut to 29 characters.
  const Case cases[] = {
      {"two words", "two words"},
      {"z", "before"},
      {"/again", "before"},
      {"  padded", "  padded"},
      {"0123456789012345678901234567890123456789", "01234567890123456789012345678"},
  };
  testbed::ScriptedCaller& caller = atMenu();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case starts again from "before" with searching at 0, so neither the text nor the search
    // of the case before it can make this one pass.
    toSearchPrompt("before");
    caller.line(c.line);
    EXPECT_STREQ(session().searchText, c.searchText);
    EXPECT_EQ(session().searching, 1);
    EXPECT_EQ(substateOf(0), Substate::searchPrompt);
    // The status row comes back over the prompt.
    EXPECT_EQ(markers(caller.take()), (Markers{"15  ", "27"}));
  }
  // The last case left a search running; it is ended before the testbed is torn down.
  session().searching = 0;
}

TEST_F(SearchLine, An_empty_line_goes_back_to_the_page_and_ends_a_running_search) {
  testbed::ScriptedCaller& caller = atMenu();
  toSearchPrompt("before");
  // Set after toSearchPrompt(), which clears the flag; the other order would test a search that is
  // not running.
  session().searching = 1;
  caller.line("");
  // The earlier text is wiped, unlike after a lone z, which keeps it.
  EXPECT_STREQ(session().searchText, "");
  EXPECT_EQ(session().searching, 0);
  EXPECT_EQ(substateOf(0), Substate::paging);
  EXPECT_EQ(markers(caller.take()), (Markers{"15  ", "27"}));
}

TEST_F(Menu, A_line_after_a_direct_view_or_in_an_unknown_substate_prints_nothing) {
  testbed::ScriptedCaller& caller = atMenu();
  setCurrentChannel(0);
  channelState->substate = 42;  // no substate of the module
  caller.line("1");
  EXPECT_EQ(markers(caller.take()), Markers{});
  // The unknown substate swallows the line and the caller stays in the module, while the leaving
  // substate below ends the visit on the next line.
  EXPECT_EQ(stateOf(0).module, 1);

  setCurrentChannel(0);
  setSubstate(Substate::leaving);
  caller.line("1");
  EXPECT_EQ(markers(caller.take()), Markers{});
  EXPECT_EQ(stateOf(0).module, 0);
}

TEST_F(Menu, A_second_channel_sees_the_new_numbering_at_once) {
  testbed::ScriptedCaller& sysop = atMenu(privileged);
  testbed::ScriptedCaller& reader = testbed.caller(1);
  reader.line("1");
  reader.take();

  sysop.line("s");
  sysop.line("2");
  sysop.line("1");
  // Nothing was taken since the maintenance menu opened, so this covers all three lines: the menu,
  // the list with its prompt, then the deletion and the menu again.
  EXPECT_EQ(markers(sysop.take()), (Markers{"20"} + list + Markers{"25", "26 a.txt", "20"}));

  // Number 3 was c.txt in the list this reader was shown. With a.txt deleted two entries remain,
  // so 3 is refused and c.txt is now number 2.
  reader.line("3");
  EXPECT_EQ(markers(reader.take()),
            Markers{"7"} + menu({"9 1 b.txt Beta", "9 2 c.txt Gamma file"}));
}

}  // namespace

namespace {

// Option 42 and what a caller's menu shows of a catalogue text that holds
// control characters: PLAIN shows them as ^ and a letter, ANSI sends them
// (here a screen clear, a window title and a colour).
struct TextCase {
  const char* option;
  const char* shown;  // the start of a row of the caller's screen
  bool raw;           // the escape sequences went out as written, the heading cleared away
};

TEST(CatalogueTexts, Control_characters_reach_callers_only_where_the_option_lets_them) {
  // In the plain form a control character is shown as ^ and the character 64 places higher:
  // newline 10 gives ^J, bell 7 gives ^G, escape 27 gives ^[. Delete, 127, is shown as ^?. In the
  // ANSI row the clear wipes the screen but leaves the cursor where it was, so Red stands after 14
  // blanks, the width of "<9 1 n^Jl.txt ".
  const TextCase cases[] = {
      {"PLAIN", "<9 1 n^Jl.txt ^[[2J^[]0;owned^GRed^[[31m ^?>", false},
      {"plain", "<9 1 n^Jl.txt ^[[2J^[]0;owned^GRed^[[31m ^?>", false},
      {"ANSI", "              Red >", true},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.option);
    // The option is message 42, given before the start, so each case needs a testbed of its own.
    testbed::Testbed testbed({.messages = {{42, c.option}}});
    testbed.write("n\nl.txt", "text\n");
    testbed::writeCatalogue(testbed.dir(), {{"n\nl.txt", "\x1b[2J\x1b]0;owned\aRed\x1b[31m \x7f"}});
    testbed.start();
    testbed::ScriptedCaller& caller = testbed.caller(0);
    caller.line("1");
    EXPECT_EQ(caller.sent().find("\x1b[2J\x1b]0;owned\a") != std::string::npos, c.raw);
    // The path stays plain: only descriptions may carry escape sequences.
    EXPECT_NE(caller.sent().find("<9 1 n^Jl.txt "), std::string::npos);
    const std::vector<std::string> rows = caller.rows();
    // A row has to begin with the text; finding it further along does not count.
    auto starting = [&](const std::string& text) {
      return std::any_of(rows.begin(), rows.end(),
                         [&](const std::string& row) { return row.find(text) == 0; });
    };
    EXPECT_TRUE(starting(c.shown)) << testing::PrintToString(rows);
    // The heading was printed above the entry, so it is missing exactly when the screen clear in
    // the description took effect.
    EXPECT_EQ(starting("<8>"), !c.raw) << testing::PrintToString(rows);
  }
}

}  // namespace
