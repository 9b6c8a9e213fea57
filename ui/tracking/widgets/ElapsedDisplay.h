#pragma once

#include <QPushButton>

namespace dorvik {

// The timer row's clock: a flat button that paints clockText() in place of a button text. A button's
// text change is announced to assistive technology and asks for a new size; the clock changes every
// second, so it does neither: readers ask for the value when they want it (see TimerRow).
class ElapsedDisplay final : public QPushButton {
    Q_OBJECT
public:
    explicit ElapsedDisplay(QWidget* parent = nullptr);

    [[nodiscard]] const QString& clockText() const { return m_clock; }
    // Repaints only; the owner fits the size when the number of characters changes.
    void setClockText(const QString& text);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void initStyleOption(QStyleOptionButton* option) const override;

private:
    QString m_clock = QStringLiteral("0:00:00");
};

} // namespace dorvik
