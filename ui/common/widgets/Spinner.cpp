/*
 * Draws a faint full ring with a rotating accent arc over it. The arc's angle comes from the time
 * elapsed on a clock; the timer only triggers repaints, and only while the widget is shown.
 */
#include "ui/common/widgets/Spinner.h"

#include <QPainter>

namespace dorvik {
namespace {
// About 60 repaints per second, and one full turn of the arc every 900 ms.
constexpr int frameMs = 16;
constexpr double turnMs = 900.0;
} // namespace

Spinner::Spinner(QWidget* parent, int diameter)
    : QWidget(parent)
    , m_diameter(diameter)
{
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(diameter, diameter);
    setAccessibleName(tr("Loading"));
    m_timer.setInterval(frameMs);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The clock starts on the first show only, so after a hide and show the arc resumes wherever
    // the elapsed time puts it.
    if (!m_clock.isValid())
        m_clock.start();
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is a tenth of the diameter, but at least 2.5. The ring is inset by half the
    // stroke so the pen stays inside the widget. Example: the default diameter of 32 gives a
    // stroke of 3.2.
    const qreal stroke = qMax(2.5, m_diameter / 10.0);
    const QRectF ring = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);

    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.10f);
    p.setPen(QPen(track, stroke));
    p.drawEllipse(ring);

    const qint64 elapsed = m_clock.isValid() ? m_clock.elapsed() : 0;
    const double turn = static_cast<double>(elapsed % static_cast<qint64>(turnMs)) / turnMs;
    // Qt measures angles counter-clockwise in 1/16 degree; the arc turns clockwise.
    const int start = static_cast<int>((90.0 - turn * 360.0) * 16.0);
    p.setPen(QPen(palette().color(QPalette::Highlight), stroke, Qt::SolidLine, Qt::RoundCap));
    // The span is negative, so the 100-degree arc runs clockwise from start.
    p.drawArc(ring, start, -100 * 16);
}

} // namespace dorvik
