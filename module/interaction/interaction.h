// The pager's interaction with the caller: the keystroke routines, the help
// screen, the search prompt and the search task, the download hand-off, and
// the one step that hands a caller's keystrokes to the pager.
#pragma once

#include <cstdint>

#include "module/pager/pager.h"

// Entering the pager.
void enterPager();
void resumePagerKeys();
void redrawPage();
void pageCatalogueEntry();
Opening viewFile(const char* path);

// Keystrokes.
uint8_t pagerKeyHandler(int16_t channel, int16_t character);
uint8_t helpKeyHandler(int16_t channel, int16_t character);
void showHelp();

// The search: the prompt, and a search without one.
void openSearchPrompt(bool backward);
void startSearch(bool backward);
void searchAgain(bool backward);

// Lines typed while the pager owns the caller.
int16_t pagerLine();
int16_t helpScreenLine();
int16_t takeSearchLine();

// The search task and the colour scan, run on every turn of the host's
// main loop.
void searchTask();
void colourTask();

// The caller's screen changed size.
void pagerResized();

// The download.
void startDownload();
int16_t transferEvent(int16_t event);
