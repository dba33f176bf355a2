// The pager engine: opening and closing the viewed file, moving through it,
// drawing the screen and searching a slice of it, for the current channel.
// The engine never decides what the caller does next: it sets no substate
// and installs no keystroke routine, and its openers answer what happened.
#pragma once

#include <cstdint>

#include "module/pager/colour.h"
#include "module/state/records.h"

// ESC as an octal escape, which ends after three digits whatever follows.
#define PAGER_ESC "\033"

// What opening a file for viewing came to.
enum class Opening {
  pager,    // the file is open, message 14 sent: the pager can start
  listing,  // the caller has no ANSI: the host's plain listing shows the file
  failed,   // the file cannot be opened; nothing was printed
};

// The moves of the pager. The number of each is the key index its keys
// stand for.
enum class Move : uint16_t { lineBack, lineForward, pageBack, pageForward, toStart, toEnd };

// How one slice of a search ended.
enum class SliceEnd { budgetUsed, found, notFound };

// Opening and closing.
Opening openForViewing(const char* path);
void preparePager();
void showFirstScreen();
void showFirstPage();
bool goToOpeningTop();
void reportKeptPlace();
void keepViewedPlace();
int16_t fileReadable(const char* path);
void closeViewedFile();
void listingDone();

// Navigation.
void pagerCommand(Move move);
void moveView(Move move);
void noteTopOffset();
void lineForward();
bool lineBack();
void pageForward();
void pageBack();
void goToStart();
void goToEnd();
void goToRowHolding(int64_t offset);
void placeFoundTop(int64_t offset, const Pen& pen, bool known);
void alignTop();

// Rendering.
void drawPage();
void drawStatus();
void refreshStatus();
void redrawScreen();
void scrollForward();
void scrollBack();
void clearScreen();
void moveCursor(int column, int row);
// The status area as the place of the search prompt and the reports.
void drawSearchPrompt(char key);
void redrawStatus();
void clearStatusRows();
void drawReport(const char* text);
void drawMessageReport(int n);
// Copy text into out (outSize bytes) with every percent sign doubled.
void escapePercents(const char* text, char* out, int outSize);

// The search: a slice of a session's search, which ends with the file at the
// start of the row that matched; then showMatch with the channel current.
SliceEnd searchSlice(SessionRecord& session);
// A slice of a backward search, from session.searchAt back; a match leaves
// searchAt at the start of its row.
SliceEnd searchBackSlice(SessionRecord& session);
// How far a session's search has come, in percent.
int searchDone(const SessionRecord& session);
void showMatch();
void reportNotFound();
