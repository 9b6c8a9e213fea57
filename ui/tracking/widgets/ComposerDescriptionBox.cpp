/*
 * Sizes a plain-text edit to fit its wrapped text, between one line and the maximum given at
 * construction. Text changes and resizes both call updateHeight, which counts the laid-out lines
 * and fixes the widget's height through heightForLines; sizeHint then reports that fixed height so
 * layouts keep it.
 */
#include "ui/tracking/widgets/ComposerDescriptionBox.h"

#include <QTextBlock>
#include <QTextLayout>

namespace dorvik {

ComposerDescriptionBox::ComposerDescriptionBox(int maxLines, QWidget* parent)
    : QPlainTextEdit(parent)
    , m_maxLines(std::max(1, maxLines))
{
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(2);
    connect(this, &QPlainTextEdit::textChanged, this, &ComposerDescriptionBox::updateHeight);
    // Sets the one-line height before any text arrives.
    updateHeight();
}

void ComposerDescriptionBox::setTextKeepingCursor(const QString& text)
{
    if (toPlainText() == text)
        return;
    const int position = textCursor().position();
    setPlainText(text);
    QTextCursor cursor = textCursor();
    // The old position is clamped to the new length: a cursor at 20 in a 30-character text lands
    // at 12 when the new text has 12 characters.
    cursor.setPosition(std::min(position, int(text.size())));
    setTextCursor(cursor);
}

int ComposerDescriptionBox::heightForLines(int lines) const
{
    const QMargins margins = contentsMargins();
    const qreal docMargin = document()->documentMargin();
    // Lines times line spacing, plus the document margin top and bottom, the contents and viewport
    // margins, and 2 more pixels.
    return int(lines * fontMetrics().lineSpacing() + 2 * docMargin) + margins.top() + margins.bottom()
        + viewportMargins().top() + viewportMargins().bottom() + 2;
}

QSize ComposerDescriptionBox::sizeHint() const
{
    // The height is the current fixed height rather than the base hint, so layouts ask for exactly
    // what updateHeight chose.
    return { QPlainTextEdit::sizeHint().width(), height() };
}

QSize ComposerDescriptionBox::minimumSizeHint() const
{
    return { 60, heightForLines(1) };
}

void ComposerDescriptionBox::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    updateHeight();
}

void ComposerDescriptionBox::updateHeight()
{
    // Wrapped lines count: every block is laid out at the current width.
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // A block with no layout yet, or with zero lines, still counts as one line.
        const int count = block.layout() ? block.layout()->lineCount() : 0;
        lines += std::max(1, count);
        // Stops counting at the cap, since more lines would not change the height.
        if (lines >= m_maxLines)
            break;
    }
    const int wanted = heightForLines(std::clamp(lines, 1, m_maxLines));
    // Skips setFixedHeight when the height is unchanged, so typing within a line does not trigger
    // a relayout.
    if (height() != wanted)
        setFixedHeight(wanted);
}

} // namespace dorvik
