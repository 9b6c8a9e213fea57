#pragma once

#include "ui/common/ColorSchemeSource.h"

#include <QDBusVariant>

#include <chrono>

namespace dorvik {

// The desktop's colour-scheme preference from the XDG desktop portal (org.freedesktop.portal.Settings,
// "org.freedesktop.appearance" / "color-scheme", 1 = prefer dark), following its SettingChanged
// signal. The first read is asynchronous with a short timeout; until an answer arrives, or when no
// portal answers, the scheme is light. Start-up may wait a little for that answer (waitUntilSettled).
class SystemColorScheme final : public ColorSchemeSource {
    Q_OBJECT
public:
    explicit SystemColorScheme(QObject* parent = nullptr);
    explicit SystemColorScheme(std::chrono::milliseconds timeout, QObject* parent = nullptr);

    [[nodiscard]] bool prefersDark() const override { return m_dark; }
    // The first read has ended, with an answer or without one.
    [[nodiscard]] bool isSettled() const { return m_settled; }
    // Runs the event loop (without user input) until the first read has ended or `limit` has passed;
    // true when it has ended.
    bool waitUntilSettled(std::chrono::milliseconds limit);

Q_SIGNALS:
    void settled();

private Q_SLOTS:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void setDark(bool dark);
    void settle();

    bool m_dark = false;
    bool m_settled = false;
    bool m_heardSignal = false;
};

} // namespace dorvik
