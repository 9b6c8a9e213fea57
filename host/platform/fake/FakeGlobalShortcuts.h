#pragma once

#include "host/platform/GlobalShortcutBackend.h"
#include "host/platform/ShortcutAnswer.h"

#include <QHash>
#include <QList>

namespace dorvik {

// Global shortcuts for a platform that has none: every registration fails. Also the test double:
// made available, it registers every parsable combination except those told to fail, and it
// presses and releases registered combinations on request. Told to hold its answers, it answers
// registrations only when the test says so, as a desktop that asks the user first.
class FakeGlobalShortcuts final : public GlobalShortcutBackend {
    Q_OBJECT
public:
    using GlobalShortcutBackend::GlobalShortcutBackend;
    ~FakeGlobalShortcuts() override;

    // Answers at once, unless told to hold its answers.
    [[nodiscard]] QCoro::Task<std::optional<QString>> registerShortcut(
        QString accelerator, QString description) override;
    void unregisterShortcut(const QString& accelerator) override;
    [[nodiscard]] bool isRegistered(const QString& accelerator) const override;
    [[nodiscard]] QString trigger(const QString& accelerator) const override;
    [[nodiscard]] bool triggersSetByDesktop() const override { return m_setByDesktop; }
    [[nodiscard]] QString unavailableReason() const override;

    void setAvailable(bool available) { m_available = available; }
    // Registering this combination (in any spelling) fails with `error`.
    void failWith(const QString& accelerator, const QString& error);
    // Registrations wait for answerHeld() until this is turned off again.
    void holdAnswers(bool hold) { m_hold = hold; }
    // Answers the oldest held registration as it would have been answered at once; false when none waits.
    bool answerHeld();
    [[nodiscard]] qsizetype heldCount() const { return m_held.size(); }
    // Plays a desktop that keeps the triggers and reports `trigger` for every combination registered.
    void setDesktopTrigger(const QString& trigger);
    // The description given with the last registration.
    [[nodiscard]] const QString& lastDescription() const { return m_lastDescription; }
    // Emits the key event of a registered combination; does nothing for one not registered.
    void press(const QString& accelerator);
    void release(const QString& accelerator);

    [[nodiscard]] static QString unavailableText();

private:
    struct Held {
        QString accelerator;
        ShortcutAnswer answer;
    };

    [[nodiscard]] std::optional<QString> registerNow(const QString& accelerator);
    void emitKey(const QString& accelerator, KeyState state);

    bool m_available = false;
    bool m_hold = false;
    bool m_setByDesktop = false;
    QString m_desktopTrigger;
    QString m_lastDescription;
    QList<Held> m_held;
    QHash<QString, QString> m_failures; // canonical combination → error text
    QHash<QString, QString> m_registered; // canonical combination → text as registered
};

} // namespace dorvik
