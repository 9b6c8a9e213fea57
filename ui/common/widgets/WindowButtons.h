#pragma once

#include <QWidget>

namespace dorvik {

class GlyphButton;
class HostApi;

// Minimize and Close for the frameless window, at the right end of the header: each 46 px wide and as
// high as the header. Close asks the host to close the window, which it turns into hiding it. A host
// failure of either is ignored.
class WindowButtons final : public QWidget {
    Q_OBJECT
public:
    static constexpr int buttonWidth = 46;

    explicit WindowButtons(HostApi& host, QWidget* parent = nullptr);

    [[nodiscard]] GlyphButton* minimizeButton() const { return m_minimize; }
    [[nodiscard]] GlyphButton* closeButton() const { return m_close; }

private:
    HostApi& m_host;
    GlyphButton* m_minimize;
    GlyphButton* m_close;
};

} // namespace dorvik
