#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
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

struct CancelSaveRow {
    QHBoxLayout* row = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* save = nullptr;
};

// How a dialog's Cancel and Save buttons behave where dialogs differ.
struct CancelSaveOptions {
    const char* cancelName = "cancel";
    const char* saveName = "save";
    // Save is the default button: Enter in a field presses it.
    bool saveIsDefault = true;
    // Enter on a focused Cancel presses Cancel rather than the default button.
    bool enterOnCancelCancels = false;
};

// The row a dialog ends with, added to `layout`: `leading` (such as Reset to default; may be null) at
// the left, Cancel and Save at the right, each named by its text for screen readers and by its object
// name for tests. Cancel rejects the dialog; Save is the primary button, connected by the caller.
CancelSaveRow cancelSaveRow(
    QDialog* dialog, QBoxLayout* layout, QWidget* leading = nullptr, CancelSaveOptions options = {});

} // namespace dorvik
