#pragma once

#include <QProxyStyle>

#include <chrono>

namespace dorvik {

// The application style: Fusion (so both palettes render faithfully on every desktop) with tooltips
// that open after the pointer has rested for the tooltip delay.
class AppStyle final : public QProxyStyle {
    Q_OBJECT
public:
    explicit AppStyle(std::chrono::milliseconds tooltipDelay);

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
        QStyleHintReturn* returnData = nullptr) const override;

private:
    int m_tooltipDelayMs;
};

} // namespace dorvik
