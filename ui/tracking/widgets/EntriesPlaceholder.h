#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace dorvik {

// Stands in for the entries list while entries load: one short bar and three row-sized bars that
// pulse. The pulse runs only while the placeholder is visible.
class EntriesPlaceholder final : public QWidget {
    Q_OBJECT
public:
    explicit EntriesPlaceholder(QWidget* parent = nullptr);

    [[nodiscard]] bool isPulsing() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
};

} // namespace dorvik
