#pragma once

#include "ui/service/TimeEntryRecords.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <QCoroTask>

namespace dorvik {

class Clock;
class LateChanges;
class RecentEntries;
struct TrackingServices;

// The week the week view shows: the current one (offset 0), whose entries are the recent entries of
// that week, or a past one, loaded from the service on its own and kept up to date like the recent
// entries. A later navigation wins over the load of an earlier one.
class ShownWeek final : public QObject {
    Q_OBJECT
public:
    // Starts on the current week. Every reference must outlive the week.
    ShownWeek(const TrackingServices& services, const RecentEntries& recent, const Clock& clock,
        LateChanges& lateChanges, QObject* parent = nullptr);

    [[nodiscard]] int offset() const { return m_offset; }
    // Local midnight of the shown week's Monday.
    [[nodiscard]] const QDateTime& start() const { return m_start; }
    // The shown week's entries, newest first.
    [[nodiscard]] const QList<TimeEntryView>& entries() const { return m_entries; }
    [[nodiscard]] bool loading() const { return m_loading; }

    void goToPrevious();
    void goToNext();
    void goToCurrent();

    // Loads a shown past week again; the current week follows the recent entries by itself.
    QCoro::Task<> reload();
    // The recent entries changed: the current week shows them.
    void followRecentEntries();
    // A changed (stopped) entry of a shown past week: replaced, added or dropped by its start.
    void merge(const TimeEntryView& entry);
    // Removes every entry with that id from a loaded past week.
    void forget(qint64 entryId);

Q_SIGNALS:
    void offsetChanged(int offset);
    void startChanged();
    void entriesChanged();
    void loadingChanged(bool loading);
    // A read got an answer (true) or no answer at all (false); other failures say nothing.
    void readAnswered(bool answered);

private:
    QCoro::Task<> load(QDateTime weekStart);
    // False when the entry leaves the list as it was.
    bool mergeInto(QList<TimeEntryView>& list, const TimeEntryView& entry) const;
    void setOffset(int offset);
    void setLoaded(QList<TimeEntryView> list);
    void setLoading(bool loading);
    void updateEntries();

    const TrackingServices& m_services;
    const RecentEntries& m_recent;
    const Clock& m_clock;
    LateChanges& m_lateChanges;

    int m_offset = 0;
    QDateTime m_start;
    QList<TimeEntryView> m_loaded; // the loaded past week; empty while the current week is shown
    QList<TimeEntryView> m_entries;
    bool m_loading = false;
    quint64 m_loadSerial = 0; // the newest load; only it ends `loading`
};

} // namespace dorvik
