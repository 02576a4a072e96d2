#pragma once
// The class library's own command ids.
#include "platform/system/WinTypes.h"

// Help on the window that has the focus: what F1 asks for (WM_HELP).
constexpr UINT ID_HELP = 0xE146;
