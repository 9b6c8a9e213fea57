#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace dorvik::composer_glyphs {

// Symbols of the composer, the pickers and the editor, drawn with QPainter so that they look the same
// with every font and need no icon files.
enum class Glyph { Play, Stop, Plus, Folder, Tag, StarFilled, StarOutline, Billable, ChevronRight, ChevronDown, Cross };

// Draws the symbol centred in `box`.
void paint(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& color);

// The symbol as an icon of `size` logical pixels, sharp on high-density screens.
[[nodiscard]] QIcon icon(Glyph glyph, const QColor& color, int size = 14);

} // namespace dorvik::composer_glyphs
