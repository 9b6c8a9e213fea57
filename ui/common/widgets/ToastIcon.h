#pragma once

#include "ui/common/Toast.h"

#include <QWidget>

namespace dorvik {

// The round badge of an info, success or error toast, drawn in the kind's colour of the current theme.
class ToastIcon final : public QWidget {
    Q_OBJECT
public:
    explicit ToastIcon(ToastKind kind, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return { 18, 18 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ToastKind m_kind;
};

} // namespace dorvik
