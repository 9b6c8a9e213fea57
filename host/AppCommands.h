#pragma once

#include "host/CommandLine.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>

namespace dorvik {

class HostBridge;

// The commands that later starts hand to the running program (`dorvik --toggle`, …), between the
// single-instance channel and the user interface layer, which owns the timer:
// - `show` brings the window forward here;
// - `status` is answered at once with the line the user interface layer last gave through the host
//   command `app_set_status` (`status`: string), "Starting" before it has given one;
// - `toggle`, `start` and `stop` go out as the host event `app:command` ({"id": n, "command":
//   "toggle"}); the user interface layer carries them out and answers with the host command
//   `app_command_done` (`id`: integer, `reply`: string). Without its answer in time the caller hears
//   that, and a late answer is dropped.
// Every request is answered exactly once, at the latest when this object goes.
class AppCommands final : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(const QString& reply)>;

    // At most this many requests wait for the user interface layer at once; more are turned away.
    static constexpr int maxPending = 16;
    // The longest status line or reply the user interface layer may give, in characters.
    static constexpr int maxTextLength = 500;

    // Registers `app_set_status` and `app_command_done` on `bridge`, which must outlive this object.
    AppCommands(HostBridge& bridge, std::function<void()> showWindow, std::chrono::milliseconds answerWithin,
        QObject* parent = nullptr);
    ~AppCommands() override;

    // Carries out `command` and answers with a short text for the caller, empty for none.
    void run(ProgramCommand command, Answer answer);

    [[nodiscard]] const QString& status() const { return m_status; }
    [[nodiscard]] int pendingCount() const { return static_cast<int>(m_pending.size()); }

    // Texts of the answers given here.
    [[nodiscard]] static QString startingText();
    [[nodiscard]] QString noAnswerText() const;

private:
    void setStatus(const QString& status);
    void done(quint64 id, const QString& reply);

    QPointer<HostBridge> m_bridge;
    std::function<void()> m_showWindow;
    std::chrono::milliseconds m_answerWithin;
    QString m_status;
    std::map<quint64, Answer> m_pending;
    quint64 m_nextId = 1;
};

} // namespace dorvik
