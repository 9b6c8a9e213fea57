/*
 * Serves one QMenu's visible top-level actions over D-Bus, giving each action an integer id bound
 * to its object name. An event filter on the menu sees actions added, removed and changed, and
 * each change raises the revision. A zero-interval single-shot timer folds all changes of one
 * event-loop turn into one LayoutUpdated. Every host request resolves ids through actionOf, which
 * rejects ids whose action left the menu or was renamed. So layouts, property queries and clicks
 * only ever reach the current items.
 */
#include "host/tray/TrayDBusMenu.h"

#include <QAction>
#include <QActionEvent>
#include <QGuiApplication>
#include <QMenu>

namespace dorvik {
namespace {

const QString kType = QStringLiteral("type");
const QString kLabel = QStringLiteral("label");
const QString kEnabled = QStringLiteral("enabled");
const QString kVisible = QStringLiteral("visible");
const QString kChildrenDisplay = QStringLiteral("children-display");

// An empty name list means every property; otherwise keys that were not asked for are dropped.
QVariantMap onlyNamed(QVariantMap properties, const QStringList& names)
{
    if (names.isEmpty())
        return properties;
    // erase() returns the next iterator, so the loop only advances by hand when it keeps a key.
    for (auto it = properties.begin(); it != properties.end();) {
        if (names.contains(it.key()))
            ++it;
        else
            it = properties.erase(it);
    }
    return properties;
}

} // namespace

TrayDBusMenu::TrayDBusMenu(QObject* exported, QMenu* menu)
    : QDBusAbstractAdaptor(exported)
    , m_menu(menu)
{
    registerTrayDBusTypes();
    // With interval 0 it fires on the next loop turn. changed() starts it only when idle, so many
    // changes give one signal carrying the latest revision.
    m_announce.setSingleShot(true);
    m_announce.setInterval(0);
    connect(&m_announce, &QTimer::timeout, this, [this] { Q_EMIT LayoutUpdated(m_revision, 0); });
    // Actions already in the menu raise no ActionAdded, so they are watched here.
    for (QAction* action : menu->actions())
        watch(action);
    menu->installEventFilter(this);
}

TrayDBusMenu::~TrayDBusMenu()
{
    // m_menu is a QPointer, so an already destroyed menu is skipped.
    if (m_menu)
        m_menu->removeEventFilter(this);
}

QString TrayDBusMenu::textDirection() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

// For example, "Save && _Quit" becomes "Save & __Quit" and "&Open" becomes "_Open". A trailing "&"
// has nothing after it and is copied as is.
QString TrayDBusMenu::label(const QString& actionText)
{
    QString out;
    out.reserve(actionText.size());
    for (qsizetype i = 0; i < actionText.size(); ++i) {
        const QChar c = actionText[i];
        if (c == QLatin1Char('_')) {
            out += QStringLiteral("__");
        } else if (c == QLatin1Char('&') && i + 1 < actionText.size()) {
            ++i;
            if (actionText[i] != QLatin1Char('&'))
                out += QLatin1Char('_');
            out += actionText[i] == QLatin1Char('_') ? QStringLiteral("__") : QString(actionText[i]);
        } else {
            out += c;
        }
    }
    return out;
}

uint TrayDBusMenu::GetLayout(
    int parentId, int recursionDepth, const QStringList& propertyNames, DBusMenuLayoutItem& layout)
{
    // The root is id 0. Any other parent gets only its own properties and no children, since there
    // are no submenus.
    layout = { parentId, {}, {} };
    if (parentId != 0) {
        // An unknown or outdated id still answers, with empty properties and the current revision.
        if (const QAction* action = actionOf(parentId))
            layout.properties = propertiesOf(action, propertyNames);
        return m_revision;
    }
    layout.properties = onlyNamed({ { kChildrenDisplay, QStringLiteral("submenu") } }, propertyNames);
    // Depth 0 asks for the root alone.
    if (recursionDepth == 0 || !m_menu)
        return m_revision;
    for (QAction* action : m_menu->actions()) {
        // Hidden actions are left out. idOf() gives ids on demand, so an action first gets one
        // when a layout is fetched.
        if (action->isVisible())
            layout.children.append({ idOf(action), propertiesOf(action, propertyNames), {} });
    }
    return m_revision;
}

DBusMenuItemPropertiesList TrayDBusMenu::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames)
{
    DBusMenuItemPropertiesList result;
    for (const int id : ids) {
        // Unknown ids are skipped, not reported.
        if (id == 0)
            result.append({ 0, onlyNamed({ { kChildrenDisplay, QStringLiteral("submenu") } }, propertyNames) });
        else if (const QAction* action = actionOf(id))
            result.append({ id, propertiesOf(action, propertyNames) });
    }
    return result;
}

QDBusVariant TrayDBusMenu::GetProperty(int id, const QString& name)
{
    const QAction* action = actionOf(id);
    const QVariant value = action ? propertiesOf(action, { name }).value(name) : QVariant();
    // A variant must carry some value on the wire.
    return QDBusVariant(value.isValid() ? value : QVariant(QString()));
}

void TrayDBusMenu::Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp)
{
    Q_UNUSED(data)
    Q_UNUSED(timestamp)
    handleEvent(id, eventId);
}

QList<int> TrayDBusMenu::EventGroup(const DBusMenuEventList& events)
{
    QList<int> idErrors;
    for (const DBusMenuEvent& event : events) {
        // Collects the ids that handleEvent() could not resolve. The root is never among them.
        if (!handleEvent(event.id, event.eventId))
            idErrors.append(event.id);
    }
    return idErrors;
}

bool TrayDBusMenu::AboutToShow(int id)
{
    Q_UNUSED(id)
    // The layout is always current: nothing to refresh before showing.
    return false;
}

QList<int> TrayDBusMenu::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
{
    // Nothing needs refreshing, so no ids are returned. Only non-root ids that no longer resolve
    // are errors.
    idErrors.clear();
    for (const int id : ids) {
        if (id != 0 && !actionOf(id))
            idErrors.append(id);
    }
    return {};
}

bool TrayDBusMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_menu) {
        switch (event->type()) {
        case QEvent::ActionAdded:
            watch(static_cast<QActionEvent*>(event)->action());
            changed();
            break;
        case QEvent::ActionRemoved: {
            QAction* action = static_cast<QActionEvent*>(event)->action();
            // Cuts every connection from the removed action to this adaptor, including the
            // objectNameChanged one from watch().
            disconnect(action, nullptr, this, nullptr);
            // take() drops the action's entry and returns its id, which is 0 if it never had one.
            // That id is then removed from the reverse map.
            m_actions.remove(m_items.take(action).id);
            changed();
            break;
        }
        case QEvent::ActionChanged:
            changed();
            break;
        default:
            break;
        }
    }
    // The event is only observed: the base class's answer is returned.
    return QDBusAbstractAdaptor::eventFilter(watched, event);
}

// The id is reused only while the object name matches the recorded one. For example, a slot named
// "continue-5" with id 7, renamed to "continue-9", gets id 8, and id 7 then resolves to nothing.
int TrayDBusMenu::idOf(QAction* action)
{
    auto it = m_items.find(action);
    if (it != m_items.end() && it->name == action->objectName())
        return it->id;
    if (it != m_items.end())
        m_actions.remove(it->id);
    // Ids only grow, so an old id is never handed to another action.
    const int id = m_nextId++;
    m_items.insert(action, { id, action->objectName() });
    m_actions.insert(id, action);
    return id;
}

QAction* TrayDBusMenu::actionOf(int id) const
{
    QAction* action = m_actions.value(id);
    // An action that has left the menu makes its id outdated.
    if (!action || !m_menu || !m_menu->actions().contains(action))
        return nullptr;
    return m_items.value(action).name == action->objectName() ? action : nullptr;
}

QVariantMap TrayDBusMenu::propertiesOf(const QAction* action, const QStringList& names) const
{
    QVariantMap properties;
    // Separators carry only type and visible; other actions carry label, enabled and visible.
    if (action->isSeparator()) {
        properties.insert(kType, QStringLiteral("separator"));
    } else {
        properties.insert(kLabel, label(action->text()));
        properties.insert(kEnabled, action->isEnabled());
    }
    properties.insert(kVisible, action->isVisible());
    return onlyNamed(properties, names);
}

void TrayDBusMenu::watch(QAction* action)
{
    // A new object name is a new item for the host (see the class comment), but QAction::changed()
    // does not cover it.
    connect(action, &QObject::objectNameChanged, this, &TrayDBusMenu::changed, Qt::UniqueConnection);
}

void TrayDBusMenu::changed()
{
    // The revision moves on every change, even while an announcement is pending, so GetLayout
    // reports the newest one.
    ++m_revision;
    if (!m_announce.isActive())
        m_announce.start();
}

bool TrayDBusMenu::handleEvent(int id, const QString& eventId)
{
    QAction* action = actionOf(id);
    // The root has no action but counts as a known id; its events do nothing.
    if (!action)
        return id == 0;
    // Only a click on an item a user could pick triggers the action. Other event ids are accepted
    // and ignored.
    if (eventId == QLatin1StringView("clicked") && action->isVisible() && action->isEnabled() && !action->isSeparator())
        action->trigger();
    return true;
}

} // namespace dorvik
