#pragma once

#include <QAccessible>
#include <QString>

#include <functional>

class QAbstractItemView;
class QObject;
class QWidget;

namespace dorvik {

// What assistive technology learns of a widget beyond what Qt's interface for its class tells: its
// role, a name and a description read only when a reader asks (so a value that changes every second
// sends no event), and states such as checked or selected. A button keeps its press action and its
// checked state.
struct AccessibleSemantics {
    QAccessible::Role role = QAccessible::Client;
    std::function<QString()> name; // unset: the accessible name, else a button's text
    std::function<QString()> description; // unset: the accessible description, else the tooltip
    std::function<void(QAccessible::State&)> addStates;
};

namespace accessible {

// Gives `widget` these semantics for as long as it lives; a later call replaces them.
void setSemantics(QWidget* widget, AccessibleSemantics semantics);

// When `view` takes the focus with a current item, readers hear that item, not only the list (Qt
// announces an item only when it becomes current while the view already has the focus).
void announceCurrentItemOnFocus(QAbstractItemView* view);

// Tells assistive technology once that something a reader hears of `object` changed.
void notify(QObject* object, QAccessible::Event event);

} // namespace accessible

} // namespace dorvik
