/*
 * Builds the minimize and close buttons side by side with no gaps, and sends each click to the
 * host as a window command whose HostRejection is swallowed.
 */
#include "ui/common/widgets/WindowButtons.h"

#include "ui/common/HostApi.h"
#include "ui/common/widgets/GlyphButton.h"

#include <QHBoxLayout>

namespace dorvik {
namespace {

// Runs a window command and forgets it: the window buttons ignore failures.
QCoro::Task<> ignoringFailure(QCoro::Task<> call)
{
    // Only HostRejection is caught; any other exception leaves the coroutine.
    try {
        co_await std::move(call);
    } catch (const HostRejection&) {
    }
}

GlyphButton* makeButton(GlyphButton::Glyph glyph, const QString& name, const QString& label, QWidget* parent)
{
    auto* button = new GlyphButton(glyph, parent);
    button->setObjectName(name);
    button->setAccessibleName(label);
    button->setToolTip(label);
    button->setFixedWidth(WindowButtons::buttonWidth);
    // A fixed width with an expanding height lets each button fill the header's height.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    return button;
}

} // namespace

WindowButtons::WindowButtons(HostApi& host, QWidget* parent)
    : QWidget(parent)
    , m_host(host)
    , m_minimize(makeButton(GlyphButton::Glyph::Minus, QStringLiteral("minimizeButton"), tr("Minimize"), this))
    , m_close(makeButton(GlyphButton::Glyph::Cross, QStringLiteral("closeButton"), tr("Close"), this))
{
    setObjectName(QStringLiteral("windowButtons"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // Only Close gets hover colours of its own, a red paired with white.
    m_close->setHoverColors(QColor(0xe8, 0x11, 0x23), Qt::white);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_minimize);
    layout->addWidget(m_close);

    // The lambda drops the task that ignoringFailure returns without awaiting it.
    connect(m_minimize, &GlyphButton::clicked, this, [this] { ignoringFailure(m_host.minimizeWindow()); });
    connect(m_close, &GlyphButton::clicked, this, [this] { ignoringFailure(m_host.closeWindow()); });
}

} // namespace dorvik
