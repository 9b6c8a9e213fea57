#pragma once

#include <QAbstractButton>
#include <QString>

#include <optional>

class QToolButton;

namespace dorvik {

// The picker's button: the chosen project's colour dot, name and task, with a clear control at the
// right end; or an open folder and "Select project" when nothing known is chosen.
class ProjectTaskPickerTrigger final : public QAbstractButton {
    Q_OBJECT
public:
    struct Shown {
        QString projectName;
        QString projectHex; // may be empty
        QString taskName; // empty: no task shown
    };

    explicit ProjectTaskPickerTrigger(QWidget* parent = nullptr);

    // None shows "Select project" and hides the clear control.
    void setShown(std::optional<Shown> shown);
    [[nodiscard]] const std::optional<Shown>& shown() const { return m_shown; }
    [[nodiscard]] QToolButton* clearButton() const { return m_clear; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void clearClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateClearButton();

    std::optional<Shown> m_shown;
    QToolButton* m_clear;
};

} // namespace dorvik
