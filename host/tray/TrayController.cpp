#include "host/tray/TrayController.h"

#include "host/AppIdentity.h"
#include "host/CommandArgs.h"
#include "host/platform/Diagnostics.h"
#include "host/tray/TrayContinueId.h"

#include <QCoreApplication>
#include <QJsonObject>

#if defined(Q_OS_LINUX)
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qplatformsystemtrayicon.h>
#include <qpa/qplatformtheme.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorvik {
namespace {

const QString kRecent = QStringLiteral("recent");
const QString kContinuePrefix = QStringLiteral("continue-");

// Menu texts treat "&" as a mnemonic marker; texts from outside are shown as given.
QString literalMenuText(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

TrayContinueItem readRecentItem(const CommandArgs& args, const QJsonValue& element)
{
    if (!element.isObject())
        throw args.invalid(kRecent, CommandArgs::invalidType(element, QStringLiteral("struct TrayRecentItem")));
    const QJsonObject o = element.toObject();

    const QJsonValue id = o.value(QLatin1StringView("id"));
    if (id.isUndefined())
        throw args.invalid(kRecent, QStringLiteral("missing field `id`"));
    const auto number = CommandArgs::toI64(id);
    if (!number) {
        const double d = id.toDouble();
        const bool wholeButTooLarge = id.isDouble() && std::isfinite(d) && std::floor(d) == d;
        throw args.invalid(kRecent,
            wholeButTooLarge ? QStringLiteral("invalid value: %1, expected i64").arg(CommandArgs::describe(id))
                             : CommandArgs::invalidType(id, QStringLiteral("i64")));
    }

    const QJsonValue label = o.value(QLatin1StringView("label"));
    if (label.isUndefined())
        throw args.invalid(kRecent, QStringLiteral("missing field `label`"));
    if (!label.isString())
        throw args.invalid(kRecent, CommandArgs::invalidType(label, QStringLiteral("a string")));
    return { *number, label.toString() };
}

// Whether a QSystemTrayIcon of this process is drawn by Qt itself (XEmbed on X11) rather than being
// Qt's own StatusNotifierItem. Qt asks the platform theme for a D-Bus icon, and the theme decides
// once per process, at the first tray icon, whether a StatusNotifier host is registered; the answer is
// kept until exit. When it was yes, Qt's item would be a second icon beside ours, so Qt's icon must
// never be shown; when it was no, Qt's icon is XEmbed only for the rest of the process.
bool qtDrawsItsOwnTrayIcon()
{
#if defined(Q_OS_LINUX)
    const QPlatformTheme* theme = QGuiApplicationPrivate::platformTheme();
    const std::unique_ptr<QPlatformSystemTrayIcon> probe(theme ? theme->createPlatformSystemTrayIcon() : nullptr);
    return !probe;
#else
    return true;
#endif
}

} // namespace

TrayMenuState TrayMenuState::fromArgs(const CommandArgs& args)
{
    TrayMenuState state;
    state.running = args.requireBool(QStringLiteral("running"));
    state.title = args.optionalString(QStringLiteral("title"));
    state.status = args.optionalString(QStringLiteral("status"));
    if (const auto recent = args.optionalArray(kRecent)) {
        for (const QJsonValue& element : *recent)
            state.recent.append(readRecentItem(args, element));
    }
    return state;
}

std::unique_ptr<TrayController> TrayController::create(
    HostBridge& bridge, MainWindow* window, const QIcon& icon, QString* error)
{
    // An icon made from a file that is not there is not null, it just draws nothing.
    if (icon.isNull() || icon.pixmap(QSize(32, 32)).isNull()) {
        if (error)
            *error = QStringLiteral("cannot create the tray icon: the icon image is missing");
        return nullptr;
    }
    return std::unique_ptr<TrayController>(new TrayController(bridge, window, icon));
}

TrayController::TrayController(HostBridge& bridge, MainWindow* window, const QIcon& icon)
    : m_bridge(&bridge)
    , m_window(window)
    , m_menu(std::make_unique<QMenu>())
    , m_icon(std::make_unique<QSystemTrayIcon>(icon))
{
    m_open = newItem(QStringLiteral("open"), QStringLiteral("Open Dorvik"), nullptr);
    m_startStop = newItem(QStringLiteral("start_stop"), QStringLiteral("Start / stop timer"), nullptr);
    m_quit = newItem(QStringLiteral("quit"), QStringLiteral("Quit Dorvik"), nullptr);

    m_icon->setObjectName(identity::trayId);
    m_icon->setToolTip(identity::productName);
    m_qtIconUsable = qtDrawsItsOwnTrayIcon();
    // Handing the menu to Qt's D-Bus icon would export it a second time.
    if (m_qtIconUsable)
        m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only the left button's single click; the menu belongs to the right button.
        if (reason == QSystemTrayIcon::Trigger)
            toggleWindow();
    });

    m_statusNotifier = std::make_unique<TrayStatusNotifier>(*m_menu, icon);
    m_statusNotifier->setToolTip(identity::productName);
    connect(m_statusNotifier.get(), &TrayStatusNotifier::activated, this, &TrayController::toggleWindow);
    connect(m_statusNotifier.get(), &TrayStatusNotifier::stateChanged, this, [this] {
        showQtIconWhenNeeded();
        updateShown();
    });
    showQtIconWhenNeeded();

#if defined(Q_OS_LINUX)
    // The xcb platform announces an XEmbed tray that starts or goes (Qt re-docks its icon on the same
    // signal), once it has been asked for the tray: the first question starts the watching.
    if (QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        native && native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0) {
        connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(updateShown()));
        (void)QSystemTrayIcon::isSystemTrayAvailable();
    }
#endif
    m_shown = isShown();

    const QPointer<TrayController> self(this);
    bridge.registerCommand(QStringLiteral("tray_set_state"), [self](const CommandArgs& args) {
        const TrayMenuState state = TrayMenuState::fromArgs(args);
        if (self)
            self->setState(state);
        return QJsonValue();
    });
    bridge.registerCommand(QStringLiteral("tray_set_signed_out"), [self](const CommandArgs&) {
        if (self)
            self->setSignedOut();
        return QJsonValue();
    });
    bridge.registerCommand(
        QStringLiteral("tray_is_shown"), [self](const CommandArgs&) { return QJsonValue(self && self->isShown()); });
}

TrayController::~TrayController() = default;

void TrayController::setState(const TrayMenuState& state)
{
    const QString toolTip = state.running ? QStringLiteral("Dorvik — timer running") : QString(identity::productName);
    m_icon->setToolTip(toolTip);
    m_statusNotifier->setToolTip(toolTip);
    m_statusNotifier->setLabel(state.title.value_or(QString()));

    completeMenu();
    m_caption->setText(state.status ? literalMenuText(*state.status)
            : state.running         ? QStringLiteral("Timer running")
                                    : QStringLiteral("No timer running"));
    m_startStop->setText(state.running ? QStringLiteral("Stop timer") : QStringLiteral("Start timer"));
    for (QAction* shown : { m_caption, m_captionSeparator, m_startStop, m_quitSeparator })
        shown->setVisible(true);
    const qsizetype continued = state.running ? 0 : std::min<qsizetype>(state.recent.size(), maxContinueItems);
    showContinueItems(state.recent.first(continued));
}

void TrayController::setSignedOut()
{
    m_icon->setToolTip(identity::productName);
    m_statusNotifier->setToolTip(identity::productName);
    m_statusNotifier->setLabel(QString());

    completeMenu();
    for (QAction* hidden : { m_caption, m_captionSeparator, m_startStop, m_quitSeparator })
        hidden->setVisible(false);
    showContinueItems({});
}

void TrayController::showContinueItems(const QList<TrayContinueItem>& items)
{
    m_continueSeparator->setVisible(!items.isEmpty());
    for (qsizetype i = 0; i < maxContinueItems; ++i) {
        QAction* slot = m_continue[size_t(i)];
        if (i < items.size()) {
            const TrayContinueItem& item = items.at(i);
            slot->setObjectName(kContinuePrefix + QString::number(item.id));
            slot->setText(QStringLiteral("Continue: ") + literalMenuText(item.label));
        } else {
            // An empty id chooses nothing, should a stale copy of the menu still offer the slot.
            slot->setObjectName(QString());
            slot->setText(QString());
        }
        slot->setVisible(i < items.size());
    }
}

void TrayController::handleMenuChoice(const QString& itemId)
{
    if (itemId == QLatin1StringView("open")) {
        if (m_window)
            m_window->showAndFocus();
    } else if (itemId == QLatin1StringView("quit")) {
        // Not quit(): that asks every window to close first, and the main window refuses.
        QCoreApplication::exit(0);
    } else if (itemId == QLatin1StringView("start_stop")) {
        if (m_bridge)
            m_bridge->emitEvent(QStringLiteral("tray:start-stop"), QJsonValue(QJsonValue::Null));
    } else if (itemId.startsWith(kContinuePrefix)) {
        const auto id = parseContinueId(QStringView(itemId).mid(kContinuePrefix.size()));
        if (id && *id >= 1) {
            if (m_bridge)
                m_bridge->emitEvent(QStringLiteral("tray:continue"), QJsonValue(*id));
        } else {
            diag::write(QStringLiteral("[tray] bad continue id: ") + itemId);
        }
    }
}

std::optional<qint64> TrayController::parseContinueId(QStringView text)
{
    return parseTrayContinueId(text);
}

void TrayController::toggleWindow()
{
    if (!m_window)
        return;
    if (m_window->isVisibleAndFocused())
        m_window->hide();
    else
        m_window->showAndFocus();
}

bool TrayController::isShown() const
{
    return m_statusNotifier->isShown() || (m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable());
}

void TrayController::updateShown()
{
    const bool shown = isShown();
    if (shown == m_shown)
        return;
    m_shown = shown;
    Q_EMIT shownChanged(shown);
    if (m_bridge)
        m_bridge->emitEvent(QStringLiteral("tray:shown-changed"), shown);
}

void TrayController::showQtIconWhenNeeded()
{
    // Waiting for a watcher's answer keeps Qt's icon hidden, so that a tray showing both kinds of
    // icon does not flash a second one at start.
    const bool wanted = m_qtIconUsable && !m_statusNotifier->isShown() && !m_statusNotifier->isPending();
    if (m_icon->isVisible() != wanted)
        m_icon->setVisible(wanted);
}

void TrayController::completeMenu()
{
    if (m_caption)
        return;
    m_caption = newItem(QStringLiteral("status"), QString(), m_open);
    m_caption->setEnabled(false);
    m_captionSeparator = newSeparator(m_open);
    m_continueSeparator = newSeparator(m_quit);
    for (QAction*& slot : m_continue) {
        // The id is read when the item is chosen: the slot stands for whichever entry it shows now.
        slot = new QAction(m_menu.get());
        connect(slot, &QAction::triggered, this, [this, slot] { handleMenuChoice(slot->objectName()); });
        m_menu->insertAction(m_quit, slot);
    }
    m_quitSeparator = newSeparator(m_quit);
}

QAction* TrayController::newItem(const QString& id, const QString& text, QAction* before)
{
    auto* action = new QAction(text, m_menu.get());
    action->setObjectName(id);
    connect(action, &QAction::triggered, this, [this, id] { handleMenuChoice(id); });
    m_menu->insertAction(before, action);
    return action;
}

QAction* TrayController::newSeparator(QAction* before)
{
    auto* separator = new QAction(m_menu.get());
    separator->setSeparator(true);
    m_menu->insertAction(before, separator);
    return separator;
}

} // namespace dorvik
