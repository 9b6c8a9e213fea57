#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace dorvik {

// An indeterminate progress ring in the accent colour. Its animation timer runs only while the
// spinner is visible, so a hidden spinner costs nothing.
class Spinner final : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr, int diameter = 32);

    [[nodiscard]] QSize sizeHint() const override { return { m_diameter, m_diameter }; }
    [[nodiscard]] bool isAnimating() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

} // namespace dorvik
