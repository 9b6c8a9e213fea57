/*
 * A fixed-height strip that asks the host to begin a native window drag when the left button is
 * pressed on it. Presses with any other button go to QWidget. The request runs as a coroutine that
 * the press handler does not await. A host refusal is only logged at debug level.
 */
#include "ui/common/widgets/DragStrip.h"

#include "ui/common/HostApi.h"
#include "ui/common/Log.h"

#include <QHBoxLayout>
#include <QMouseEvent>

namespace dorvik {
namespace {

void logRefusal(const QString& text)
{
    Log::debug(QStringLiteral("Window drag not started"), text);
}

// No string literal in here: GCC 12 miscompiles QStringLiteral inside coroutine bodies.
QCoro::Task<> startDragging(HostApi& host)
{
    try {
        co_await host.startDragging();
    } catch (const HostRejection& rejection) {
        logRefusal(rejection.text);
    }
}

} // namespace

DragStrip::DragStrip(HostApi& host, QWidget* parent)
    : QWidget(parent)
    , m_host(host)
{
    setObjectName(QStringLiteral("dragStrip"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(stripHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void DragStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // The returned task is discarded, so the press handler returns without waiting for the host.
    startDragging(m_host);
}

} // namespace dorvik
