#pragma once

#include "ui/common/Toasts.h"
#include "ui/desktop/widgets/SignedInServices.h"
#include "ui/service/TimeEntryRecords.h"

#include <QPointer>
#include <QWidget>

namespace dorvik {

class Composer;
class EntriesList;
class FooterTotals;
class PreferenceStore;
class RefDataProvider;
class ScreenDialogs;
class Toasts;
class TrackingProvider;
class WeekStrip;

// What a signed-in user works on: the composer, the week strip, the entries list and the footer
// totals. Owns the selected day (cleared whenever another week is shown), opens the entry editor
// and the delete confirmation, one at a time, and owns the dialogs of the settings menu, so that
// none of them outlives the screen.
class MainScreen final : public QWidget {
    Q_OBJECT
public:
    MainScreen(const SignedInServices& services, TrackingProvider& tracking, RefDataProvider& refData,
        QWidget* parent = nullptr);
    ~MainScreen() override;

    // Shows "Dorvik lives in your tray" until the user acknowledges it with "Got it" or closes it.
    // Returns the toast's id, or 0 when the hint was acknowledged before.
    static Toasts::Id showFirstRunHint(PreferenceStore& preferences, Toasts& toasts);

    // Where the header's settings menu opens its dialogs: one of each kind at a time.
    [[nodiscard]] ScreenDialogs& dialogs() const { return *m_dialogs; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void selectDay(const QString& dayKey);
    void openEditor(const TimeEntryView& entry);
    void confirmDelete(const TimeEntryView& entry);
    [[nodiscard]] bool dialogOpen() const;

    TrackingProvider& m_tracking;
    RefDataProvider& m_refData;
    Toasts& m_toasts;
    Composer* m_composer;
    WeekStrip* m_strip;
    EntriesList* m_list;
    FooterTotals* m_footer;
    ScreenDialogs* m_dialogs;
    QPointer<QWidget> m_dialog;
    Toasts::Id m_firstRunHint = 0;
    bool m_shown = false;
};

} // namespace dorvik
