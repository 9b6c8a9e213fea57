/*
 * Drives the tray through the session bus. PanelWatcher runs a status-notifier watcher script,
 * waits for it to print "ready", then reads the registered items from it. TrayMenu finds the
 * single registered item, asks it for its menu path, and reads and triggers that menu through the
 * dbusmenu interface. The menu path is cached and looked up again only when the item's service
 * changes. Every bus call blocks for at most 10 s.
 */
#include "tests/support/TrayPanel.h"

#include "tests/support/ProgramUnderTest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>

namespace dorvik::test {
namespace {

QDBusMessage properties(const QString& service, const QString& path, const QString& interface, const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    // A failure comes back as an error message, not an exception, which callers detect by the
    // message type.
    return QDBusConnection::sessionBus().call(get, QDBus::Block, 10'000);
}

QDBusMessage menuEvent(const QString& service, const QString& menuPath, int id)
{
    QDBusMessage event = QDBusMessage::createMethodCall(
        service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
    // Event takes the item id, the event name, a variant of data and a timestamp, here 0.
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return event;
}

} // namespace

PanelWatcher::PanelWatcher()
{
    // The watcher's standard error goes to the test's own; its standard output is read for the
    // ready line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), { QStringLiteral(DORVIK_SNI_WATCHER) });
}

PanelWatcher::~PanelWatcher()
{
    m_process.terminate();
    if (!m_process.waitForFinished(10'000))
        m_process.kill();
    m_process.waitForFinished(5'000);
}

bool PanelWatcher::waitUntilReady()
{
    const QDeadlineTimer deadline(waitBoundMs);
    // Waits in 200 ms steps until a whole line has arrived, the watcher has exited, or the bound
    // has passed.
    while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
        m_process.waitForReadyRead(200);
    // Only a first line of exactly "ready" counts; any other line, or none, gives false.
    return m_process.canReadLine() && m_process.readLine().trimmed() == "ready";
}

QStringList PanelWatcher::items()
{
    const QDBusMessage reply
        = properties(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisteredStatusNotifierItems"));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    // The property arrives wrapped in a variant that holds the list of item names.
    return qdbus_cast<QStringList>(qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant());
}

bool TrayMenu::find()
{
    const QStringList items = PanelWatcher::items();
    // No item, or several, gives false.
    if (items.size() != 1)
        return false;
    // An item name is "service/path"; the part before the first slash is the bus name the item
    // answers on.
    const QString service = items.first().section(QLatin1Char('/'), 0, 0);
    if (service != m_service) {
        const QDBusMessage answer = properties(service, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu"));
        if (answer.type() != QDBusMessage::ReplyMessage)
            return false;
        m_menuPath
            = qvariant_cast<QDBusObjectPath>(qvariant_cast<QDBusVariant>(answer.arguments().value(0)).variant()).path();
        m_service = service;
    }
    // True once a menu path is known for the current service.
    return !m_menuPath.isEmpty();
}

QList<MenuLine> TrayMenu::layout()
{
    if (!find())
        return {};
    QDBusMessage getLayout = QDBusMessage::createMethodCall(
        m_service, m_menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    // Parent 0 (the root), depth -1 (every level), and no property filter.
    getLayout << 0 << -1 << QStringList();
    return menuLines(QDBusConnection::sessionBus().call(getLayout, QDBus::Block, 10'000));
}

QStringList TrayMenu::texts()
{
    QStringList out;
    for (const MenuLine& line : layout())
        out << line.text;
    return out;
}

QString TrayMenu::caption()
{
    // Empty when the menu has no lines or cannot be found.
    return texts().value(0);
}

QStringList TrayMenu::continueItems()
{
    return texts().filter(QRegularExpression(QStringLiteral("^Continue: ")));
}

int TrayMenu::idOf(const QString& label)
{
    int id = -1;
    // The last line with exactly that text wins; -1 when none matches or no menu is found.
    for (const MenuLine& line : layout()) {
        if (line.text == label)
            id = line.id;
    }
    return id;
}

bool TrayMenu::click(const QString& label)
{
    const int id = idOf(label);
    // Waits for the item's reply, so true means the item accepted the event.
    return id >= 0
        && QDBusConnection::sessionBus().call(menuEvent(m_service, m_menuPath, id), QDBus::Block, 10'000).type()
        == QDBusMessage::ReplyMessage;
}

bool TrayMenu::choose(const QString& label)
{
    const int id = idOf(label);
    // send only queues the call, so choose returns without waiting for the item to act; true means
    // the message was queued.
    return id >= 0 && QDBusConnection::sessionBus().send(menuEvent(m_service, m_menuPath, id));
}

} // namespace dorvik::test
