// The module frame: start-up, the session records, logon, hang-up, finish
// and the two text variables.
#include "module/frame/frame.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "module/catalogue/catalogue.h"
#include "module/interaction/interaction.h"
#include "module/state/bounded_copy.h"
#include "module/state/message_numbers.h"

namespace {

// Plain texts for the messages that a message file of an older board lacks.
constexpr const char* builtInMessages = R"(
31 {  Nothing was saved: %s.
}
32 {  Nothing was deleted: %s.
}
33 {the catalogue file is locked by another program; try again in a moment}
34 {the disk is full}
35 {the catalogue file could not be written}
36 {  There is no file %s.
}
37 {  %s is a folder, not a file.
}
38 {  %s cannot be read.
}
39 {  That path is too long: a catalogue path has at most %d characters.
}
40 {  That path holds control characters; a catalogue path cannot.
}
41 {  Entry %d (%s) is no longer in the catalogue. The list as it is now:
}
42 {PLAIN}
43 {-- more: any key, n nonstop, x stops, or a number --}
44 {*}
45 {Back where you left off (%d%% into the file); 7 goes to the start.}
48 {LAST}
49 {\e[0;7m Searching... %d%%   Enter alone stops the search \e[K\e[0m}
50 {\e[1;4m}
)";

}  // namespace

// Start the module: register it, open its files, read the options, blank the
// sessions and load the catalogue.
void _INIT__TXPAGERMOD() {
  // A second start in the same process drops everything of the first.
  txpager = ModuleState{};

  const char* name = menuName("TXPAGER2.mdf");
  copyBounded(txpager.moduleDescriptor.menuName, name != nullptr ? name : "");
  txpager.moduleDescriptor.logon = onLogon;
  txpager.moduleDescriptor.inputLine = onInputLine;
  txpager.moduleDescriptor.leave = hostDefaultRoutine;
  txpager.moduleDescriptor.hangup = onHangup;
  txpager.moduleDescriptor.resize = onResize;
  txpager.moduleDescriptor.finish = onFinish;
  txpager.moduleNumber = registerModule(&txpager.moduleDescriptor);

  txpager.messageFile = openMessages("txpager2.mcv");
  defaultMessages(txpager.messageFile, builtInMessages);
  txpager.catalogueFile = openDataFile("TXPAGER.DAT", sizeof(CatalogueEntry));

  registerTextVariable("TPFILNAM", fileNameVariable);
  registerTextVariable("TPFILLEN", fileLengthVariable);
  registerTextVariable("TPENTSIZ", entrySizeVariable);
  registerTextVariable("TPENTDAT", entryDateVariable);
  registerTextVariable("TPENTNEW", entryNewVariable);
  registerTextVariable("TPPERCNT", percentVariable);
  registerTextVariable("TPLINENO", lineVariable);

  selectMessages(txpager.messageFile);
  txpager.statusPosition =
      static_cast<int16_t>(tokenOption(message::statusPosition, {"TOP", "BOTTOM"}));
  txpager.statusRows = static_cast<int16_t>(numericOption(message::statusRows, 1, 5));
  txpager.searchBudget = static_cast<int16_t>(numericOption(message::searchBudget, 512, 16384));
  txpager.plainDescriptions =
      static_cast<int16_t>(tokenOption(message::descriptionCodes, {"PLAIN", "ANSI"}));
  txpager.endShows = static_cast<int16_t>(tokenOption(message::endShows, {"FULL", "LAST"}));

  allocateSessions();
  reloadCatalogue();

  registerCycleRoutine(searchTask);
  registerCycleRoutine(listTask);
  registerCycleRoutine(colourTask);
  restoreMessages();
}

// Give every channel a blank session record.
void allocateSessions() {
  txpager.sessions.assign(static_cast<std::size_t>(channelCount > 0 ? channelCount : 0),
                          sessionTemplate);
  for (auto& record : txpager.sessions) resetSession(record, 1);
  txpager.searchStarted.assign(txpager.sessions.size(), 0);
}

// Blank a session record; at logon also take the caller's screen geometry and
// channel mode.
void resetSession(SessionRecord& record, int16_t atStartUp) {
  SessionRecord fresh = sessionTemplate;
  if (atStartUp == 0) {
    takeScreenSize(fresh);
    fresh.savedChannelMode = userAccount->channelMode;
  }
  record = fresh;
}

// Take the current caller's screen size into a session record. The rows are
// counted in 8 bits, as the field is: a screen too short for the status rows
// wraps around. The width is kept within what a row can be, 80 when the host
// tells none.
void takeScreenSize(SessionRecord& record) {
  record.screenRows = static_cast<uint8_t>(userAccount->screenLength - txpager.statusRows - 1);
  const int width = userAccount->screenWidth;
  record.lineWidth = static_cast<int16_t>(width == 0 ? 80 : std::clamp(width, 20, 255));
}

// A caller logs on: whatever an earlier caller left on the channel is gone.
int16_t onLogon() {
  resetSession(currentSession(), 0);
  return 0;
}

// The channel hung up: close the caller's file, keeping their place in it,
// and stop any search or list for it.
void onHangup() {
  SessionRecord& session = currentSession();
  session.listNext = 0;
  forgetShownList(session);
  if (session.file == nullptr) return;
  keepViewedPlace();
  textClose(session.file);
  session.file = nullptr;
  session.searching = 0;
  session.penMarks.clear();
}

// The caller's screen changed size: the session takes it, and the pager
// follows.
void onResize() {
  takeScreenSize(currentSession());
  pagerResized();
}

// The host shuts down: close the message file and the catalogue.
void onFinish() {
  closeMessages(txpager.messageFile);
  closeDataFile(txpager.catalogueFile);
}

// TPFILNAM: the path of the viewed file, empty when none is open.
const char* fileNameVariable() {
  const SessionRecord& session = currentSession();
  return session.file != nullptr ? session.fileName : "";
}

// TPFILLEN: the length of the viewed file in bytes, empty when none is open.
const char* fileLengthVariable() {
  static char text[24];
  const SessionRecord& session = currentSession();
  if (session.file == nullptr) return "";
  auto [end, error] = std::to_chars(text, text + sizeof text - 1, session.fileLength);
  *(error == std::errc{} ? end : text) = '\0';
  return text;
}

// TPPERCNT: how far through the viewed file the top row lies, in percent of
// its length (the offset of the top), 100 once the end-of-file marker is on
// the screen; empty when no file is open.
const char* percentVariable() {
  static char text[8];
  const SessionRecord& session = currentSession();
  if (session.file == nullptr) return "";
  int64_t percent = 100;
  if (session.markerRow < 0 && session.fileLength > 0) {
    percent = std::clamp<int64_t>(session.topOffset * 100 / session.fileLength, 0, 99);
  }
  auto [end, error] = std::to_chars(text, text + sizeof text - 1, percent);
  *(error == std::errc{} ? end : text) = '\0';
  return text;
}

// TPLINENO: the number of the file's line the top row lies on, from 1;
// empty when no file is open or the line is not known (after the end key or
// a search that went far, until the start key).
const char* lineVariable() {
  static char text[24];
  const SessionRecord& session = currentSession();
  if (session.file == nullptr || session.topLineKnown == 0) return "";
  auto [end, error] = std::to_chars(text, text + sizeof text - 1, session.topLine);
  *(error == std::errc{} ? end : text) = '\0';
  return text;
}
