#pragma once

#include "host/platform/AwaySource.h"

namespace dorvik {

// An away source that knows nothing of sleep or locks: the user is never away by its word.
class FakeAwaySource final : public AwaySource {
    Q_OBJECT
public:
    using AwaySource::AwaySource;

    void start() override { }
    [[nodiscard]] bool isAway() const override { return false; }
};

} // namespace dorvik
