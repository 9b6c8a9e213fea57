/*
 * Attaches per-widget accessibility semantics through a process-wide registry keyed by widget
 * pointer. The first setSemantics call installs a factory that Qt consults when it builds an
 * accessible interface. For a registered widget the factory returns SemanticInterface, which reads
 * the registry on every query, so replacing semantics takes effect on the existing interface.
 * Entries are dropped when their widget is destroyed. A separate event filter re-announces a
 * view's current item after the view gains focus.
 */
#include "ui/common/widgets/AccessibleSemantics.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHash>
#include <QWidget>

namespace dorvik {
namespace {

QHash<const QObject*, AccessibleSemantics>& registry()
{
    // Entries stay until the widget's destroyed signal removes them, so a key never outlives its
    // widget.
    static QHash<const QObject*, AccessibleSemantics> semantics;
    return semantics;
}

class SemanticInterface final : public QAccessibleWidget {
public:
    SemanticInterface(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
    }

    // Looked up on each call rather than stored, so a later setSemantics changes the reported
    // role. Without an entry, the base role is reported.
    QAccessible::Role role() const override
    {
        const AccessibleSemantics* s = semantics();
        return s ? s->role : QAccessibleWidget::role();
    }

    QString text(QAccessible::Text t) const override
    {
        const AccessibleSemantics* s = semantics();
        // The name is taken from the first source that has one: the name callback, the widget's
        // accessible name, then a button's text with ampersands removed and whitespace trimmed
        // ("&Save " reads "Save").
        if (t == QAccessible::Name) {
            if (s && s->name)
                return s->name();
            if (!widget()->accessibleName().isEmpty())
                return widget()->accessibleName();
            if (const QAbstractButton* b = button())
                return QString(b->text()).remove(QLatin1Char('&')).trimmed();
        }
        // The description callback is used only for Description. Every other text, and a
        // description with no callback, comes from the base interface.
        if (t == QAccessible::Description && s && s->description)
            return s->description();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        // Button states are filled in first and addStates runs afterwards, so the callback wins on
        // any state it sets.
        QAccessible::State st = QAccessibleWidget::state();
        if (const QAbstractButton* b = button()) {
            st.pressed = b->isDown();
            if (b->isCheckable()) {
                st.checkable = true;
                st.checked = b->isChecked();
            }
        }
        if (const AccessibleSemantics* s = semantics(); s && s->addStates)
            s->addStates(st);
        return st;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        // A button offers a single action, toggle if it is checkable and press otherwise, and only
        // while it is enabled. The base actions follow it.
        if (button() && widget()->isEnabled())
            names << (button()->isCheckable() ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        QAbstractButton* b = button();
        if (b && (action == pressAction() || action == toggleAction())) {
            // A disabled button accepts the action but does nothing. animateClick shows the press
            // and emits clicked, as a mouse click does.
            if (b->isEnabled())
                b->animateClick();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    [[nodiscard]] const AccessibleSemantics* semantics() const
    {
        const auto it = registry().constFind(object());
        return it == registry().cend() ? nullptr : &it.value();
    }
    [[nodiscard]] QAbstractButton* button() const { return qobject_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* semanticFactory(const QString&, QObject* object)
{
    // Returning null lets Qt fall back to its usual interfaces, so unregistered widgets keep their
    // normal accessibility.
    if (!object || !object->isWidgetType())
        return nullptr;
    const auto it = registry().constFind(object);
    if (it == registry().cend())
        return nullptr;
    // The static cast is valid after the isWidgetType() check. The registered role seeds the base
    // interface.
    return new SemanticInterface(static_cast<QWidget*>(object), it->role);
}

class CurrentItemOnFocus final : public QObject {
public:
    explicit CurrentItemOnFocus(QAbstractItemView* view)
        : QObject(view)
        , m_view(view)
    {
        view->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // After the focus event of the view itself, which Qt sends once the focus has moved.
        if (watched == m_view && event->type() == QEvent::FocusIn)
            QMetaObject::invokeMethod(this, &CurrentItemOnFocus::announce, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    void announce() const
    {
        // The focus may have moved on before this queued call runs, so it is checked again.
        if (!m_view->hasFocus())
            return;
        const QModelIndex current = m_view->currentIndex();
        QAccessibleInterface* iface = current.isValid() ? QAccessible::queryAccessibleInterface(m_view) : nullptr;
        QAccessibleTableInterface* table = iface ? iface->tableInterface() : nullptr;
        QAccessibleInterface* cell = table ? table->cellAt(current.row(), current.column()) : nullptr;
        // Any missing link ends the announcement without an event: no current item, no interface,
        // no table interface or no cell.
        if (!cell)
            return;
        QAccessibleEvent focus(m_view, QAccessible::Focus);
        // The event names the cell by its child index within the view's interface.
        focus.setChild(iface->indexOfChild(cell));
        QAccessible::updateAccessibility(&focus);
    }

    QAbstractItemView* m_view;
};

} // namespace

namespace accessible {

void setSemantics(QWidget* widget, AccessibleSemantics semantics)
{
    // Installed once per process, on the first call, by a function-local static initialiser.
    static const bool installed = [] {
        QAccessible::installFactory(&semanticFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // The destroyed connection is made only on a widget's first registration, so replacing its
    // semantics adds no further connections.
    if (!registry().contains(widget))
        QObject::connect(widget, &QObject::destroyed, [widget] { registry().remove(widget); });
    registry().insert(widget, std::move(semantics));
    // A change while the widget was being built may have cached the interface of its class; it
    // makes way for this one.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    // Deleting the cached interface makes Qt ask the factories again at the next query.
    if (iface && !dynamic_cast<SemanticInterface*>(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

void announceCurrentItemOnFocus(QAbstractItemView* view)
{
    // The filter is parented to the view and is deleted with it. Each call adds one more filter.
    new CurrentItemOnFocus(view);
}

void notify(QObject* object, QAccessible::Event event)
{
    QAccessibleEvent e(object, event);
    QAccessible::updateAccessibility(&e);
}

} // namespace accessible

} // namespace dorvik
