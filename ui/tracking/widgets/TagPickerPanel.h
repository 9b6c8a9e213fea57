#pragma once

#include <QFrame>
#include <QList>

class QLabel;
class QListWidget;
class QVBoxLayout;

namespace dorvik {

class RefDataProvider;

// The popup of the tag picker: the heading "Tags", every tag as a row with a square that is filled
// while the tag is chosen, and the chosen tags as removable chips.
class TagPickerPanel final : public QFrame {
    Q_OBJECT
public:
    static constexpr int panelWidth = 240;

    explicit TagPickerPanel(RefDataProvider& refs, QWidget* parent);

    // Shows the panel under `anchor`, its end edge aligned with the anchor's.
    void popup(QWidget* anchor);
    void setChosen(const QList<qint64>& chosen);

    [[nodiscard]] QListWidget* listWidget() const { return m_list; }

Q_SIGNALS:
    // A row or chip was clicked: that tag is to be added or removed.
    void toggled(qint64 tagId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void rebuildChips();
    void applyTheme();

    RefDataProvider& m_refs;
    QList<qint64> m_chosen;
    QLabel* m_heading;
    QListWidget* m_list;
    int m_keptRow = -1; // the current row, while the panel is closed and its list rebuilt
    QWidget* m_chips;
    QVBoxLayout* m_chipRows;
};

} // namespace dorvik
