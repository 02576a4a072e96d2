#pragma once
// Dialogs made from their templates: one Qt widget per control, its behaviour from the
// control's class and style bits (read-only, border, auto check box, scroll bars, wrap).
#include "platform/system/DialogModel.h"
#include "platform/system/DialogUnits.h"

#include <memory>

std::unique_ptr<Control> MakeControl(const DialogItemTemplate& item, DialogWindow* dialog, const BaseUnits& units);
