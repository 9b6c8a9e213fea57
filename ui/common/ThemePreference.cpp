/*
 * Maps the stored theme word to a ThemeChoice and back, and resolves the choice to dark or light,
 * asking the colour scheme source only for System. The constructor forwards two things as
 * changed(): store changes of the theme key and every system scheme change.
 */
#include "ui/common/ThemePreference.h"

#include "ui/common/ColorSchemeSource.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"

namespace dorvik {

ThemePreference::ThemePreference(PreferenceStore& store, ColorSchemeSource& system, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_system(system)
{
    // The store signals changes to every key; only the theme key is forwarded.
    connect(&m_store, &PreferenceStore::changed, this, [this](const QString& key) {
        if (key == prefs::theme)
            Q_EMIT changed();
    });
    connect(&m_system, &ColorSchemeSource::changed, this, &ThemePreference::changed);
}

ThemeChoice ThemePreference::read() const
{
    const QString stored = m_store.value(prefs::theme);
    if (stored == QLatin1StringView("light"))
        return ThemeChoice::Light;
    if (stored == QLatin1StringView("dark"))
        return ThemeChoice::Dark;
    return ThemeChoice::System;
}

void ThemePreference::set(ThemeChoice choice)
{
    // System is represented by the key being absent, so set() never stores the word "system".
    if (choice == ThemeChoice::System)
        m_store.remove(prefs::theme);
    else
        m_store.set(prefs::theme, name(choice));
}

bool ThemePreference::isDark() const
{
    switch (read()) {
    case ThemeChoice::Light:
        return false;
    case ThemeChoice::Dark:
        return true;
    case ThemeChoice::System:
        return m_system.prefersDark();
    }
    // Reached only for a value outside the enum, which is treated as light.
    return false;
}

QString ThemePreference::name(ThemeChoice choice)
{
    switch (choice) {
    case ThemeChoice::Light:
        return QStringLiteral("light");
    case ThemeChoice::Dark:
        return QStringLiteral("dark");
    case ThemeChoice::System:
        return QStringLiteral("system");
    }
    return QStringLiteral("system");
}

} // namespace dorvik
