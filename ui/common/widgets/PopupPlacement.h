#pragma once

class QWidget;

namespace dorvik {

enum class PopupEdge { Start, End };

// Shows a popup panel 4 px below its anchor, lined up with the anchor's start or end edge, and kept on
// the anchor's screen: moved sideways to fit, and above the anchor when there is no room below. The
// panel is sized to its contents first, then raised and activated.
void showPopupBy(QWidget* popup, QWidget* anchor, PopupEdge edge);

} // namespace dorvik
