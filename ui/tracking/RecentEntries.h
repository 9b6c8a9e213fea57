#pragma once

#include "ui/service/TimeEntryRecords.h"
#include "ui/tracking/EntryInputs.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <QCoroTask>

#include <optional>

namespace dorvik {

class Clock;
class LateChanges;
struct TrackingServices;

// The recent entries: stopped entries that started between local midnight seven days ago and the end
// of today, newest first. Reloaded from the service, kept up to date between reloads by merging the
// changes the live sync reports (a reload replays the changes that arrived while it was on its way),
// and the place finished entries are added, saved and deleted.
class RecentEntries final : public QObject {
    Q_OBJECT
public:
    // Every reference must outlive the list.
    RecentEntries(
        const TrackingServices& services, const Clock& clock, LateChanges& lateChanges, QObject* parent = nullptr);

    [[nodiscard]] const QList<TimeEntryView>& entries() const { return m_entries; }

    // Fails when the service does not give the list; the failure is logged first.
    QCoro::Task<> refresh();
    // A changed (stopped) entry: replaced in place, or added when it is recent enough.
    void merge(const TimeEntryView& entry);
    // Removes every entry with that id.
    void forget(qint64 entryId);
    // The finished entries kept offline (negative ids): shown among the service's until they are
    // replaced, over every reload.
    void setLocalEntries(QList<TimeEntryView> local);

    // Save, then reload; they report nothing themselves: their callers show the outcome.
    QCoro::Task<> addManualEntry(ManualEntryInput input);
    // Only creates the entry on the service: the caller reloads.
    QCoro::Task<> createManualEntry(ManualEntryInput input);
    QCoro::Task<> saveEntry(EntryEditInput input);
    // Only deletes on the service: the caller forgets the entry wherever it is shown.
    QCoro::Task<> deleteOnService(qint64 entryId);

Q_SIGNALS:
    void entriesChanged();
    // A read got an answer (true) or no answer at all (false); other failures say nothing.
    void readAnswered(bool answered);

private:
    QCoro::Task<> saveAndRefresh(TimeEntryInput input);
    void mergeInto(QList<TimeEntryView>& list, const TimeEntryView& entry) const;
    void setEntries(QList<TimeEntryView> entries);
    [[nodiscard]] QDateTime windowStart() const;

    const TrackingServices& m_services;
    const Clock& m_clock;
    LateChanges& m_lateChanges;
    QList<TimeEntryView> m_entries;
    QList<TimeEntryView> m_local;
};

} // namespace dorvik
