#pragma once

#include <QAbstractButton>

namespace dorvik {

// One day of the week strip: the weekday in capitals and, under it, the day's total or a middle dot.
// Today's label is emphasised, later days are faded (they stay clickable), the selected day is
// highlighted and a day with a total is drawn stronger than one without.
class WeekStripDayCell final : public QAbstractButton {
    Q_OBJECT
public:
    struct State {
        QString dateKey; // YYYY-MM-DD
        QString label; // abbreviated weekday, in capitals
        QString total; // short duration, or "·"
        bool hasTotal = false;
        bool isToday = false;
        bool isFuture = false;
        bool isSelected = false;

        bool operator==(const State&) const = default;
    };

    explicit WeekStripDayCell(QWidget* parent = nullptr);

    void setState(const State& state);
    [[nodiscard]] const State& state() const { return m_state; }

    [[nodiscard]] QSize sizeHint() const override { return { 48, 46 }; }
    [[nodiscard]] QSize minimumSizeHint() const override { return { 36, 46 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    State m_state;
    bool m_hovered = false;
};

} // namespace dorvik
