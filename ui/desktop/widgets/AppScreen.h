#pragma once

#include <QWidget>

#include <memory>

namespace dorvik {

// What a screen factory of the app root makes: the screen itself and, optionally, the controls it
// puts into the header before the window buttons. Both live exactly as long as the screen.
struct AppScreen {
    std::unique_ptr<QWidget> content;
    std::unique_ptr<QWidget> headerTools;
};

} // namespace dorvik
