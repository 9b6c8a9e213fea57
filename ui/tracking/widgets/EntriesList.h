#pragma once

#include "ui/service/TimeEntryRecords.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QStackedLayout;

namespace dorvik {

class Clock;
class EntriesListView;
class EntriesPlaceholder;
class EntryListModel;
class RefDataProvider;
class TrackingProvider;

// The shown week's stopped entries grouped by day, newest first, optionally restricted to one day.
// Shows a pulsing placeholder while entries load and a two-line empty state when no group is left.
// Continue is handled here (the tracking context reports its own outcome); editing and deleting are
// requested from the owner through signals, for editable entries only.
class EntriesList final : public QWidget {
    Q_OBJECT
public:
    // Every reference must outlive the list.
    EntriesList(
        TrackingProvider& tracking, const RefDataProvider& refData, const Clock& clock, QWidget* parent = nullptr);
    ~EntriesList() override;

    // The selected day, "YYYY-MM-DD", or empty for the whole week.
    [[nodiscard]] const QString& selectedDay() const { return m_selectedDay; }
    void setSelectedDay(const QString& dayKey);

    [[nodiscard]] EntriesListView* view() const { return m_view; }
    [[nodiscard]] const EntryListModel& model() const { return *m_model; }

Q_SIGNALS:
    // An editable entry wants the entry editor.
    void editRequested(const TimeEntryView& entry);
    // An editable entry wants the delete confirmation.
    void deleteRequested(const TimeEntryView& entry);

private:
    void rebuild();
    void updatePage();
    void continueRow(int row);
    void armDayChange();

    TrackingProvider& m_tracking;
    const RefDataProvider& m_refData;
    const Clock& m_clock;
    QString m_selectedDay;
    EntryListModel* m_model;
    QStackedLayout* m_pages;
    EntriesPlaceholder* m_placeholder;
    QWidget* m_empty;
    QLabel* m_emptyTitle;
    QLabel* m_emptyHint;
    EntriesListView* m_view;
    QTimer m_dayChange; // "Today" and "Yesterday" move on at midnight
};

} // namespace dorvik
