#pragma once

#include <QObject>
#include <QString>

namespace dorvik {

class ColorSchemeSource;
class PreferenceStore;

enum class ThemeChoice { Light, Dark, System };

// The theme preference ("dorvik.theme") and what it resolves to. Every read goes to the store afresh.
// changed() fires whenever the theme must be applied again: the preference was written or the system
// colour scheme changed.
class ThemePreference final : public QObject {
    Q_OBJECT
public:
    ThemePreference(PreferenceStore& store, ColorSchemeSource& system, QObject* parent = nullptr);

    // The stored "light" or "dark"; anything else, or nothing, is System.
    [[nodiscard]] ThemeChoice read() const;
    // System removes the key; Light and Dark store their word.
    void set(ThemeChoice choice);
    // Dark when the preference says so, or when it is System and the system prefers dark.
    [[nodiscard]] bool isDark() const;

    [[nodiscard]] static QString name(ThemeChoice choice);

Q_SIGNALS:
    void changed();

private:
    PreferenceStore& m_store;
    ColorSchemeSource& m_system;
};

} // namespace dorvik
