/*
 * Turns timer facts into what the tray shows, with no state of its own: `shortened` cuts texts to
 * fit, `recentItems` picks the continue items from the entry list, and `stateFor` puts the running
 * flag, elapsed time, project name and those items into one `TrayState`.
 */
#include "ui/desktop/TrayMenuState.h"

#include "ui/tracking/TimeFormats.h"

#include <tuple>

namespace dorvik::tray {

QString shortened(const QString& text, int length)
{
    if (text.size() <= length)
        return text;
    // One unit is kept back for the "…", so the result is at most `length` UTF-16 units: at 34, a
    // 40-unit text becomes 33 units and "…".
    qsizetype keep = length - 1;
    // Never half of a character written as a surrogate pair.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}

QList<TrayRecentItem> recentItems(const QList<TimeEntryView>& entries)
{
    using Key = std::tuple<std::optional<qint64>, std::optional<qint64>, QString>;
    // Checked linearly, which is cheap because at most `maxRecentItems` keys are ever stored.
    QList<Key> taken;
    QList<TrayRecentItem> items;
    for (const TimeEntryView& view : entries) {
        // The cap is checked before the next entry is looked at, so the loop stops as soon as the
        // third item is added.
        if (items.size() == maxRecentItems)
            break;
        // Entries without an id cannot be continued by id, so they are skipped like running ones.
        if (!view.timeEntry || !view.timeEntry->id || view.timeEntry->isRunning.value_or(false))
            continue;
        const TimeEntry& entry = *view.timeEntry;
        // The key uses the notes as they are, untrimmed, so two notes differing only in
        // surrounding spaces give two items with the same label.
        Key key { entry.projectId, entry.taskId, entry.notes.value_or(QString()) };
        // With newest-first input, the newest entry of each key is the one kept.
        if (taken.contains(key))
            continue;
        taken.append(std::move(key));

        QString label = entry.notes.value_or(QString()).trimmed();
        if (label.isEmpty())
            label = view.projectName.value_or(QString());
        if (label.isEmpty())
            label = QStringLiteral("No description");
        items.append({ *entry.id, shortened(label, labelLength) });
    }
    return items;
}

TrayState stateFor(
    bool running, qint64 elapsedSeconds, const std::optional<QString>& projectName, QList<TrayRecentItem> recent)
{
    TrayState state;
    state.running = running;
    state.recent = std::move(recent);
    if (!running) {
        state.status = QStringLiteral("No timer running");
        return state;
    }
    // Formatted once, so the title and the caption always show the same elapsed text.
    const QString elapsed = formatShortDuration(static_cast<double>(elapsedSeconds));
    state.title = QLatin1Char(' ') + elapsed;
    QString status = QStringLiteral("Tracking");
    if (projectName)
        status += QLatin1Char(' ') + shortened(*projectName, projectNameLength);
    state.status = status + QStringLiteral(" — ") + elapsed;
    return state;
}

} // namespace dorvik::tray
