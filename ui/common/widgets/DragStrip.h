#pragma once

#include <QWidget>

namespace dorvik {

class HostApi;

// The band along the top of the window that moves it: a left press on the band itself (not on a
// control inside it) hands the move to the window system through the host. Lay controls out in it
// with its layout().
class DragStrip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripHeight = 44;

    explicit DragStrip(HostApi& host, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    HostApi& m_host;
};

} // namespace dorvik
