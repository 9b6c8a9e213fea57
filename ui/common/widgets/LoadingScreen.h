#pragma once

#include <QWidget>

namespace dorvik {

class Spinner;

// What the window shows while the session is restored: one spinner, centred, and nothing else.
class LoadingScreen final : public QWidget {
    Q_OBJECT
public:
    explicit LoadingScreen(QWidget* parent = nullptr);

    [[nodiscard]] Spinner* spinner() const { return m_spinner; }

private:
    Spinner* m_spinner;
};

} // namespace dorvik
