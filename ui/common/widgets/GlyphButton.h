#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace dorvik {

// A flat button that draws a minus or a cross with hairline strokes, so it looks the same with every
// font. On hover it fills with a faint wash of the text colour, or with given colours (the red Close
// of the window buttons). Tab reaches it, and then it shows a focus ring.
class GlyphButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Glyph { Minus, Cross };

    GlyphButton(Glyph glyph, QWidget* parent = nullptr);

    [[nodiscard]] Glyph glyph() const { return m_glyph; }
    void setGlyphSize(int pixels) { m_glyphSize = pixels; }
    void setCornerRadius(qreal radius) { m_radius = radius; }
    // Fill and glyph colour under the pointer; unset: a wash of the text colour and the text colour.
    void setHoverColors(QColor background, QColor glyph);

    [[nodiscard]] QSize sizeHint() const override { return { 24, 24 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Glyph m_glyph;
    int m_glyphSize = 10;
    qreal m_radius = 0;
    std::optional<QColor> m_hoverBackground;
    std::optional<QColor> m_hoverGlyph;
};

} // namespace dorvik
