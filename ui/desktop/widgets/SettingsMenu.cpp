#include "ui/desktop/widgets/SettingsMenu.h"

#include "dorvik/Version.h"
#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/common/Platform.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/TaskFailures.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/desktop/HotkeyPreference.h"
#include "ui/desktop/ReminderPreferences.h"
#include "ui/desktop/StopAtShutdown.h"
#include "ui/desktop/UpdateChecks.h"
#include "ui/desktop/widgets/GlobalShortcutDialog.h"
#include "ui/desktop/widgets/HeaderIcons.h"
#include "ui/desktop/widgets/IdleThresholdDialog.h"
#include "ui/desktop/widgets/ScreenDialogs.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/SessionStore.h"
#include "ui/service/widgets/ServerSettingsDialog.h"

#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <QCoroTask>

namespace dorvik {

namespace {

// The menu grows past this when an item needs more room: the global shortcut's combination at the
// right end of its item does not fit beside its label and the check column at 224 px.
constexpr int menuWidth = 224;

// Texts live outside the coroutines: GCC 12 miscompiles string literals inside coroutine bodies.
constexpr QLatin1StringView autostartUnreadable { "Could not read autostart state" };
constexpr QLatin1StringView autostartChangeFailed { "Failed to change launch-at-login" };
constexpr QLatin1StringView dockChangeFailed { "Failed to change dock visibility" };
constexpr QLatin1StringView trayUnknown { "Could not ask whether a tray shows the icon" };

QString versionLine(const QString& version)
{
    return QStringLiteral("Dorvik Desktop v") + version;
}
QString dockFlag(bool hidden)
{
    return hidden ? QStringLiteral("1") : QStringLiteral("0");
}

QCoro::Task<> signOut(SessionStore& sessions, Toasts& toasts)
{
    try {
        co_await sessions.signOut();
    } catch (...) {
        toasts.show({ ToastKind::Error, errorText(std::current_exception(), QStringLiteral("Sign-out failed.")) });
    }
}

QCoro::Task<> fetchVersion(HostApi& host, QPointer<QLabel> label)
{
    try {
        const QString version = co_await host.appVersion();
        if (label)
            label->setText(versionLine(version));
    } catch (...) {
        // The built-in version stays on show.
    }
}

QCoro::Task<> readLaunchAtLogin(HostApi& host, QPointer<QAction> item)
{
    try {
        const bool enabled = co_await host.autostartIsEnabled();
        if (item)
            item->setChecked(enabled);
    } catch (...) {
        Log::warning(QString(autostartUnreadable), failureDetail(std::current_exception()));
    }
}

// The mark moves only once the host has made the change; `busy` keeps a second choice out meanwhile.
QCoro::Task<> changeLaunchAtLogin(HostApi& host, QPointer<QAction> item, bool enable, std::shared_ptr<bool> busy)
{
    *busy = true;
    try {
        if (enable)
            co_await host.autostartEnable();
        else
            co_await host.autostartDisable();
        if (item)
            item->setChecked(enable);
    } catch (...) {
        Log::error(QString(autostartChangeFailed), failureDetail(std::current_exception()));
    }
    *busy = false;
}

QCoro::Task<> changeDockHidden(
    HostApi& host, PreferenceStore& preferences, QPointer<QAction> item, bool hide, std::shared_ptr<bool> busy)
{
    *busy = true;
    try {
        co_await host.setDockVisible(!hide);
        preferences.set(prefs::dockHidden, dockFlag(hide));
        if (item)
            item->setChecked(hide);
    } catch (...) {
        Log::error(QString(dockChangeFailed), failureDetail(std::current_exception()));
    }
    *busy = false;
}

// Under the "Hide Dock icon" item while no tray shows the program's icon: the host then keeps the
// taskbar entry whatever the choice (the window could not be reached otherwise), and this says so.
// The choice itself can still be changed; it applies once a tray shows the icon. Follows the tray as
// it comes and goes; the answer to the first question never overrides a change heard after it.
class DockNote final : public QObject {
public:
    DockNote(QMenu* menu, QAction* item, QLabel* label, HostApi& host)
        : QObject(menu)
        , m_menu(menu)
        , m_item(item)
        , m_text(label->text())
    {
        label->setWordWrap(true);
        // Never wider than the menu's own width: the text wraps instead.
        label->setFixedWidth(menuWidth - 24);
        label->setAccessibleName(m_text);
        label->setAccessibleDescription(m_text);
        m_note = new QWidgetAction(this);
        auto* block = new QWidget;
        block->setObjectName(QStringLiteral("dockNoTrayNote"));
        auto* layout = new QVBoxLayout(block);
        layout->setContentsMargins(12, 0, 12, 6);
        layout->addWidget(label);
        m_note->setDefaultWidget(block);
        m_note->setEnabled(false);
        m_subscription = host.onTrayShownChanged([this](bool shown) {
            ++m_changes;
            setTrayShown(shown);
        });
    }

    [[nodiscard]] quint64 changesHeard() const { return m_changes; }

    void setTrayShown(bool shown)
    {
        const QList<QAction*> actions = m_menu->actions();
        if (shown) {
            m_menu->removeAction(m_note);
            m_item->setToolTip(QString());
            m_item->setStatusTip(QString());
        } else if (!actions.contains(m_note)) {
            m_menu->insertAction(actions.value(actions.indexOf(m_item) + 1), m_note);
            m_item->setToolTip(m_text);
            m_item->setStatusTip(m_text);
        }
    }

private:
    QMenu* m_menu;
    QAction* m_item;
    QString m_text;
    QWidgetAction* m_note = nullptr;
    BridgeSubscription m_subscription;
    quint64 m_changes = 0;
};

QCoro::Task<> askWhetherTrayShown(HostApi& host, QPointer<DockNote> note)
{
    const quint64 changesBefore = note->changesHeard();
    try {
        const bool shown = co_await host.trayIsShown();
        if (note && note->changesHeard() == changesBefore)
            note->setTrayShown(shown);
    } catch (...) {
        // No note then: the host keeps the entry where it must all the same.
        Log::debug(QString(trayUnknown), failureDetail(std::current_exception()));
    }
}

// A check item whose mark only the outcome of `change` moves: choosing it puts the mark back at once
// and hands the wanted state over.
QAction* checkItem(QMenu* menu, const QString& text, const char* objectName, bool checked,
    std::function<void(QPointer<QAction>, bool wanted, std::shared_ptr<bool> busy)> change)
{
    QAction* item = menu->addAction(text);
    item->setObjectName(QLatin1StringView(objectName));
    item->setCheckable(true);
    item->setChecked(checked);
    auto busy = std::make_shared<bool>(false);
    QObject::connect(item, &QAction::triggered, item, [item, busy, change = std::move(change)](bool wanted) {
        item->setChecked(!wanted);
        if (!*busy)
            change(item, wanted, busy);
    });
    return item;
}

// The item's text with the combination after a tab, which the menu draws at the item's right end:
// the keys the desktop reports where it keeps the shortcut, else the combination's display form.
QString shortcutItemText(const QString& accelerator, const QString& desktopTrigger = {})
{
    return QObject::tr("Global shortcut") + QLatin1Char('\t')
        + (desktopTrigger.isEmpty() ? shortcutDisplayText(accelerator) : desktopTrigger);
}

// Shows on the item the keys the desktop reports for the combination the item shows.
QCoro::Task<> showDesktopTrigger(HostApi& host, PreferenceStore& preferences, QPointer<QAction> item)
{
    const QString accelerator = hotkey::read(preferences);
    try {
        const GlobalShortcutInfo info = co_await host.describeGlobalShortcut(accelerator);
        if (item && info.registered && !info.trigger.isEmpty() && hotkey::read(preferences) == accelerator)
            item->setText(shortcutItemText(accelerator, info.trigger));
    } catch (...) {
    }
}

// A submenu with a single-choice list, its trigger showing the current choice's label at its right
// end. With `keepsCurrent` a current value outside the fixed choices joins the list in ascending
// order (and leaves it once another is current); without, such a value marks no entry. Choosing an
// entry hands its value to `write` and makes it current.
class ChoiceMenu final : public QObject {
public:
    struct Options {
        QString title;
        const char* objectName;
        QList<double> choices;
        std::function<QString(double)> label;
        std::function<void(double)> write;
        bool keepsCurrent = false;
    };

    ChoiceMenu(QMenu* parent, Options options, double current)
        : QObject(parent)
        , m_options(std::move(options))
        , m_menu(new QMenu(m_options.title, parent))
        , m_group(new QActionGroup(m_menu))
    {
        m_menu->setObjectName(QLatin1StringView(m_options.objectName));
        m_menu->setAccessibleName(m_options.title);
        m_group->setExclusive(true);
        for (const double value : std::as_const(m_options.choices)) {
            m_fixed.append(choiceItem(value));
            m_menu->addAction(m_fixed.last());
        }
        parent->addMenu(m_menu);
        setCurrent(current);
    }

    [[nodiscard]] QMenu* menu() const { return m_menu; }

    void setCurrent(double value)
    {
        m_menu->menuAction()->setText(m_options.title + QLatin1Char('\t') + m_options.label(value));
        if (QAction* fixed = fixedEntry(value)) {
            if (m_extra)
                m_menu->removeAction(m_extra);
            fixed->setChecked(true);
        } else if (m_options.keepsCurrent) {
            // Moved only when its value changes: choosing the entry itself leaves it where it is.
            if (!m_extra)
                m_extra = choiceItem(value);
            if (!m_menu->actions().contains(m_extra) || m_extra->data().toDouble() != value) {
                m_menu->removeAction(m_extra);
                m_extra->setText(m_options.label(value));
                m_extra->setData(value);
                m_menu->insertAction(followingEntry(value), m_extra);
            }
            m_extra->setChecked(true);
        } else if (QAction* marked = m_group->checkedAction()) {
            marked->setChecked(false);
        }
    }

private:
    QAction* choiceItem(double value)
    {
        auto* item = new QAction(m_options.label(value), m_menu);
        item->setCheckable(true);
        item->setData(value);
        m_group->addAction(item);
        // The extra entry's value changes with the current one, so it is read at the time of choosing.
        connect(item, &QAction::triggered, this, [this, item] {
            const double chosen = item->data().toDouble();
            m_options.write(chosen);
            setCurrent(chosen);
        });
        return item;
    }

    [[nodiscard]] QAction* fixedEntry(double value) const
    {
        const qsizetype index = m_options.choices.indexOf(value);
        return index >= 0 ? m_fixed.at(index) : nullptr;
    }

    // What an entry for `value`, not among the fixed choices, goes in front of: the first larger
    // choice, else whatever follows the list (nullptr at the menu's end).
    [[nodiscard]] QAction* followingEntry(double value) const
    {
        for (QAction* entry : m_fixed) {
            if (entry->data().toDouble() > value)
                return entry;
        }
        const QList<QAction*> entries = m_menu->actions();
        const qsizetype after = entries.indexOf(m_fixed.last()) + 1;
        return after < entries.size() ? entries.at(after) : nullptr;
    }

    Options m_options;
    QMenu* m_menu;
    QActionGroup* m_group;
    QList<QAction*> m_fixed;
    // The entry of a current value outside the fixed choices; out of the menu while there is none.
    QAction* m_extra = nullptr;
};

// Runs `refresh` with the current theme now and again whenever the theme changes the application's
// colours, for the parts of the menu that carry colours of their own.
class ThemeFollower final : public QObject {
public:
    ThemeFollower(QWidget* watched, std::function<void(const ThemePalette&)> refresh)
        : QObject(watched)
        , m_refresh(std::move(refresh))
    {
        watched->installEventFilter(this);
        m_refresh(current());
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
            m_refresh(current());
        return false;
    }

private:
    static const ThemePalette& current() { return ThemePalette::matching(QApplication::palette()); }

    std::function<void(const ThemePalette&)> m_refresh;
};

QWidgetAction* textBlock(QMenu* menu, const QList<QLabel*>& labels, const char* objectName)
{
    auto* block = new QWidget(menu);
    block->setObjectName(QLatin1StringView(objectName));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(2);
    for (QLabel* label : labels) {
        label->setParent(block);
        layout->addWidget(label);
    }
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(block);
    action->setEnabled(false);
    return action;
}

} // namespace

QMenu* buildSettingsMenu(const SignedInServices& services, ScreenDialogs& dialogs, QToolButton* button)
{
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("settingsMenu"));
    menu->setMinimumWidth(menuWidth);
    HostApi& host = services.host;
    PreferenceStore& preferences = services.preferences;
    Toasts& toasts = services.toasts;

    auto* signedInAs = new QLabel(QObject::tr("Signed in as"));
    QFont small = signedInAs->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    signedInAs->setFont(small);
    const QString email
        = services.sessions.state().session ? services.sessions.state().session->emailAddress : QString();
    auto* address = new QLabel;
    address->setObjectName(QStringLiteral("signedInEmail"));
    address->setText(address->fontMetrics().elidedText(email, Qt::ElideRight, menuWidth - 32));
    address->setToolTip(email);
    menu->addAction(textBlock(menu, { signedInAs, address }, "settingsHeading"));
    menu->addSeparator();

    QLabel* dockNote = nullptr;
    if (isDesktop()) {
        // Unchecked until the host has answered.
        QAction* launchAtLogin = checkItem(menu, QObject::tr("Launch at login"), "launchAtLoginItem", false,
            [&host](QPointer<QAction> item, bool wanted, std::shared_ptr<bool> busy) {
                changeLaunchAtLogin(host, std::move(item), wanted, std::move(busy));
            });
        readLaunchAtLogin(host, launchAtLogin);

        auto* idle = new ChoiceMenu(menu,
            { QObject::tr("Idle detection"), "idleDetectionMenu", idleThreshold::choices(), idleThreshold::label,
                [&preferences](double minutes) { idleThreshold::write(preferences, minutes); }, true },
            idleThreshold::read(preferences));
        idle->menu()->addSeparator();
        QAction* custom = idle->menu()->addAction(QObject::tr("Custom…"));
        custom->setObjectName(QStringLiteral("idleCustomItem"));
        QObject::connect(custom, &QAction::triggered, idle, [&dialogs, &preferences, &toasts, button, idle] {
            QDialog* dialog = dialogs.open(ScreenDialogs::Kind::IdleThreshold, [&preferences, &toasts, button] {
                return new IdleThresholdDialog(preferences, toasts, button->window());
            });
            // The dialog has stored the value already.
            if (dialog) {
                QObject::connect(static_cast<IdleThresholdDialog*>(dialog), &IdleThresholdDialog::saved, idle,
                    [idle](double minutes) { idle->setCurrent(minutes); });
            }
        });

        new ChoiceMenu(menu,
            { QObject::tr("Long-timer reminder"), "longTimerMenu", longTimer::choices(), longTimer::label,
                [&preferences](double hours) { longTimer::write(preferences, hours); }, false },
            longTimer::read(preferences));

        QAction* shortcut = menu->addAction(shortcutItemText(hotkey::read(preferences)));
        shortcut->setObjectName(QStringLiteral("globalShortcutItem"));
        showDesktopTrigger(host, preferences, shortcut);
        QObject::connect(menu, &QMenu::aboutToShow, shortcut,
            [&host, &preferences, shortcut] { showDesktopTrigger(host, preferences, shortcut); });
        QObject::connect(shortcut, &QAction::triggered, button, [&dialogs, &host, &preferences, button, shortcut] {
            QDialog* dialog = dialogs.open(ScreenDialogs::Kind::GlobalShortcut, [&preferences, &host, button] {
                return new GlobalShortcutDialog(preferences, &host, button->window());
            });
            if (dialog) {
                QObject::connect(static_cast<GlobalShortcutDialog*>(dialog), &GlobalShortcutDialog::changed, shortcut,
                    [shortcut](const QString& accelerator) { shortcut->setText(shortcutItemText(accelerator)); });
            }
        });

        if (!isWindows()) {
            // Only a preference: the worker that stops the timer asks the host to wait at shutdown.
            QAction* stopAtShutdownItem = menu->addAction(QObject::tr("Stop the timer when the computer shuts down"));
            stopAtShutdownItem->setObjectName(QStringLiteral("stopAtShutdownItem"));
            stopAtShutdownItem->setCheckable(true);
            stopAtShutdownItem->setChecked(stopAtShutdown::read(preferences));
            QObject::connect(stopAtShutdownItem, &QAction::triggered, menu,
                [&preferences](bool on) { stopAtShutdown::write(preferences, on); });

            const bool hidden = preferences.value(prefs::dockHidden) == QLatin1StringView("1");
            QAction* dock = checkItem(menu, QObject::tr("Hide Dock icon"), "hideDockIconItem", hidden,
                [&host, &preferences](QPointer<QAction> item, bool wanted, std::shared_ptr<bool> busy) {
                    changeDockHidden(host, preferences, std::move(item), wanted, std::move(busy));
                });
            dockNote = new QLabel(
                QObject::tr("No tray on this desktop: the taskbar entry stays so the window can be reached"));
            dockNote->setObjectName(QStringLiteral("dockNoTrayNoteText"));
            dockNote->setFont(small);
            askWhetherTrayShown(host, new DockNote(menu, dock, dockNote, host));
        }
    }

    QAction* server = menu->addAction(QObject::tr("Server settings…"));
    server->setObjectName(QStringLiteral("serverSettingsItem"));
    SessionStore& sessions = services.sessions;
    ApiBaseUrl& baseUrl = services.baseUrl;
    ServiceClientCache& clients = services.clients;
    QObject::connect(server, &QAction::triggered, button, [&dialogs, &baseUrl, &clients, &toasts, button] {
        dialogs.open(ScreenDialogs::Kind::ServerSettings,
            [&] { return new ServerSettingsDialog(baseUrl, clients, toasts, button->window()); });
    });
    QAction* updates = menu->addAction(QObject::tr("Check for updates…"));
    updates->setObjectName(QStringLiteral("checkForUpdatesItem"));
    UpdateChecks& updateChecks = services.updates;
    QObject::connect(
        updates, &QAction::triggered, button, [&updateChecks] { ignoreFailure(updateChecks.check(true)); });
    menu->addSeparator();

    QAction* signOutItem = menu->addAction(QObject::tr("Sign out"));
    signOutItem->setObjectName(QStringLiteral("signOutItem"));
    QObject::connect(signOutItem, &QAction::triggered, button, [&sessions, &toasts] { signOut(sessions, toasts); });
    menu->addSeparator();

    auto* version = new QLabel(versionLine(QString::fromLatin1(build::version)));
    version->setObjectName(QStringLiteral("versionLine"));
    version->setFont(small);
    menu->addAction(textBlock(menu, { version }, "versionFooter"));
    fetchVersion(host, version);

    new ThemeFollower(menu,
        [signedInAs, address, version, signOutItem, dockNote = QPointer<QLabel>(dockNote)](const ThemePalette& theme) {
            const QString muted = QStringLiteral("color: %1;").arg(theme.mutedText.name());
            signedInAs->setStyleSheet(muted);
            version->setStyleSheet(muted);
            if (dockNote)
                dockNote->setStyleSheet(muted);
            // The heading is not an item to choose, but the address reads as normal text.
            address->setStyleSheet(QStringLiteral("color: %1;").arg(theme.text.name()));
            signOutItem->setIcon(header::signOut(theme.mutedText));
        });
    return menu;
}

} // namespace dorvik
