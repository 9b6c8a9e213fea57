#pragma once

#include "ui/common/Toast.h"

#include <QList>
#include <QObject>

#include <chrono>
#include <memory>
#include <vector>

class QTimer;

namespace dorvik {

// The toast host's model. Logic code posts toasts here without knowing any widget; the toast host
// widget renders what visibleIds() names. The newest `maxVisible` toasts are visible; older ones wait
// and are shown again once newer ones are gone. A toast's display time runs only while it is visible
// and not paused (the pointer rests on it), and starts afresh whenever it becomes visible again.
class Toasts final : public QObject {
    Q_OBJECT
public:
    using Id = quint64;
    static constexpr int maxVisible = 3;
    static constexpr std::chrono::milliseconds defaultDuration { 4'000 };

    explicit Toasts(QObject* parent = nullptr);
    explicit Toasts(std::chrono::milliseconds defaultDuration, QObject* parent = nullptr);
    ~Toasts() override;

    Id show(Toast toast);
    Id plain(const QString& title, const QString& description = {});
    Id info(const QString& title, const QString& description = {});
    Id success(const QString& title, const QString& description = {});
    Id error(const QString& title, const QString& description = {});

    // Closes the toast and runs its onDismiss. Unknown ids are ignored.
    void dismiss(Id id);
    // Closes the toast without running its onDismiss: taken back by whoever posted it, not closed by
    // the user. Unknown ids are ignored.
    void withdraw(Id id);
    // Runs the action of the toast, then closes it (without onDismiss).
    void trigger(Id id);
    // While paused, a visible toast does not expire; resuming starts its display time afresh.
    void setPaused(Id id, bool paused);
    void clear();

    [[nodiscard]] const Toast* find(Id id) const;
    // Oldest first.
    [[nodiscard]] QList<Id> visibleIds() const;
    [[nodiscard]] int count() const { return static_cast<int>(m_entries.size()); }

Q_SIGNALS:
    // The set or order of visible toasts changed.
    void visibleChanged();

private:
    struct Entry;

    void remove(Id id);
    void update();
    [[nodiscard]] Entry* entry(Id id);
    [[nodiscard]] std::chrono::milliseconds durationOf(const Toast& toast) const;

    std::chrono::milliseconds m_defaultDuration;
    std::vector<std::unique_ptr<Entry>> m_entries; // oldest first
    QList<Id> m_visible;
    Id m_nextId = 1;
};

} // namespace dorvik
