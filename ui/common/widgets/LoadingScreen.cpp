/*
 * Fills the window with the window colour and centres a single spinner in it.
 */
#include "ui/common/widgets/LoadingScreen.h"

#include "ui/common/widgets/Spinner.h"

#include <QVBoxLayout>

namespace dorvik {

LoadingScreen::LoadingScreen(QWidget* parent)
    : QWidget(parent)
    , m_spinner(new Spinner(this))
{
    // The object name and the styled-background attribute let the style sheet's
    // QWidget#loadingScreen rule paint the background.
    setObjectName(QStringLiteral("loadingScreen"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_spinner, 0, Qt::AlignCenter);
}

} // namespace dorvik
