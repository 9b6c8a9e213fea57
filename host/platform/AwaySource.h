#pragma once

#include <QObject>

namespace dorvik {

// Tells when the user is away by the system's own word, whatever the input devices say: the computer
// is asleep or the session's screen is locked. Overlapping reasons make one away period. Lives on the
// main thread.
class AwaySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Begins watching; a source that cannot watch says so once on standard error and stays quiet.
    virtual void start() = 0;
    [[nodiscard]] virtual bool isAway() const = 0;

Q_SIGNALS:
    // Moments in milliseconds since 1970-01-01T00:00:00Z. A handler of awayBegan runs before the
    // computer is let go to sleep.
    void awayBegan(qint64 atMs);
    void awayEnded(qint64 atMs);
};

} // namespace dorvik
