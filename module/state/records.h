// The module's records: the per-channel session record and the one block of
// module-wide state. Every layer of the module reaches its state through
// these.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host.h"
#include "module/state/catalogue_entry.h"
#include "module/state/pen.h"

// Everything the module remembers about the caller on one channel.
struct SessionRecord {
  TextStream* file;             // the viewed file, nullptr when none is open
  char fileName[100];           // its path as opened, at most 99 characters
  char downloadDirectory[100];  // directory part of fileName, for a download
  int64_t topOffset;            // offset of the row on the first text row
  int64_t fileLength;           // length of the file when the pager started
  uint8_t screenRows;           // text rows of the pager minus one
  int16_t lineWidth;            // columns of a row: the caller's screen width
  char searchText[30];          // text to search for and highlight
  int16_t escapeState;          // 0 normal, 1 after ESC, 2 after ESC [, 3 after ESC O
  int16_t escapeParameter;      // first number of the sequence, -1 when it is unknown
  uint8_t escapeLength;         // bytes of the sequence after its ESC
  uint8_t savedChannelMode;     // the caller's own channel mode
  int16_t editEntry;            // add dialogue: 1 path, 2 description
  uint8_t directView;           // entered with a file named by the host
  uint8_t searching;            // a search is under way
  uint8_t flagWasSet;           // bit 0 of the channel flags was set already
  uint8_t fileNameCut;          // the file was opened by a path longer than fileName
  uint8_t keepsPlace;           // the pager shows the file: its place is kept when it closes
  char pendingPath[40];         // path accepted by the add dialogue
  int32_t listNext;             // next entry of a list still being sent, 0 when none
  uint8_t listEnd;              // what follows that list: a ListEnd
  uint32_t shownGeneration;     // generation of the list shown to the caller, 0 when none
  int16_t listRow;              // where the list has left the cursor: rows down the page
  int16_t listColumn;           // and its column
  uint8_t listPaused;           // the more-prompt shows: the list waits for a key
  uint8_t listNonstop;          // the caller asked for the rest of the list without pauses
  uint8_t listKeys;             // the list's keystroke routine has the caller's keys
  uint8_t moreEscape;           // where a key's escape sequence stands at the more-prompt
  uint8_t moreEscapeLength;     // bytes of that sequence after ESC [
  uint8_t morePromptWidth;      // columns the more-prompt takes, to erase it
  uint8_t moreLineEnd;          // x stopped the list: a line end typed next is dropped
  // The list shown to the caller, kept here once the catalogue has been
  // loaded again since (empty until then: it is the catalogue itself).
  std::vector<CatalogueEntry> shownCatalogue;
  uint8_t downloading;  // the host's transfer has the channel

  // The file's colours: the pen at the top (unconfirmed while the colour scan
  // runs), where a running search stands, and pens noted as the file was read.
  Pen topPen;
  uint8_t topPenKnown;
  Pen searchPen;
  uint8_t searchPenKnown;
  PenMarks penMarks;     // in offset order
  int64_t colourScanAt;  // where the colour scan stands, -1 when none runs
  Pen colourScanPen;     // the pen there

  // Where the caller is: the line of the file the top row lies on (from 1),
  // while it is known, and the text row that shows the end-of-file marker,
  // -1 when it is off the screen.
  int64_t topLine;
  uint8_t topLineKnown;
  int16_t markerRow;
  uint64_t statusShown;  // a hash of the status text last drawn, 0 for none

  // The search under way: its direction, how far back a backward search has
  // looked (the rows from there to the top are done), and when it began and
  // last showed its progress on the loop's clock (-1 when it has not).
  uint8_t searchBackward;
  int64_t searchAt;
  int64_t searchBegan;
  int64_t searchNextLook;  // bytes read when the clock is looked at next
  int64_t progressDrawn;
  int16_t progressShown;  // the percentage shown, -1 for none
};

// What follows a list of the catalogue once its last entry has gone out.
enum class ListEnd : uint8_t {
  menu = 1,          // the closing lines and the prompt of the catalogue menu
  deletePrompt = 2,  // the delete dialogue's prompt for a number
};

// The catalogue entry whose line is being printed, for the text variables of
// message 9, and what a look at its file found.
struct ListedEntry {
  const CatalogueEntry* entry;  // nullptr outside an entry's line
  uint8_t looked;               // its file has been looked at
  uint8_t found;                // a regular file is there
  FileFacts facts;
};

// The module-wide state: one instance, set up by _INIT__TXPAGERMOD.
struct ModuleState {
  ModuleDescriptor moduleDescriptor;
  int16_t moduleNumber;
  MessageFile* messageFile;
  DataFile* catalogueFile;
  CatalogueEntry recordBuffer;          // every record read and written
  std::vector<SessionRecord> sessions;  // one per channel
  // 1 for each channel whose search was started and may still run, so that
  // the search's turns look at those channels alone, not at every record.
  std::vector<uint8_t> searchStarted;
  std::vector<CatalogueEntry> catalogue;  // in key order; no storage when empty
  int32_t catalogueCount;                 // entries in the catalogue
  uint32_t catalogueVersion;              // the data file's version the catalogue was read at
  uint32_t catalogueGeneration;           // counts the loads of the catalogue, from 1
  int16_t plainDescriptions;              // option 42: 1 PLAIN, 2 ANSI
  int16_t statusPosition;                 // option 17: 1 TOP, 2 BOTTOM
  int16_t statusRows;                     // option 16: S, 1 to 5
  int16_t searchBudget;                   // option 4: 512 to 16384
  ListedEntry listed;                     // the entry whose line is being printed
  int16_t endShows;                       // option 48: 1 FULL, 2 LAST
};

extern ModuleState txpager;

// The blank session record: every field empty, screenRows 23, lineWidth 80,
// the pen at the top the terminal's own.
extern const SessionRecord sessionTemplate;

// The session record of the current channel.
inline SessionRecord& currentSession() {
  return txpager.sessions[currentChannel];
}
