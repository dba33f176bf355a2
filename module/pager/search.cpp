// The search through the viewed file, one slice at a time, and the page it
// ends on.
#include <cstdio>

#include "module/pager/chunk.h"
#include "module/pager/pager.h"
#include "module/state/message_numbers.h"

// Read a session's file on from where it stands, testing each chunk, until a
// match (the file then stands just after it), the end or the budget.
SliceEnd searchSlice(SessionRecord& session) {
  char chunk[rowBufferSize];
  int64_t sliceStart = textTell(session.file);
  // The top row is on the screen already: the search looks below it.
  if (sliceStart == session.topOffset && readChunk(session, chunk) == nullptr) {
    return SliceEnd::notFound;
  }
  while (textAtEnd(session.file) == 0 &&
         textTell(session.file) - sliceStart < txpager.searchBudget) {
    if (readChunk(session, chunk) == nullptr) return SliceEnd::notFound;
    if (containsText(session.searchText, chunk) != 0) return SliceEnd::found;
  }
  return textAtEnd(session.file) != 0 ? SliceEnd::notFound : SliceEnd::budgetUsed;
}

// The search of the current channel found the chunk that ends where the file
// stands: one step back from there brings it to the top row.
void showMatch() {
  noteTopOffset();
  lineBack();
  drawPage();
  drawStatus();
}

// The search of the current channel found nothing: the page again, unchanged,
// and message 21 in the status area. The scrolling region ends above the last
// row until the page's first transmission.
void reportNotFound() {
  SessionRecord& session = currentSession();
  textSeek(session.file, session.topOffset, SEEK_SET);
  outputFormatted(PAGER_ESC "[1;%dr", session.screenRows + txpager.statusRows);
  drawPage();
  drawStatus();
  drawMessageReport(message::notFound);
}
