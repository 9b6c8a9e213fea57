/*
 * Keeps one ToastCard per visible toast of the Toasts model in a vertical layout, and sizes that
 * layout over the bottom centre of its parent. The model's visibleChanged signal drives sync,
 * which removes, creates and reorders cards. Both sync and the parent's resize events end in
 * place, which computes the geometry and raises the host above its siblings.
 */
#include "ui/common/widgets/ToastHost.h"

#include "ui/common/widgets/AccessibleSemantics.h"
#include "ui/common/widgets/ToastCard.h"

#include <QEvent>
#include <QVBoxLayout>

namespace dorvik {

ToastHost::ToastHost(Toasts& toasts, QWidget* overlaid)
    : QWidget(overlaid)
    , m_toasts(toasts)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("toastHost"));
    // The margins leave shadowRoom on every side of the cards, so their shadows are drawn inside
    // the host's rectangle.
    m_layout->setContentsMargins(shadowRoom, shadowRoom, shadowRoom, shadowRoom);
    m_layout->setSpacing(8);
    // The parent's resizes and new children reach eventFilter, which places the host again and
    // raises it above them.
    overlaid->installEventFilter(this);
    connect(&m_toasts, &Toasts::visibleChanged, this, &ToastHost::sync);
    sync();
}

QList<ToastCard*> ToastHost::cards() const
{
    QList<ToastCard*> result;
    for (int i = 0; i < m_layout->count(); ++i) {
        // Layout items without a widget give null here and are skipped; the result is in layout
        // order.
        if (auto* card = qobject_cast<ToastCard*>(m_layout->itemAt(i)->widget()))
            result.append(card);
    }
    return result;
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
        place();
    return QWidget::eventFilter(watched, event);
}

void ToastHost::sync()
{
    const QList<Toasts::Id> visible = m_toasts.visibleIds();

    // Cards leave later: one of them may be the sender of the click that closed it.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!visible.contains(it.key())) {
            // A card may go while the pointer rests on it, and then never hears the pointer leave.
            m_toasts.setPaused(it.key(), false);
            m_layout->removeWidget(it.value());
            it.value()->hide();
            it.value()->deleteLater();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    QList<ToastCard*> fresh;
    for (int i = 0; i < visible.size(); ++i) {
        const Toasts::Id id = visible.at(i);
        ToastCard* card = m_cards.value(id);
        if (!card) {
            const Toast* toast = m_toasts.find(id);
            if (!toast)
                continue;
            card = new ToastCard(m_toasts, id, *toast, this);
            m_cards.insert(id, card);
            fresh.append(card);
        } else {
            m_layout->removeWidget(card);
        }
        // Taking a reused card out first and inserting it at i makes the layout's order follow the
        // order of visible.
        m_layout->insertWidget(i, card);
        card->show();
    }
    // With no cards the host hides, and place returns at once.
    setVisible(!m_cards.isEmpty());
    place();
    // As a message box does: assistive technology speaks the toast's text as it appears.
    for (ToastCard* card : std::as_const(fresh))
        accessible::notify(card, QAccessible::Alert);
}

void ToastHost::place()
{
    auto* overlaid = parentWidget();
    if (!overlaid || m_cards.isEmpty())
        return;
    // Example: an 800 px wide parent gives min(360, 768) = 360 px cards, a host 388 px wide and x
    // = 206; below 32 px the card width stays 0.
    const int cardWidth = qMax(0, qMin(maxWidth, overlaid->width() - 2 * edgeGap));
    const int width = cardWidth + 2 * shadowRoom;
    m_layout->activate();
    const int height = m_layout->hasHeightForWidth() ? m_layout->heightForWidth(width) : m_layout->sizeHint().height();
    const int x = (overlaid->width() - width) / 2;
    // The host's bottom lands at the parent's height minus 2, so the cards' bottom, shadowRoom
    // higher, sits edgeGap above the parent's bottom.
    const int y = overlaid->height() - edgeGap + shadowRoom - height;
    setGeometry(x, y, width, height);
    raise();
}

} // namespace dorvik
