#include "platform/system/windows/DialogUnits.h"

#include "platform/system/windows/DialogModel.h"

#include <QFontMetrics>
#include <QStyle>

#include <algorithm>
#include <cmath>

BaseUnits BaseUnitsOf(const QFont& font)
{
    QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {(width / 26 + 1) / 2, metrics.height()};
}

// A template names control classes in any case.
std::string ClassNameOf(const DialogItemTemplate& item)
{
    std::string className = item.className ? item.className : "";
    std::transform(className.begin(), className.end(), className.begin(), ::toupper);
    return className;
}

// The room a label or check box needs beyond its text.
int TextExtra(const DialogItemTemplate& item, const QWidget& dialog)
{
    std::string className = ClassNameOf(item);
    if (className == "STATIC" && (item.style & 0x0F) <= 2)  // left, centred, right text
        return 0;
    if (className == "BUTTON" && (item.style & BS_TYPEMASK) == BS_AUTOCHECKBOX)
        return dialog.style()->pixelMetric(QStyle::PM_IndicatorWidth) +
               dialog.style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing) + 2;
    return -1;  // not a text that must fit in one line
}

// The font of this desktop is seldom as narrow as the template's: where a label or
// check box text would be cut, the horizontal unit grows until the widest one fits.
BaseUnits FittingTexts(BaseUnits units, const DialogTemplate& dialogTemplate, const QWidget& dialog)
{
    QFontMetrics metrics(dialog.font());
    double scale = 1.0;
    for (const DialogItemTemplate& item : dialogTemplate.items) {
        int extra = TextExtra(item, dialog);
        if (extra < 0 || !item.text || !*item.text || units.ToX(item.cx) <= 0)
            continue;
        int needed = metrics.horizontalAdvance(ShownText(item.text, true)) + extra;
        scale = std::max(scale, static_cast<double>(needed) / units.ToX(item.cx));
    }
    if (scale > 1.0)
        units.x = static_cast<int>(std::ceil(units.x * scale));
    return units;
}

