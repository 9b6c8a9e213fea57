#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace dorvik::test {

// Counts the layout requests a widget and its children (those that exist when it is made) receive.
class LayoutRequestCounter final : public QObject {
public:
    explicit LayoutRequestCounter(QWidget* root)
    {
        root->installEventFilter(this);
        for (QWidget* child : root->findChildren<QWidget*>())
            child->installEventFilter(this);
    }
    [[nodiscard]] int seen() const { return m_seen; }

    bool eventFilter(QObject*, QEvent* event) override
    {
        m_seen += event->type() == QEvent::LayoutRequest ? 1 : 0;
        return false;
    }

private:
    int m_seen = 0;
};

} // namespace dorvik::test
