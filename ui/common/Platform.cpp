/*
 * Turns accelerator text into its display form: each part exactly "CmdOrCtrl" becomes "Ctrl", and
 * every other part is kept unchanged.
 */
#include "ui/common/Platform.h"

#include <QStringList>

namespace dorvik {

QString shortcutDisplayText(const QString& accelerator)
{
    QStringList parts = accelerator.split(QLatin1Char('+'));
    for (QString& part : parts) {
        if (part == QLatin1StringView("CmdOrCtrl"))
            part = QStringLiteral("Ctrl");
    }
    return parts.join(QLatin1Char('+'));
}

} // namespace dorvik
