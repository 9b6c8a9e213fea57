#pragma once

#include <QStyledItemDelegate>

#include <utility>

namespace dorvik {

class ProjectTaskPickerModel;

// Paints the picker's rows (headings, favourites, projects with their expand marker, colour dot and
// client, indented task rows with the billable mark) and turns clicks on a row's star into
// starClicked() without choosing the row.
class ProjectTaskPickerDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ProjectTaskPickerDelegate(ProjectTaskPickerModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // "Pin to favorites" over a row's star.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

    // Where the star of a project or task row sits; empty for rows without one.
    [[nodiscard]] QRect starRect(const QRect& rowRect, const QModelIndex& index) const;
    // Whether the last mouse release landed on a star; the view reports that click as well, and the
    // panel must not choose the row for it. Reading clears it.
    [[nodiscard]] bool takeStarClick() { return std::exchange(m_starClick, false); }

Q_SIGNALS:
    void starClicked(const QModelIndex& index);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

private:
    ProjectTaskPickerModel& m_model;
    bool m_starClick = false;
};

} // namespace dorvik
