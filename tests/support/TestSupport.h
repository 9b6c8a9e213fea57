#pragma once

#include <QJsonValue>
#include <QString>

#include "lib/bridge/Bridge.h"

namespace dorvik::test {

// Folder of the build tree (for binaries and screenshots), from the environment CTest sets.
[[nodiscard]] QString buildDir();
[[nodiscard]] QString sourceDir();

// Where screenshots of a test go: <build>/screenshots/<name>.png
[[nodiscard]] QString screenshotPath(const QString& name);

// Calls a command and spins the event loop until its answer arrives (fails the test after 10 s).
[[nodiscard]] BridgeAnswer callSync(Bridge& bridge, const QString& command, const QJsonObject& args = {});

} // namespace dorvik::test
