/*
 * Dialog for journal operations that were not accepted, with three pages in one stacked widget:
 * the list (0), the fix form (1) and the discard question (2). rebuild refills the list from the
 * journal's set-aside operations whenever the journal signals a change, keeping the selection by
 * id. openFix and askDiscard store the chosen id in m_working and switch pages. saveFix copies
 * only the edited fields into a copy of the action and hands it to the journal's restore, then
 * asks for a replay; discard calls the journal's discard. showList forgets m_working and goes back
 * to page 0, and failures from the journal appear in a label above every page.
 */
#include "ui/tracking/widgets/SetAsideList.h"

#include "ui/common/widgets/DialogFrame.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/tracking/JournalFormat.h"
#include "ui/tracking/OfflineJournal.h"
#include "ui/tracking/TimeFormats.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace dorvik {

namespace {

// Each list item keeps its operation's id here; selectedId and select read it back.
constexpr int idRole = Qt::UserRole;

QString timeOf(const QDateTime& time)
{
    // Stored times are shown in local time.
    return formatTimeOfDay(time.toLocalTime());
}

QString withNotes(QString text, const QString& notes)
{
    const QString trimmed = notes.trimmed();
    // Blank notes add nothing; "Timer started 9:00" with notes "Review" reads "Timer started 9:00
    // · Review".
    return trimmed.isEmpty() ? text : text + QStringLiteral(" · ") + trimmed;
}

// The moment a change is about, for its day.
QDateTime momentOf(const JournalAction& action)
{
    // A stop is dated by its end and an edit by its new start. An edit with no start gives an
    // invalid time, which rebuild shows without a day. Starts and the remaining kind are dated by
    // their start.
    return std::visit(
        [](const auto& a) -> QDateTime {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, JournalStop>)
                return a.endedAt;
            else if constexpr (std::is_same_v<A, JournalEdit>)
                return a.startedAt.value_or(QDateTime());
            else
                return a.startedAt;
        },
        action);
}

QDateTimeEdit* timeField(QWidget* parent, const char* name, const QString& accessibleName)
{
    auto* field = new QDateTimeEdit(parent);
    field->setObjectName(QLatin1StringView(name));
    field->setAccessibleName(accessibleName);
    field->setTimeSpec(Qt::LocalTime);
    // The display format stops at minutes; openFix and saveFix compare against the value set, so
    // unseen seconds are kept.
    field->setDisplayFormat(QStringLiteral("d MMM yyyy, h:mm ap"));
    // The journal's earliest time bounds the field below; above, the bound is one minute short of
    // journal::latestMs.
    field->setMinimumDateTime(QDateTime::fromMSecsSinceEpoch(journal::earliestMs));
    field->setMaximumDateTime(QDateTime::fromMSecsSinceEpoch(journal::latestMs - 60'000));
    return field;
}

QPushButton* button(const QString& text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1StringView(name));
    b->setAccessibleName(text);
    // autoDefault lets Enter press whichever of these buttons has focus.
    b->setAutoDefault(true);
    return b;
}

} // namespace

QString SetAsideList::describe(const JournalAction& action)
{
    // The last branch covers the remaining kind, which has a start, an end and notes, and is shown
    // as an entry.
    return std::visit(
        [](const auto& a) -> QString {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, JournalStart>) {
                return withNotes(tr("Timer started %1").arg(timeOf(a.startedAt)), a.notes);
            } else if constexpr (std::is_same_v<A, JournalStop>) {
                return tr("Stop at %1").arg(timeOf(a.endedAt));
            } else if constexpr (std::is_same_v<A, JournalEdit>) {
                QString text = tr("Change to the running timer");
                // An edit names a start only when it changes it, and adds notes only when it
                // carries them.
                if (a.startedAt)
                    text += QStringLiteral(" · ") + tr("start %1").arg(timeOf(*a.startedAt));
                return withNotes(text, a.notes.value_or(QString()));
            } else {
                return withNotes(tr("Entry %1–%2").arg(timeOf(a.startedAt), timeOf(a.endedAt)), a.notes);
            }
        },
        action);
}

SetAsideList::SetAsideList(OfflineJournal& journal, QWidget* parent)
    : QDialog(parent)
    , m_journal(journal)
{
    setObjectName(QStringLiteral("setAsideList"));
    frameDialog(this, tr("Changes not accepted"));
    setMinimumWidth(380);
    QVBoxLayout* layout = dialogBody(
        this, tr("Dorvik did not accept these timer changes made offline. Fix one to send it again, or discard it."));

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("setAsideError"));
    m_error->setWordWrap(true);
    // Plain text keeps messages from the journal from being read as markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->hide();
    layout->addWidget(m_error);

    // Pages are added in a fixed order, list, fix, confirm, and setCurrentIndex uses 0, 1 and 2
    // for them.
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages, 1);

    // The list.
    auto* listPage = new QWidget(m_pages);
    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_list = new QListWidget(listPage);
    m_list->setObjectName(QStringLiteral("setAsideItems"));
    m_list->setAccessibleName(tr("Changes not accepted"));
    m_list->setWordWrap(true);
    m_list->setSpacing(4);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMinimumHeight(160);
    listLayout->addWidget(m_list, 1);
    m_empty = new QLabel(tr("Nothing is waiting for you here."), listPage);
    m_empty->setObjectName(QStringLiteral("setAsideEmpty"));
    listLayout->addWidget(m_empty);
    auto* listButtons = new QHBoxLayout;
    m_discard = button(tr("Discard"), "discard", listPage);
    m_discard->setProperty("danger", true);
    m_close = button(tr("Close"), "close", listPage);
    m_fix = button(tr("Fix"), "fix", listPage);
    m_fix->setProperty("primary", true);
    listButtons->addWidget(m_discard);
    listButtons->addStretch(1);
    listButtons->addWidget(m_close);
    listButtons->addWidget(m_fix);
    listLayout->addLayout(listButtons);
    m_pages->addWidget(listPage);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_fix, &QPushButton::clicked, this, &SetAsideList::openFix);
    connect(m_discard, &QPushButton::clicked, this, &SetAsideList::askDiscard);
    // Queued: the Enter that activated the item must not reach the fix page's Save as well.
    connect(m_list, &QListWidget::itemActivated, this, &SetAsideList::openFix, Qt::QueuedConnection);
    connect(m_list, &QListWidget::currentRowChanged, this, [this] {
        // Fix and Discard act on the current item, so they work only while there is one.
        const bool chosen = selectedId().has_value();
        m_fix->setEnabled(chosen);
        m_discard->setEnabled(chosen);
    });

    // Fixing one.
    auto* fixPage = new QWidget(m_pages);
    auto* fixLayout = new QVBoxLayout(fixPage);
    fixLayout->setContentsMargins(0, 0, 0, 0);
    m_fixWhat = new QLabel(fixPage);
    m_fixWhat->setObjectName(QStringLiteral("fixWhat"));
    m_fixWhat->setWordWrap(true);
    m_fixWhat->setTextFormat(Qt::PlainText);
    fixLayout->addWidget(m_fixWhat);
    auto* form = new QFormLayout;
    m_notes = new QLineEdit(fixPage);
    m_notes->setObjectName(QStringLiteral("fixNotes"));
    m_notes->setAccessibleName(tr("Description"));
    // The field cannot take more notes than the journal allows.
    m_notes->setMaxLength(static_cast<int>(journal::maxNotesLength));
    m_start = timeField(fixPage, "fixStart", tr("Start"));
    m_end = timeField(fixPage, "fixEnd", tr("End"));
    m_notesLabel = new QLabel(tr("Description"), fixPage);
    m_startLabel = new QLabel(tr("Start"), fixPage);
    m_endLabel = new QLabel(tr("End"), fixPage);
    // Buddies tie each label to its field for mnemonics and assistive tools.
    m_notesLabel->setBuddy(m_notes);
    m_startLabel->setBuddy(m_start);
    m_endLabel->setBuddy(m_end);
    form->addRow(m_notesLabel, m_notes);
    form->addRow(m_startLabel, m_start);
    form->addRow(m_endLabel, m_end);
    fixLayout->addLayout(form);
    // This note shows only for an action with no notes, start or end to edit.
    m_asIs = new QLabel(tr("Nothing in this change can be edited here; Save sends it again as it is."), fixPage);
    m_asIs->setObjectName(QStringLiteral("fixAsIs"));
    m_asIs->setWordWrap(true);
    fixLayout->addWidget(m_asIs);
    fixLayout->addStretch(1);
    const CancelSaveRow fixRow = cancelSaveRow(this, fixLayout, nullptr, { "fixCancel", "fixSave", true, true });
    m_fixCancel = fixRow.cancel;
    m_fixSave = fixRow.save;
    // Cancel leaves the fix, not the dialog.
    disconnect(m_fixCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_fixCancel, &QPushButton::clicked, this, &SetAsideList::showList);
    connect(m_fixSave, &QPushButton::clicked, this, &SetAsideList::saveFix);
    m_pages->addWidget(fixPage);

    // Asking before a discard.
    auto* confirmPage = new QWidget(m_pages);
    auto* confirmLayout = new QVBoxLayout(confirmPage);
    confirmLayout->setContentsMargins(0, 0, 0, 0);
    m_confirmText = new QLabel(confirmPage);
    m_confirmText->setObjectName(QStringLiteral("discardQuestion"));
    m_confirmText->setWordWrap(true);
    m_confirmText->setTextFormat(Qt::PlainText);
    confirmLayout->addWidget(m_confirmText);
    confirmLayout->addStretch(1);
    auto* confirmButtons = new QHBoxLayout;
    confirmButtons->addStretch(1);
    m_confirmCancel = button(tr("Cancel"), "discardCancel", confirmPage);
    m_confirmDiscard = button(tr("Discard"), "discardConfirm", confirmPage);
    m_confirmDiscard->setProperty("danger", true);
    confirmButtons->addWidget(m_confirmCancel);
    confirmButtons->addWidget(m_confirmDiscard);
    confirmLayout->addLayout(confirmButtons);
    m_pages->addWidget(confirmPage);
    connect(m_confirmCancel, &QPushButton::clicked, this, &SetAsideList::showList);
    connect(m_confirmDiscard, &QPushButton::clicked, this, &SetAsideList::discard);

    // Tab goes from the list to Fix, then Discard, then Close, which differs from the Discard,
    // Close, Fix layout order.
    setTabOrder(m_list, m_fix);
    setTabOrder(m_fix, m_discard);
    setTabOrder(m_discard, m_close);

    // The list is rebuilt on every journal change, whatever page is open; an open fix or discard
    // keeps only its id and looks it up again.
    connect(&journal, &OfflineJournal::changed, this, &SetAsideList::rebuild);
    applyColors();
    rebuild();
    // rebuild runs first, so showList can decide between the list and Close for focus.
    showList();
}

const SetAsideOperation* SetAsideList::find(qint64 id) const
{
    // This is a linear search by operation id; it returns null once that id is no longer set
    // aside.
    for (const SetAsideOperation& aside : m_journal.setAside()) {
        if (aside.operation.id == id)
            return &aside;
    }
    return nullptr;
}

std::optional<qint64> SetAsideList::selectedId() const
{
    const QListWidgetItem* item = m_list->currentItem();
    // With no current item there is no id.
    return item ? std::optional<qint64>(item->data(idRole).toLongLong()) : std::nullopt;
}

void SetAsideList::select(qint64 id)
{
    // An id not in the list leaves the selection as it is.
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->data(idRole).toLongLong() == id) {
            m_list->setCurrentRow(row);
            return;
        }
    }
}

void SetAsideList::rebuild()
{
    const std::optional<qint64> kept = selectedId();
    // Both the id and the row are read before clear() drops the items.
    const int keptRow = m_list->currentRow();
    m_list->clear();
    for (const SetAsideOperation& aside : m_journal.setAside()) {
        const QString what = describe(aside.operation.action);
        const QDateTime moment = momentOf(aside.operation.action);
        const QString why = tr("Not accepted: %1").arg(aside.reason);
        // The day prefix appears only when the action has a valid moment.
        const QString day = moment.isValid() ? formatDayLabel(moment.toLocalTime()) + QStringLiteral(" · ") : QString();
        // Two lines: what the change was, then the day and the reason it was not accepted.
        auto* item = new QListWidgetItem(what + QLatin1Char('\n') + day + why, m_list);
        item->setData(idRole, aside.operation.id);
        // The accessible text joins the same parts with ". " instead of a line break.
        item->setData(Qt::AccessibleTextRole, QString(what + QStringLiteral(". ") + day + why));
        item->setToolTip(aside.reason);
    }
    const bool any = m_list->count() > 0;
    m_list->setVisible(any);
    m_empty->setVisible(!any);
    // The same operation is chosen again by id; if it is gone, the same row is, clamped. With
    // three items and row 2 selected, removing it leaves two, so row min(2, 1) = 1 is chosen.
    if (kept)
        select(*kept);
    if (any && !m_list->currentItem())
        m_list->setCurrentRow(std::clamp(keptRow, 0, m_list->count() - 1));
    // Set here as well as in the currentRowChanged handler, so the buttons match the selection
    // after the refill.
    m_fix->setEnabled(selectedId().has_value());
    m_discard->setEnabled(selectedId().has_value());
    // When the list page empties and focus is lost or sits on the now-disabled Fix or Discard, it
    // moves to Close.
    if (!any && m_pages->currentIndex() == 0 && (focusWidget() == nullptr || !focusWidget()->isEnabled()))
        m_close->setFocus();
}

void SetAsideList::showList()
{
    // Leaving any page forgets the operation being fixed or discarded.
    m_working.reset();
    m_pages->setCurrentIndex(0);
    if (m_list->count() > 0)
        m_list->setFocus();
    else
        m_close->setFocus();
}

void SetAsideList::openFix()
{
    const std::optional<qint64> id = selectedId();
    const SetAsideOperation* aside = id ? find(*id) : nullptr;
    // A missing selection, or one the journal no longer holds, leaves the page as it is.
    if (!aside)
        return;
    clearError();
    // Only the id is kept; saveFix looks it up again, so a journal change while the form is open
    // is caught there.
    m_working = id;
    m_fixWhat->setText(
        describe(aside->operation.action) + QLatin1Char('\n') + tr("Not accepted: %1").arg(aside->reason));
    std::optional<QString> notes;
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    // A start offers notes and start, a stop only its end, an edit only the fields it carries, and
    // the remaining kind all three.
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, JournalStart>) {
                notes = a.notes;
                start = a.startedAt;
            } else if constexpr (std::is_same_v<A, JournalStop>) {
                end = a.endedAt;
            } else if constexpr (std::is_same_v<A, JournalEdit>) {
                notes = a.notes;
                start = a.startedAt;
            } else {
                notes = a.notes;
                start = a.startedAt;
                end = a.endedAt;
            }
        },
        aside->operation.action);
    m_notes->setText(notes.value_or(QString()));
    m_notesLabel->setVisible(notes.has_value());
    m_notes->setVisible(notes.has_value());
    // The fields keep what they were given until they are changed, seconds included.
    m_start->setDateTime(start.value_or(QDateTime::currentDateTime()).toLocalTime());
    // The shown value is saved for saveFix: 9:00:37 shows as 9:00 and stays 9:00:37 if left alone,
    // while changing it to 9:15 stores 9:15:00.
    m_startShown = m_start->dateTime();
    m_startLabel->setVisible(start.has_value());
    m_start->setVisible(start.has_value());
    m_end->setDateTime(end.value_or(QDateTime::currentDateTime()).toLocalTime());
    m_endShown = m_end->dateTime();
    m_endLabel->setVisible(end.has_value());
    m_end->setVisible(end.has_value());
    // With no field to edit, the note says Save resends the change unchanged.
    m_asIs->setVisible(!notes && !start && !end);
    m_pages->setCurrentIndex(1);
    // Focus goes to the first visible field, or to Save when there is none.
    if (notes)
        m_notes->setFocus();
    else if (start)
        m_start->setFocus();
    else if (end)
        m_end->setFocus();
    else
        m_fixSave->setFocus();
}

void SetAsideList::saveFix()
{
    // The operation may have left the journal since the form opened; then the list comes back with
    // an error.
    const SetAsideOperation* aside = m_working ? find(*m_working) : nullptr;
    if (!aside) {
        showList();
        showError(tr("That change is no longer set aside."));
        return;
    }
    const qint64 id = *m_working;
    // A copy is edited so the journal's own action stays untouched unless restore accepts the new
    // one.
    JournalAction fixed = aside->operation.action;
    const auto startIfChanged = [this](QDateTime& time) {
        if (m_start->dateTime() != m_startShown)
            time = m_start->dateTime();
    };
    const auto endIfChanged = [this](QDateTime& time) {
        if (m_end->dateTime() != m_endShown)
            time = m_end->dateTime();
    };
    std::visit(
        [&](auto& a) {
            using A = std::decay_t<decltype(a)>;
            // Starts and the remaining kind always take the notes text, even when it is unchanged.
            if constexpr (std::is_same_v<A, JournalStart>) {
                a.notes = m_notes->text();
                startIfChanged(a.startedAt);
            } else if constexpr (std::is_same_v<A, JournalStop>) {
                endIfChanged(a.endedAt);
            } else if constexpr (std::is_same_v<A, JournalEdit>) {
                // An edit overwrites only the fields it already carries, so it never gains notes
                // or a start it did not have.
                if (a.notes)
                    a.notes = m_notes->text();
                if (a.startedAt)
                    startIfChanged(*a.startedAt);
            } else {
                a.notes = m_notes->text();
                startIfChanged(a.startedAt);
                endIfChanged(a.endedAt);
            }
        },
        fixed);
    // restore returns a message on failure; the fix page stays open with the message shown.
    if (const std::optional<QString> failure = m_journal.restore(id, fixed)) {
        showError(*failure);
        return;
    }
    clearError();
    showList();
    // After a successful restore, replayRequested asks for the journal to be sent again.
    Q_EMIT replayRequested();
}

void SetAsideList::askDiscard()
{
    const std::optional<qint64> id = selectedId();
    const SetAsideOperation* aside = id ? find(*id) : nullptr;
    if (!aside)
        return;
    clearError();
    m_working = id;
    // The action's own description goes between the quotes in the question.
    m_confirmText->setText(tr("Discard “%1”? It will not be sent to Dorvik, and this can't be undone.")
                               .arg(describe(aside->operation.action)));
    m_confirmText->setAccessibleName(m_confirmText->text());
    m_pages->setCurrentIndex(2);
    // The safe choice starts with the focus.
    m_confirmCancel->setFocus();
}

void SetAsideList::discard()
{
    // m_working is set by askDiscard; without it there is nothing to discard.
    if (!m_working)
        return;
    const qint64 id = *m_working;
    const std::optional<QString> failure = m_journal.discard(id);
    // The list page returns whatever the result. On failure the item is selected again after
    // showList, and the message is shown.
    showList();
    if (failure) {
        select(id);
        showError(*failure);
    }
}

void SetAsideList::showError(const QString& text)
{
    m_error->setText(text);
    // The accessible name mirrors the text so assistive tools read the message.
    m_error->setAccessibleName(text);
    m_error->show();
}

void SetAsideList::clearError()
{
    // Text, accessible name and visibility are all cleared, so no old message lingers for any
    // reader.
    m_error->clear();
    m_error->setAccessibleName(QString());
    m_error->hide();
}

void SetAsideList::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The base class runs first, then the error colour follows the new palette.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyColors();
}

void SetAsideList::applyColors()
{
    // The error label takes the danger colour of the theme that matches the dialog's palette.
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(ThemePalette::matching(palette()).danger.name()));
}

} // namespace dorvik
