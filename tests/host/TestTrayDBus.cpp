// The tray as a StatusNotifier host sees it: a stand-in org.kde.StatusNotifierWatcher (sni_watcher.py)
// in a process of its own, and this test reading the item and its com.canonical.dbusmenu over a bus
// connection of its own, as a panel would. Runs without any XEmbed tray (DORVIK_TEST_NO_TRAY=1).
//
// The tray's service lives in this process, so every call goes out asynchronously and the event loop
// runs while it waits.

#include "assets/BundledImages.h"
#include "host/HostBridge.h"
#include "host/MainWindow.h"
#include "host/tray/TrayController.h"
#include "tests/support/DBusMenuLayout.h"
#include "tests/support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace dorvik;

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The stand-in watcher. python3 from /usr/bin: the one on PATH may lack the gi module.
class WatcherProcess {
public:
    ~WatcherProcess() { stop(); }

    void start(const QStringList& options = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(
            QStringLiteral("/usr/bin/python3"), QStringList { QStringLiteral(DORVIK_SNI_WATCHER) } + options);
    }

    // Waits for its "ready" line, that is until it owns the watcher name.
    [[nodiscard]] bool waitUntilReady()
    {
        QSignalSpy output(&m_process, &QProcess::readyReadStandardOutput);
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || !output.wait(10'000))
                return false;
        }
        return m_process.readLine().trimmed() == "ready";
    }

    // Gone at once, as a crashed panel.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(10'000);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10'000))
            kill();
    }

private:
    QProcess m_process;
};

// Counts one D-Bus signal (any arguments) received on a connection.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;

public Q_SLOTS:
    void onSignal(const QDBusMessage&)
    {
        ++count;
        Q_EMIT received();
    }

Q_SIGNALS:
    void received();
};

using test::MenuLine;

QJsonArray recent(std::initializer_list<std::pair<qint64, const char*>> items)
{
    QJsonArray array;
    for (const auto& [id, label] : items)
        array.append(QJsonObject { { "id", id }, { "label", label } });
    return array;
}

// An a(iiay) as "WxH:bytes" texts.
QStringList readPixmaps(const QDBusArgument& in)
{
    QStringList pixmaps;
    in.beginArray();
    while (!in.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray argb;
        in.beginStructure();
        in >> width >> height >> argb;
        in.endStructure();
        pixmaps << QStringLiteral("%1x%2:%3").arg(width).arg(height).arg(argb.size());
    }
    in.endArray();
    return pixmaps;
}

} // namespace

class TestTrayDBus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("test-panel"));
        QVERIFY2(m_bus.isConnected(), qPrintable(m_bus.lastError().message()));
    }

    void cleanupTestCase()
    {
        m_bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(QStringLiteral("test-panel"));
    }

    void init()
    {
        m_bridge = std::make_unique<HostBridge>();
        m_window = std::make_unique<MainWindow>();
        m_window->setDecorated(false);
        m_watcher = std::make_unique<WatcherProcess>();
        m_continued.clear();
        m_startStops.clear();
        m_subscriptions.clear();
        m_subscriptions.push_back(
            m_bridge->listen(QStringLiteral("tray:continue"), [this](const QJsonValue& v) { m_continued << v; }));
        m_subscriptions.push_back(
            m_bridge->listen(QStringLiteral("tray:start-stop"), [this](const QJsonValue& v) { m_startStops << v; }));
    }

    void cleanup()
    {
        m_subscriptions.clear();
        m_tray.reset();
        m_watcher.reset();
        m_window.reset();
        m_bridge.reset();
    }

    // A program started at login before the panel. Runs first: Qt then settles on XEmbed for the
    // whole process, as it does on such a desktop.
    void lateWatcherGetsTheItem()
    {
        createTray();
        TrayStatusNotifier& item = m_tray->statusNotifier();
        QVERIFY(!item.isShown() && !item.isPending());
        // Until a panel shows the item, Qt's icon stands ready for an XEmbed tray, which is not there.
        QVERIFY(m_tray->icon().isVisible());
        QVERIFY(!m_tray->isShown());
        QList<QJsonValue> shownChanges;
        m_subscriptions.push_back(m_bridge->listen(
            QStringLiteral("tray:shown-changed"), [&shownChanges](const QJsonValue& v) { shownChanges << v; }));

        QTimer::singleShot(3000, this, [this] { m_watcher->start(); });
        QTRY_COMPARE_WITH_TIMEOUT(registeredItems(), QStringList { itemEntry() }, 15'000);
        QTRY_VERIFY(item.isShown());
        QVERIFY(!m_tray->icon().isVisible());
        QVERIFY(m_tray->isShown());
        QCOMPARE(test::callSync(*m_bridge, QStringLiteral("tray_is_shown")).value, QJsonValue(true));

        // The panel restarts: the icon falls back, then registers with the new watcher, whose object
        // is there only a moment after its name (the first call fails).
        m_watcher->kill();
        QTRY_VERIFY(!item.isShown());
        QVERIFY(m_tray->icon().isVisible());
        QVERIFY(!m_tray->isShown());
        m_watcher->start({ QStringLiteral("--object-delay"), QStringLiteral("0.5") });
        QVERIFY(m_watcher->waitUntilReady());
        QTRY_COMPARE_WITH_TIMEOUT(registeredItems(), QStringList { itemEntry() }, 10'000);
        QTRY_VERIFY(item.isShown());
        QVERIFY(!m_tray->icon().isVisible());
        QCOMPARE(shownChanges, (QList<QJsonValue> { true, false, true }));
    }

    // Also run alone (TestTrayDBusWatcherFirst), where the watcher is up before the first tray icon of
    // the process and Qt itself would pick D-Bus: still exactly one item.
    void menuOverDBus()
    {
        startWatcherThenTray();
        QCOMPARE(itemProperty(QStringLiteral("Title")).toString(), QStringLiteral("Dorvik"));
        QCOMPARE(toolTipTitle(), QStringLiteral("Dorvik"));
        QVERIFY(readPixmaps(qvariant_cast<QDBusArgument>(itemProperty(QStringLiteral("IconPixmap"))))
                    .contains(QStringLiteral("32x32:4096")));
        const QString menuPath = qvariant_cast<QDBusObjectPath>(itemProperty(QStringLiteral("Menu"))).path();
        QVERIFY(!menuPath.isEmpty());
        QCOMPARE(texts(layout(menuPath)), QStringList({ "Open Dorvik", "Start / stop timer", "Quit Dorvik" }));

        SignalCounter updates;
        QVERIFY(m_bus.connect(itemService(), menuPath, kMenuInterface, QStringLiteral("LayoutUpdated"), &updates,
            SLOT(onSignal(QDBusMessage))));
        QVERIFY(matchRulesInPlace());
        QSignalSpy updated(&updates, &SignalCounter::received);

        setState({ { "running", true }, { "status", "Tracking — 0:00" }, { "title", "0:00" },
            { "recent", recent({ { 11, "Design" }, { 12, "Review" }, { 13, "Call" } }) } });
        QTRY_VERIFY(!updated.isEmpty());
        // The same menu object, announced as changed: what a host refetches.
        QCOMPARE(qvariant_cast<QDBusObjectPath>(itemProperty(QStringLiteral("Menu"))).path(), menuPath);
        QCOMPARE(texts(layout(menuPath)),
            QStringList({ "Tracking — 0:00 (off)", "---", "Open Dorvik", "Stop timer", "---", "Quit Dorvik" }));
        QCOMPARE(toolTipTitle(), QStringLiteral("Dorvik — timer running"));
        QCOMPARE(itemProperty(QStringLiteral("XAyatanaLabel")).toString(), QStringLiteral("0:00"));

        updated.clear();
        setState(
            { { "running", false }, { "recent", recent({ { 11, "Design" }, { 12, "Review" }, { 13, "Call" } }) } });
        QTRY_VERIFY(!updated.isEmpty());
        QCOMPARE(texts(layout(menuPath)),
            QStringList({ "No timer running (off)", "---", "Open Dorvik", "Start timer", "---", "Continue: Design",
                "Continue: Review", "Continue: Call", "---", "Quit Dorvik" }));
        QCOMPARE(toolTipTitle(), QStringLiteral("Dorvik"));
        QCOMPARE(itemProperty(QStringLiteral("XAyatanaLabel")).toString(), QString());
        QCOMPARE(registeredItems(), QStringList { itemEntry() });
    }

    // Signed out while a timer runs: the panel's menu keeps only "Open Dorvik" and "Quit Dorvik", and
    // a click on an item of its outdated copy does nothing.
    void signedOutOverDBus()
    {
        startWatcherThenTray();
        const QString menuPath = qvariant_cast<QDBusObjectPath>(itemProperty(QStringLiteral("Menu"))).path();
        setState({ { "running", true }, { "status", "Tracking — 0:12" }, { "title", " 0:12" } });
        const QList<MenuLine> signedIn = layout(menuPath);
        QCOMPARE(toolTipTitle(), QStringLiteral("Dorvik — timer running"));

        const BridgeAnswer a = test::callSync(*m_bridge, QStringLiteral("tray_set_signed_out"));
        QVERIFY2(a.ok, qPrintable(a.error));
        QTRY_COMPARE(texts(layout(menuPath)), QStringList({ "Open Dorvik", "Quit Dorvik" }));
        QCOMPARE(toolTipTitle(), QStringLiteral("Dorvik"));
        QCOMPARE(itemProperty(QStringLiteral("XAyatanaLabel")).toString(), QString());
        QVERIFY(clicked(menuPath, idOf(signedIn, "Stop timer")));
        QVERIFY(m_startStops.isEmpty());
    }

    void clicksRaiseEvents()
    {
        startWatcherThenTray();
        const QString menuPath = qvariant_cast<QDBusObjectPath>(itemProperty(QStringLiteral("Menu"))).path();
        setState({ { "running", false }, { "recent", recent({ { 11, "Design" }, { 12, "Review" } }) } });
        const QList<MenuLine> menu = layout(menuPath);

        QVERIFY(clicked(menuPath, idOf(menu, "Start timer")));
        QVERIFY(clicked(menuPath, idOf(menu, "Continue: Review")));
        QVERIFY(clicked(menuPath, idOf(menu, "No timer running (off)")));
        QCOMPARE(m_startStops, QList<QJsonValue> { QJsonValue() });
        QCOMPARE(m_continued, QList<QJsonValue> { QJsonValue(12) });

        // A click from a host's outdated copy never continues the entry that took the item's place.
        setState({ { "running", false }, { "recent", recent({ { 21, "Other" }, { 22, "Another" } }) } });
        QVERIFY(clicked(menuPath, idOf(menu, "Continue: Review")));
        QCOMPARE(m_continued.size(), 1);
        QVERIFY(clicked(menuPath, idOf(layout(menuPath), "Continue: Another")));
        QCOMPARE(m_continued, QList<QJsonValue>({ QJsonValue(12), QJsonValue(22) }));

        // The primary action toggles the window, as the left button does on an XEmbed icon.
        QVERIFY(!m_window->isVisible());
        QVERIFY(callItem(QStringLiteral("Activate"), { 0, 0 }).type() == QDBusMessage::ReplyMessage);
        QTRY_VERIFY(m_window->isVisibleAndFocused());
        QVERIFY(callItem(QStringLiteral("Activate"), { 0, 0 }).type() == QDBusMessage::ReplyMessage);
        QTRY_VERIFY(!m_window->isVisible());
    }

private:
    void createTray()
    {
        QString error;
        m_tray = TrayController::create(*m_bridge, m_window.get(), appIcon(), &error);
        QVERIFY2(m_tray, qPrintable(error));
    }

    void startWatcherThenTray()
    {
        m_watcher->start();
        QVERIFY(m_watcher->waitUntilReady());
        createTray();
        QTRY_COMPARE_WITH_TIMEOUT(registeredItems(), QStringList { itemEntry() }, 10'000);
        QTRY_VERIFY(m_tray->statusNotifier().isShown());
        QVERIFY(!m_tray->icon().isVisible());
    }

    void setState(const QJsonObject& args)
    {
        const BridgeAnswer a = test::callSync(*m_bridge, QStringLiteral("tray_set_state"), args);
        QVERIFY2(a.ok, qPrintable(a.error));
    }

    // How the watcher lists our item.
    QString itemEntry() const { return m_tray->statusNotifier().serviceName() + QStringLiteral("/StatusNotifierItem"); }
    QString itemService() const { return m_tray->statusNotifier().serviceName(); }

    QDBusMessage call(const QDBusMessage& message)
    {
        QDBusPendingCallWatcher pending(m_bus.asyncCall(message, 10'000));
        QSignalSpy finished(&pending, &QDBusPendingCallWatcher::finished);
        if (!pending.isFinished())
            (void)finished.wait(12'000);
        return pending.reply();
    }

    QVariant getProperty(const QString& service, const QString& path, const QString& interface, const QString& name)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(service, path, kProperties, QStringLiteral("Get"));
        get << interface << name;
        const QDBusMessage reply = call(get);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {};
        return qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant();
    }

    // The match rule of a signal connection is sent without waiting for the bus; the bus handles a
    // connection's messages in order, so once a later call is answered the rule is in place.
    bool matchRulesInPlace()
    {
        return call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
                        QStringLiteral("GetId")))
                   .type()
            == QDBusMessage::ReplyMessage;
    }

    // Empty while no watcher runs.
    QStringList registeredItems()
    {
        return qdbus_cast<QStringList>(
            getProperty(kWatcher, kWatcherPath, kWatcher, QStringLiteral("RegisteredStatusNotifierItems")));
    }

    QVariant itemProperty(const QString& name)
    {
        return getProperty(itemService(), QStringLiteral("/StatusNotifierItem"), kItemInterface, name);
    }

    QDBusMessage callItem(const QString& method, const QVariantList& args)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            itemService(), QStringLiteral("/StatusNotifierItem"), kItemInterface, method);
        message.setArguments(args);
        return call(message);
    }

    // The tooltip's title, from its (sa(iiay)ss).
    QString toolTipTitle()
    {
        const QDBusArgument in = qvariant_cast<QDBusArgument>(itemProperty(QStringLiteral("ToolTip")));
        QString iconName;
        QString title;
        QString text;
        in.beginStructure();
        in >> iconName;
        (void)readPixmaps(in);
        in >> title >> text;
        in.endStructure();
        return title;
    }

    // The whole layout through GetLayout, read from the wire form (ia{sv}av) directly.
    QList<MenuLine> layout(const QString& menuPath)
    {
        QDBusMessage getLayout
            = QDBusMessage::createMethodCall(itemService(), menuPath, kMenuInterface, QStringLiteral("GetLayout"));
        getLayout << 0 << -1 << QStringList();
        const QDBusMessage reply = call(getLayout);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1StringView("u(ia{sv}av)"))
            return { { -1, QStringLiteral("GetLayout failed: ") + reply.errorMessage() + reply.signature() } };
        return test::menuLines(reply);
    }

    static QStringList texts(const QList<MenuLine>& lines)
    {
        QStringList out;
        for (const MenuLine& line : lines)
            out << line.text;
        return out;
    }

    static int idOf(const QList<MenuLine>& lines, const char* text)
    {
        for (const MenuLine& line : lines) {
            if (line.text == QString::fromUtf8(text))
                return line.id;
        }
        return -1;
    }

    // Sends the "clicked" event a host sends when the user chooses the item; true once it was answered.
    bool clicked(const QString& menuPath, int id)
    {
        QDBusMessage event
            = QDBusMessage::createMethodCall(itemService(), menuPath, kMenuInterface, QStringLiteral("Event"));
        event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        return id >= 0 && call(event).type() == QDBusMessage::ReplyMessage;
    }

    QDBusConnection m_bus { QString() };
    std::unique_ptr<HostBridge> m_bridge;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<WatcherProcess> m_watcher;
    std::unique_ptr<TrayController> m_tray;
    std::vector<BridgeSubscription> m_subscriptions;
    QList<QJsonValue> m_continued;
    QList<QJsonValue> m_startStops;
};

QTEST_MAIN(TestTrayDBus)
#include "TestTrayDBus.moc"
