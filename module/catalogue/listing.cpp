// Lists of the catalogue sent a slice at a time: a long catalogue goes out
// over the turns of the host's loop, each slice once the caller's line has
// taken the one before, so that no caller waits while another's menu is
// built and a slow line never holds a whole menu. The list keeps to the
// catalogue it started with.
#include <algorithm>

#include "module/catalogue/catalogue.h"
#include "module/state/message_numbers.h"

namespace {

// Entries formatted in one slice.
constexpr int32_t sliceEntries = 256;

// The next slice goes out once no more than this waits for the caller.
constexpr long roomMark = 16 * 1024;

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

// Print entry n of a list with message 9: its path made plain, and its
// description too unless the message file lets descriptions carry escape
// sequences.
void printEntry(int32_t n, const CatalogueEntry& entry) {
  char path[2 * sizeof entry.path];
  char description[2 * sizeof entry.description];
  plainText(path, sizeof path, entry.path);
  if (txpager.plainDescriptions != 1) {
    outputMessage(message::entryLine, n, path, entry.description);
    return;
  }
  plainText(description, sizeof description, entry.description);
  outputMessage(message::entryLine, n, path, description);
}

// What follows the last entry of a list.
void printListEnd(ListEnd end) {
  if (end == ListEnd::menu) {
    if (hasPrivilege(1) != 0) outputMessage(message::maintenanceOffer);
    outputMessage(message::menuClosing);
    outputMessage(message::menuPrompt);
  } else {
    outputMessage(message::numberPrompt);
  }
}

// Send the next slice of the current channel's list, and its end after the
// last entry.
void sendSlice(SessionRecord& session) {
  const std::vector<CatalogueEntry>& shown = shownList(session);
  const auto count = static_cast<int32_t>(shown.size());
  const int32_t last = std::min(count, session.listNext + sliceEntries - 1);
  selectMessages(txpager.messageFile);
  for (int32_t n = session.listNext; n <= last; ++n) printEntry(n, shown[n - 1]);
  session.listNext = last + 1;
  if (session.listNext > count) {
    printListEnd(static_cast<ListEnd>(session.listEnd));
    session.listNext = 0;
    // A menu's numbers are taken against the catalogue of the moment; the
    // delete dialogue's against the list it showed.
    if (static_cast<ListEnd>(session.listEnd) == ListEnd::menu) forgetShownList(session);
  }
  sendOutput(currentChannel);
  restoreMessages();
}

}  // namespace

// Start sending the catalogue to the current caller, numbered from 1, with
// `end` after it; the first slice goes out at once.
void startList(ListEnd end) {
  SessionRecord& session = currentSession();
  forgetShownList(session);
  session.shownGeneration = txpager.catalogueGeneration;
  session.listEnd = static_cast<uint8_t>(end);
  session.listNext = 1;
  sendSlice(session);
}

// Stop the current caller's list where it is.
void stopList() {
  currentSession().listNext = 0;
}

// Send the next slice of every list whose caller has taken the slice before.
void listTask() {
  const std::size_t count = std::min(txpager.sessions.size(),
                                     static_cast<std::size_t>(std::max<int16_t>(channelCount, 0)));
  for (std::size_t i = 0; i < count; ++i) {
    SessionRecord& session = txpager.sessions[i];
    if (session.listNext == 0 || outputWaiting(static_cast<int>(i)) > roomMark) continue;
    const int previous = currentChannel;
    setCurrentChannel(static_cast<int>(i));
    sendSlice(session);
    setCurrentChannel(previous);
  }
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
