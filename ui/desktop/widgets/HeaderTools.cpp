/*
 * Builds the signed-in header controls in one row: an unsynced-changes mark, an offline indicator,
 * and a theme button and a settings button, each opening its own menu. The offline label follows
 * the tracking provider's offlineChanged. The unsynced mark opens a single set-aside list window.
 * The theme menu is refreshed from the preference each time it opens and sets the preference when
 * an entry is chosen. Icons are drawn in the palette's colours and redrawn when the theme
 * preference or the widget's palette changes.
 */
#include "ui/desktop/widgets/HeaderTools.h"

#include "ui/common/ThemePreference.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/desktop/widgets/HeaderIcons.h"
#include "ui/desktop/widgets/ScreenDialogs.h"
#include "ui/desktop/widgets/SettingsMenu.h"
#include "ui/tracking/TrackingProvider.h"
#include "ui/tracking/widgets/SetAsideList.h"
#include "ui/tracking/widgets/UnsyncedMark.h"

#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <algorithm>

namespace dorvik {

namespace {

constexpr int iconSize = 18;

QToolButton* headerButton(QWidget* parent, const char* objectName, const QString& title)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1StringView(objectName));
    button->setToolTip(title);
    button->setAccessibleName(title);
    button->setIconSize(QSize(iconSize, iconSize));
    // Tab reaches the buttons from the keyboard, while a click leaves the focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

HeaderTools::HeaderTools(
    const SignedInServices& services, TrackingProvider& tracking, ScreenDialogs& dialogs, QWidget* parent)
    : HeaderTools(services, tracking, &dialogs, parent)
{
}

HeaderTools::HeaderTools(const SignedInServices& services, TrackingProvider& tracking, QWidget* parent)
    : HeaderTools(services, tracking, nullptr, parent)
{
}

HeaderTools::HeaderTools(
    const SignedInServices& services, TrackingProvider& tracking, ScreenDialogs* dialogs, QWidget* parent)
    : QWidget(parent)
    , m_theme(services.theme)
{
    // Without dialogs from the caller, the widget makes its own as a child, so they live exactly
    // as long as the tools.
    if (!dialogs)
        dialogs = new ScreenDialogs(this);
    setObjectName(QStringLiteral("headerTools"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->setSpacing(2);

    m_offline = new QLabel(this);
    m_offline->setObjectName(QStringLiteral("offlineIndicator"));
    m_offline->setToolTip(
        tr("Can't reach Dorvik — timer changes are kept on this computer until the connection is back"));
    m_offline->setAccessibleName(m_offline->toolTip());
    m_offline->setFixedSize(28, 28);
    m_offline->setAlignment(Qt::AlignCenter);
    m_offline->setVisible(tracking.offline());
    // The bool carried by the signal goes straight to setVisible, so the label shows only while
    // offline.
    connect(&tracking, &TrackingProvider::offlineChanged, m_offline, &QLabel::setVisible);
    layout->addWidget(m_offline);

    // Timer changes kept offline; pressing the mark while some were refused lists those.
    auto* unsynced = new UnsyncedMark(tracking.journal(), this);
    unsynced->setObjectName(QStringLiteral("unsyncedMark"));
    connect(unsynced, &UnsyncedMark::openSetAsideRequested, this, [this, &tracking] { openSetAside(tracking); });
    // Index 0 puts the mark before the offline label, at the left end of the row.
    layout->insertWidget(0, unsynced);

    m_themeButton = headerButton(this, "themeButton", tr("Theme"));
    m_themeMenu = new QMenu(m_themeButton);
    m_themeMenu->setObjectName(QStringLiteral("themeMenu"));
    // A QActionGroup is exclusive by default, so checking one theme unchecks the others.
    auto* group = new QActionGroup(m_themeMenu);
    const std::pair<ThemeChoice, QString> choices[] = { { ThemeChoice::Light, tr("Light") },
        { ThemeChoice::Dark, tr("Dark") }, { ThemeChoice::System, tr("System") } };
    for (const auto& [choice, label] : choices) {
        QAction* action = m_themeMenu->addAction(label);
        // The name comes from the label, for example themeLight for the English text.
        action->setObjectName(QStringLiteral("theme%1").arg(label));
        action->setCheckable(true);
        // The enum value is stored as an int so that refreshThemeMenu can compare it with the
        // preference.
        action->setData(static_cast<int>(choice));
        group->addAction(action);
        // The choice is copied into the lambda by name because a structured binding cannot be
        // captured directly before C++20.
        connect(action, &QAction::triggered, this, [this, choice = choice] { m_theme.set(choice); });
    }
    connect(m_themeButton, &QToolButton::clicked, this, [this] {
        // Refreshed on every opening, so the check and the bold follow a theme set anywhere else.
        refreshThemeMenu();
        popupBelow(m_themeButton, m_themeMenu);
    });
    layout->addWidget(m_themeButton);

    m_settingsButton = headerButton(this, "settingsButton", tr("Settings"));
    // The settings menu is built once and parented to its button.
    QMenu* settings = buildSettingsMenu(services, *dialogs, m_settingsButton);
    connect(
        m_settingsButton, &QToolButton::clicked, this, [this, settings] { popupBelow(m_settingsButton, settings); });
    layout->addWidget(m_settingsButton);

    connect(&m_theme, &ThemePreference::changed, this, &HeaderTools::refreshIcons);
    refreshIcons();
}

void HeaderTools::openSetAside(TrackingProvider& tracking)
{
    // An open list is brought to the front instead of a second one being opened.
    if (m_setAside) {
        m_setAside->raise();
        m_setAside->activateWindow();
        return;
    }
    // Parented to the top-level window rather than to the header, and deleted when it closes.
    m_setAside = new SetAsideList(tracking.journal(), window());
    m_setAside->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_setAside, &SetAsideList::replayRequested, &tracking, &TrackingProvider::replayJournalSoon);
    m_setAside->open();
}

void HeaderTools::popupBelow(QToolButton* button, QMenu* menu)
{
    // Menus hang from the button's right edge, so they stay inside the narrow window.
    const int width = std::clamp(menu->sizeHint().width(), menu->minimumWidth(), menu->maximumWidth());
    const QPoint corner(button->width() - width, button->height());
    menu->popup(button->mapToGlobal(corner));
}

void HeaderTools::refreshThemeMenu()
{
    // Read as an int to match the data stored on each action.
    const int current = static_cast<int>(m_theme.read());
    for (QAction* action : m_themeMenu->actions()) {
        const bool chosen = action->data().toInt() == current;
        action->setChecked(chosen);
        // The chosen entry is also shown in bold, beside its check mark.
        QFont font = m_themeMenu->font();
        font.setBold(chosen);
        action->setFont(font);
    }
}

void HeaderTools::refreshIcons()
{
    const ThemePalette& theme = ThemePalette::matching(palette());
    m_offline->setPixmap(header::cloudOff(theme.danger).pixmap(QSize(iconSize, iconSize)));
    // A dark palette shows the moon and a light one shows the sun, both in the muted text colour.
    m_themeButton->setIcon(theme.isDark ? header::moon(theme.mutedText) : header::sun(theme.mutedText));
    m_settingsButton->setIcon(header::gear(theme.mutedText));
}

void HeaderTools::changeEvent(QEvent* event)
{
    // A palette change can switch between light and dark, so the icons are drawn again in the new
    // colours.
    if (event->type() == QEvent::PaletteChange)
        refreshIcons();
    QWidget::changeEvent(event);
}

} // namespace dorvik
