/*
 * Places a popup below or above its anchor in global screen coordinates, then shows it.
 */
#include "ui/common/widgets/PopupPlacement.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace dorvik {

void showPopupBy(QWidget* popup, QWidget* anchor, PopupEdge edge)
{
    constexpr int gap = 4;
    popup->adjustSize();
    const int width = popup->width();
    const int height = popup->height();
    const int x = edge == PopupEdge::Start ? 0 : anchor->width() - width;
    QPoint at = anchor->mapToGlobal(QPoint(x, anchor->height() + gap));
    if (const QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // The upper bound never drops below area.left(), so std::clamp always gets a valid range,
        // and a popup wider than the screen is pinned to the left edge. Example: area 0–1919,
        // width 300 and x 1800 gives 1619.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width)));
        // When there is no room below, the popup goes above the anchor's top edge, gap pixels
        // away, but never above the area's top.
        if (at.y() + height > area.bottom())
            at.setY(std::max(area.top(), anchor->mapToGlobal(QPoint(0, 0)).y() - height - gap));
    }
    popup->move(at);
    popup->show();
    popup->raise();
    popup->activateWindow();
}

} // namespace dorvik
