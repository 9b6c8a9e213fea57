#pragma once

#include <QString>

#include <optional>

namespace dorvik {

class PreferenceStore;

// The service's address: the stored "dorvik.apiBaseUrl", else the address the program was built with.
class ApiBaseUrl {
public:
    explicit ApiBaseUrl(PreferenceStore& prefs, QString builtInDefault);

    [[nodiscard]] QString read() const;
    // Stores the text trimmed and without trailing "/"; an absent, empty or blank text removes the key.
    void store(const std::optional<QString>& text);
    [[nodiscard]] bool hasStored() const;
    [[nodiscard]] const QString& builtInDefault() const { return m_default; }

private:
    PreferenceStore& m_prefs;
    QString m_default;
};

} // namespace dorvik
