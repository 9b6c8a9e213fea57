#pragma once

#include <QAbstractButton>

namespace dorvik {

// A flat button of the week strip: the previous or next arrow (a chevron drawn with QPainter) or the
// week label. Disabled, an arrow fades and the label turns muted.
class WeekStripButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { Previous, Next, Label };

    explicit WeekStripButton(Kind kind, QWidget* parent = nullptr);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Kind m_kind;
    bool m_hovered = false;
};

} // namespace dorvik
