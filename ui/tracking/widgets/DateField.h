#pragma once

#include <QDateEdit>

namespace dorvik {

// A date with a calendar popup, shown in `displayFormat`, with a drawn chevron instead of the
// style's drop-down arrow. The calendar (a whole widget tree) is made at the first press on the
// field, the only way to open it, so that a form whose date is never picked does not carry one.
class DateField final : public QDateEdit {
    Q_OBJECT
public:
    explicit DateField(const QString& displayFormat, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void applyTheme();
    void prepareCalendar();

    bool m_calendarReady = false;
};

} // namespace dorvik
