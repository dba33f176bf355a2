// The pager's keystrokes and the download hand-off.
#pragma once

#include <cstdint>

#include "module/module.h"

uint8_t pagerKeyHandler(int16_t channel, int16_t character);
uint8_t helpKeyHandler(int16_t channel, int16_t character);
void showHelp();
void startDownload();
int16_t transferEvent(int16_t event);
