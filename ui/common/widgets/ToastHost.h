#pragma once

#include "ui/common/Toasts.h"

#include <QHash>
#include <QWidget>

class QVBoxLayout;

namespace dorvik {

class ToastCard;

// Shows the visible toasts of the model stacked at the bottom centre of the widget it overlays,
// newest at the bottom. It covers only the toasts and the room for their shadows, so the rest of the
// window stays clickable.
class ToastHost final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 360;
    static constexpr int edgeGap = 16; // between the toasts and the window's edges
    static constexpr int shadowRoom = 14; // room around the toasts for their shadows

    // `overlaid` becomes the parent; the host follows its size.
    ToastHost(Toasts& toasts, QWidget* overlaid);

    [[nodiscard]] QList<ToastCard*> cards() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void place();

    Toasts& m_toasts;
    QVBoxLayout* m_layout;
    QHash<Toasts::Id, ToastCard*> m_cards;
};

} // namespace dorvik
