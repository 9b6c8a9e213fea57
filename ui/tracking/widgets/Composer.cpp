/*
 * Builds the entry composer: a Timer/Manual tab pair, the description box, the project and tag
 * pickers, the timer row, and a manual-entry form that is made the first time it is needed. Each
 * edit the user makes goes to the provider as a draft patch. draftChanged comes back through
 * followDraft, which writes the draft into the fields. The shown mode is recomputed by updateMode
 * from three inputs: the user's choice, the duration-only setting and whether a timer runs.
 */
#include "ui/tracking/widgets/Composer.h"

#include "ui/common/widgets/AccessibleSemantics.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/TrackingProvider.h"
#include "ui/tracking/widgets/ComposerDescriptionBox.h"
#include "ui/tracking/widgets/ManualEntryForm.h"
#include "ui/tracking/widgets/ProjectTaskPicker.h"
#include "ui/tracking/widgets/ProjectTaskPickerTrigger.h"
#include "ui/tracking/widgets/TagPicker.h"
#include "ui/tracking/widgets/TimerRow.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace dorvik {

Composer::Composer(
    TrackingProvider& tracking, RefDataProvider& refs, Toasts& toasts, const Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_tracking(tracking)
    , m_refs(refs)
    , m_toasts(toasts)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("composer"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    m_tabs = new QWidget(this);
    m_tabs->setObjectName(QStringLiteral("composerTabs"));
    m_tabs->setAttribute(Qt::WA_StyledBackground);
    auto* tabs = new QHBoxLayout(m_tabs);
    tabs->setContentsMargins(3, 3, 3, 3);
    tabs->setSpacing(2);
    m_tabs->setAccessibleName(tr("Mode"));
    accessible::setSemantics(m_tabs, { QAccessible::Grouping, {}, {}, {} });
    // Radio buttons to assistive technology, arrows move between them; no exclusive button group,
    // which would leave the unchecked one out of the Tab chain.
    m_timerTab = new QPushButton(tr("Timer"), m_tabs);
    m_timerTab->setObjectName(QStringLiteral("composerTimerTab"));
    m_manualTab = new QPushButton(tr("Manual"), m_tabs);
    m_manualTab->setObjectName(QStringLiteral("composerManualTab"));
    for (QPushButton* tab : { m_timerTab, m_manualTab }) {
        tab->setCheckable(true);
        tab->setAutoDefault(false);
        tab->setCursor(Qt::PointingHandCursor);
        // The filter catches arrow keys on the tabs; see eventFilter.
        tab->installEventFilter(this);
        accessible::setSemantics(tab, { QAccessible::RadioButton, {}, {}, {} });
        tabs->addWidget(tab, 1);
    }
    layout->addWidget(m_tabs);
    connect(m_timerTab, &QPushButton::clicked, this, [this] { setChosenMode(Mode::Timer); });
    connect(m_manualTab, &QPushButton::clicked, this, [this] { setChosenMode(Mode::Manual); });

    m_description = new ComposerDescriptionBox(5, this);
    m_description->setObjectName(QStringLiteral("composerDescription"));
    m_description->setPlaceholderText(tr("What are you working on?"));
    m_description->setAccessibleName(tr("Description"));
    layout->addWidget(m_description);
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        // setTextKeepingCursor emits textChanged. Without this flag, following the draft would
        // send the same notes straight back as a new patch.
        if (m_followingDraft)
            return;
        EntryDraftPatch patch;
        patch.notes = m_description->toPlainText();
        m_tracking.setDraft(patch);
    });

    auto* pickers = new QHBoxLayout;
    pickers->setSpacing(6);
    m_projectPicker = new ProjectTaskPicker(refs, this);
    m_tagPicker = new TagPicker(refs, this);
    pickers->addWidget(m_projectPicker, 1);
    pickers->addWidget(m_tagPicker);
    layout->addLayout(pickers);
    connect(m_projectPicker, &ProjectTaskPicker::chosen, this,
        [this](std::optional<qint64> projectId, std::optional<qint64> taskId) {
            // Project and task are patched together, so a new project never keeps an old task in
            // the draft.
            EntryDraftPatch patch;
            patch.projectId = projectId;
            patch.taskId = taskId;
            m_tracking.setDraft(patch);
        });
    connect(m_tagPicker, &TagPicker::changed, this, [this](const QList<qint64>& chosen) {
        EntryDraftPatch patch;
        patch.tagIds = chosen;
        m_tracking.setDraft(patch);
    });

    m_timerRow = new TimerRow(tracking, refs, toasts, clock, this);
    layout->addWidget(m_timerRow);

    connect(&m_tracking, &TrackingProvider::draftChanged, this, &Composer::followDraft);
    connect(&m_tracking, &TrackingProvider::runningChanged, this, &Composer::updateMode);
    connect(&m_refs, &RefDataProvider::settingsChanged, this, &Composer::followSettings);

    // Only the tabs, the description and the project trigger are chained here; the manual form's
    // fields are placed when it is made.
    setTabOrder(m_timerTab, m_manualTab);
    setTabOrder(m_manualTab, m_description);
    setTabOrder(m_description, m_projectPicker->trigger());
    // The fields start from the current settings and draft, as the signals would set them later.
    followSettings();
    followDraft();
    applyTheme();
}

Composer::Mode Composer::effectiveMode() const
{
    // A running timer forces Timer, but m_mode is kept, so the chosen mode returns when the timer
    // stops.
    return m_tracking.running() ? Mode::Timer : m_mode;
}

void Composer::setChosenMode(Mode mode)
{
    m_mode = mode;
    updateMode();
}

void Composer::followSettings()
{
    const bool durationOnly = m_refs.isDurationOnly();
    // Manual is forced only when duration-only switches on. If it later switches off, Manual stays
    // until the user picks Timer.
    if (durationOnly && !m_durationOnly)
        m_mode = Mode::Manual;
    m_durationOnly = durationOnly;
    updateMode();
}

void Composer::followDraft()
{
    const EntryDraft& draft = m_tracking.draft();
    m_followingDraft = true;
    m_description->setTextKeepingCursor(draft.notes);
    m_followingDraft = false;
    m_projectPicker->setSelection(draft.projectId, draft.taskId);
    m_tagPicker->setChosen(draft.tagIds);
}

void Composer::updateMode()
{
    const Mode mode = effectiveMode();
    // The tabs are hidden whenever there is no choice to make: in duration-only mode, or while a
    // timer runs.
    m_tabs->setVisible(!m_durationOnly && !m_tracking.running());
    m_timerTab->setChecked(mode == Mode::Timer);
    m_manualTab->setChecked(mode == Mode::Manual);
    m_timerRow->setVisible(mode == Mode::Timer);
    // Showing Manual makes the form on first use; showing Timer hides it only if it exists.
    if (mode == Mode::Manual)
        ensureManualForm()->setVisible(true);
    else if (m_manualForm)
        m_manualForm->setVisible(false);
}

// The manual form is made when first shown: most people keep to the timer, and its fields (a date
// field and three time fields with style sheets of their own) cost about 0.3 MB once polished. Made
// late, its fields would come last in the window's Tab order; they are moved to follow the timer row,
// where the form sits on screen.
ManualEntryForm* Composer::ensureManualForm()
{
    if (m_manualForm)
        return m_manualForm;
    m_manualForm = new ManualEntryForm(m_tracking, m_refs, m_toasts, m_clock, this);
    m_manualForm->hide();
    layout()->addWidget(m_manualForm);

    // A field counts as a tab stop if Tab can focus it and it does not hand its focus to a proxy.
    const auto tabStop = [](const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy(); };
    QWidget* previous = nullptr;
    // The walk stops at the first widget outside the timer row and leaves previous at the row's
    // last tab stop.
    for (QWidget* w = m_timerRow->nextInFocusChain(); m_timerRow->isAncestorOf(w); w = w->nextInFocusChain()) {
        if (tabStop(w))
            previous = w;
    }
    QList<QWidget*> fields;
    for (QWidget* w = m_manualForm->nextInFocusChain(); m_manualForm->isAncestorOf(w); w = w->nextInFocusChain()) {
        if (tabStop(w))
            fields.append(w);
    }
    // Each field is chained after the one before; the first follows the timer row's last stop.
    // With no such stop, the first field keeps its place.
    for (QWidget* field : std::as_const(fields)) {
        if (previous)
            QWidget::setTabOrder(previous, field);
        previous = field;
    }
    return m_manualForm;
}

bool Composer::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_timerTab || watched == m_manualTab) && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down: {
            // Two modes: any arrow chooses the other one.
            QPushButton* other = watched == m_timerTab ? m_manualTab : m_timerTab;
            // The chosen mode follows the focus, so moving with the arrows also switches the
            // composer.
            setChosenMode(other == m_timerTab ? Mode::Timer : Mode::Manual);
            other->setFocus(Qt::TabFocusReason);
            // Consumed, so the arrow does not also reach the button's default key handling.
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Composer::changeEvent(QEvent* event)
{
    // The base class handles the change first; a palette change then recolours the tabs to match
    // the new theme.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
}

void Composer::applyTheme()
{
    const ThemePalette& theme = ThemePalette::matching(palette());
    // Scoped by object name, so only the composer's tabs take these colours. The checked tab is
    // also drawn in bold.
    m_tabs->setStyleSheet(
        QStringLiteral("QWidget#composerTabs { background-color: %1; border-radius: 8px; }"
                       "QWidget#composerTabs QPushButton { background: transparent; border: 1px solid transparent;"
                       " border-radius: 6px; padding: 4px 10px; min-height: 16px; color: %2; }"
                       "QWidget#composerTabs QPushButton:hover { color: %3; }"
                       "QWidget#composerTabs QPushButton:checked { background-color: %4; color: %3;"
                       " border-color: %5; font-weight: 600; }"
                       "QWidget#composerTabs QPushButton:focus { border-color: %6; }")
            .arg(theme.hover.name(), theme.mutedText.name(), theme.text.name(), theme.surface.name(),
                theme.border.name(), theme.accent.name()));
}

} // namespace dorvik
