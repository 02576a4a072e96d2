#pragma once
// The keyboard's state, tracked from Qt's key events.
#include "platform/system/WinTypes.h"

// The key's state: the high bit (a negative result) while it is down.
short GetKeyState(int nVirtKey);

// Installs the tracker; the layer does so with its first window.
void EnsureKeyStateTracking();
