/*
 * Assembles the signed-in screen as a margin-free column: composer, hairline, week strip, entries
 * list, hairline, footer totals. It wires the parts together. A day picked on the strip, or a
 * change of week, sets the selected day on both the strip and the list. The list's edit and delete
 * requests open at most one dialog at a time over the window. It also tells tracking whether the
 * window is on show as it is shown and hidden, and on the desktop raises a first-run tray hint
 * that is withdrawn when the screen is deleted.
 */
#include "ui/desktop/widgets/MainScreen.h"

#include "ui/common/Platform.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/Toasts.h"
#include "ui/desktop/widgets/FooterTotals.h"
#include "ui/desktop/widgets/ScreenDialogs.h"
#include "ui/tracking/TrackingProvider.h"
#include "ui/tracking/widgets/Composer.h"
#include "ui/tracking/widgets/ComposerDescriptionBox.h"
#include "ui/tracking/widgets/DeleteEntryDialog.h"
#include "ui/tracking/widgets/EntriesList.h"
#include "ui/tracking/widgets/EntriesListView.h"
#include "ui/tracking/widgets/EntryEditorDialog.h"
#include "ui/tracking/widgets/WeekStrip.h"

#include <QDialog>
#include <QFrame>
#include <QVBoxLayout>

namespace dorvik {

namespace {

// A one-pixel-high separator, used above the strip and above the footer.
QFrame* hairline(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("hairline"));
    line->setFixedHeight(1);
    return line;
}

} // namespace

MainScreen::MainScreen(
    const SignedInServices& services, TrackingProvider& tracking, RefDataProvider& refData, QWidget* parent)
    : QWidget(parent)
    , m_tracking(tracking)
    , m_refData(refData)
    , m_toasts(services.toasts)
    , m_dialogs(new ScreenDialogs(this))
{
    setObjectName(QStringLiteral("mainScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_composer = new Composer(tracking, refData, services.toasts, services.clock, this);
    layout->addWidget(m_composer);
    layout->addWidget(hairline(this));
    m_strip = new WeekStrip(tracking, services.clock, this);
    layout->addWidget(m_strip);
    m_list = new EntriesList(tracking, refData, services.clock, this);
    // Stretch 1: the list takes all height the other parts leave.
    layout->addWidget(m_list, 1);
    layout->addWidget(hairline(this));
    m_footer = new FooterTotals(tracking, services.clock, this);
    layout->addWidget(m_footer);

    connect(m_strip, &WeekStrip::selectedDayChanged, this, &MainScreen::selectDay);
    // An empty key clears the selection on both the strip and the list.
    connect(&tracking, &TrackingProvider::weekOffsetChanged, this, [this] { selectDay(QString()); });
    connect(m_list, &EntriesList::editRequested, this, &MainScreen::openEditor);
    connect(m_list, &EntriesList::deleteRequested, this, &MainScreen::confirmDelete);

    // Elsewhere m_firstRunHint stays 0.
    if (isDesktop())
        m_firstRunHint = showFirstRunHint(services.preferences, services.toasts);
    // Nobody sees the running seconds until the screen shows.
    m_tracking.setWindowShown(false);
}

MainScreen::~MainScreen()
{
    // A dialog still open belongs to the window, not to this screen: it must not outlive the contexts.
    delete m_dialog.data();
    // The hint goes with the screen, unacknowledged: the next sign-in shows it again, once.
    m_toasts.withdraw(m_firstRunHint);
}

Toasts::Id MainScreen::showFirstRunHint(PreferenceStore& preferences, Toasts& toasts)
{
    // Only the key's presence counts, not its value.
    if (preferences.contains(prefs::firstRunHintShown))
        return 0;
    // The default shortcut as Linux and Windows write it.
    const QString shortcut = QStringLiteral("Ctrl+Shift+Space");
    // Both "Got it" and dismissing store the flag, so either one ends the hint for good; the
    // lambda holds the store by reference, so the store must outlive the toast.
    const auto acknowledge = [&preferences] { preferences.set(prefs::firstRunHintShown, QStringLiteral("1")); };
    Toast hint;
    hint.kind = ToastKind::Plain;
    hint.title = tr("Dorvik lives in your tray");
    hint.description = tr("Closing this window keeps the timer running in the background — press ") + shortcut
        + tr(" to summon Dorvik from inside any app.");
    hint.sticky = true;
    hint.action = ToastAction { tr("Got it"), acknowledge };
    hint.onDismiss = acknowledge;
    return toasts.show(std::move(hint));
}

void MainScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_tracking.setWindowShown(true);
    // The first thing to do is say what you work on.
    if (!m_shown) {
        m_shown = true;
        m_composer->descriptionBox()->setFocus(Qt::OtherFocusReason);
    }
}

void MainScreen::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Closed to the tray or minimised.
    m_tracking.setWindowShown(false);
}

void MainScreen::selectDay(const QString& dayKey)
{
    m_strip->setSelectedDay(dayKey);
    m_list->setSelectedDay(dayKey);
}

bool MainScreen::dialogOpen() const
{
    // A dialog that exists but is hidden does not count as open.
    return m_dialog && m_dialog->isVisible();
}

void MainScreen::openEditor(const TimeEntryView& entry)
{
    if (dialogOpen())
        return;
    m_dialog = EntryEditorDialog::openFor(m_tracking, m_refData, m_toasts, entry, window());
    // Back to the list the entry came from, for the keyboard.
    connect(static_cast<QDialog*>(m_dialog.data()), &QDialog::finished, m_list,
        [list = m_list] { list->view()->setFocus(); });
}

void MainScreen::confirmDelete(const TimeEntryView& entry)
{
    if (dialogOpen())
        return;
    auto* dialog = new DeleteEntryDialog(m_tracking, m_toasts, entry, window());
    // Deleting itself on close clears m_dialog, and window modality with open() blocks the window
    // without blocking this call.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    m_dialog = dialog;
    connect(dialog, &QDialog::finished, m_list, [list = m_list] { list->view()->setFocus(); });
    dialog->open();
}

} // namespace dorvik
