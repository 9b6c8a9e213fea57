#pragma once

// A signed-in window as the app root shows it, over the real tracking and reference-data contexts
// against a service stack: the header's tools above the main screen, and the toast host.

#include "tests/support/ServiceStack.h"
#include "ui/common/ManualColorScheme.h"
#include "ui/common/Notifier.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/ThemePreference.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/ThemeController.h"
#include "ui/common/widgets/ToastHost.h"
#include "ui/desktop/UpdateChecks.h"
#include "ui/desktop/widgets/HeaderTools.h"
#include "ui/desktop/widgets/MainScreen.h"
#include "ui/desktop/widgets/SignedInServices.h"
#include "ui/service/ApiBaseUrl.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/TrackingProvider.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace dorvik::test {

inline Timing quietTiming()
{
    Timing t;
    t.pollWithoutHub = std::chrono::minutes(10);
    t.pollWithHub = std::chrono::minutes(10);
    return t;
}

struct Screen {
    // With `journalPath`, timer changes that get no answer are kept in that journal.
    explicit Screen(ServiceStack& stack, const QString& preferencesPath, const QString& journalPath = {})
        : preferences(preferencesPath)
        , theme(preferences, scheme)
        , themeController(theme)
        , baseUrl(preferences, stack.baseUrl)
        , updates(stack.hostApi, toasts)
        , notifier(stack.bridge)
        , refData(stack.services, Clock::system(), timing)
        , tracking(stack.services, stack.sessions, toasts, notifier, Clock::system(), timing, journalPath)
        , services { stack.sessions, baseUrl, stack.services, toasts, stack.hostApi, preferences, theme,
            Clock::system(), timing, updates }
    {
        window.resize(400, 600);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        main = new MainScreen(services, tracking, refData);
        tools = new HeaderTools(services, tracking, main->dialogs());
        auto* header = new QHBoxLayout;
        header->addStretch(1);
        header->addWidget(tools);
        header->setContentsMargins(0, 6, 0, 6);
        layout->addLayout(header);
        layout->addWidget(main, 1);
        toastHost = new ToastHost(toasts, &window);
        window.show();
    }
    ~Screen()
    {
        // The widgets go before the contexts they show.
        delete main;
        delete tools;
    }

    ManualColorScheme scheme;
    Timing timing = quietTiming();
    PreferenceStore preferences;
    ThemePreference theme;
    ThemeController themeController;
    ApiBaseUrl baseUrl;
    Toasts toasts { std::chrono::minutes(10) };
    UpdateChecks updates;
    Notifier notifier;
    RefDataProvider refData;
    TrackingProvider tracking;
    SignedInServices services;
    QWidget window;
    HeaderTools* tools = nullptr;
    MainScreen* main = nullptr;
    ToastHost* toastHost = nullptr;
};

} // namespace dorvik::test
