#pragma once
// The key state behind GetKeyState (declared in WinUser.h), tracked from Qt's key events.

// Installs the tracker; the layer does so with its first window.
void EnsureKeyStateTracking();
