/*
 * A popup frame with a heading, a list row per loaded tag that has an id, and a chip per chosen
 * tag laid out in wrapped rows. A click on a row or chip, and Return, Enter or Space on the
 * current row, only emit toggled; the owner is expected to answer with setChosen, which rebuilds
 * the rows and chips. A rebuild also follows a tag reload and a palette change. The current row
 * survives each rebuild: while the panel is closed it is held in m_keptRow and applied by the next
 * popup.
 */
#include "ui/tracking/widgets/TagPickerPanel.h"

#include "ui/common/widgets/AccessibleSemantics.h"
#include "ui/common/widgets/PopupPlacement.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/tracking/RefDataProvider.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace dorvik {
namespace {

// Used both as the layouts' spacing and in the width sum of rebuildChips, so the wrapping matches
// what the layouts draw.
constexpr int chipSpacing = 4;

// Drawn at twice the device pixel ratio so the 14-pixel square stays sharp on dense screens. A
// chosen tag gets a filled square without an outline; an unchosen one gets only a 1.2-wide
// outline.
QIcon squareIcon(const QColor& fill, const QColor& outline, bool chosen)
{
    const qreal ratio = 2.0;
    QPixmap pixmap(QSize(14, 14) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (chosen) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
    } else {
        p.setPen(QPen(outline, 1.2));
        p.setBrush(Qt::NoBrush);
    }
    // The 1.5 inset keeps the outline's pen inside the 14 by 14 pixmap.
    p.drawRoundedRect(QRectF(1.5, 1.5, 11, 11), 3, 3);
    return QIcon(pixmap);
}

} // namespace

TagPickerPanel::TagPickerPanel(RefDataProvider& refs, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_refs(refs)
{
    setObjectName(QStringLiteral("tagPickerPanel"));
    setAccessibleName(tr("Tags"));
    // Fixed so the chip wrapping in rebuildChips can work from a known width.
    setFixedWidth(panelWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    m_heading = new QLabel(tr("Tags"), this);
    m_heading->setObjectName(QStringLiteral("tagPickerHeading"));
    QFont headingFont = m_heading->font();
    headingFont.setWeight(QFont::DemiBold);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 0.85);
    m_heading->setFont(headingFont);
    m_heading->setContentsMargins(4, 0, 0, 0);
    layout->addWidget(m_heading);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("tagPickerList"));
    m_list->setAccessibleName(tr("Tags"));
    accessible::announceCurrentItemOnFocus(m_list);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    m_list->setIconSize(QSize(14, 14));
    // Watched for Return, Enter and Space in eventFilter.
    m_list->installEventFilter(this);
    layout->addWidget(m_list);
    connect(m_list, &QListWidget::itemClicked, this,
        [this](QListWidgetItem* item) { Q_EMIT toggled(item->data(Qt::UserRole).toLongLong()); });

    m_chips = new QWidget(this);
    m_chips->setObjectName(QStringLiteral("tagPickerChips"));
    m_chipRows = new QVBoxLayout(m_chips);
    m_chipRows->setContentsMargins(0, 4, 0, 0);
    m_chipRows->setSpacing(chipSpacing);
    layout->addWidget(m_chips);

    connect(&m_refs, &RefDataProvider::tagsChanged, this, &TagPickerPanel::rebuild);
    applyTheme();
    rebuild();
}

void TagPickerPanel::setChosen(const QList<qint64>& chosen)
{
    // An equal list returns early, so opening the panel with an unchanged choice leaves the list
    // and its current row untouched.
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    rebuild();
}

void TagPickerPanel::popup(QWidget* anchor)
{
    showPopupBy(this, anchor, PopupEdge::End);
    m_list->setFocus(Qt::PopupFocusReason);
    // A kept row is used once and only if it is still in range. Without any current row, the first
    // row becomes current so the keyboard has something to act on.
    if (m_keptRow >= 0 && m_keptRow < m_list->count())
        m_list->setCurrentRow(m_keptRow);
    m_keptRow = -1;
    if (!m_list->currentItem() && m_list->count() > 0)
        m_list->setCurrentRow(0);
}

void TagPickerPanel::rebuild()
{
    // Reads the application palette: as changeEvent notes, the panel's own sheet pins its palette.
    const ThemePalette& theme = ThemePalette::matching(QApplication::palette());
    // A kept row wins over the list's current row, because a row kept while closed was never set
    // on the list and clear() is about to drop the list's own.
    const int current = m_keptRow >= 0 ? m_keptRow : m_list->currentRow();
    m_list->clear();
    for (const TagRef& tag : m_refs.tags()) {
        // A tag without an id cannot be toggled, so it gets no row.
        if (!tag.id)
            continue;
        const bool chosen = m_chosen.contains(*tag.id);
        const QColor hex(tag.hexColor.value_or(QString()));
        // The tag's colour is used only if present, non-empty and parseable; otherwise the accent
        // fills the square.
        const QColor fill = tag.hexColor && !tag.hexColor->isEmpty() && hex.isValid() ? hex : theme.accent;
        auto* item = new QListWidgetItem(squareIcon(fill, theme.borderStrong, chosen), tag.name.value_or(QString()));
        item->setData(Qt::UserRole, *tag.id);
        item->setData(Qt::AccessibleDescriptionRole, chosen ? tr("chosen") : tr("not chosen"));
        m_list->addItem(item);
    }
    // Closed, the panel keeps the row for its next opening: a current row set now would be announced
    // to readers as focused while the list still holds its popup's focus.
    if (!isVisible() && current >= 0)
        m_keptRow = current;
    else if (current >= 0 && current < m_list->count())
        m_list->setCurrentRow(current);
    const int rowHeight = m_list->count() > 0 ? m_list->sizeHintForRow(0) : 24;
    // Sized for one to eight rows plus 4 pixels. With 24-pixel rows: 3 tags give 76, 20 tags give
    // 196 and scroll, and no tags still leave one empty row of 28.
    m_list->setFixedHeight(std::min(8, std::max(1, int(m_list->count()))) * rowHeight + 4);
    rebuildChips();
    // Only an open popup is resized to its new rows and chips; a closed one is sized when shown.
    if (isVisible())
        adjustSize();
}

void TagPickerPanel::rebuildChips()
{
    // Each row layout is taken out, its chip buttons and their layout items deleted, then the row
    // itself. Only the widgets need deleting, because a layout does not own them.
    while (QLayoutItem* row = m_chipRows->takeAt(0)) {
        if (QLayout* inner = row->layout()) {
            while (QLayoutItem* chip = inner->takeAt(0)) {
                delete chip->widget();
                delete chip;
            }
        }
        delete row;
    }
    const ThemePalette& theme = ThemePalette::matching(QApplication::palette());
    // 240 minus the panel's left and right margins of 8 each gives 224.
    const int available = panelWidth - 16;
    QHBoxLayout* row = nullptr;
    int used = 0;
    for (const TagRef& tag : m_refs.tags()) {
        if (!tag.id || !m_chosen.contains(*tag.id))
            continue;
        auto* chip = new QPushButton(tag.name.value_or(QString()) + QStringLiteral(" ×"), m_chips);
        chip->setObjectName(QStringLiteral("tagChip"));
        chip->setProperty("tagId", *tag.id);
        chip->setAccessibleName(tr("Remove tag %1").arg(tag.name.value_or(QString())));
        chip->setAutoDefault(false);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %3;"
                                           " border-radius: 10px; padding: 2px 8px; min-height: 0; }"
                                           "QPushButton:hover { background-color: %4; }"
                                           "QPushButton:focus { border-color: %5; }")
                                .arg(theme.hover.name(), theme.text.name(), theme.border.name(), theme.border.name(),
                                    theme.accent.name()));
        const qint64 id = *tag.id;
        connect(chip, &QPushButton::clicked, this, [this, id] { Q_EMIT toggled(id); });
        const int width = chip->sizeHint().width();
        // A chip opens a new row when there is none yet or it would not fit. `used` counts each
        // chip plus its spacing. Chips 100, 90 and 60 wide give 104, then 194 ≤ 224 so the second
        // fits, then 198 + 60 = 258 > 224 so the third wraps.
        if (!row || used + width > available) {
            row = new QHBoxLayout;
            row->setSpacing(chipSpacing);
            row->setContentsMargins(0, 0, 0, 0);
            m_chipRows->addLayout(row);
            used = 0;
        }
        row->addWidget(chip);
        used += width + chipSpacing;
    }
    // The stretch keeps chips packed to the left of the last row.
    if (row)
        row->addStretch(1);
    // With no chosen tag there is no row, and the chip area is hidden so it leaves no gap.
    m_chips->setVisible(row != nullptr);
}

bool TagPickerPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The event is consumed, so the list does not also act on the key.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space)
            && m_list->currentItem()) {
            Q_EMIT toggled(m_list->currentItem()->data(Qt::UserRole).toLongLong());
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void TagPickerPanel::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // The panel's own sheet pins its palette's colours, so a theme switch is seen on the application.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        // Icons carry their colours baked into pixmaps, so a rebuild follows the new sheet to
        // repaint the squares and chips.
        applyTheme();
        rebuild();
    }
}

void TagPickerPanel::applyTheme()
{
    const ThemePalette& theme = ThemePalette::matching(QApplication::palette());
    const QString sheet
        = QStringLiteral("QFrame#tagPickerPanel { background-color: %1; border: 1px solid %2; }"
                         "QListWidget#tagPickerList { background: transparent; border: none; outline: 0; }"
                         "QListWidget#tagPickerList::item { padding: 4px 4px; border-radius: 6px; }"
                         "QListWidget#tagPickerList::item:hover { background-color: %3; }"
                         "QListWidget#tagPickerList::item:selected { background-color: %3; color: %4; }"
                         "QLabel#tagPickerHeading { color: %5; }")
              .arg(theme.surface.name(), theme.borderStrong.name(), theme.hover.name(), theme.text.name(),
                  theme.mutedText.name());
    // Restyling changes the palette again; only a different sheet may be applied.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

} // namespace dorvik
