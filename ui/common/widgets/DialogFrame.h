#pragma once

#include <QString>

class QDialog;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace dorvik {

// Makes a dialog look like the main window: modal, no system title bar, the title as its window title.
void frameDialog(QDialog* dialog, const QString& title);
// The heading a dialog shows in place of the title bar (object name "dialogTitle").
[[nodiscard]] QLabel* dialogHeading(const QString& title, QWidget* parent);
// The dialog's layout with its margins, the heading (its window title) and, below it, the
// explanation (object name "dialogText", wrapped); the dialog's own content goes below.
QVBoxLayout* dialogBody(QDialog* dialog, const QString& text);

} // namespace dorvik
