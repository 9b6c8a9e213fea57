/*
 * Builds the common parts of the application's dialogs: window framing, a larger heading label, a
 * body layout with heading and explanation, and the closing Cancel/Save row. dialogBody reads the
 * window title, so frameDialog must run before it or the heading comes out empty. Widgets and
 * layouts are created with the dialog as parent or added to its layouts.
 */
#include "ui/common/widgets/DialogFrame.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace dorvik {

void frameDialog(QDialog* dialog, const QString& title)
{
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    // Without the system title bar no title is drawn, which is why dialogBody puts a heading at
    // the top.
    dialog->setWindowFlag(Qt::FramelessWindowHint);
}

QLabel* dialogHeading(const QString& title, QWidget* parent)
{
    auto* heading = new QLabel(title, parent);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    QFont font = heading->font();
    // The size is scaled from the inherited font: a 10 pt font becomes 12.5 pt.
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    return heading;
}

QVBoxLayout* dialogBody(QDialog* dialog, const QString& text)
{
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    // The heading copies the window title as it is now; a later title change does not update it.
    layout->addWidget(dialogHeading(dialog->windowTitle(), dialog));
    auto* label = new QLabel(text, dialog);
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(true);
    layout->addWidget(label);
    return layout;
}

CancelSaveRow cancelSaveRow(QDialog* dialog, QBoxLayout* layout, QWidget* leading, CancelSaveOptions options)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    if (leading)
        row->addWidget(leading);
    row->addStretch(1);
    const auto button = [dialog](const QString& text, const char* name) {
        auto* b = new QPushButton(text, dialog);
        b->setObjectName(QLatin1StringView(name));
        b->setAccessibleName(text);
        return b;
    };
    QPushButton* cancel = button(QObject::tr("Cancel"), options.cancelName);
    // With auto-default off (the default option), focusing Cancel does not take over Enter, which
    // still presses the default button.
    cancel->setAutoDefault(options.enterOnCancelCancels);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPushButton* save = button(QObject::tr("Save"), options.saveName);
    save->setProperty("primary", true);
    // When Save is not the default, its auto-default is also turned off, so focusing it does not
    // make Enter press it.
    if (options.saveIsDefault)
        save->setDefault(true);
    else
        save->setAutoDefault(false);
    row->addWidget(cancel);
    row->addWidget(save);
    layout->addLayout(row);
    // Save has no handler here; the caller connects its clicked signal.
    return { row, cancel, save };
}

} // namespace dorvik
