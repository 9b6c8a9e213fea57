#pragma once

#include "ui/tracking/widgets/EntryRowDelegate.h"

#include <QListView>

namespace dorvik {

class EntryListModel;

// The scrolling list of day headings and entry rows. The heading of the group at the top stays
// pinned while its rows scroll under it. It turns clicks and keys into requests by row: a click on
// an editable row or Enter edits, the row's Continue action or Ctrl+Enter continues, its Delete action
// or the Delete key deletes (editable rows only); the context menu offers the same. A reload keeps the
// current entry.
class EntriesListView final : public QListView {
    Q_OBJECT
public:
    EntriesListView(EntryListModel& model, QWidget* parent = nullptr);

    [[nodiscard]] EntryRowDelegate* rowDelegate() const { return m_delegate; }
    // The heading row painted on top, or -1 when the top group's own heading is in view.
    [[nodiscard]] int stickyHeadingRow() const;

Q_SIGNALS:
    void editRequested(int row);
    void deleteRequested(int row);
    void continueRequested(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void updateHover(const QPoint& pos);
    void setHover(int row, EntryRowDelegate::Hit hit);
    void moveToEntry(int row, int step);
    void keepCurrentEntry();
    // The row at a viewport position; -1 under the pinned heading or off the rows.
    [[nodiscard]] int rowAt(const QPoint& pos) const;
    [[nodiscard]] bool isEditable(int row) const;

    EntryListModel& m_model;
    EntryRowDelegate* m_delegate;
    int m_pressRow = -1;
    int m_keptRow = -1; // the current row and entry while the model resets
    QVariant m_keptEntry;
    bool m_keptSelected = false;
    EntryRowDelegate::Hit m_pressHit = EntryRowDelegate::Hit::None;
};

} // namespace dorvik
