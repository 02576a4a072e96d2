#pragma once
// Dialogs made from their templates: one Qt widget per control, its behaviour from the
// control's class and style bits (read-only, border, auto check box, scroll bars, wrap).
#include "platform/system/windows/DialogModel.h"
#include "platform/system/windows/DialogUnits.h"

#include <memory>

struct DialogTemplate;

// Builds the dialog's window and controls from the template, centred over the owner
// (or the screen), hidden. Messages go to dialogProcedure. It sends no
// WM_INITDIALOG: the caller does once it holds the handle.
HWND CreateDialogIndirectA(const DialogTemplate* lpTemplate, HWND hWndParent, WindowReceiver* dialogProcedure);
// Gives the focus to the first control with a tab stop.
void SetFocusToFirstTabStop(HWND hDlg);

std::unique_ptr<Control> MakeControl(const DialogItemTemplate& item, DialogWindow* dialog, const BaseUnits& units);
