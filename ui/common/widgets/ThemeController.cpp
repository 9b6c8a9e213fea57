/*
 * Sets the application-wide style and font once, at construction. After that it swaps the palette
 * and style sheet between the light and dark themes whenever the preference reports a change.
 */
#include "ui/common/widgets/ThemeController.h"

#include "lib/clock/Timing.h"
#include "ui/common/ThemePreference.h"
#include "ui/common/widgets/AppStyle.h"
#include "ui/common/widgets/ThemePalette.h"

#include <QApplication>
#include <QFont>

namespace dorvik {

ThemeController::ThemeController(ThemePreference& preference, QObject* parent)
    : ThemeController(preference, Timing {}.tooltipDelay, parent)
{
}

ThemeController::ThemeController(ThemePreference& preference, std::chrono::milliseconds tooltipDelay, QObject* parent)
    : QObject(parent)
    , m_preference(preference)
{
    // QApplication takes ownership of the style object.
    QApplication::setStyle(new AppStyle(tooltipDelay));

    // Inter where it is installed, else the desktop's usual sans-serif faces.
    QFont font = QApplication::font();
    font.setFamilies({ QStringLiteral("Inter"), QStringLiteral("Cantarell"), QStringLiteral("Noto Sans"),
        QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans") });
    if (font.pointSizeF() < 10)
        font.setPointSizeF(10);
    QApplication::setFont(font);

    connect(&m_preference, &ThemePreference::changed, this, &ThemeController::apply);
    // m_dark starts empty, so this first call always applies a theme, even the light one.
    apply();
}

void ThemeController::apply()
{
    const bool dark = m_preference.isDark();
    if (m_dark == dark)
        return;
    m_dark = dark;
    const ThemePalette& palette = dark ? ThemePalette::dark() : ThemePalette::light();
    // The palette is set before the style sheet, and applied() is emitted only after both.
    QApplication::setPalette(palette.toPalette());
    qApp->setStyleSheet(palette.styleSheet());
    Q_EMIT applied(dark);
}

} // namespace dorvik
