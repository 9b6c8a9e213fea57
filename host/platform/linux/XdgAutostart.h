#pragma once

#include "host/platform/AutostartBackend.h"

namespace dorvik {

// Launch at login through an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop
// (by default under ~/.config), which starts the executable without arguments.
class XdgAutostart final : public AutostartBackend {
public:
    // `executable`: absolute path of the program to start.
    explicit XdgAutostart(QString executable)
        : m_executable(std::move(executable))
    {
    }

    [[nodiscard]] std::optional<QString> enable() override;
    [[nodiscard]] std::optional<QString> disable() override;
    // The entry exists and doesn't turn itself off (Hidden=true, X-GNOME-Autostart-enabled=false).
    [[nodiscard]] bool isEnabled() override;

    // Where the entry goes, from the environment at the time of the call; empty without a home folder.
    [[nodiscard]] static QString entryPath();
    // The Exec value that runs `program` without arguments, quoted and escaped as desktop entries require.
    [[nodiscard]] static QString execValue(const QString& program);

private:
    QString m_executable;
};

} // namespace dorvik
