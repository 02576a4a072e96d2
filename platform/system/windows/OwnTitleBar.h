#pragma once
// A title bar of the layer's own for an owned window where the platform's frame would
// offer minimise and maximise. On Wayland the frame is Qt's own decoration, drawn by
// the program, and it has both buttons on every window: a box minimised apart from
// its owner would leave the owner disabled and nothing on screen to answer.
#include <QWidget>

// Whether owned windows take the layer's title bar on this platform (Wayland).
bool OwnedWindowsNeedOwnTitleBar();

// Takes the platform's frame off the window and puts a title bar at its top: its icon,
// its title, a close button, and a drag on it moves the window. What the window holds
// moves down below the bar.
void GiveOwnTitleBar(QWidget* window);
