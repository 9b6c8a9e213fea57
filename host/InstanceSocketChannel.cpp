/*
 * Implements the single-instance hand-over over a local socket. The socket is guarded by a lock
 * file that is held with flock. claim() prepares a private folder, takes the lock, clears any
 * stale socket file and only then listens. accept() filters incoming connections by peer user and
 * by the connection cap, and serve() reads one framed request per connection under a timer, passes
 * it to the sink and writes the encoded reply before disconnecting. The static handOver() is the
 * client end: it connects to the same path, checks the peer, sends the request and runs a local
 * event loop until it gets a reply, the connection closes or the deadline passes.
 */
#include "host/InstanceSocketChannel.h"

#include "host/AppIdentity.h"
#include "host/platform/Diagnostics.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvik {
namespace {

// claim() and handOver() both build the path here, so the two ends only meet when their Settings
// carry the same folder.
QString socketPath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("instance"));
}
QString lockPath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("instance.lock"));
}

// Callers pass a saved errno, as claim() does, because the intervening calls could overwrite it.
QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Creates `folder` (mode 0700) if missing. Refuses one that is not a real folder of ours; takes group
// and other access away from one of ours that has it.
std::optional<QString> preparePrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot create %1: %2").arg(folder, systemError(errno));
    struct stat info { };
    // lstat rather than stat, so a symlink at this path fails the S_ISDIR test instead of being
    // followed.
    if (::lstat(path.constData(), &info) != 0)
        return QStringLiteral("cannot read %1: %2").arg(folder, systemError(errno));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(folder);
    // Bits are changed only when group or other access is present: mode 0755 gives 0755 & 077 =
    // 055, so it is set to 0700, while 0700 is left alone.
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return QStringLiteral("cannot make %1 private: %2").arg(folder, systemError(errno));
    return std::nullopt;
}

// Whether the process at the other end of a connected local socket runs as this user.
bool peerIsUs(qintptr descriptor)
{
    // SO_PEERCRED reports the credentials the peer had when it connected; a descriptor of -1
    // short-circuits before getsockopt is called.
    ucred peer {};
    socklen_t size = sizeof peer;
    return descriptor >= 0 && ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
        && peer.uid == ::geteuid();
}

void respond(QLocalSocket& socket, const InstanceReply& reply)
{
    socket.write(encodeInstanceReply(reply));
    // Pending data is written before the socket closes, and the resulting disconnected signal lets
    // serve()'s deleteLater connection free it.
    socket.disconnectFromServer();
}

} // namespace

QString InstanceSocketChannel::defaultFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // An empty result makes claim() fail with "no runtime folder".
    return runtime.isEmpty() ? QString() : QDir(runtime).filePath(identity::identifier);
}

InstanceSocketChannel::InstanceSocketChannel(Settings settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
}

InstanceSocketChannel::~InstanceSocketChannel()
{
    release();
}

InstanceClaim InstanceSocketChannel::claim(QString* error)
{
    // A repeated claim while the lock is already held returns Claimed without touching the server.
    if (m_lockFd >= 0)
        return InstanceClaim::Claimed;
    if (m_settings.folder.isEmpty()) {
        *error = QStringLiteral("no runtime folder");
        return InstanceClaim::Failed;
    }
    if (std::optional<QString> problem = preparePrivateFolder(m_settings.folder)) {
        *error = *problem;
        return InstanceClaim::Failed;
    }
    // O_NOFOLLOW refuses a symlink in place of the lock file, and O_CLOEXEC keeps the descriptor
    // out of exec'd children.
    const int fd = ::open(
        QFile::encodeName(lockPath(m_settings.folder)).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(lockPath(m_settings.folder), systemError(errno));
        return InstanceClaim::Failed;
    }
    // LOCK_NB turns a lock held by another process into EWOULDBLOCK, which is reported as Taken
    // rather than Failed.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return InstanceClaim::Taken;
        *error = QStringLiteral("cannot lock %1: %2").arg(lockPath(m_settings.folder), systemError(code));
        return InstanceClaim::Failed;
    }
    // From here on the lock is ours, so any later failure must call release() to hand it back.
    m_lockFd = fd;

    const QString path = socketPath(m_settings.folder);
    // Left by a run that crashed: nobody listens on it, since nobody held the lock.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // This bounds the queue of connections not yet taken; accept() drains the whole queue on each
    // signal.
    m_server->setMaxPendingConnections(m_settings.maxConnections);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceSocketChannel::accept);
    // On failure, release() drops both the server and the lock, so another process can claim.
    if (!m_server->listen(path)) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(path, m_server->errorString());
        release();
        return InstanceClaim::Failed;
    }
    return InstanceClaim::Claimed;
}

void InstanceSocketChannel::release()
{
    // The server is closed before the lock is let go, so the socket file is gone by the time
    // another process can take the lock.
    if (m_server) {
        m_server->close(); // removes the socket file
        delete m_server;
        m_server = nullptr;
    }
    if (m_lockFd >= 0) {
        // The lock file stays: removing it would let two processes lock two different files.
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

void InstanceSocketChannel::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsUs(socket->socketDescriptor())) {
            diag::write(QStringLiteral("[instance] refused a hand-over from another user"));
            socket->abort();
            socket->deleteLater();
        } else if (m_connections >= m_settings.maxConnections) {
            socket->abort();
            socket->deleteLater();
        } else {
            serve(socket);
        }
    }
}

void InstanceSocketChannel::serve(QLocalSocket* socket)
{
    ++m_connections;
    // The count drops on destroyed, so every path that deletes a socket (disconnect, timeout,
    // abort) frees its slot.
    connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);

    // The request must arrive whole in time; waiting for the answer is bounded by the caller.
    auto* stall = new QTimer(socket);
    stall->setSingleShot(true);
    connect(stall, &QTimer::timeout, socket, [socket] {
        diag::write(QStringLiteral("[instance] dropped a hand-over that did not arrive in time"));
        socket->abort();
        socket->deleteLater();
    });
    stall->start(m_settings.requestTimeout);

    // The reader and the done flag live in shared_ptrs so that the copy of the lambda connected to
    // readyRead and the direct call share one state.
    auto reader = std::make_shared<InstanceFrameReader>(maxInstanceRequestBytes(m_settings.limits));
    auto done = std::make_shared<bool>(false);
    auto read = [this, socket, stall, reader, done] {
        // Once a frame has been answered, further bytes are ignored, so the client never gets two
        // replies.
        if (*done)
            return;
        switch (reader->read(*socket)) {
        case InstanceFrameReader::State::Incomplete:
            return;
        case InstanceFrameReader::State::TooLarge:
            *done = true;
            stall->stop();
            respond(*socket, { QStringLiteral("the hand-over is too large"), true });
            return;
        case InstanceFrameReader::State::Complete:
            break;
        }
        *done = true;
        stall->stop();
        QString problem;
        // On failure, problem is filled in and returned to the client as a refused reply.
        const std::optional<QStringList> arguments = decodeInstanceRequest(reader->body(), m_settings.limits, &problem);
        if (!arguments) {
            respond(*socket, { problem, true });
            return;
        }
        if (!m_sink) {
            respond(*socket, { QStringLiteral("not ready"), true });
            return;
        }
        m_sink(*arguments,
            [socket = QPointer<QLocalSocket>(socket), limits = m_settings.limits](const InstanceReply& reply) {
                if (socket)
                    respond(*socket, { boundInstanceReply(reply.text, limits), reply.refused });
            });
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    // This direct call picks up bytes that were already buffered before the readyRead connection
    // existed.
    read();
}

InstanceHandOverResult InstanceSocketChannel::handOver(
    const Settings& settings, const QStringList& arguments, QDeadlineTimer deadline)
{
    // Arguments over the limits fail here, before any connection is made.
    if (std::optional<QString> problem = checkInstanceArguments(arguments, settings.limits))
        return { InstanceHandOver::Failed, *problem };

    QLocalSocket socket;
    QEventLoop loop;
    QTimer wake;
    wake.setSingleShot(true);
    // Each signal below, and the wake timer, quits the loop, so the state is checked again after
    // every event.
    QObject::connect(&wake, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QLocalSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QLocalSocket::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);

    socket.connectToServer(socketPath(settings.folder));
    InstanceFrameReader reader(maxInstanceReplyBytes(settings.limits));
    bool sent = false;
    for (;;) {
        // The request is written only once, and only after the peer is confirmed to run as this
        // user.
        if (!sent && socket.state() == QLocalSocket::ConnectedState) {
            if (!peerIsUs(socket.socketDescriptor()))
                return { InstanceHandOver::Failed, QStringLiteral("the socket is served by another user") };
            socket.write(encodeInstanceRequest(arguments));
            sent = true;
        }
        if (sent) {
            const InstanceFrameReader::State state = reader.read(socket);
            if (state == InstanceFrameReader::State::TooLarge)
                return { InstanceHandOver::Failed, QStringLiteral("the running program's answer is too long") };
            if (state == InstanceFrameReader::State::Complete) {
                const std::optional<InstanceReply> reply = decodeInstanceReply(reader.body());
                if (!reply)
                    return { InstanceHandOver::Failed, QStringLiteral("the running program's answer is unreadable") };
                // The decoded text is checked again in UTF-8 bytes against maxReplyBytes, on top
                // of the frame-size limit the reader enforces.
                if (reply->text.toUtf8().size() > settings.limits.maxReplyBytes)
                    return { InstanceHandOver::Failed, QStringLiteral("the running program's answer is too long") };
                return { reply->refused ? InstanceHandOver::Refused : InstanceHandOver::Answered, reply->text };
            }
        }
        // This check comes after the read, so a reply that is followed at once by a disconnect is
        // still returned rather than reported as Gone.
        if (socket.state() == QLocalSocket::UnconnectedState)
            return { InstanceHandOver::Gone, socket.errorString() };
        if (deadline.hasExpired())
            return { InstanceHandOver::TimedOut, {} };
        // The 1 ms floor keeps the timer positive: with 0 ms left it waits 1 ms, and the next pass
        // then returns TimedOut.
        wake.start(std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
        loop.exec();
    }
}

} // namespace dorvik
