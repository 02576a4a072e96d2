#pragma once
// What a screen reader is told of the windows, through Qt's accessibility bridge (AT-SPI
// on Linux): a dialog window is a dialog, an untitled group box is named by the check
// box that heads it, and a control can be given a name of its own where its text does
// not say what it is (an empty box, a "Browse" button among two).
#include "platform/system/WinTypes.h"

class DialogWindow;

// Names the control for screen readers; what it shows is unchanged.
void SetAccessibleName(HWND control, const char* name);
// A dialog's windows as a screen reader is to read them, once its controls are made.
void DescribeToScreenReaders(DialogWindow* dialog);
