#pragma once

#include <QAbstractButton>

namespace dorvik {

// One day of the week strip: the weekday in capitals and, under it, the day's total or a middle dot.
// Today's label is emphasised, later days are faded (they stay clickable), the selected day is
// highlighted and a day with a total is drawn stronger than one without. To assistive technology it
// is a list item named with its date and total, selected while its day is.
class WeekStripDayCell final : public QAbstractButton {
    Q_OBJECT
public:
    struct State {
        QString dateKey; // YYYY-MM-DD
        QString label; // abbreviated weekday, in capitals
        QString total; // short duration, or "·"
        QString spokenName; // "Monday 14 December, 2 hours tracked"
        bool hasTotal = false;
        bool isToday = false;
        bool isFuture = false;
        bool isSelected = false;

        bool operator==(const State&) const = default;
    };

    explicit WeekStripDayCell(QWidget* parent = nullptr);

    // A change of name is announced unless `announce` is false (the running timer's tick); a reader
    // asking hears the new name anyway.
    void setState(const State& state, bool announce = true);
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
