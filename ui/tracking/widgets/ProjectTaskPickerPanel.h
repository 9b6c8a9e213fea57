#pragma once

#include <QFrame>

#include <optional>

class QLineEdit;
class QListView;

namespace dorvik {

class ProjectTaskPickerDelegate;
class ProjectTaskPickerModel;
class RefDataProvider;

// The popup of the project-and-task picker: a search field and the list of favourites and projects.
// It lives as long as its picker, so a search and the expanded rows survive a close without a choice;
// choosing empties the search.
class ProjectTaskPickerPanel final : public QFrame {
    Q_OBJECT
public:
    static constexpr int panelWidth = 340;

    explicit ProjectTaskPickerPanel(RefDataProvider& refs, QWidget* parent);

    // Shows the panel under `anchor`, its start edge aligned with the anchor's, with the search focused.
    void popup(QWidget* anchor);

    [[nodiscard]] QLineEdit* searchField() const { return m_search; }
    [[nodiscard]] QListView* listView() const { return m_list; }
    [[nodiscard]] ProjectTaskPickerModel* model() const { return m_model; }
    // What clicking (or Enter on) that row does: expand, collapse or choose.
    void activateRow(int row);

Q_SIGNALS:
    void chosen(std::optional<qint64> projectId, std::optional<qint64> taskId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void reload();
    void toggleStar(int row);
    void focusFirstRow();
    void applyTheme();

    RefDataProvider& m_refs;
    QLineEdit* m_search;
    QListView* m_list;
    ProjectTaskPickerModel* m_model;
    ProjectTaskPickerDelegate* m_delegate;
};

} // namespace dorvik
