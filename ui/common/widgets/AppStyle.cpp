/*
 * Wraps the Fusion style and overrides only the tooltip wake-up delay, which is taken from the
 * delay given at construction; every other hint comes from Fusion.
 */
#include "ui/common/widgets/AppStyle.h"

namespace dorvik {

AppStyle::AppStyle(std::chrono::milliseconds tooltipDelay)
    : QProxyStyle(QStringLiteral("Fusion"))
    , m_tooltipDelayMs(static_cast<int>(tooltipDelay.count()))
{
}

int AppStyle::styleHint(
    StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* returnData) const
{
    if (hint == SH_ToolTip_WakeUpDelay)
        return m_tooltipDelayMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace dorvik
