/*
 * Gives the whole application the light or dark theme by writing that choice into a preference
 * file in a temporary directory, then building the theme preference and controller over it.
 */
#pragma once

#include "ui/common/ManualColorScheme.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/ThemePreference.h"
#include "ui/common/widgets/ThemeController.h"

#include <QTemporaryDir>

#include <memory>

namespace dorvik::test {

// The light or the dark theme applied to the whole application while it lives.
struct Theme {
    explicit Theme(bool dark)
        : store(dir.filePath(QStringLiteral("prefs.json")))
    {
        store.set(prefs::theme, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        preference = std::make_unique<ThemePreference>(store, scheme);
        controller = std::make_unique<ThemeController>(*preference);
    }
    // Declared before store because members are built in declaration order and store's initializer
    // takes a path inside dir; destroyed in reverse, so controller and preference go before the
    // store and scheme they were built from.
    QTemporaryDir dir;
    PreferenceStore store;
    ManualColorScheme scheme;
    std::unique_ptr<ThemePreference> preference;
    std::unique_ptr<ThemeController> controller;
};

} // namespace dorvik::test
