#pragma once

#include <QObject>

#include <chrono>
#include <optional>

namespace dorvik {

class ThemePreference;

// Applies the theme to the whole application: the style (with the tooltip delay), the font, and the
// palette and style sheet of the light or the dark theme. Construct it before the first window is
// shown; it applies at once and again whenever the preference or the system colour scheme changes.
class ThemeController final : public QObject {
    Q_OBJECT
public:
    explicit ThemeController(
        ThemePreference& preference, std::chrono::milliseconds tooltipDelay, QObject* parent = nullptr);
    explicit ThemeController(ThemePreference& preference, QObject* parent = nullptr);

    // The theme applied now.
    [[nodiscard]] bool isDark() const { return m_dark.value_or(false); }

    // Reads the preference afresh and applies it if it differs from what is applied.
    void apply();

Q_SIGNALS:
    void applied(bool dark);

private:
    ThemePreference& m_preference;
    std::optional<bool> m_dark;
};

} // namespace dorvik
