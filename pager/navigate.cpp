// Moving the view through the file: one chunk, one page, the start, the end.
#include <cstdio>
#include <cstring>

#include "pager/internal.h"
#include "pager/pager.h"

namespace {

// How far before the top a backward step starts reading, at first.
constexpr int64_t backWindow = 260;

// One chunk forward from the top, unless the top chunk is the file's last.
void chunkForward(SessionRecord& session) {
  char chunk[rowBufferSize];
  bool last = readChunk(session, chunk) == nullptr || textAtEnd(session.file) != 0;
  textSeek(session.file, session.topOffset, SEEK_SET);
  if (last) return;
  lineForward();
  scrollForward();
}

// True when the position starts a line or is the end of the file: the byte
// before it ends a line, or is the file's last.
bool atLineBoundary(SessionRecord& session, int64_t position) {
  char chunk[rowBufferSize];
  textSeek(session.file, position - 1, SEEK_SET);
  const char* read = readChunk(session, chunk);
  bool boundary = read != nullptr && textTell(session.file) == position &&
                  (std::strcmp(chunk, "\n") == 0 || textAtEnd(session.file) != 0);
  textSeek(session.file, position, SEEK_SET);
  return boundary;
}

// Inside a line the row above the top is the lineWidth characters ending at
// it; true when that chunk is there and the top was moved to it.
bool stepInsideLine(SessionRecord& session, int64_t oldTop) {
  char chunk[rowBufferSize];
  int64_t above = oldTop - session.lineWidth;
  if (above < 0) return false;
  textSeek(session.file, above, SEEK_SET);
  bool fits = readChunk(session, chunk) != nullptr && textTell(session.file) == oldTop;
  textSeek(session.file, fits ? above : oldTop, SEEK_SET);
  if (fits) noteTopOffset();
  return fits;
}

// Read chunks from a window start before the old top up to it, and put the
// top on the chunk that reaches it. The window grows until it starts at the
// file's start or holds a line end before that chunk, so that the chunks are
// counted from the start of their line as drawPage counts them.
void scanBack(SessionRecord& session, int64_t oldTop) {
  char chunk[rowBufferSize];
  int64_t window = backWindow;
  for (;;) {
    int64_t windowStart = oldTop > window ? oldTop - window : 0;
    textSeek(session.file, windowStart, SEEK_SET);
    int64_t lastChunk = -1;
    bool lineEndSeen = false;
    bool reached = false;
    for (;;) {
      int64_t mark = textTell(session.file);
      if (readChunk(session, chunk) == nullptr) break;
      lastChunk = mark;
      if (textTell(session.file) >= oldTop) {
        reached = true;
        break;
      }
      std::size_t length = std::strlen(chunk);
      if (length > 0 && chunk[length - 1] == '\n') lineEndSeen = true;
    }

    if (reached && !lineEndSeen && windowStart > 0) {
      window *= 2;
      continue;
    }
    if (reached || lastChunk >= 0) {
      // Not reached: the file now ends before the old top; its last chunk.
      textSeek(session.file, lastChunk, SEEK_SET);
      noteTopOffset();
      return;
    }
    // Nothing left in the window: the file shrank while it was viewed, so
    // step back from its present end instead.
    textSeek(session.file, 0, SEEK_END);
    noteTopOffset();
    if (session.topOffset == 0 || session.topOffset >= oldTop) return;
    oldTop = session.topOffset;
    window = backWindow;
  }
}

}  // namespace

// Run the move of a key index: 0 line back, 1 line forward, 2 page back,
// 3 page forward, 4 start, 5 end.
void pagerCommand(uint16_t keyIndex) {
  if (keyIndex > 5) return;
  if (keyIndex == 5) {
    selectMessages(txpager.messageFile);
    outputMessage(18);
    restoreMessages();
  }
  moveView(static_cast<int16_t>(keyIndex + 1));
}

// Move the view (1 chunk back, 2 chunk forward, 3 page back, 4 page forward,
// 5 start, 6 end) and update the screen; a move that cannot be made sends
// nothing. drawPage erases the whole display, the status rows with it, so a
// move that redraws the page draws the status again.
void moveView(int16_t command) {
  SessionRecord& session = currentSession();
  switch (command) {
    case 1:
      if (session.topOffset == 0) return;
      lineBack();
      scrollBack();
      return;
    case 2:
      chunkForward(session);
      return;
    case 3:
      if (session.topOffset == 0) return;
      pageBack();
      drawPage();
      drawStatus();
      return;
    case 4:
      if (session.topOffset >= session.fileLength) return;
      pageForward();
      drawPage();
      drawStatus();
      return;
    case 5:
      goToStart();
      drawPage();
      drawStatus();
      return;
    case 6:
      goToEnd();
      drawPage();
      drawStatus();
      return;
    default:
      return;
  }
}

// The top becomes the file's current position.
void noteTopOffset() {
  SessionRecord& session = currentSession();
  session.topOffset = textTell(session.file);
}

// Move the top one chunk forward; at the end of the file it stays there.
void lineForward() {
  SessionRecord& session = currentSession();
  char chunk[rowBufferSize];
  readChunk(session, chunk);
  noteTopOffset();
}

// Move the top one chunk back, to the row drawPage shows just above it. Rows
// are counted from the start of each line, so the chunk found always ends
// exactly at the old top and a one-row scroll back matches a redraw.
void lineBack() {
  SessionRecord& session = currentSession();
  int64_t oldTop = session.topOffset;
  if (oldTop <= 0) {
    goToStart();
    return;
  }
  if (!atLineBoundary(session, oldTop) && stepInsideLine(session, oldTop)) return;
  scanBack(session, oldTop);
}

// Move the top screenRows chunks forward.
void pageForward() {
  const SessionRecord& session = currentSession();
  for (int step = 1; step <= session.screenRows; ++step) lineForward();
}

// Move the top screenRows chunks back; steps at the start leave it there.
void pageBack() {
  const SessionRecord& session = currentSession();
  for (int step = 0; step < session.screenRows; ++step) lineBack();
}

// Put the top at the start of the file.
void goToStart() {
  SessionRecord& session = currentSession();
  textSeek(session.file, 0, SEEK_SET);
  noteTopOffset();
}

// Put the top on the file's last chunk, with one backward step from the end.
void goToEnd() {
  SessionRecord& session = currentSession();
  textSeek(session.file, 0, SEEK_END);
  noteTopOffset();
  lineBack();
}
