#pragma once

#include <QColor>
#include <QIcon>

namespace dorvik::header {

// The header's symbols, drawn with hairline strokes in one colour so that they follow the theme.
[[nodiscard]] QIcon gear(const QColor& color);
[[nodiscard]] QIcon sun(const QColor& color);
[[nodiscard]] QIcon moon(const QColor& color);
[[nodiscard]] QIcon cloudOff(const QColor& color);
[[nodiscard]] QIcon signOut(const QColor& color);

} // namespace dorvik::header
