#pragma once

#include "ui/service/ReferenceRecords.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace dorvik {

// The rows of the project-and-task picker's list, flattened: the favourites section (when the search
// is empty), then the main list, each project followed by its task list when it is expanded or a task
// matches the search. The favourites section and the main list keep separate sets of expanded projects.
class ProjectTaskPickerModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { Heading, Favorite, Separator, Project, NoTask, Task, Empty };
    enum class Section { Favorites, Main };

    struct Row {
        Kind kind = Kind::Empty;
        Section section = Section::Main;
        qint64 projectId = 0;
        std::optional<qint64> taskId;
        QString name; // project name, task name, heading or message
        QString detail; // client name of a project row, task name of a task favourite
        QString projectHex; // the project's colour text, may be empty
        bool hasTasks = false;
        bool expanded = false;
        bool favorite = false; // the star is filled
        bool billable = false; // a billable task
    };

    enum Roles { KindRole = Qt::UserRole + 1, ProjectIdRole, TaskIdRole };

    explicit ProjectTaskPickerModel(QObject* parent = nullptr);

    void setSource(QList<AssignedProject> projects, QList<WorkspaceItem> favorites);
    // The raw search text; it is trimmed and compared without case.
    void setSearchText(const QString& text);
    [[nodiscard]] const QString& query() const { return m_query; }
    // Expands or collapses the project of that row in the row's section; false for other rows.
    bool toggleExpanded(int row);
    [[nodiscard]] bool isExpanded(Section section, qint64 projectId) const;

    [[nodiscard]] const Row& rowAt(int row) const { return m_rows.at(row); }
    [[nodiscard]] int rowCountValue() const { return static_cast<int>(m_rows.size()); }
    // The first row of that kind and project (and task, for task rows), or -1.
    [[nodiscard]] int findRow(Kind kind, qint64 projectId, std::optional<qint64> taskId = std::nullopt,
        std::optional<Section> section = std::nullopt) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void rebuild();
    void appendTasks(const AssignedProject& project, Section section, bool filtered);
    [[nodiscard]] bool matches(const std::optional<QString>& text) const;
    [[nodiscard]] bool isProjectFavorite(qint64 id) const;
    [[nodiscard]] bool isTaskFavorite(qint64 id) const;

    QList<AssignedProject> m_projects;
    QList<WorkspaceItem> m_favorites;
    QString m_query; // trimmed, lower case
    QSet<qint64> m_expandedFavorites;
    QSet<qint64> m_expandedMain;
    QList<Row> m_rows;
};

} // namespace dorvik
