#pragma once

#include <QString>

class QDialog;
class QLabel;
class QWidget;

namespace dorvik {

// Makes a dialog look like the main window: modal, no system title bar, the title as its window title.
void frameDialog(QDialog* dialog, const QString& title);
// The heading a dialog shows in place of the title bar (object name "dialogTitle").
[[nodiscard]] QLabel* dialogHeading(const QString& title, QWidget* parent);

} // namespace dorvik
