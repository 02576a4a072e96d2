#pragma once
// Dialog units: a template's geometry in pixels for the dialog's font, grown where the
// font is wider than the template's so that no label or check box text is clipped.
#include "platform/system/windows/DialogTemplate.h"

#include <QFont>
#include <QWidget>

#include <string>

// Dialog units to pixels with the base units of the dialog's font.
struct BaseUnits {
    int x;
    int y;
    int ToX(int units) const { return (units * x + 2) / 4; }
    int ToY(int units) const { return (units * y + 4) / 8; }
};

BaseUnits BaseUnitsOf(const QFont& font);
// The template item's class, "BUTTON" or "EDIT" say, from its name or predefined atom.
std::string ClassNameOf(const DialogItemTemplate& item);
// The base units, grown until every label's and check box's text fits its control.
BaseUnits FittingTexts(BaseUnits units, const DialogTemplate& dialogTemplate, const QWidget& dialog);
