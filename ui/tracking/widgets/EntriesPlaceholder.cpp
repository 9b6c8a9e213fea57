/*
 * Animates the loading placeholder: a coarse 50 ms timer repaints it while it is shown, and each
 * paint derives the pulse from an elapsed-time clock restarted on every show, so the cycle length
 * does not depend on how precisely the timer fires.
 */
#include "ui/tracking/widgets/EntriesPlaceholder.h"

#include "ui/common/widgets/ThemePalette.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace dorvik {

namespace {
// Repaint interval in milliseconds, and the length of one full pulse cycle.
constexpr int frameMs = 50;
constexpr double periodMs = 1600.0;
} // namespace

EntriesPlaceholder::EntriesPlaceholder(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("entriesPlaceholder"));
    setAccessibleName(tr("Loading entries"));
    m_timer.setInterval(frameMs);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void EntriesPlaceholder::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_clock.start();
    m_timer.start();
}

void EntriesPlaceholder::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void EntriesPlaceholder::paintEvent(QPaintEvent*)
{
    const ThemePalette& palette = ThemePalette::matching(this->palette());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Before the first show the clock is invalid and the phase is 0. Example: 400 ms into a cycle,
    // the phase is 0.25, the cosine is 0, the pulse is 0.5 and the alpha is 0.775.
    const double phase = m_clock.isValid() ? double(m_clock.elapsed() % qint64(periodMs)) / periodMs : 0.0;
    const double pulse = 0.5 + 0.5 * std::cos(phase * 2 * std::numbers::pi); // 1 → 0 → 1
    QColor bar = palette.isDark ? palette.hover.lighter(125) : palette.border;
    bar.setAlphaF(0.55 + 0.45 * pulse);
    p.setPen(Qt::NoPen);
    p.setBrush(bar);

    const int left = 18;
    const int width = this->width() - 2 * left;
    // A heading-sized bar, then three rows.
    p.drawRoundedRect(QRectF(left, 14, std::min(96, width / 3), 10), 5, 5);
    int top = 36;
    for (int i = 0; i < 3; ++i) {
        p.drawRoundedRect(QRectF(left - 6, top, width + 12, 50), 8, 8);
        top += 58;
    }
}

} // namespace dorvik
