/*
 * Keeps the clock string itself and gives it to the style only when painting, through
 * initStyleOption, so the button's own text is never set; sizeHint measures the same string.
 */
#include "ui/tracking/widgets/ElapsedDisplay.h"

#include <QStyle>
#include <QStyleOptionButton>

namespace dorvik {

ElapsedDisplay::ElapsedDisplay(QWidget* parent)
    : QPushButton(parent)
{
}

void ElapsedDisplay::setClockText(const QString& text)
{
    // Equal text is skipped, so each tick repaints only when the string changes.
    if (text == m_clock)
        return;
    m_clock = text;
    update();
}

void ElapsedDisplay::initStyleOption(QStyleOptionButton* option) const
{
    QPushButton::initStyleOption(option);
    option->text = m_clock;
}

// As a push button measures its text, with the clock as the text.
QSize ElapsedDisplay::sizeHint() const
{
    ensurePolished();
    QStyleOptionButton option;
    initStyleOption(&option);
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, m_clock);
    // The style turns the text size into the full button size by adding its frame and padding.
    option.rect.setSize(text);
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, text, this);
}

} // namespace dorvik
