#pragma once

#include "host/platform/IdleSource.h"

#include <mutex>

namespace dorvik {

// An idle source that can't read anything until told what to answer; the test double as well.
class FakeIdleSource final : public IdleSource {
public:
    FakeIdleSource() = default;
    // Its failed readings are rejected with `failureText`.
    explicit FakeIdleSource(QString failureText)
        : m_failureText(std::move(failureText))
    {
    }

    [[nodiscard]] std::optional<quint64> idleSeconds() override;
    [[nodiscard]] QString failureText() const override;

    // nullopt makes the reading fail.
    void setIdleSeconds(std::optional<quint64> seconds);
    // How many readings were asked for.
    [[nodiscard]] int readings() const;

private:
    mutable std::mutex m_mutex;
    std::optional<quint64> m_seconds;
    int m_readings = 0;
    const QString m_failureText = IdleSource::failureText();
};

} // namespace dorvik
