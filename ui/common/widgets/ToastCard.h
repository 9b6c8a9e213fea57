#pragma once

#include "ui/common/Toasts.h"

#include <QFrame>

class QLabel;
class QPushButton;

namespace dorvik {

class GlyphButton;

// One toast as the toast host shows it: badge, title, description, the action button and, for a
// toast that stays until dismissed, a close button. The pointer resting on it pauses its display time.
class ToastCard final : public QFrame {
    Q_OBJECT
public:
    ToastCard(Toasts& toasts, Toasts::Id id, const Toast& toast, QWidget* parent = nullptr);

    [[nodiscard]] Toasts::Id id() const { return m_id; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateShadow();

    Toasts& m_toasts;
    Toasts::Id m_id;
    GlyphButton* m_close = nullptr;
};

} // namespace dorvik
