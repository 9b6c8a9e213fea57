#include "host/google/GoogleSignIn.h"

#include "host/platform/Diagnostics.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace dorvik {
namespace {

using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

constexpr qsizetype readBufferBytes = 8 * 1024; // the request line is read through this much
constexpr qsizetype maxRestOfRequestBytes = 64 * 1024; // headers read after it, before the page goes out
constexpr ms pageWriteLimit { 1'000 }; // sending a page and hearing the peer close

const char timedOutText[] = "Timed out waiting for Google sign-in";
const char stoppedText[] = "Google sign-in was stopped";

// Bytes come from the system generator and are encoded as unpadded base64url, so 48 bytes give 64
// characters and 16 bytes give 22. All of them are safe in a URL or form body without escaping.
QByteArray randomBase64Url(qsizetype bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The S256 challenge: the SHA-256 of the verifier's ASCII bytes, unpadded base64url, always 43
// characters.
QByteArray challengeOf(const QByteArray& verifier)
{
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The browser's answer: always the same short document, one of three messages.
QByteArray page(const QString& message)
{
    const QByteArray body = QByteArrayLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Dorvik</title>"
                                              "</head><body style=\"font-family:system-ui;display:grid;"
                                              "place-items:center;height:100vh;margin:0\"><p>")
        + message.toUtf8() + QByteArrayLiteral("</p></body></html>");
    // Content-Length counts the UTF-8 body, so a non-ASCII character such as the em dash counts as
    // three bytes. Connection: close tells the browser not to reuse the socket.
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ")
        + QByteArray::number(body.size()) + QByteArrayLiteral("\r\nConnection: close\r\n\r\n") + body;
}

QString canceledMessage()
{
    return QStringLiteral("Sign-in was canceled. You can close this tab.");
}
QString signedInMessage()
{
    return QStringLiteral("Signed in \u2014 you can close this tab and return to Dorvik.");
}
QString waitingMessage()
{
    return QStringLiteral("Waiting for Google sign-in\u2026");
}

// The '+' signs are turned into spaces before percent decoding, so an encoded plus survives:
// "a+b%2Bc" becomes "a b+c".
QString formDecode(QByteArray bytes)
{
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// The callback's query as name/value pairs; a repeated name keeps its last value.
QHash<QString, QString> callbackPairs(const QString& requestLine)
{
    // From "GET /?code=x&state=y HTTP/1.1" the second word is the target. A line with one word
    // falls back to "/", which has no query and gives no pairs.
    const QStringList words = requestLine.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString target = words.size() > 1 ? words.at(1) : QStringLiteral("/");
    const QUrl url(QStringLiteral("http://localhost") + target, QUrl::StrictMode);
    QHash<QString, QString> pairs;
    if (!url.isValid() || !url.hasQuery())
        return pairs;
    // The query is taken fully encoded so that an escaped '&' or '=' inside a value stays escaped
    // until formDecode. A part without '=' gives an empty value, e.g. "code" maps to "".
    for (const QByteArray& part : url.query(QUrl::FullyEncoded).toUtf8().split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        pairs.insert(formDecode(eq < 0 ? part : part.left(eq)), formDecode(eq < 0 ? QByteArray() : part.mid(eq + 1)));
    }
    return pairs;
}

// A failure text fit for one log line: control characters of outside text can't start a new line.
QString loggable(QString text)
{
    // Other_Control covers CR, LF and tab, among others. The text is also cut to 300 characters.
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return text.left(300);
}

// A deadline already past gives zero rather than a negative wait.
ms remaining(Clock::time_point until)
{
    return std::max(ms(0), std::chrono::duration_cast<ms>(until - Clock::now()));
}

class SignInRun {
public:
    SignInRun(const QString& clientId, const QString& clientSecret, const GoogleSignInSettings& settings,
        const std::atomic<bool>& stop)
        : m_clientId(clientId)
        , m_clientSecret(clientSecret)
        , m_settings(settings)
        , m_stop(stop)
    {
    }

    GoogleSignInOutcome run(const OpenBrowser& openBrowser);

private:
    // What reading one accepted connection gave.
    enum class Read { Line, Silent, TooLong, Failed, Stopped };

    // A failure outcome carries no tokens, only the text.
    GoogleSignInOutcome failed(const QString& text) const { return { std::nullopt, text }; }
    Read readRequestLine(QTcpSocket& socket, Clock::time_point until, QByteArray* line, QString* error) const;
    void answer(QTcpSocket& socket, const QString& message) const;
    GoogleSignInOutcome exchange(const QString& code) const;

    // These members are references, so a SignInRun must not outlive the caller's strings, settings
    // and stop flag. runGoogleSignIn uses it as a temporary within one expression.
    const QString& m_clientId;
    const QString& m_clientSecret;
    const GoogleSignInSettings& m_settings;
    const std::atomic<bool>& m_stop;
    QByteArray m_verifier;
    QByteArray m_redirectUri;
};

GoogleSignInOutcome SignInRun::run(const OpenBrowser& openBrowser)
{
    // The verifier is kept for exchange. Only its challenge goes out now, and the verifier later
    // proves the token request comes from the same client.
    m_verifier = randomBase64Url(48);
    const QByteArray challenge = challengeOf(m_verifier);
    // A fresh random state for each run; the callback must return it unchanged.
    const QString state = QString::fromLatin1(randomBase64Url(16));

    // Loopback only: nothing on the network can reach the callback.
    QTcpServer listener;
    // Port 0 lets the system pick a free port, which is read back into the redirect URI.
    if (!listener.listen(QHostAddress::LocalHost, 0))
        return failed(listener.errorString());
    m_redirectUri = QByteArrayLiteral("http://127.0.0.1:") + QByteArray::number(listener.serverPort());

    QByteArray address = m_settings.endpoints.authorization.toEncoded();
    // A '&' is used when the configured endpoint already carries a query, otherwise '?'.
    address += address.contains('?') ? '&' : '?';
    address += QByteArrayLiteral("client_id=") + formEncode(m_clientId) + QByteArrayLiteral("&redirect_uri=")
        + formEncode(QString::fromLatin1(m_redirectUri))
        + QByteArrayLiteral("&response_type=code&scope=openid%20email%20profile&code_challenge=") + challenge
        + QByteArrayLiteral("&code_challenge_method=S256&state=") + state.toLatin1()
        + QByteArrayLiteral("&prompt=select_account");
    // openBrowser answers nullopt on success or an error text, which ends the run before anything
    // is listened for.
    if (const std::optional<QString> error = openBrowser(QUrl::fromEncoded(address, QUrl::StrictMode)))
        return failed(QStringLiteral("Could not open the browser: ") + *error);

    const Clock::time_point deadline = Clock::now() + m_settings.deadline;
    // Each iteration handles at most one connection, and each ends in a return or a continue.
    for (;;) {
        if (m_stop.load())
            return failed(QLatin1String(stoppedText));
        // Connections taken off the system's queue together wait in the listener's own queue.
        if (!listener.hasPendingConnections()) {
            const ms left = remaining(deadline);
            if (left <= ms(0))
                return failed(QLatin1String(timedOutText));
            bool timedOut = false;
            // The wait is never longer than one poll, so the stop flag is seen within acceptPoll.
            // It is at least 1 ms, so a zero poll setting does not turn into an unbounded or zero
            // wait.
            const auto wait = static_cast<int>(std::min(left, m_settings.acceptPoll).count());
            if (!listener.waitForNewConnection(std::max(wait, 1), &timedOut)) {
                // A plain timeout goes back to the top, where stop and the deadline are checked
                // again.
                if (timedOut)
                    continue;
                return failed(listener.errorString());
            }
            if (!listener.hasPendingConnections())
                continue;
        }
        const std::unique_ptr<QTcpSocket> socket(listener.nextPendingConnection());
        // The bounded read buffer limits how much one peer can make the process hold.
        socket->setReadBufferSize(maxRestOfRequestBytes);

        // A connection that sends nothing is dropped after the read limit, and never holds the run
        // past its deadline.
        QByteArray line;
        QString error;
        // The read ends at the earlier of the per-connection limit and the run's deadline.
        const Read read
            = readRequestLine(*socket, std::min(Clock::now() + m_settings.readLimit, deadline), &line, &error);
        if (read == Read::Stopped)
            return failed(QLatin1String(stoppedText));
        if (read == Read::Failed)
            return failed(error);
        // A connection that opened but sent no line in time is aborted without a page.
        if (read == Read::Silent) {
            socket->abort();
            continue; // the deadline is checked at the top
        }
        // An oversized request line gets the waiting page and is otherwise ignored.
        if (read == Read::TooLong) {
            answer(*socket, waitingMessage());
            continue;
        }
        // The decoder is strict: invalid UTF-8 ends the whole run, not just this connection.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString requestLine = decoder(line);
        if (decoder.hasError())
            return failed(QStringLiteral("stream did not contain valid UTF-8"));

        const QHash<QString, QString> pairs = callbackPairs(requestLine);
        // An error parameter means the sign-in was refused or canceled. The browser is told so,
        // and its value becomes the failure text.
        if (const auto it = pairs.constFind(QStringLiteral("error")); it != pairs.constEnd()) {
            answer(*socket, canceledMessage());
            return failed(QStringLiteral("Google sign-in failed: ") + *it);
        }
        const auto code = pairs.constFind(QStringLiteral("code"));
        const auto returnedState = pairs.constFind(QStringLiteral("state"));
        // Only a request carrying both code and state is taken as the callback.
        if (code == pairs.constEnd() || returnedState == pairs.constEnd()) {
            answer(*socket, waitingMessage()); // a site icon or a stray request: keep waiting
            continue;
        }
        // The page goes out and the listener closes before the state check, so no later connection
        // is accepted whatever the outcome.
        answer(*socket, signedInMessage());
        listener.close();
        // A state that differs from the one sent ends the run without exchanging the code.
        if (*returnedState != state)
            return failed(QStringLiteral("OAuth state mismatch"));
        return exchange(*code);
    }
}

SignInRun::Read SignInRun::readRequestLine(
    QTcpSocket& socket, Clock::time_point until, QByteArray* line, QString* error) const
{
    for (;;) {
        // With a whole line buffered, readLine is capped near readBufferBytes. A longer line comes
        // back without its newline, which is how TooLong is detected.
        if (socket.canReadLine()) {
            *line = socket.readLine(readBufferBytes + 1);
            if (!line->endsWith('\n'))
                return Read::TooLong;
            // Removes a CRLF or a lone LF terminator.
            line->chop(line->endsWith("\r\n") ? 2 : 1);
            return Read::Line;
        }
        // No newline yet but more than the cap buffered: too long, without waiting for the rest.
        if (socket.bytesAvailable() > readBufferBytes)
            return Read::TooLong;
        if (m_stop.load())
            return Read::Stopped;
        const ms left = remaining(until);
        if (left <= ms(0))
            return Read::Silent;
        const auto wait = static_cast<int>(std::min(left, m_settings.acceptPoll).count());
        if (socket.waitForReadyRead(std::max(wait, 1)))
            continue;
        if (socket.error() == QAbstractSocket::SocketTimeoutError)
            continue;
        // A peer that sends "GET /?code=… HTTP/1.1" and closes without a newline still has its
        // request read as the line.
        if (socket.error() == QAbstractSocket::RemoteHostClosedError) {
            // The peer finished sending: what came is the whole line.
            *line = socket.readAll();
            return Read::Line;
        }
        *error = socket.errorString();
        return Read::Failed;
    }
}

void SignInRun::answer(QTcpSocket& socket, const QString& message) const
{
    // Read what is left of the request head first: closing a socket with unread bytes resets the
    // connection, and a browser may then show an error in place of the page.
    const Clock::time_point until = Clock::now() + std::min(pageWriteLimit, m_settings.readLimit);
    QByteArray rest;
    // The head ends at a blank line. The startsWith cases cover a request with no headers, whose
    // remaining bytes begin with the blank line because the request line's terminator was already
    // consumed.
    const auto headEnded = [&rest] {
        return rest.startsWith("\r\n") || rest.startsWith('\n') || rest.contains("\r\n\r\n") || rest.contains("\n\n");
    };
    while (!headEnded() && rest.size() < maxRestOfRequestBytes) {
        rest += socket.read(maxRestOfRequestBytes - rest.size());
        if (headEnded() || socket.state() != QAbstractSocket::ConnectedState || m_stop.load())
            break;
        const ms left = remaining(until);
        if (left <= ms(0))
            break;
        // The +1 keeps the wait positive when the poll setting is zero.
        if (!socket.waitForReadyRead(static_cast<int>(std::min(left, m_settings.acceptPoll).count()) + 1)
            && socket.error() != QAbstractSocket::SocketTimeoutError)
            break;
    }
    // Failures to write the page change nothing.
    socket.write(page(message));
    const int writeLimit = static_cast<int>(pageWriteLimit.count());
    // The page is flushed while bytes remain and each wait succeeds within writeLimit.
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(writeLimit)) { }
    // A graceful close, then a bounded wait for the peer to finish closing.
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(writeLimit);
}

GoogleSignInOutcome SignInRun::exchange(const QString& code) const
{
    // The redirect URI repeats the one sent to the authorization endpoint exactly. The verifier is
    // appended raw because its base64url characters need no escaping.
    const QByteArray body = QByteArrayLiteral("code=") + formEncode(code) + QByteArrayLiteral("&client_id=")
        + formEncode(m_clientId) + QByteArrayLiteral("&client_secret=") + formEncode(m_clientSecret)
        + QByteArrayLiteral("&redirect_uri=") + formEncode(QString::fromLatin1(m_redirectUri))
        + QByteArrayLiteral("&grant_type=authorization_code&code_verifier=") + m_verifier;

    QNetworkAccessManager network;
    QNetworkRequest request(m_settings.endpoints.token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    // A redirect would repeat the code and the secret somewhere else: it counts as a refusal.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The reply is owned here, and the local event loop below turns the asynchronous post into a
    // blocking call.
    std::unique_ptr<QNetworkReply> reply(network.post(request, body));

    QByteArray answer;
    bool tooLarge = false;
    bool tooSlow = false;
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        // Reads at most one byte past the limit, which is enough to detect an oversized answer
        // without buffering more. For example, with a 1000-byte limit and 990 bytes held, up to 11
        // are read.
        answer += reply->read(m_settings.maxTokenAnswerBytes + 1 - answer.size());
        if (answer.size() > m_settings.maxTokenAnswerBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    // Each abort ends the request; the loop quits through the finished connection.
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        tooSlow = true;
        reply->abort();
    });
    limit.start(m_settings.tokenLimit);
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, &loop, [&] {
        if (m_stop.load())
            reply->abort();
    });
    stopCheck.start(m_settings.acceptPoll);
    // A reply that already finished would never emit finished again, so exec would wait forever.
    if (!reply->isFinished())
        loop.exec();
    limit.stop();
    stopCheck.stop();
    // Stop is checked first, so a stopped run reports being stopped rather than the abort's
    // network error.
    if (m_stop.load())
        return failed(QLatin1String(stoppedText));
    // Bytes still buffered when the reply finished were not delivered by a readyRead, so they are
    // taken here.
    if (!tooLarge && reply->isOpen())
        answer += reply->read(m_settings.maxTokenAnswerBytes + 1 - answer.size());

    const QString failedPrefix = QStringLiteral("Token exchange failed: ");
    if (tooSlow)
        return failed(failedPrefix + QStringLiteral("no answer from the token endpoint in time"));
    if (tooLarge || answer.size() > m_settings.maxTokenAnswerBytes)
        return failed(failedPrefix + QStringLiteral("the token endpoint's answer is too large"));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP status arrived, e.g. on a network failure; that case falls through to
    // the error check below.
    if (status != 0 && (status < 200 || status > 299)) {
        QString text = QStringLiteral("HTTP status %1 %2")
                           .arg(status)
                           .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        // Google's own reason, when it gave one in the OAuth form.
        const QJsonObject error = QJsonDocument::fromJson(answer).object();
        const QString code = error.value(QLatin1String("error")).toString();
        if (!code.isEmpty()) {
            text += QStringLiteral(" (") + code;
            const QString description = error.value(QLatin1String("error_description")).toString();
            if (!description.isEmpty())
                text += QStringLiteral(": ") + description;
            text += QLatin1Char(')');
        }
        // trimmed drops the trailing space left by an empty reason phrase: "HTTP status 400 "
        // becomes "HTTP status 400".
        return failed(failedPrefix + text.trimmed());
    }
    if (reply->error() != QNetworkReply::NoError)
        return failed(failedPrefix + reply->errorString());

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer, &parseError);
    // A parse failure returns Qt's parser text without the exchange prefix.
    if (parseError.error != QJsonParseError::NoError)
        return failed(parseError.errorString());
    const QJsonObject tokens = document.object();
    const QJsonValue accessToken = tokens.value(QLatin1String("access_token"));
    if (!accessToken.isString())
        return failed(QStringLiteral("No access_token in Google's response"));
    const QJsonValue idToken = tokens.value(QLatin1String("id_token"));
    if (!idToken.isString())
        return failed(QStringLiteral("No id_token in Google's response"));
    // Both tokens must be JSON strings; either missing fails the whole sign-in.
    return { GoogleTokens { accessToken.toString(), idToken.toString() }, {} };
}

} // namespace

// Letters, digits and "*-._" stay as they are, a space becomes '+', and everything else is
// percent-encoded, including '~' and '+'. For example, "a b~c+" becomes "a+b%7Ec%2B".
QByteArray formEncode(const QString& value)
{
    QByteArray encoded = value.toUtf8().toPercentEncoding(QByteArrayLiteral("*-._ "), QByteArrayLiteral("~"));
    encoded.replace(' ', '+');
    return encoded;
}

GoogleSignInOutcome runGoogleSignIn(const QString& clientId, const QString& clientSecret,
    const GoogleSignInSettings& settings, const OpenBrowser& openBrowser, const std::atomic<bool>& stop)
{
    diag::write(QStringLiteral("[google] sign-in started"));
    GoogleSignInOutcome outcome = SignInRun(clientId, clientSecret, settings, stop).run(openBrowser);
    // Only the logged copy of a failure is passed through loggable; the returned outcome keeps the
    // full text.
    diag::write(outcome.tokens ? QStringLiteral("[google] signed in")
                               : QStringLiteral("[google] sign-in ended: ") + loggable(outcome.failure));
    return outcome;
}

} // namespace dorvik
