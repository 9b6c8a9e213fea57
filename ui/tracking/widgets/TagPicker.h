#pragma once

#include <QList>
#include <QWidget>

class QToolButton;

namespace dorvik {

class RefDataProvider;
class TagPickerPanel;

// Chooses tags. Hidden while there are no tags at all. The trigger shows how many known tags are
// chosen; ids that match no loaded tag are kept in the list but neither shown nor counted.
class TagPicker final : public QWidget {
    Q_OBJECT
public:
    explicit TagPicker(RefDataProvider& refs, QWidget* parent = nullptr);

    void setChosen(const QList<qint64>& chosen);
    [[nodiscard]] const QList<qint64>& chosen() const { return m_chosen; }

    void openPanel();
    [[nodiscard]] bool isPanelOpen() const;
    [[nodiscard]] TagPickerPanel* panel() const { return m_panel; }
    [[nodiscard]] QToolButton* trigger() const { return m_trigger; }

Q_SIGNALS:
    // The user added or removed a tag; `chosen` is the whole new list.
    void changed(const QList<qint64>& chosen);

protected:
    void changeEvent(QEvent* event) override;

private:
    void toggle(qint64 tagId);
    void updateTrigger();
    void updateVisibility();

    RefDataProvider& m_refs;
    QToolButton* m_trigger;
    TagPickerPanel* m_panel;
    QList<qint64> m_chosen;
};

} // namespace dorvik
