/*
 * A compact button that shows how many loaded tags are chosen and opens a popup panel that lists
 * every tag. The panel never changes the choice itself: its toggled signal reaches toggle, which
 * flips the id in m_chosen, gives the new list back to the panel and emits changed. setChosen
 * replaces the list from outside without emitting changed. When the reference data reloads its
 * tags, the trigger is redrawn and the whole picker is shown or hidden. A palette change only
 * redraws the trigger.
 */
#include "ui/tracking/widgets/TagPicker.h"

#include "ui/common/widgets/ThemePalette.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/widgets/ComposerGlyphs.h"
#include "ui/tracking/widgets/TagPickerPanel.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace dorvik {

TagPicker::TagPicker(RefDataProvider& refs, QWidget* parent)
    : QWidget(parent)
    , m_refs(refs)
{
    setObjectName(QStringLiteral("tagPicker"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_trigger = new QToolButton(this);
    m_trigger->setObjectName(QStringLiteral("tagPickerTrigger"));
    m_trigger->setToolTip(tr("Tags"));
    m_trigger->setAccessibleName(tr("Tags"));
    m_trigger->setFocusPolicy(Qt::StrongFocus);
    m_trigger->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_trigger->setIconSize(QSize(16, 16));
    m_trigger->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_trigger);
    // Focus given to the picker goes to the trigger, so tab order and setFocus calls land on the
    // button.
    setFocusProxy(m_trigger);

    m_panel = new TagPickerPanel(refs, this);
    m_panel->hide();
    connect(m_trigger, &QToolButton::clicked, this, &TagPicker::openPanel);
    connect(m_panel, &TagPickerPanel::toggled, this, &TagPicker::toggle);
    // A reload can turn unknown ids into known ones and so change the count. It can also empty or
    // fill the tag list, which hides or shows the picker.
    connect(&m_refs, &RefDataProvider::tagsChanged, this, [this] {
        updateTrigger();
        updateVisibility();
    });
    updateTrigger();
    updateVisibility();
}

void TagPicker::setChosen(const QList<qint64>& chosen)
{
    m_chosen = chosen;
    // The panel skips its rebuild when the list equals the one it already holds.
    m_panel->setChosen(chosen);
    updateTrigger();
}

void TagPicker::openPanel()
{
    // Resyncs before showing, so the panel's squares and chips match m_chosen even if the panel
    // missed an update.
    m_panel->setChosen(m_chosen);
    m_panel->popup(m_trigger);
}

bool TagPicker::isPanelOpen() const
{
    return m_panel->isVisible();
}

void TagPicker::toggle(qint64 tagId)
{
    // removeAll also drops duplicates of the id. A new id goes to the end, so the list keeps the
    // order of choosing.
    if (m_chosen.contains(tagId))
        m_chosen.removeAll(tagId);
    else
        m_chosen.append(tagId);
    // The panel redraws at once, so the open popup shows the flipped square and chip without
    // closing.
    m_panel->setChosen(m_chosen);
    updateTrigger();
    Q_EMIT changed(m_chosen);
}

void TagPicker::updateVisibility()
{
    setVisible(!m_refs.tags().isEmpty());
}

void TagPicker::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        updateTrigger();
}

void TagPicker::updateTrigger()
{
    const ThemePalette& theme = ThemePalette::matching(palette());
    // Counts loaded tags whose id is chosen, each tag once. With chosen {3, 7, 99} and loaded tags
    // 3 and 7, known is 2 and the trigger reads "2"; 99 stays in the list uncounted.
    int known = 0;
    for (const TagRef& tag : m_refs.tags()) {
        if (tag.id && m_chosen.contains(*tag.id))
            ++known;
    }
    m_trigger->setIcon(
        composer_glyphs::icon(composer_glyphs::Glyph::Tag, known > 0 ? theme.accent : theme.mutedText, 16));
    m_trigger->setText(known > 0 ? QString::number(known) : QString());
    m_trigger->setToolButtonStyle(known > 0 ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    m_trigger->setAccessibleName(known > 0 ? tr("Tags, %n chosen", nullptr, known) : tr("Tags"));
    m_trigger->setStyleSheet(known > 0
            ? QStringLiteral("QToolButton { color: %1; font-weight: 600; padding: 4px 6px; }").arg(theme.accent.name())
            : QStringLiteral("QToolButton { padding: 4px 6px; }"));
    // Held at one height, so switching between icon-only and text-beside-icon leaves the row's
    // height unchanged.
    m_trigger->setFixedHeight(34);
}

} // namespace dorvik
