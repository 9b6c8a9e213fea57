#pragma once

#include <QWidget>

#include <optional>

namespace dorvik {

class ProjectTaskPickerPanel;
class ProjectTaskPickerTrigger;
class RefDataProvider;

// Chooses a project and, optionally, one of its tasks. Shows the given pair on its trigger; a choice
// in its panel (or the clear control) reports the new pair through chosen() and shows it at once.
class ProjectTaskPicker final : public QWidget {
    Q_OBJECT
public:
    explicit ProjectTaskPicker(RefDataProvider& refs, QWidget* parent = nullptr);

    void setSelection(std::optional<qint64> projectId, std::optional<qint64> taskId);
    [[nodiscard]] std::optional<qint64> projectId() const { return m_projectId; }
    [[nodiscard]] std::optional<qint64> taskId() const { return m_taskId; }

    void openPanel();
    [[nodiscard]] bool isPanelOpen() const;
    [[nodiscard]] ProjectTaskPickerPanel* panel() const { return m_panel; }
    [[nodiscard]] ProjectTaskPickerTrigger* trigger() const { return m_trigger; }

Q_SIGNALS:
    void chosen(std::optional<qint64> projectId, std::optional<qint64> taskId);

private:
    void choose(std::optional<qint64> projectId, std::optional<qint64> taskId);
    void updateTrigger();

    RefDataProvider& m_refs;
    ProjectTaskPickerTrigger* m_trigger;
    ProjectTaskPickerPanel* m_panel;
    std::optional<qint64> m_projectId;
    std::optional<qint64> m_taskId;
};

} // namespace dorvik
