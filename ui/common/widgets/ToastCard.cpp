/*
 * Builds the card for one toast: an optional kind icon, a title and description, an optional
 * action button and, for sticky toasts, a close button. The card keeps the toast's id and reports
 * back to the Toasts object: the action calls trigger, the close button calls dismiss, and the
 * pointer entering or leaving pauses or resumes the toast. Its look comes from the application
 * style sheet, which selects on the object names and kind property set here, plus a drop shadow
 * that follows the theme.
 */
#include "ui/common/widgets/ToastCard.h"

#include "ui/common/widgets/AccessibleSemantics.h"
#include "ui/common/widgets/GlyphButton.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/common/widgets/ToastIcon.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace dorvik {
namespace {

// Returns the value of the kind property that the style sheet's [kind="..."] selectors match; a
// value outside the enum falls back to plain.
QString kindName(ToastKind kind)
{
    switch (kind) {
    case ToastKind::Plain:
        return QStringLiteral("plain");
    case ToastKind::Info:
        return QStringLiteral("info");
    case ToastKind::Success:
        return QStringLiteral("success");
    case ToastKind::Error:
        return QStringLiteral("error");
    }
    return QStringLiteral("plain");
}

} // namespace

ToastCard::ToastCard(Toasts& toasts, Toasts::Id id, const Toast& toast, QWidget* parent)
    : QFrame(parent)
    , m_toasts(toasts)
    , m_id(id)
{
    const QString kind = kindName(toast.kind);
    setObjectName(QStringLiteral("toast"));
    // The kind property is set on the frame, title, description and action, because each of them
    // has its own per-kind rule.
    setProperty("kind", kind);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(toast.title);
    setAccessibleDescription(toast.description);
    // A notification: screen readers speak one as it shows. The host also raises an alert.
    accessible::setSemantics(this, { QAccessible::Notification, {}, {}, {} });

    auto* row = new QHBoxLayout(this);
    // A sticky card has the close button at its right, so its right margin shrinks from 14 to 8.
    row->setContentsMargins(14, 12, toast.sticky ? 8 : 14, 12);
    row->setSpacing(10);

    // Plain toasts have no icon, so their texts start at the left margin.
    if (toast.kind != ToastKind::Plain) {
        auto* icon = new ToastIcon(toast.kind, this);
        row->addWidget(icon, 0, Qt::AlignTop);
    }

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(toast.title, this);
    title->setObjectName(QStringLiteral("toastTitle"));
    title->setProperty("kind", kind);
    title->setWordWrap(true);
    // Plain text, so a title or description that contains markup is shown exactly as written.
    title->setTextFormat(Qt::PlainText);
    texts->addWidget(title);
    if (!toast.description.isEmpty()) {
        auto* description = new QLabel(toast.description, this);
        description->setObjectName(QStringLiteral("toastDescription"));
        description->setProperty("kind", kind);
        description->setWordWrap(true);
        description->setTextFormat(Qt::PlainText);
        texts->addWidget(description);
    }
    // Stretch 1: the texts take the width the icon and buttons leave over, and wrap within it.
    row->addLayout(texts, 1);

    if (toast.action) {
        auto* action = new QPushButton(toast.action->label, this);
        action->setObjectName(QStringLiteral("toastAction"));
        action->setProperty("kind", kind);
        action->setCursor(Qt::PointingHandCursor);
        // Tab focus only, like the close button, so clicking the action does not take focus from
        // where it was.
        action->setFocusPolicy(Qt::TabFocus);
        row->addWidget(action, 0, Qt::AlignVCenter);
        // The card passes only its id to Toasts::trigger and does nothing else on a click.
        connect(action, &QPushButton::clicked, this, [this] { m_toasts.trigger(m_id); });
    }

    if (toast.sticky) {
        m_close = new GlyphButton(GlyphButton::Glyph::Cross, this);
        m_close->setObjectName(QStringLiteral("toastClose"));
        m_close->setAccessibleName(tr("Close"));
        m_close->setToolTip(tr("Close"));
        m_close->setFixedSize(22, 22);
        m_close->setGlyphSize(8);
        m_close->setCornerRadius(6);
        row->addWidget(m_close, 0, Qt::AlignTop);
        connect(m_close, &GlyphButton::clicked, this, [this] { m_toasts.dismiss(m_id); });
    }

    updateShadow();
}

void ToastCard::enterEvent(QEnterEvent* event)
{
    QFrame::enterEvent(event);
    // The toast is paused while the pointer is over the card; leaveEvent resumes it.
    m_toasts.setPaused(m_id, true);
}

void ToastCard::leaveEvent(QEvent* event)
{
    QFrame::leaveEvent(event);
    m_toasts.setPaused(m_id, false);
}

void ToastCard::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // A theme switch changes the palette, so the shadow strength is recomputed for the new theme.
    if (event->type() == QEvent::PaletteChange)
        updateShadow();
}

void ToastCard::updateShadow()
{
    const bool dark = ThemePalette::matching(palette()).isDark;
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
    // The effect is created once and reused on later calls; the widget takes ownership of it
    // through setGraphicsEffect.
    if (!shadow) {
        shadow = new QGraphicsDropShadowEffect(this);
        setGraphicsEffect(shadow);
    }
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    // Black with alpha 110 on a dark theme and 28 on a light one.
    shadow->setColor(QColor(0, 0, 0, dark ? 110 : 28));
}

} // namespace dorvik
