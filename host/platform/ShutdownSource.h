#pragma once

#include <QObject>

namespace dorvik {

// Tells when the computer begins to shut down, and holds the shutdown back for a few seconds while it
// is asked to, so that the program can finish what must be done first. Lives on the main thread.
class ShutdownSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Begins watching; a source that cannot watch says so once on standard error and stays quiet.
    virtual void start() = 0;
    // Whether shutdowns are to be announced and held back (off at first). Off lets a shutdown that is
    // being held back go on.
    virtual void setWanted(bool wanted) = 0;
    // The announced shutdown may go on now; does nothing when none is being held back.
    virtual void letGo() = 0;
    // Whether a shutdown would be held back now.
    [[nodiscard]] virtual bool holdsShutdown() const = 0;

Q_SIGNALS:
    // The shutdown began at `atMs` (milliseconds since 1970-01-01T00:00:00Z); it waits for letGo(),
    // for as long as the system allows.
    void shutdownBegan(qint64 atMs);
    // The shutdown announced last was called off.
    void shutdownCancelled();
};

} // namespace dorvik
