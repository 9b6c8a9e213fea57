#pragma once

#include <QObject>

namespace dorvik {

// Where the operating system's colour-scheme preference comes from (the desktop portal on Linux).
class ColorSchemeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] virtual bool prefersDark() const = 0;

Q_SIGNALS:
    void changed();
};

} // namespace dorvik
