#pragma once
// Modal windows as the original system has them: modal for their owner, which is
// disabled while they are up, never for the whole application, so that the tray icon
// and every other window still answer; owned windows offer no minimise of their own,
// come back with their owner, and take the activation their owner is given.
#include "platform/system/WinTypes.h"

#include <QWidget>

class QDialog;

// Runs a modal message loop for the window until EndModalLoop; returns its result.
int RunModalLoop(HWND hWnd);
void EndModalLoop(HWND hWnd, int nResult);

// Makes window owned by owner: kept above it and minimised with it. It becomes a
// dialog-type window, the kind Qt tells the window manager the owner of, with no
// minimise of its own.
void SetOwner(QWidget* window, QWidget* owner);
// When window is hidden while it is the active one, to (if it is shown) is activated:
// the owner after its owned window, the console after a viewer of its own.
void ReturnActivationOnClose(QWidget* window, QWidget* to);
// Runs a box or file dialog until it is answered, its result: owned by owner and
// modal for it alone, which the caller disables; with no owner, modal for the application.
int ExecModalFor(QDialog* dialog, QWidget* owner);
// Sizes a window to its wish where the screen allows, else to the screen's available
// area, and places it over its owner within that area: whole on the screen at any scale.
void FitOnScreen(QWidget* window, QWidget* owner);
// The modal window up over owner (a box, a dialog, or any owned window while the owner
// is disabled), or null.
QWidget* ModalWindowOf(QWidget* owner);
// Shows, raises and activates the owner's modal window, and that one's, on top.
void BringUpModalWindows(QWidget* owner);
