// The module's frame: its one exported routine, the routines of its
// descriptor and its text variables. This is the top of the module: it wires
// the layers below into what the host calls.
#pragma once

#include <cstdint>

#include "module/state/records.h"

extern "C" __attribute__((visibility("default"))) void _INIT__TXPAGERMOD();

int16_t onLogon();
int16_t onInputLine();
void onHangup();
void onResize();
void onFinish();
void allocateSessions();
void resetSession(SessionRecord& record, int16_t atStartUp);
void takeScreenSize(SessionRecord& record);
const char* fileNameVariable();
const char* fileLengthVariable();
const char* percentVariable();
const char* lineVariable();
void openNamedFile(const char* path);
