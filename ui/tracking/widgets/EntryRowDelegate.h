#pragma once

#include "ui/tracking/widgets/EntryListModel.h"

#include <QFont>
#include <QFontMetrics>
#include <QStyledItemDelegate>

namespace dorvik {

struct ThemePalette;

// Paints the rows of the entries list: day headings and entry rows with their colour dot,
// description, project line, tag chips, lock, duration and times, and, on the row under the pointer,
// the Continue and Delete actions in place of the duration. Texts come ready from the model; the
// width-dependent layout of a row is cached on the row.
class EntryRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Hit { None, Row, Description, Lock, Continue, Delete };

    static constexpr int headingHeight = 32;
    static constexpr int entryHeight = 58;

    explicit EntryRowDelegate(const EntryListModel& model, QObject* parent = nullptr);

    // The fonts follow the view's font.
    void setBaseFont(const QFont& font);
    // The row under the pointer shows its actions; `hit` is the part under the pointer.
    void setHover(int row, Hit hit);
    [[nodiscard]] int hoveredRow() const { return m_hoverRow; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

    // A heading, also used for the heading that stays on top while its rows scroll under it.
    void paintHeading(
        QPainter* painter, const QRect& rect, const EntryListModel::Row& row, const ThemePalette& palette) const;

    // What lies at `pos` of the row drawn in `rect`. Actions count only where they are offered.
    [[nodiscard]] Hit hitTest(const QRect& rect, int row, const QPoint& pos) const;
    // The tooltip at `pos` of the row drawn in `rect`, empty where there is none.
    [[nodiscard]] QString toolTipAt(const QRect& rect, int row, const QPoint& pos) const;
    // Where an action or the lock sits in a row drawn in `rect`; empty when the row has none.
    [[nodiscard]] QRect partRect(const QRect& rect, int row, Hit part) const;

    // A description as its tooltip shows it: one line when short, else wrapped at 280 px.
    [[nodiscard]] static QString descriptionToolTip(const QString& description, const QFont& font);

private:
    struct Geometry {
        QRect dot;
        QRect text; // description and project line
        QRect lock; // empty when editable
        QRect right; // duration and times
        QRect continueButton;
        QRect deleteButton; // empty when not editable
        int firstLineTop = 0;
        int secondLineTop = 0;
    };

    [[nodiscard]] Geometry geometry(const QRect& rect, const EntryListModel::Row& row) const;
    void ensureLayout(const EntryListModel::Row& row, int width) const;
    void paintEntry(
        QPainter* painter, const QStyleOptionViewItem& option, const EntryListModel::Row& row, int rowIndex) const;
    void paintAction(
        QPainter* painter, const QRect& rect, Hit which, bool underPointer, const ThemePalette& palette) const;

    const EntryListModel& m_model;
    QFont m_font;
    QFont m_italicFont;
    QFont m_smallFont;
    QFont m_durationFont;
    QFont m_chipFont;
    QFont m_headingFont;
    QFontMetrics m_fm;
    QFontMetrics m_smallFm;
    QFontMetrics m_durationFm;
    QFontMetrics m_chipFm;
    QFontMetrics m_headingFm;
    int m_hoverRow = -1;
    Hit m_hoverHit = Hit::None;
};

} // namespace dorvik
