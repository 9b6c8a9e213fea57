/*
 * Builds and keeps current the unsynced mark: a flat button with the journal's waiting count and a
 * wrapping label for the nearly-full warning. The journal's changed signal drives refresh(), which
 * rebuilds the texts, tooltip, focus policy, cursor and accessible role from the journal's size
 * and its set-aside list, and hides the whole widget while nothing waits. A click, or Enter
 * through the event filter, emits openSetAsideRequested only while the set-aside list is not
 * empty. Colours come from the theme palette and are applied again when the palette changes.
 */
#include "ui/tracking/widgets/UnsyncedMark.h"

#include "ui/common/widgets/AccessibleSemantics.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/tracking/JournalFormat.h"
#include "ui/tracking/OfflineJournal.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

namespace dorvik {

namespace {

// Counts use the English locale to match the English texts, so 1234 reads "1,234" whatever the
// system locale is.
QString number(qsizetype n)
{
    return QLocale(QLocale::English).toString(static_cast<qint64>(n));
}

} // namespace

UnsyncedMark::UnsyncedMark(OfflineJournal& journal, QWidget* parent)
    : QWidget(parent)
    , m_journal(journal)
{
    setObjectName(QStringLiteral("unsyncedMarkBox"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_mark = new QPushButton(this);
    m_mark->setObjectName(QStringLiteral("unsyncedMark"));
    m_mark->setFlat(true);
    m_mark->setAutoDefault(false);
    m_mark->setCursor(Qt::ArrowCursor);
    // The name stays fixed; the count reaches readers through the accessible description that
    // refresh() sets.
    m_mark->setAccessibleName(tr("Not synced yet"));
    // Lets eventFilter turn Enter into a click.
    m_mark->installEventFilter(this);
    connect(m_mark, &QPushButton::clicked, this, [this] {
        // The mouse can still click the button while nothing is set aside; this check is what
        // keeps such a click from emitting anything.
        if (opensSetAside())
            Q_EMIT openSetAsideRequested();
    });
    // As wide as its text, however wide the place it is put in.
    layout->addWidget(m_mark, 0, Qt::AlignLeft | Qt::AlignVCenter);

    m_warning = new QLabel(this);
    m_warning->setObjectName(QStringLiteral("journalNearlyFull"));
    m_warning->setWordWrap(true);
    m_warning->setTextFormat(Qt::PlainText);
    layout->addWidget(m_warning, 1);

    // A reader hears a button only while pressing it does something.
    accessible::setSemantics(m_mark,
        { QAccessible::StaticText, {}, {}, [this](QAccessible::State& state) { state.focusable = opensSetAside(); } });
    // The first refresh() below sets the initial state, which hides the widget when the journal
    // starts empty.
    connect(&journal, &OfflineJournal::changed, this, &UnsyncedMark::refresh);
    applyColors();
    refresh();
}

QString UnsyncedMark::describe(qsizetype waiting)
{
    // Only exactly 1 takes the singular, so 0 reads "0 changes wait to be sent".
    return waiting == 1 ? tr("1 change waits to be sent") : tr("%1 changes wait to be sent").arg(number(waiting));
}

bool UnsyncedMark::opensSetAside() const
{
    return !m_journal.setAside().isEmpty();
}

void UnsyncedMark::refresh()
{
    const qsizetype waiting = m_journal.size();
    const qsizetype refused = m_journal.setAside().size();
    const bool opens = refused > 0;
    m_mark->setText(tr("Not synced yet · %1").arg(number(waiting)));
    m_mark->setAccessibleDescription(describe(waiting));
    // With 3 waiting and 1 refused, the tooltip reads "…: 3 changes wait to be sent. 1 of them was
    // not accepted: press to fix or discard it."
    QString tip = tr("Made while Dorvik could not be reached: %1.").arg(describe(waiting));
    if (opens) {
        tip += QLatin1Char(' ')
            + (refused == 1 ? tr("1 of them was not accepted: press to fix or discard it.")
                            : tr("%1 of them were not accepted: press to fix or discard them.").arg(number(refused)));
    }
    m_mark->setToolTip(tip);
    // Focus, cursor and accessible role all follow `opens`, so the mark is in the tab order and
    // read as a button only while set-aside changes exist.
    m_mark->setFocusPolicy(opens ? Qt::StrongFocus : Qt::NoFocus);
    m_mark->setCursor(opens ? Qt::PointingHandCursor : Qt::ArrowCursor);
    accessible::setSemantics(m_mark,
        { opens ? QAccessible::Button : QAccessible::StaticText, {}, {},
            [this](QAccessible::State& state) { state.focusable = opensSetAside(); } });

    const bool nearlyFull = m_journal.isNearlyFull();
    // When the journal is not nearly full, the warning is emptied as well as hidden, so its
    // accessible name is empty too.
    const QString warning = nearlyFull
        ? tr("The offline journal is nearly full (%1 of %2 changes). Connect to Dorvik so that they can be sent.")
              .arg(number(waiting), number(journal::maxOperations))
        : QString();
    m_warning->setText(warning);
    m_warning->setAccessibleName(warning);
    m_warning->setVisible(nearlyFull);

    // At zero waiting the whole widget hides, the warning included.
    setVisible(waiting > 0);
    // Sent on every refresh, whether or not the description changed.
    accessible::notify(m_mark, QAccessible::DescriptionChanged);
}

bool UnsyncedMark::eventFilter(QObject* watched, QEvent* event)
{
    // Enter presses the mark as Space does; a flat button outside a dialog takes only Space.
    if (watched == m_mark && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // With nothing set aside, Enter falls through to the base filter and does nothing here.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && opensSetAside()) {
            m_mark->click();
            // Consuming the key keeps the button from handling the same press again.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UnsyncedMark::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Application palette changes count too, since the colours are matched from palette().
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyColors();
}

void UnsyncedMark::applyColors()
{
    const ThemePalette& theme = ThemePalette::matching(palette());
    m_mark->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: 1px solid transparent; border-radius: 4px; padding: 2px 6px; }"
                       "QPushButton:focus { border-color: %2; }")
            .arg(theme.mutedText.name(), theme.accent.name()));
    m_warning->setStyleSheet(QStringLiteral("color: %1;").arg(theme.danger.name()));
}

} // namespace dorvik
