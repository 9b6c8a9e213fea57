/*
 * Runs the tray icon. TrayState::fromArgs checks the `tray_set_state` arguments, and setState
 * rebuilds the tooltip and the whole context menu from them. Every menu item carries an id that
 * handleMenuChoice turns into showing the window, quitting, or a bridge event. Menus are replaced,
 * never edited, and an old menu is deleted later. A left click hides the window when it is visible
 * and focused, and shows and focuses it otherwise.
 */
#include "host/TrayController.h"

#include "host/AppIdentity.h"
#include "host/CommandArgs.h"
#include "host/Diagnostics.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorvik {
namespace {

// The argument name used in errors about recent items.
const QString kRecent = QStringLiteral("recent");
// A continue item's id is this prefix plus the item's number, read back by parseContinueId.
const QString kContinuePrefix = QStringLiteral("continue-");

// Menu texts treat "&" as a mnemonic marker; texts from outside are shown as given.
QString literalMenuText(QString text)
{
    // Example: "A & B" becomes "A && B", which the menu shows with one ampersand.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Each element must be an object with an integer `id` and a string `label`; any fault throws and
// rejects the whole call.
TrayRecentItem readRecentItem(const CommandArgs& args, const QJsonValue& element)
{
    if (!element.isObject())
        throw args.invalid(kRecent, CommandArgs::invalidType(element, QStringLiteral("struct TrayRecentItem")));
    const QJsonObject o = element.toObject();

    const QJsonValue id = o.value(QLatin1StringView("id"));
    if (id.isUndefined())
        throw args.invalid(kRecent, QStringLiteral("missing field `id`"));
    const auto number = CommandArgs::toI64(id);
    // The message tells a whole number out of range, such as 1e20, from a wrong type or a fraction
    // such as 1.5.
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

} // namespace

TrayState TrayState::fromArgs(const CommandArgs& args)
{
    TrayState state;
    // `running` is required; `status` and `recent` may be left out.
    state.running = args.requireBool(QStringLiteral("running"));
    // Accepted for the caller's sake; a tray icon here has no title.
    (void)args.optionalString(QStringLiteral("title"));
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
    , m_icon(std::make_unique<QSystemTrayIcon>(icon))
{
    m_icon->setObjectName(identity::trayId);
    m_icon->setToolTip(identity::productName);

    auto menu = std::make_unique<QMenu>();
    addItem(*menu, QStringLiteral("open"), QStringLiteral("Open Dorvik"));
    addItem(*menu, QStringLiteral("start_stop"), QStringLiteral("Start / stop timer"));
    addItem(*menu, QStringLiteral("quit"), QStringLiteral("Quit Dorvik"));
    // Until the first state arrives, the menu holds only open, start/stop and quit, with no status
    // line.
    replaceMenu(std::move(menu));

    connect(m_icon.get(), &QSystemTrayIcon::activated, this, &TrayController::onActivated);
    m_icon->show();

    // The command checks a weak pointer: once the controller is gone, arguments are still checked
    // but nothing changes.
    const QPointer<TrayController> self(this);
    bridge.registerCommand(QStringLiteral("tray_set_state"), [self](const CommandArgs& args) {
        const TrayState state = TrayState::fromArgs(args);
        if (self)
            self->setState(state);
        return QJsonValue();
    });
}

TrayController::~TrayController() = default;

void TrayController::setState(const TrayState& state)
{
    m_icon->setToolTip(state.running ? QStringLiteral("Dorvik — timer running") : QString(identity::productName));

    auto menu = std::make_unique<QMenu>();
    // A given status replaces the default caption; the disabled item serves as a label.
    const QString caption = state.status ? literalMenuText(*state.status)
        : state.running                  ? QStringLiteral("Timer running")
                                         : QStringLiteral("No timer running");
    addItem(*menu, QStringLiteral("status"), caption)->setEnabled(false);
    menu->addSeparator();
    addItem(*menu, QStringLiteral("open"), QStringLiteral("Open Dorvik"));
    addItem(*menu, QStringLiteral("start_stop"),
        state.running ? QStringLiteral("Stop timer") : QStringLiteral("Start timer"));
    // Continue items appear only while no timer runs, at most maxContinueItems of them, from the
    // front of the list.
    if (!state.running && !state.recent.isEmpty()) {
        menu->addSeparator();
        for (const TrayRecentItem& item :
            state.recent.first(std::min<qsizetype>(state.recent.size(), maxContinueItems)))
            addItem(*menu, kContinuePrefix + QString::number(item.id),
                QStringLiteral("Continue: ") + literalMenuText(item.label));
    }
    menu->addSeparator();
    addItem(*menu, QStringLiteral("quit"), QStringLiteral("Quit Dorvik"));
    replaceMenu(std::move(menu));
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
        // Ids below 1, such as "continue-0", are logged and dropped, as are unparsable ones.
        if (id && *id >= 1) {
            if (m_bridge)
                m_bridge->emitEvent(QStringLiteral("tray:continue"), QJsonValue(*id));
        } else {
            diag::write(QStringLiteral("[tray] bad continue id: ") + itemId);
        }
    }
}

// Strict decimal: an optional sign, then only digits, with no spaces. An empty text, a bare sign,
// any other character or a value outside qint64 gives nullopt.
std::optional<qint64> TrayController::parseContinueId(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    const quint64 limit
        = negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c - u'0';
        // Checks before multiplying: magnitude * 10 + digit fits under limit exactly when
        // magnitude <= (limit - digit) / 10. Example: 922337203685477580 followed by 8 is refused,
        // while followed by 7 it gives the qint64 maximum.
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative)
        return static_cast<qint64>(magnitude);
    // The qint64 minimum cannot be negated from a positive qint64, so that one is returned as it
    // is.
    return magnitude == limit ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(magnitude);
}

void TrayController::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Only the left button's single click; the menu belongs to the right button.
    if (reason != QSystemTrayIcon::Trigger || !m_window)
        return;
    if (m_window->isVisibleAndFocused())
        m_window->hide();
    else
        m_window->showAndFocus();
}

void TrayController::replaceMenu(std::unique_ptr<QMenu> menu)
{
    // The new menu is attached first. release() gives up ownership so that deleteLater() is the
    // only deletion of the old menu.
    m_icon->setContextMenu(menu.get());
    // The old menu may be the one whose item is being handled right now.
    if (m_menu)
        m_menu.release()->deleteLater();
    m_menu = std::move(menu);
}

QAction* TrayController::addItem(QMenu& menu, const QString& id, const QString& text)
{
    QAction* action = menu.addAction(text);
    action->setObjectName(id);
    // The id is copied into the slot, so every action reports its own choice.
    connect(action, &QAction::triggered, this, [this, id] { handleMenuChoice(id); });
    return action;
}

} // namespace dorvik
