#pragma once

#include "host/platform/ShutdownSource.h"

namespace dorvik {

// A shutdown source for systems whose shutdown this program cannot hear of: nothing is announced.
class FakeShutdownSource final : public ShutdownSource {
    Q_OBJECT
public:
    using ShutdownSource::ShutdownSource;

    void start() override { }
    void setWanted(bool) override { }
    void letGo() override { }
    [[nodiscard]] bool holdsShutdown() const override { return false; }
};

} // namespace dorvik
