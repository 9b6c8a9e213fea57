#pragma once

#include <QDateEdit>

namespace dorvik {

// A date with a calendar popup, shown in `displayFormat`, with a drawn chevron instead of the
// style's drop-down arrow.
class DateField final : public QDateEdit {
    Q_OBJECT
public:
    explicit DateField(const QString& displayFormat, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTheme();
};

} // namespace dorvik
