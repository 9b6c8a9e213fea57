#pragma once

#include <QPlainTextEdit>

namespace dorvik {

// A multi-line description box that grows with its text up to `maxLines` lines and scrolls beyond.
// Enter adds a line; Tab moves the focus on.
class ComposerDescriptionBox final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ComposerDescriptionBox(int maxLines, QWidget* parent = nullptr);

    // Replaces the text unless it is already that, keeping the cursor where it was as far as it can.
    void setTextKeepingCursor(const QString& text);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateHeight();
    [[nodiscard]] int heightForLines(int lines) const;

    int m_maxLines;
};

} // namespace dorvik
