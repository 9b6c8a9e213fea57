#include "ui/common/widgets/DialogFrame.h"

#include <QDialog>
#include <QLabel>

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

} // namespace dorvik
