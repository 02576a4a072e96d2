#pragma once
// The console's controls named for a screen reader where their texts do not say what
// they are: the boxes with no text, and the two Browse buttons.
#include "platform/system/WinTypes.h"

void NameConsoleControlsForScreenReaders(HWND console);
