// One scripted session through every feature of the pager and its host, run
// under a memory checker: the menus, catalogue maintenance, the view of a
// file by its path, the pager's keys, the search, the help screen, the plain
// download, the plain listing, a direct view, hang-ups in the middle of
// things, and a guest over telnet. Each step checks that it got where it
// meant to, so that a session gone astray cannot pass for a clean one. Exit
// status 0 when every step got there, else 2.
#include <cstdio>
#include <string>
#include <string_view>

#include "security/wire.h"
#include "support/support.h"

namespace {

int failures = 0;

// Note a step that did not get where it meant to.
void expect(bool reached, std::string_view step) {
  if (reached) return;
  ++failures;
  std::fprintf(stderr, "session: %.*s: not reached\n", static_cast<int>(step.size()), step.data());
}

// True when what a caller got since the last look holds the text.
bool got(testbed::ScriptedCaller& caller, std::string_view text, std::string& since) {
  since += caller.take();
  return since.find(text) != std::string::npos;
}

// Type, let the host run, and look for the text in what came back.
void step(testbed::Testbed& testbed, testbed::ScriptedCaller& caller, std::string_view keys,
          std::string_view expected) {
  caller.type(keys);
  testbed.settle();
  std::string since;
  expect(got(caller, expected, since), std::string(keys) + " -> " + std::string(expected));
}

// The sysop: maintenance, view by path, the pager's keys, search, help,
// download, and logging off.
void sysopSession(testbed::Testbed& testbed) {
  host::Account account;
  account.name = "sysop";
  account.privileged = true;
  testbed::ScriptedCaller& sysop = testbed.caller(0, account);
  testbed.settle();
  step(testbed, sysop, "1\r", "<11>");
  step(testbed, sysop, "s\r", "<20>");
  step(testbed, sysop, "1\r", "<22>");
  step(testbed, sysop, "nosuchfile\r", "<22>");
  step(testbed, sysop, "other.txt\r", "<23>");
  step(testbed, sysop, "Another file\r", "<24 other.txt Another file>");
  step(testbed, sysop, "1\r", "<22>");
  step(testbed, sysop, "other.txt\r", "<23>");
  step(testbed, sysop, "A new description\r", "<24 other.txt A new description>");
  step(testbed, sysop, "2\r", "<9 1 other.txt A new description>");
  step(testbed, sysop, "9\r", "<25>");
  step(testbed, sysop, "1\r", "<26 other.txt>");
  step(testbed, sysop, "3\r", "<28>");
  step(testbed, sysop, "other.txt\r", "<15 other.txt");
  step(testbed, sysop, "3", "other line 30");
  step(testbed, sysop, "X", "<12>");
  step(testbed, sysop, "1\r", "<15 samples/guide.txt");
  for (const char* key : {"2", "8", "3", "9", "1", "7", "\x1b[B", "\x1b[A", "\x1b[K", "\x1b[H",
                          "\x1b[C", "\x1bx", "4", "\x0c"})
    step(testbed, sysop, key, "");
  step(testbed, sysop, "3", "guide line 30");
  step(testbed, sysop, "?", "<30>");
  step(testbed, sysop, "q", "<15 samples/guide.txt");
  step(testbed, sysop, "/", "/");
  step(testbed, sysop, "guide line 250\r", "");
  expect(sysop.row(1) == "guide line 250", "the search brings the found row to the top");
  step(testbed, sysop, "/", "/");
  step(testbed, sysop, "no such words\r", "<21>");
  step(testbed, sysop, "/", "/");
  step(testbed, sysop, "\r", "");
  step(testbed, sysop, "D", "Protocol: ");
  step(testbed, sysop, "A", "Transfer complete");
  step(testbed, sysop, " ", "<15 samples/guide.txt");
  step(testbed, sysop, "D", "Protocol: ");
  step(testbed, sysop, "X", "<15 samples/guide.txt");
  step(testbed, sysop, "x", "<12>");
  step(testbed, sysop, "x\r", "Choice: ");
  step(testbed, sysop, "x\r", "Goodbye.");
  expect(sysop.closed(), "the sysop logged off");
}

// A guest without ANSI: the host's plain listing, screen by screen, then
// stopped half-way.
void listingSession(testbed::Testbed& testbed) {
  host::Account account;
  account.ansi = false;
  testbed::ScriptedCaller& guest = testbed.caller(1, account);
  testbed.settle();
  step(testbed, guest, "1 1\r", "-- more");
  step(testbed, guest, " ", "-- more");
  step(testbed, guest, "x", "<12>");
  step(testbed, guest, "1\r", "-- more");
  guest.hangup();
  testbed.settle();
  expect(!testbed.host().inUse(1), "the guest hung up in a listing");
}

// Hang-ups while a search runs, at the download prompt and in the help
// screen, and a direct view of a file the host names.
void hangUpSession(testbed::Testbed& testbed) {
  testbed::ScriptedCaller& searcher = testbed.caller(2);
  testbed.settle();
  step(testbed, searcher, "1 1\r", "<15 samples/guide.txt");
  searcher.type("/");
  searcher.type("not in the file\r");
  testbed.turn();
  searcher.hangup();
  testbed.settle();
  expect(!testbed.host().inUse(2), "hung up in a search");

  for (const char* key : {"D", "?"}) {
    testbed::ScriptedCaller& caller = testbed.caller(2);
    testbed.settle();
    step(testbed, caller, "1 1\r", "<15 samples/guide.txt");
    step(testbed, caller, key, "");
    caller.hangup();
    testbed.settle();
    expect(!testbed.host().inUse(2), std::string("hung up after ") + key);
  }

  testbed::ScriptedCaller& viewer = testbed.caller(3);
  testbed.settle();
  testbed.host().enterModule(3, 1, "samples/notes.txt");
  testbed.settle();
  std::string since;
  expect(got(viewer, "<15 samples/notes.txt", since), "a direct view");
  step(testbed, viewer, "X", "");
  step(testbed, viewer, "\r", "Choice: ");
  viewer.hangup();
  testbed.settle();
}

// A guest over telnet: the login, the catalogue, a page, and a hang-up in
// the pager.
void telnetSession() {
  security::LoopbackServer loop;
  security::TelnetCaller& caller = loop.call();
  expect(loop.until([&] { return caller.saw("login: "); }), "the telnet login prompt");
  caller.line("guest");
  expect(loop.until([&] { return caller.saw("Choice: "); }), "the telnet host menu");
  caller.line("1 1");
  expect(loop.until([&] { return caller.saw("samples/long.txt"); }), "the telnet pager");
  caller.type("3");
  expect(loop.until([&] { return caller.saw("line 30 of the sample"); }), "a telnet page");
  loop.hangUpAll();
  expect(loop.until([&] { return loop.server().connections() == 0; }), "the telnet hang-up");
  loop.server().shutdown();
}

}  // namespace

int main() {
  {
    testbed::Testbed testbed({.channels = 4, .messages = {}, .menuName = "Text file library"});
    std::string guide, notes, other;
    for (int i = 1; i <= 300; ++i) guide += "guide line " + std::to_string(i) + "\n";
    for (int i = 1; i <= 40; ++i) notes += "notes line " + std::to_string(i) + "\n";
    for (int i = 1; i <= 100; ++i) other += "other line " + std::to_string(i) + "\r\n";
    testbed.write("samples/guide.txt", guide);
    testbed.write("samples/notes.txt", notes);
    testbed.write("other.txt", other);
    testbed::writeCatalogue(testbed.dir(),
                            {{"samples/guide.txt", "Guide"}, {"samples/notes.txt", "Notes"}});
    testbed.start();
    sysopSession(testbed);
    listingSession(testbed);
    hangUpSession(testbed);
  }
  telnetSession();
  if (failures > 0) std::fprintf(stderr, "session: %d steps not reached\n", failures);
  return failures > 0 ? 2 : 0;
}
