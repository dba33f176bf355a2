// Lists of the catalogue sent a slice at a time: a long catalogue goes out
// over the turns of the host's loop, each slice once the caller's line has
// taken the one before, so that no caller waits while another's menu is
// built and a slow line never holds a whole menu. A list stops at a
// more-prompt when the caller's screen is full: any key goes on, n goes on
// without pauses, x stops, a digit begins the number of an entry. The list
// keeps to the catalogue it started with.
#include <algorithm>
#include <optional>
#include <string>

#include "module/catalogue/catalogue.h"
#include "module/state/message_numbers.h"

namespace {

// Entries formatted in one slice, and the most of them whose files it looks
// at (for their size, date or mark: each look asks the file system).
constexpr int32_t sliceEntries = 256;
constexpr int32_t sliceLooks = 32;

// The next slice goes out once no more than this waits for the caller.
constexpr long roomMark = 16 * 1024;

// Where a key's escape sequence stands at the more-prompt (moreEscape), and
// the most bytes after ESC that a sequence may take.
constexpr uint8_t moreEscapeNone = 0;
constexpr uint8_t moreEscapeAfterEsc = 1;
constexpr uint8_t moreEscapeBracket = 2;
constexpr uint8_t moreEscapeAfterO = 3;
constexpr int longestSequence = 12;

// Make a text of the catalogue harmless on a caller's terminal: a control
// character shows as ^ and a letter (ESC as ^[, DEL as ^?), so that it cannot
// move the cursor, clear the screen or start an escape sequence.
void plainText(char* out, std::size_t size, const char* text) {
  std::size_t used = 0;
  for (; *text != '\0' && used + 1 < size; ++text) {
    const auto c = static_cast<unsigned char>(*text);
    if (c >= 0x20 && c != 0x7f) {
      out[used++] = static_cast<char>(c);
      continue;
    }
    if (used + 2 >= size) break;
    out[used++] = '^';
    out[used++] = static_cast<char>(c == 0x7f ? '?' : c + 0x40);
  }
  out[used] = '\0';
}

// Message n of the module's message file as outputMessage would print it.
template <class... Args>
std::string formatted(int n, const Args&... args) {
  char buffer[1024];
  const int length = formatMessage(buffer, sizeof buffer, n, args...);
  if (length < static_cast<int>(sizeof buffer)) return std::string(buffer, length);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  formatMessage(text.data(), length + 1, n, args...);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// The line of entry n of a list (message 9): its path made plain, and its
// description too unless the message file lets descriptions carry escape
// sequences; its text variables tell of the entry's file (`looked` says
// whether the line looked at it).
std::string entryLine(int32_t n, const CatalogueEntry& entry, bool& looked) {
  char path[2 * sizeof entry.path];
  char description[2 * sizeof entry.description];
  plainText(path, sizeof path, entry.path);
  beginListedEntry(entry);
  std::string line;
  if (txpager.plainDescriptions != 1) {
    line = formatted(message::entryLine, n, path, entry.description);
  } else {
    plainText(description, sizeof description, entry.description);
    line = formatted(message::entryLine, n, path, description);
  }
  looked = txpager.listed.looked != 0;
  endListedEntry();
  return line;
}

// What follows the last entry of a list.
std::string listEndText(ListEnd end) {
  if (end != ListEnd::menu) return formatted(message::numberPrompt);
  std::string text;
  if (hasPrivilege(1) != 0) text += formatted(message::maintenanceOffer);
  text += formatted(message::menuClosing);
  text += formatted(message::menuPrompt);
  return text;
}

// Columns of the caller's screen.
int screenWidth() {
  return userAccount->screenWidth;
}

// Append text to the pending output as it stands.
void appendText(const std::string& text) {
  outputFormatted("%s", text.c_str());
}

// Where the list's cursor is.
ScreenSpot listSpot(const SessionRecord& session) {
  return {session.listRow, session.listColumn};
}

// Nothing has been printed on the page yet: whatever comes is printed, so
// that a text taller than the screen cannot stop the list.
bool pageEmpty(const SessionRecord& session) {
  return session.listRow == 0 && session.listColumn == 0;
}

// Print text of the list when it fits on the page from the list's cursor
// (with a row for the more-prompt after it when `promptAfter`), or on an
// empty page; false when it waits for the next page.
bool printOnPage(SessionRecord& session, const std::string& text, bool promptAfter) {
  ScreenSpot after = listSpot(session);
  moveOver(after, text, screenWidth());
  const int lastRow = after.row + (promptAfter && after.column > 0 ? 1 : 0);
  if (lastRow > userAccount->screenLength - 1 && !pageEmpty(session) && session.listNonstop == 0)
    return false;
  appendText(text);
  session.listRow = static_cast<int16_t>(std::min(after.row, 30000));
  session.listColumn = static_cast<int16_t>(std::min(after.column, 30000));
  return true;
}

// The caller's keys go to the more-prompt's routine until the list ends.
void takeKeys(SessionRecord& session) {
  if (session.listKeys != 0) return;
  session.listKeys = 1;
  session.moreEscape = 0;
  setCharInterceptor(currentChannel, moreKeyHandler);
}

// The keys go back to line input.
void releaseKeys(SessionRecord& session) {
  session.moreLineEnd = 0;
  if (session.listKeys == 0) return;
  session.listKeys = 0;
  setCharInterceptor(currentChannel, nullptr);
}

// The page is full: the more-prompt (message 43) on a row of its own, and
// the list waits for a key.
void pauseList(SessionRecord& session) {
  if (session.listColumn > 0) outputFormatted("\r");
  const std::string prompt = formatted(message::morePrompt);
  appendText(prompt);
  const std::size_t lastLine = prompt.rfind('\r');
  const int width =
      shownWidth(lastLine == std::string::npos ? std::string_view(prompt)
                                               : std::string_view(prompt).substr(lastLine + 1));
  session.morePromptWidth = static_cast<uint8_t>(std::clamp(width, 0, screenWidth() - 1));
  session.listPaused = 1;
  takeKeys(session);
}

// Take the more-prompt off the screen: the cursor goes back over it, blanks
// it out and stays at its start, where the next page begins.
void erasePrompt(SessionRecord& session) {
  if (session.listPaused == 0) return;
  session.listPaused = 0;
  char erase[3 * 255 + 1];
  const int width = session.morePromptWidth;
  std::fill(erase, erase + width, '\b');
  std::fill(erase + width, erase + 2 * width, ' ');
  std::fill(erase + 2 * width, erase + 3 * width, '\b');
  erase[3 * width] = '\0';
  outputFormatted("%s", erase);
  sendOutput(currentChannel);
}

// The list is over: its keys go back, and a menu's numbers are taken against
// the catalogue of the moment, the delete dialogue's against the list it
// showed.
void finishList(SessionRecord& session) {
  session.listNext = 0;
  session.listPaused = 0;
  releaseKeys(session);
  if (static_cast<ListEnd>(session.listEnd) == ListEnd::menu) forgetShownList(session);
}

// Send the next slice of the current channel's list, as much of it as fits
// on the page, then its end after the last entry, or the more-prompt when
// the page is full.
void sendSlice(SessionRecord& session) {
  const std::vector<CatalogueEntry>& shown = shownList(session);
  const auto count = static_cast<int32_t>(shown.size());
  int32_t last = std::min(count, session.listNext + sliceEntries - 1);
  selectMessages(txpager.messageFile);
  bool full = false;
  int32_t looks = 0;
  while (session.listNext <= last && !full) {
    bool looked = false;
    const std::string line = entryLine(session.listNext, shown[session.listNext - 1], looked);
    full = !printOnPage(session, line, true);
    if (!full) ++session.listNext;
    if (looked && ++looks == sliceLooks) last = std::min(last, session.listNext - 1);
  }
  if (!full && session.listNext > count) {
    full = !printOnPage(session, listEndText(static_cast<ListEnd>(session.listEnd)), false);
    if (!full) finishList(session);
  }
  if (full) pauseList(session);
  sendOutput(currentChannel);
  restoreMessages();
}

// Stop the list at the more-prompt: its end is printed at once.
void endListEarly(SessionRecord& session) {
  selectMessages(txpager.messageFile);
  appendText(listEndText(static_cast<ListEnd>(session.listEnd)));
  sendOutput(currentChannel);
  restoreMessages();
  finishList(session);
}

// A byte typed at the more-prompt as a key: the character, or 0 for a whole
// escape sequence (a cursor or function key, which goes on as any key does);
// nothing while a sequence is still coming.
std::optional<int16_t> moreKey(SessionRecord& session, int16_t character) {
  switch (session.moreEscape) {
    case moreEscapeNone:
      if (character != 0x1b) return character;
      session.moreEscape = moreEscapeAfterEsc;
      session.moreEscapeLength = 0;
      return std::nullopt;
    case moreEscapeAfterEsc:
      session.moreEscape = character == '['   ? moreEscapeBracket
                           : character == 'O' ? moreEscapeAfterO
                                              : moreEscapeNone;
      if (session.moreEscape == moreEscapeNone) return 0;
      return std::nullopt;
    case moreEscapeBracket:
      ++session.moreEscapeLength;
      // ESC [ [ and a letter: a function key of the Linux console.
      if (character == '[' && session.moreEscapeLength == 1) {
        session.moreEscape = moreEscapeAfterO;
        return std::nullopt;
      }
      if (character >= 0x20 && character <= 0x3f && session.moreEscapeLength < longestSequence)
        return std::nullopt;
      session.moreEscape = moreEscapeNone;
      return 0;
    default:
      session.moreEscape = moreEscapeNone;
      return 0;
  }
}

// Act on a key at the more-prompt: x stops the list, a digit stops it and
// begins the number of an entry, n sends the rest without pauses (the keys go
// back to line input, as for a list that fits the screen), any other key
// shows the next page. While the next page waits for the caller's line to
// take the last, only x and a digit count.
void answerMoreKey(SessionRecord& session, int16_t key) {
  const bool stop = key == 'x' || key == 'X';
  const bool digit = key >= '0' && key <= '9';
  if (session.listPaused == 0 && !stop && !digit) return;
  erasePrompt(session);
  if (stop || digit) {
    endListEarly(session);
    if (digit) {
      injectInput(currentChannel, key);
      return;
    }
    // The Enter a caller may type after x is no empty line at the menu,
    // which would list it again.
    takeKeys(session);
    session.moreLineEnd = 1;
    return;
  }
  if (key == 'n' || key == 'N') {
    session.listNonstop = 1;
    releaseKeys(session);
  }
  session.listRow = 0;
  session.listColumn = 0;
  if (outputWaiting(currentChannel) <= roomMark) sendSlice(session);
}

}  // namespace

// Start sending the catalogue to the current caller, numbered from 1, with
// `end` after it: a menu's heading and the first slice go out at once.
void startList(ListEnd end) {
  SessionRecord& session = currentSession();
  forgetShownList(session);
  session.shownGeneration = txpager.catalogueGeneration;
  session.listEnd = static_cast<uint8_t>(end);
  session.listNext = 1;
  session.listRow = 0;
  session.listColumn = 0;
  session.listPaused = 0;
  session.listNonstop = 0;
  if (end == ListEnd::menu) {
    selectMessages(txpager.messageFile);
    printOnPage(session, formatted(message::menuHeading), true);
    restoreMessages();
  }
  sendSlice(session);
}

// Stop the current caller's list where it is.
void stopList() {
  SessionRecord& session = currentSession();
  session.listNext = 0;
  session.listPaused = 0;
  releaseKeys(session);
}

// Send the next slice of every list whose caller has taken the slice before
// and is not at a more-prompt.
void listTask() {
  const std::size_t count = std::min(txpager.sessions.size(),
                                     static_cast<std::size_t>(std::max<int16_t>(channelCount, 0)));
  for (std::size_t i = 0; i < count; ++i) {
    SessionRecord& session = txpager.sessions[i];
    if (session.listNext == 0 || session.listPaused != 0 ||
        outputWaiting(static_cast<int>(i)) > roomMark)
      continue;
    const int previous = currentChannel;
    setCurrentChannel(static_cast<int>(i));
    sendSlice(session);
    setCurrentChannel(previous);
  }
}

// The keystroke routine of a list that waits at its more-prompt.
uint8_t moreKeyHandler(int16_t channel, int16_t character) {
  const int previous = currentChannel;
  setCurrentChannel(channel);
  SessionRecord& session = currentSession();
  if (session.listNext == 0) {
    // The list is over: the key after x goes to line input, unless it is
    // the line end of that x.
    const bool lineEnd = session.moreLineEnd != 0 && (character == '\r' || character == '\n');
    releaseKeys(session);
    if (!lineEnd) injectInput(currentChannel, character);
  } else if (const std::optional<int16_t> key = moreKey(session, character)) {
    answerMoreKey(session, *key);
  }
  setCurrentChannel(previous);
  return 0;
}

// The list a caller was last shown: the catalogue itself unless it has been
// loaded again since.
const std::vector<CatalogueEntry>& shownList(const SessionRecord& session) {
  return session.shownGeneration == txpager.catalogueGeneration ? txpager.catalogue
                                                                : session.shownCatalogue;
}

// The caller needs the list shown no longer.
void forgetShownList(SessionRecord& session) {
  session.shownGeneration = 0;
  std::vector<CatalogueEntry>().swap(session.shownCatalogue);
}

// Before the catalogue is loaded again: each caller who still needs the list
// shown keeps a copy of it.
void keepShownLists() {
  for (SessionRecord& session : txpager.sessions) {
    if (session.shownGeneration != 0 && session.shownGeneration == txpager.catalogueGeneration) {
      session.shownCatalogue = txpager.catalogue;
    }
  }
}
