// The pager engine: opening and closing the viewed file, moving through it,
// drawing the screen and the sliced search.
#pragma once

#include <cstdint>

#include "module/module.h"

// Opening and closing.
int16_t openCatalogueEntry(int16_t n);
void openTypedPath();
void openNamedFile(const char* path);
int16_t fileReadable(const char* path);
void closeViewedFile();
void listingDone();

// Navigation.
void pagerCommand(uint16_t keyIndex);
void moveView(int16_t command);
void noteTopOffset();
void lineForward();
void lineBack();
void pageForward();
void pageBack();
void goToStart();
void goToEnd();

// Rendering.
void drawPage();
void drawStatus();
void scrollForward();
void scrollBack();
void clearScreen();
void moveCursor(int column, int row);
// Copy text into out (outSize bytes) with every percent sign doubled.
void escapePercents(const char* text, char* out, int outSize);

// The sliced search, run on every turn of the host's main loop.
void searchTask();
