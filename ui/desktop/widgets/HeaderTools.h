#pragma once

#include "ui/desktop/widgets/SignedInServices.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QMenu;
class QToolButton;

namespace dorvik {

class ScreenDialogs;
class SetAsideList;
class TrackingProvider;

// The signed-in controls of the header, left to right: the mark of timer changes not synced yet (only
// while some wait), the offline sign (only while the service cannot be reached), the theme button with its menu, the
// settings button with its menu.
class HeaderTools final : public QWidget {
    Q_OBJECT
public:
    // The settings menu opens its dialogs through `dialogs`, which must outlive these tools.
    HeaderTools(const SignedInServices& services, TrackingProvider& tracking, ScreenDialogs& dialogs,
        QWidget* parent = nullptr);
    // With dialogs of its own, deleted with the tools.
    HeaderTools(const SignedInServices& services, TrackingProvider& tracking, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshIcons();
    void refreshThemeMenu();
    // The list of timer changes the service refused, one at a time.
    void openSetAside(TrackingProvider& tracking);
    static void popupBelow(QToolButton* button, QMenu* menu);

    HeaderTools(const SignedInServices& services, TrackingProvider& tracking, ScreenDialogs* dialogs, QWidget* parent);

    ThemePreference& m_theme;
    QLabel* m_offline;
    QToolButton* m_themeButton;
    QMenu* m_themeMenu;
    QToolButton* m_settingsButton;
    QPointer<SetAsideList> m_setAside;
};

} // namespace dorvik
