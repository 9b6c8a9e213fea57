#include "host/google/GoogleSignInCommand.h"

#include "host/HostBridge.h"
#include "host/platform/BrowserOpener.h"

#include <QHash>
#include <QJsonObject>
#include <QThreadPool>

#include <future>
#include <memory>

namespace dorvik {
namespace {

// Enough threads for the runs of several sign-in screens at once; each run holds one for its length.
constexpr int maxParallelRuns = 4;

// The runs of one bridge. Lives on the bridge's thread; the replies stay there too, so a caller is
// answered on the thread it called from.
class GoogleSignInRuns final : public QObject {
public:
    GoogleSignInRuns(HostBridge& bridge, BrowserOpener& opener, GoogleSignInSettings settings)
        : QObject(&bridge)
        , m_opener(opener)
        , m_settings(std::move(settings))
    {
        m_pool.setObjectName(QStringLiteral("google-sign-in"));
        m_pool.setMaxThreadCount(maxParallelRuns);
    }

    ~GoogleSignInRuns() override
    {
        m_stop.store(true);
        m_pool.waitForDone();
    }

    void start(const QString& clientId, const QString& clientSecret, CommandReply reply)
    {
        const quint64 id = ++m_lastId;
        m_replies.insert(id, std::move(reply));
        m_pool.start([this, id, clientId, clientSecret] {
            const GoogleSignInOutcome outcome = runGoogleSignIn(
                clientId, clientSecret, m_settings, [this](const QUrl& url) { return openOnOwnThread(url); }, m_stop);
            QMetaObject::invokeMethod(
                this, [this, id, outcome] { finish(id, outcome); }, Qt::QueuedConnection);
        });
    }

private:
    // Called on a run's thread: the opener runs on ours, and the run waits for it (or for shutdown).
    std::optional<QString> openOnOwnThread(const QUrl& url)
    {
        auto promise = std::make_shared<std::promise<std::optional<QString>>>();
        std::future<std::optional<QString>> opened = promise->get_future();
        QMetaObject::invokeMethod(
            this, [this, url, promise] { promise->set_value(m_opener.open(url)); }, Qt::QueuedConnection);
        while (opened.wait_for(m_settings.acceptPoll) != std::future_status::ready) {
            if (m_stop.load())
                return QStringLiteral("the program is closing");
        }
        try {
            return opened.get();
        } catch (const std::future_error&) {
            return QStringLiteral("the program is closing");
        }
    }

    void finish(quint64 id, const GoogleSignInOutcome& outcome)
    {
        const auto it = m_replies.find(id);
        if (it == m_replies.end())
            return;
        const CommandReply reply = *it;
        m_replies.erase(it);
        if (outcome.tokens) {
            reply.resolve(QJsonObject { { QStringLiteral("access_token"), outcome.tokens->accessToken },
                { QStringLiteral("id_token"), outcome.tokens->idToken } });
        } else {
            reply.reject(outcome.failure);
        }
    }

    BrowserOpener& m_opener;
    const GoogleSignInSettings m_settings;
    std::atomic<bool> m_stop { false };
    QHash<quint64, CommandReply> m_replies;
    quint64 m_lastId = 0;
    QThreadPool m_pool; // last: destroyed (and waited for) first
};

} // namespace

void registerGoogleSignInCommand(HostBridge& bridge, BrowserOpener& opener, GoogleSignInSettings settings)
{
    auto* runs = new GoogleSignInRuns(bridge, opener, std::move(settings));
    bridge.registerAsyncCommand(QStringLiteral("google_sign_in"), [runs](const CommandArgs& args, CommandReply reply) {
        const QString clientId = args.requireString(QStringLiteral("clientId"));
        const QString clientSecret = args.requireString(QStringLiteral("clientSecret"));
        runs->start(clientId, clientSecret, std::move(reply));
    });
}

} // namespace dorvik
