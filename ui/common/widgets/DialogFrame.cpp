#include "ui/common/widgets/DialogFrame.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace dorvik {

void frameDialog(QDialog* dialog, const QString& title)
{
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->setWindowFlag(Qt::FramelessWindowHint);
}

QLabel* dialogHeading(const QString& title, QWidget* parent)
{
    auto* heading = new QLabel(title, parent);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    QFont font = heading->font();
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
    layout->addWidget(dialogHeading(dialog->windowTitle(), dialog));
    auto* label = new QLabel(text, dialog);
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(true);
    layout->addWidget(label);
    return layout;
}

} // namespace dorvik
