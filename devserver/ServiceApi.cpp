#include "devserver/ServiceApi.h"

#include "devserver/ApiError.h"
#include "devserver/Envelope.h"
#include "devserver/GoogleStandIn.h"
#include "devserver/JsonObjectWriter.h"
#include "lib/clock/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSqlQuery>

#include <cmath>
#include <cstdio>
#include <utility>

namespace dorvik::devserver {

namespace {

constexpr qint64 maxDurationSeconds = 366LL * 86'400;
constexpr qsizetype maxNotesLength = 10'000;
constexpr qsizetype maxTags = 100;

QString isoUtc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QJsonValue isoOrNull(const QVariant& ms)
{
    return ms.isNull() ? QJsonValue() : QJsonValue(isoUtc(ms.toLongLong()));
}

QJsonValue textOrNull(const QVariant& v)
{
    return v.isNull() || v.toString().isEmpty() ? QJsonValue() : QJsonValue(v.toString());
}

std::optional<qint64> parseDateTime(const QString& text)
{
    QDateTime dt = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (!dt.isValid())
        return std::nullopt;
    return dt.toMSecsSinceEpoch();
}

QJsonObject bodyObject(const HttpRequest& request)
{
    if (request.body.trimmed().isEmpty())
        throw ApiError::validation(QStringLiteral("The request body is required."), QStringLiteral("input"));
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError)
        throw ApiError::validation(QStringLiteral("The request body is not valid JSON: %1.").arg(error.errorString()),
            QStringLiteral("input"));
    if (!doc.isObject())
        throw ApiError::validation(QStringLiteral("The request body must be a JSON object."), QStringLiteral("input"));
    return doc.object();
}

bool isWholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 9.007199254740992e15;
}

std::optional<qint64> optInt(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!isWholeNumber(v))
        throw ApiError::validation(
            QStringLiteral("The field %1 must be a whole number.").arg(QLatin1String(key)), QString::fromLatin1(key));
    return static_cast<qint64>(v.toDouble());
}

std::optional<bool> optBool(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isBool())
        throw ApiError::validation(
            QStringLiteral("The field %1 must be true or false.").arg(QLatin1String(key)), QString::fromLatin1(key));
    return v.toBool();
}

std::optional<QString> optString(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw ApiError::validation(
            QStringLiteral("The field %1 must be a text.").arg(QLatin1String(key)), QString::fromLatin1(key));
    return v.toString();
}

QString requiredString(const QJsonObject& o, const char* key, const char* label)
{
    const std::optional<QString> v = optString(o, key);
    if (!v || v->trimmed().isEmpty())
        throw ApiError::validation(
            QStringLiteral("The %1 field is required.").arg(QLatin1String(label)), QString::fromLatin1(key));
    return *v;
}

std::optional<qint64> optDateTime(const QJsonObject& o, const char* key)
{
    const std::optional<QString> text = optString(o, key);
    if (!text)
        return std::nullopt;
    const std::optional<qint64> ms = parseDateTime(*text);
    if (!ms)
        throw ApiError::validation(QStringLiteral("The value '%1' is not valid for %2.").arg(*text, QLatin1String(key)),
            QString::fromLatin1(key));
    return ms;
}

QList<qint64> optIntArray(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isArray())
        throw ApiError::validation(
            QStringLiteral("The field %1 must be a list of whole numbers.").arg(QLatin1String(key)),
            QString::fromLatin1(key));
    const QJsonArray array = v.toArray();
    if (array.size() > maxTags)
        throw ApiError::validation(
            QStringLiteral("The field %1 holds too many items.").arg(QLatin1String(key)), QString::fromLatin1(key));
    QList<qint64> out;
    for (const QJsonValue& item : array) {
        if (!isWholeNumber(item))
            throw ApiError::validation(
                QStringLiteral("The field %1 must be a list of whole numbers.").arg(QLatin1String(key)),
                QString::fromLatin1(key));
        const auto id = static_cast<qint64>(item.toDouble());
        if (!out.contains(id))
            out.append(id);
    }
    return out;
}

qint64 queryInt(const HttpRequest& request, const QString& key, const QString& member, bool required,
    std::optional<qint64>* out = nullptr)
{
    const std::optional<QString> text = request.queryValue(key);
    if (!text || text->isEmpty()) {
        if (required)
            throw ApiError::validation(QStringLiteral("The %1 field is required.").arg(key), member);
        return 0;
    }
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    if (!ok)
        throw ApiError::validation(QStringLiteral("The value '%1' is not valid for %2.").arg(*text, key), member);
    if (out)
        *out = value;
    return value;
}

std::optional<qint64> queryDate(const HttpRequest& request, const QString& key, const QString& member)
{
    const std::optional<QString> text = request.queryValue(key);
    if (!text || text->isEmpty())
        return std::nullopt;
    const std::optional<qint64> ms = parseDateTime(*text);
    if (!ms)
        throw ApiError::validation(QStringLiteral("The value '%1' is not valid for %2.").arg(*text, key), member);
    return ms;
}

QVariant nullable(const std::optional<qint64>& v)
{
    return v ? QVariant(*v) : QVariant();
}

double hours(qint64 seconds)
{
    return std::round(seconds / 36.0) / 100.0;
}

} // namespace

// The members of an entry that CreateOrEdit and CreateAndStartTimeEntry write.
struct ServiceApi::EntryFields {
    QString notes;
    std::optional<qint64> projectId;
    std::optional<qint64> taskId;
    QList<qint64> tagIds;
};

ServiceApi::ServiceApi(
    Store& store, const DevServerOptions& options, const Clock& clock, const GoogleStandIn& google, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_options(options)
    , m_clock(clock)
    , m_google(google)
{
}

qint64 ServiceApi::nowMs() const
{
    return m_clock.nowMs();
}

HttpResponse ServiceApi::handle(const HttpRequest& request)
{
    struct AppRoute {
        const char* path;
        const char* method;
        Route route;
    };
    static const AppRoute appRoutes[] = {
        { "timeentries/getrunningentryforuser", "GET", &ServiceApi::getRunningEntry },
        { "timeentries/getallforuser", "GET", &ServiceApi::getAllForUser },
        { "timeentries/createoredit", "POST", &ServiceApi::createOrEdit },
        { "timeentries/createandstarttimeentry", "POST", &ServiceApi::createAndStart },
        { "timeentries/stoptimeentry", "POST", &ServiceApi::stopEntry },
        { "timeentries/delete", "DELETE", &ServiceApi::deleteEntry },
        { "projects/getmyassignedprojects", "GET", &ServiceApi::assignedProjects },
        { "tags/getmytags", "GET", &ServiceApi::myTags },
        { "tenantsettings/gettimesheetsettings", "GET", &ServiceApi::timesheetSettings },
        { "userworkspace/getworkspaceitems", "GET", &ServiceApi::workspaceItems },
        { "userworkspace/addtoworkspace", "POST", &ServiceApi::addToWorkspace },
        { "userworkspace/removefromworkspace", "DELETE", &ServiceApi::removeFromWorkspace },
    };
    using TokenRoute = QByteArray (ServiceApi::*)(const HttpRequest&);
    struct AuthRoute {
        const char* path;
        TokenRoute route;
    };
    static const AuthRoute tokenRoutes[] = {
        { "/api/tokenauth/authenticate", &ServiceApi::authenticateRoute },
        { "/api/tokenauth/externalauthenticate", &ServiceApi::externalAuthenticateRoute },
        { "/api/tokenauth/refreshtoken", &ServiceApi::refreshTokenRoute },
    };

    const QString path = request.path.toLower();
    m_pending.clear();
    try {
        for (const AuthRoute& r : tokenRoutes) {
            if (path == QLatin1String(r.path)) {
                if (request.method != "POST")
                    throw ApiError { 405, QStringLiteral("The route %1 is answered only to POST.").arg(request.path) };
                return Envelope::ok((this->*r.route)(request));
            }
        }
        static const QString appPrefix = QStringLiteral("/api/services/app/");
        if (path.startsWith(appPrefix)) {
            const QString rest = path.mid(appPrefix.size());
            for (const AppRoute& r : appRoutes) {
                if (rest != QLatin1String(r.path))
                    continue;
                if (request.method != r.method)
                    throw ApiError { 405,
                        QStringLiteral("The route %1 is answered only to %2.")
                            .arg(request.path, QLatin1String(r.method)) };
                const Caller caller = authenticate(request);
                QByteArray result = (this->*r.route)(request, caller);
                emitChanges();
                return Envelope::ok(result);
            }
        }
        throw ApiError { 404, QStringLiteral("There is no route %1.").arg(request.path) };
    } catch (const ApiError& error) {
        m_pending.clear();
        return Envelope::error(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[devserver] request failed: %s\n", e.what());
        m_pending.clear();
        return Envelope::error(ApiError::internal());
    }
}

// ---- authorization ----------------------------------------------------------------------------

std::optional<qint64> ServiceApi::requestedTenant(const HttpRequest& request) const
{
    const std::optional<QByteArray> header = request.header("abp.tenantid");
    if (!header || header->trimmed().isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 id = header->trimmed().toLongLong(&ok);
    if (!ok || id <= 0)
        throw ApiError::validation(
            QStringLiteral("The Abp.TenantId header must be a tenant id."), QStringLiteral("Abp.TenantId"));
    return id;
}

ServiceApi::Caller ServiceApi::authenticate(const HttpRequest& request)
{
    static const QString notSignedIn = QStringLiteral("Current user did not login to the application!");
    const QByteArray header = request.header("authorization").value_or(QByteArray()).trimmed();
    if (!header.toLower().startsWith("bearer "))
        throw ApiError::unauthorized(notSignedIn);
    const QString token = QString::fromUtf8(header.mid(7).trimmed());
    const std::optional<Store::TokenOwner> owner = m_store.lookupToken(Store::TokenKind::Access, token, nowMs());
    if (!owner)
        throw ApiError::unauthorized(notSignedIn);
    const std::optional<qint64> tenant = requestedTenant(request);
    if (tenant && tenant != owner->tenantId)
        throw ApiError::forbidden(QStringLiteral("The Abp.TenantId header names another tenant than the signed-in "
                                                 "user's."));
    return Caller { owner->userId, owner->tenantId };
}

// ---- token routes -------------------------------------------------------------------------------

QByteArray ServiceApi::authenticateRoute(const HttpRequest& request)
{
    const QJsonObject body = bodyObject(request);
    const QString email = requiredString(body, "emailAddress", "EmailAddress").trimmed();
    const std::optional<QString> password = optString(body, "password");
    if (!password || password->isEmpty())
        throw ApiError::validation(QStringLiteral("The Password field is required."), QStringLiteral("password"));
    optBool(body, "rememberClient");
    optBool(body, "singleSignIn");
    const std::optional<qint64> tenant = requestedTenant(request);

    const ApiError loginFailed
        = ApiError::userFriendly(QStringLiteral("Login failed!"), QStringLiteral("Invalid user name or password"));
    QSqlQuery q = m_store.exec(
        QStringLiteral("SELECT id, tenant_id, password, requires_two_factor FROM users WHERE email = ? COLLATE NOCASE"),
        { email });
    if (!q.next())
        throw loginFailed;
    const qint64 userId = q.value(0).toLongLong();
    const QVariant tenantId = q.value(1);
    if (q.value(2).isNull() || !Store::checkPassword(*password, q.value(2).toString()))
        throw loginFailed;
    if (tenant && (tenantId.isNull() || tenantId.toLongLong() != *tenant))
        throw loginFailed;

    JsonObjectWriter result;
    result.add("shouldResetPassword", false);
    if (q.value(3).toBool()) {
        // No token leaves the service before the second factor, which this stand-in never takes.
        return result.add("requiresTwoFactorVerification", true)
            .add("twoFactorAuthProviders", QJsonArray { QStringLiteral("Email") })
            .add("twoFactorRememberClientToken", QJsonValue::Null)
            .add("c", QJsonValue::Null)
            .add("loggedIntoUserId", QJsonValue::Null)
            .add("loggedIntoTenantId", QJsonValue::Null)
            .add("hasClientPortalAccess", false)
            .add("tenantAccounts", QJsonArray())
            .add("accessTokenIsForTenant", QJsonValue::Null)
            .add("accessToken", QJsonValue::Null)
            .add("encryptedAccessToken", QJsonValue::Null)
            .add("expireInSeconds", 0)
            .add("waitingForActivation", false)
            .add("returnUrl", QJsonValue::Null)
            .add("refreshToken", QJsonValue::Null)
            .add("refreshTokenExpireInSeconds", 0)
            .add("hasCompletedOnBoarding", true)
            .bytes();
    }
    result.add("requiresTwoFactorVerification", false)
        .add("twoFactorAuthProviders", QJsonValue::Null)
        .add("twoFactorRememberClientToken", QJsonValue::Null)
        .add("c", QJsonValue::Null);
    return addSignedIn(result, userId, tenantId).bytes();
}

QByteArray ServiceApi::externalAuthenticateRoute(const HttpRequest& request)
{
    const QJsonObject body = bodyObject(request);
    const QString provider = requiredString(body, "authProvider", "AuthProvider");
    const QString providerKey = requiredString(body, "providerKey", "ProviderKey");
    const QString accessCode = requiredString(body, "providerAccessCode", "ProviderAccessCode");
    optBool(body, "singleSignIn");
    optBool(body, "loginToDefaultTenant");
    optBool(body, "loginToHost");
    if (provider.compare(QLatin1String("Google"), Qt::CaseInsensitive) != 0)
        throw ApiError::userFriendly(QStringLiteral("Unknown external login provider: %1").arg(provider));
    if (providerKey.size() > 255)
        throw ApiError::validation(QStringLiteral("The ProviderKey field is too long."), QStringLiteral("providerKey"));
    const std::optional<qint64> tenant = requestedTenant(request);

    // Google vouches for the access code: only an account it issued that code to, under the subject the
    // caller names, signs in. Nothing else in the request says who the caller is.
    const std::optional<GoogleIdentity> identity = m_google.identityForAccessToken(accessCode);
    if (!identity || identity->sub != providerKey || identity->email.trimmed().isEmpty())
        throw ApiError::userFriendly(QStringLiteral("Could not validate external user"));

    Store::Transaction transaction(m_store);
    qint64 userId = 0;
    QVariant tenantId;
    QSqlQuery q
        = m_store.exec(QStringLiteral("SELECT u.id, u.tenant_id FROM external_logins l JOIN users u ON"
                                      " u.id = l.user_id WHERE l.provider = 'Google' AND l.provider_key = ?"),
            { providerKey });
    if (q.next()) {
        userId = q.value(0).toLongLong();
        tenantId = q.value(1);
    } else {
        // The first Google sign-in of a user links the Google account to the user with its address.
        QSqlQuery byEmail = m_store.exec(
            QStringLiteral("SELECT id, tenant_id FROM users WHERE email = ? COLLATE NOCASE"), { identity->email });
        if (!byEmail.next())
            throw ApiError::userFriendly(
                QStringLiteral("Login failed!"), QStringLiteral("There is no user with the e-mail address %1.")
                                                     .arg(identity->email));
        userId = byEmail.value(0).toLongLong();
        tenantId = byEmail.value(1);
        m_store.exec(
            QStringLiteral("INSERT INTO external_logins(provider, provider_key, user_id) VALUES('Google', ?, ?)"),
            { providerKey, userId });
    }
    if (tenant && (tenantId.isNull() || tenantId.toLongLong() != *tenant))
        throw ApiError::userFriendly(
            QStringLiteral("Login failed!"), QStringLiteral("This external login belongs to another tenant."));
    transaction.commit();
    JsonObjectWriter result;
    return addSignedIn(result, userId, tenantId).bytes();
}

JsonObjectWriter& ServiceApi::addSignedIn(JsonObjectWriter& result, qint64 userId, const QVariant& tenantId)
{
    // The members both sign-in answers share, in their order, with freshly issued tokens.
    const Store::IssuedTokens tokens
        = m_store.issueTokens(userId, nowMs(), m_options.accessTokenSeconds, m_options.refreshTokenSeconds);
    const QJsonValue tenantJson = tenantId.isNull() ? QJsonValue() : QJsonValue(tenantId.toLongLong());
    return result        .add("loggedIntoUserId", userId)
        .add("loggedIntoTenantId", tenantJson)
        .add("hasClientPortalAccess", false)
        .add("tenantAccounts", QJsonArray())
        .add("accessTokenIsForTenant", tenantJson)
        .add("accessToken", tokens.accessToken)
        .add("encryptedAccessToken", tokens.encryptedAccessToken)
        .add("expireInSeconds", m_options.accessTokenSeconds)
        .add("waitingForActivation", false)
        .add("returnUrl", QJsonValue::Null)
        .add("refreshToken", tokens.refreshToken)
        .add("refreshTokenExpireInSeconds", m_options.refreshTokenSeconds)
        .add("hasCompletedOnBoarding", true);
}

QByteArray ServiceApi::refreshTokenRoute(const HttpRequest& request)
{
    const std::optional<QString> token = request.queryValue(QStringLiteral("refreshToken"));
    if (!token || token->isEmpty())
        throw ApiError::validation(
            QStringLiteral("The refreshToken field is required."), QStringLiteral("refreshToken"));
    const std::optional<Store::TokenOwner> owner = m_store.lookupToken(Store::TokenKind::Refresh, *token, nowMs());
    if (!owner)
        throw ApiError::unauthorized(QStringLiteral("The refresh token is not valid or has expired."));
    const Store::IssuedTokens tokens = m_store.issueAccessTokens(owner->userId, nowMs(), m_options.accessTokenSeconds);
    return JsonObjectWriter()
        .add("accessToken", tokens.accessToken)
        .add("encryptedAccessToken", tokens.encryptedAccessToken)
        .add("expireInSeconds", m_options.accessTokenSeconds)
        .bytes();
}

// ---- time entries -------------------------------------------------------------------------------

void ServiceApi::checkQueryUser(const HttpRequest& request, const Caller& caller)
{
    const qint64 userId = queryInt(request, QStringLiteral("UserId"), QStringLiteral("userId"), true);
    if (userId != caller.userId)
        throw ApiError::forbidden(QStringLiteral("You can only see and change your own time entries."));
}

void ServiceApi::checkBodyUser(const QJsonObject& body, const Caller& caller)
{
    const std::optional<qint64> userId = optInt(body, "userId");
    if (userId && *userId != caller.userId)
        throw ApiError::forbidden(QStringLiteral("You can only see and change your own time entries."));
}

QList<QByteArray> ServiceApi::entryViews(const QString& where, const QVariantList& values)
{
    QSqlQuery q = m_store.exec(
        QStringLiteral("SELECT e.id, e.user_id, e.notes, e.project_id, e.task_id, e.started_ms, e.stopped_ms,"
                       " e.duration, e.is_running, e.started_as_running, e.billable, e.is_locked, e.is_closed,"
                       " e.is_billed, u.full_name, u.email, p.name, p.hex_color, c.name, t.name, p.billable_rate"
                       " FROM time_entries e JOIN users u ON u.id = e.user_id"
                       " LEFT JOIN projects p ON p.id = e.project_id LEFT JOIN clients c ON c.id = p.client_id"
                       " LEFT JOIN tasks t ON t.id = e.task_id WHERE ")
            + where,
        values);
    const qint64 now = nowMs();
    QList<QVariantList> rows;
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < 21; ++i)
            row.append(q.value(i));
        rows.append(row);
    }
    // The tags of all those entries in one query.
    QHash<qint64, QList<QByteArray>> tagsOf;
    QHash<qint64, QJsonArray> tagNamesOf;
    if (!rows.isEmpty()) {
        QStringList ids;
        for (const QVariantList& row : rows)
            ids.append(QString::number(row[0].toLongLong()));
        QSqlQuery t
            = m_store.exec(QStringLiteral("SELECT et.entry_id, g.name, g.hex_color, g.id FROM time_entry_tags et"
                                          " JOIN tags g ON g.id = et.tag_id WHERE et.entry_id IN (")
                + ids.join(QLatin1Char(',')) + QStringLiteral(") ORDER BY et.entry_id, et.position"));
        while (t.next()) {
            const qint64 entryId = t.value(0).toLongLong();
            tagsOf[entryId].append(JsonObjectWriter()
                                       .add("name", t.value(1).toString())
                                       .addIfNotNull("hexColor", textOrNull(t.value(2)))
                                       .add("id", t.value(3).toLongLong())
                                       .bytes());
            tagNamesOf[entryId].append(t.value(1).toString());
        }
    }
    QList<QByteArray> views;
    for (const QVariantList& row : rows) {
        struct Row {
            const QVariantList& values;
            [[nodiscard]] const QVariant& value(int i) const { return values[i]; }
        } q { row };
        const qint64 id = q.value(0).toLongLong();
        const bool running = q.value(8).toBool();
        const qint64 started = q.value(5).toLongLong();
        const qint64 duration = q.value(7).toLongLong();
        const qint64 withTimer = running ? std::max<qint64>(0, (now - started) / 1000) : duration;
        const bool locked = q.value(11).toBool();
        const QJsonValue rate = q.value(20).isNull() ? QJsonValue() : QJsonValue(q.value(20).toDouble());
        const QJsonValue billableAmount = q.value(20).isNull() || !q.value(10).toBool()
            ? QJsonValue()
            : QJsonValue(std::round(q.value(20).toDouble() * hours(duration) * 100) / 100);

        JsonObjectWriter entry;
        entry.add("durationInHours", hours(duration))
            .add("durationWithTimerInHours", hours(withTimer))
            .add("duration", duration)
            .add("durationWithTimer", withTimer)
            .add("notes", q.value(2).toString())
            .add("isLocked", locked)
            .add("isClosed", q.value(12).toBool())
            .add("isBilled", q.value(13).toBool())
            .add("timeStartedAt", isoUtc(started))
            .addIfNotNull("timerStopAt", running ? QJsonValue() : isoOrNull(q.value(6)))
            .add("isRunning", running)
            .add("billable", q.value(10).toBool())
            .add("billableRate", rate)
            .add("billableTimeRateId", QJsonValue::Null)
            .add("startedAsRunning", q.value(9).toBool())
            .add("costRate", QJsonValue::Null)
            .add("costTimeRateId", QJsonValue::Null)
            .add("userId", q.value(1).toLongLong())
            .addIfNotNull("projectId", q.value(3).isNull() ? QJsonValue() : QJsonValue(q.value(3).toLongLong()))
            .addIfNotNull("taskId", q.value(4).isNull() ? QJsonValue() : QJsonValue(q.value(4).toLongLong()))
            .add("billableAmount", billableAmount)
            .add("costAmount", QJsonValue::Null)
            .add("locked", locked)
            .add("textPrompt", QJsonValue::Null)
            .add("userSuppressedDescriptionValidationId", QJsonValue::Null)
            .add("userSuppressedDescriptionValidationEmail", QJsonValue::Null)
            .add("hasDescriptionValidationWarning", false)
            .add("descriptionWarning", QJsonValue::Null)
            .add("suggestedDescription", QJsonValue::Null)
            .add("id", id);

        const QList<QByteArray> tags = tagsOf.value(id);
        const QJsonArray tagNames = tagNamesOf.value(id);

        views.append(JsonObjectWriter()
                         .addRaw("timeEntry", entry.bytes())
                         .add("userFullName", q.value(14).toString())
                         .add("userEmail", q.value(15).toString())
                         .addIfNotNull("projectName", textOrNull(q.value(16)))
                         .addIfNotNull("projectHexColor", textOrNull(q.value(17)))
                         .addIfNotNull("clientName", textOrNull(q.value(18)))
                         .add("currency", QStringLiteral("EUR"))
                         .addIfNotNull("taskName", textOrNull(q.value(19)))
                         .addRaw("tags", JsonObjectWriter::array(tags))
                         .add("tagNames", tagNames)
                         .bytes());
    }
    return views;
}

QByteArray ServiceApi::entryView(qint64 entryId)
{
    const QList<QByteArray> views = entryViews(QStringLiteral("e.id = ?"), { entryId });
    return views.isEmpty() ? QByteArrayLiteral("null") : views.first();
}

void ServiceApi::requireOwnedEntry(qint64 entryId, const Caller& caller)
{
    // Another user's entry is reported as missing, so that ids reveal nothing.
    const QVariant owner = m_store.scalar(QStringLiteral("SELECT user_id FROM time_entries WHERE id = ?"), { entryId });
    if (owner.isNull() || owner.toLongLong() != caller.userId)
        throw ApiError::notFound(QStringLiteral("TimeEntry"), entryId);
}

void ServiceApi::refuseIfFrozen(qint64 entryId)
{
    QSqlQuery q = m_store.exec(
        QStringLiteral("SELECT is_locked, is_closed, is_billed FROM time_entries WHERE id = ?"), { entryId });
    if (!q.next())
        throw ApiError::notFound(QStringLiteral("TimeEntry"), entryId);
    if (q.value(0).toBool())
        throw ApiError::refused(QStringLiteral("This time entry is locked and can't be changed."));
    if (q.value(1).toBool())
        throw ApiError::refused(QStringLiteral("This time entry belongs to a closed period and can't be changed."));
    if (q.value(2).toBool())
        throw ApiError::refused(QStringLiteral("This time entry has been billed and can't be changed."));
}

QByteArray ServiceApi::announce(qint64 userId, int type, qint64 entryId, const QString& connectionId)
{
    QByteArray view = entryView(entryId);
    m_pending.append(Change { userId, type, view, connectionId });
    return view;
}

void ServiceApi::emitChanges()
{
    const QList<Change> changes = std::exchange(m_pending, {});
    for (const Change& c : changes)
        Q_EMIT timeEntryChanged(c.userId, c.type, c.view, c.connectionId);
}

void ServiceApi::stopRunningEntry(qint64 userId, qint64 exceptId, const QString& connectionId)
{
    QSqlQuery q = m_store.exec(
        QStringLiteral("SELECT id, started_ms FROM time_entries WHERE user_id = ? AND is_running = 1 AND id <> ?"),
        { userId, exceptId });
    if (!q.next())
        return;
    const qint64 id = q.value(0).toLongLong();
    const qint64 started = q.value(1).toLongLong();
    const qint64 stopped = std::max(nowMs(), started);
    m_store.exec(QStringLiteral("UPDATE time_entries SET is_running = 0, stopped_ms = ?, duration = ? WHERE id = ?"),
        { stopped, (stopped - started) / 1000, id });
    announce(userId, StopRunningEntry, id, connectionId);
}

void ServiceApi::writeTags(qint64 entryId, const QList<qint64>& tagIds)
{
    m_store.exec(QStringLiteral("DELETE FROM time_entry_tags WHERE entry_id = ?"), { entryId });
    for (qsizetype i = 0; i < tagIds.size(); ++i) {
        m_store.exec(QStringLiteral("INSERT INTO time_entry_tags(entry_id, tag_id, position) VALUES(?, ?, ?)"),
            { entryId, tagIds[i], static_cast<qint64>(i) });
    }
}

void ServiceApi::validateReferences(const Caller& caller, const EntryFields& fields)
{
    if (fields.notes.size() > maxNotesLength)
        throw ApiError::validation(QStringLiteral("The description is longer than %1 characters.").arg(maxNotesLength),
            QStringLiteral("notes"));
    const QVariant tenant = nullable(caller.tenantId);
    if (fields.projectId) {
        const QVariant found = m_store.scalar(
            QStringLiteral("SELECT id FROM projects WHERE id = ? AND tenant_id IS ?"), { *fields.projectId, tenant });
        if (found.isNull())
            throw ApiError::validation(
                QStringLiteral("There is no project with id %1.").arg(*fields.projectId), QStringLiteral("projectId"));
    }
    if (fields.taskId) {
        if (!fields.projectId)
            throw ApiError::validation(
                QStringLiteral("A task can only be given with its project."), QStringLiteral("taskId"));
        const QVariant found = m_store.scalar(QStringLiteral("SELECT id FROM tasks WHERE id = ? AND project_id = ?"),
            { *fields.taskId, *fields.projectId });
        if (found.isNull())
            throw ApiError::validation(
                QStringLiteral("The project %1 has no task with id %2.").arg(*fields.projectId).arg(*fields.taskId),
                QStringLiteral("taskId"));
    }
    for (qint64 tagId : fields.tagIds) {
        const QVariant found
            = m_store.scalar(QStringLiteral("SELECT id FROM tags WHERE id = ? AND tenant_id IS ?"), { tagId, tenant });
        if (found.isNull())
            throw ApiError::validation(
                QStringLiteral("There is no tag with id %1.").arg(tagId), QStringLiteral("tagIds"));
    }
}

QByteArray ServiceApi::getRunningEntry(const HttpRequest& request, const Caller& caller)
{
    checkQueryUser(request, caller);
    const QVariant id = m_store.scalar(
        QStringLiteral("SELECT id FROM time_entries WHERE user_id = ? AND is_running = 1"), { caller.userId });
    return id.isNull() ? QByteArrayLiteral("null") : entryView(id.toLongLong());
}

QByteArray ServiceApi::getAllForUser(const HttpRequest& request, const Caller& caller)
{
    const std::optional<qint64> max
        = queryDate(request, QStringLiteral("MaxTimeStartedAtFilter"), QStringLiteral("maxTimeStartedAtFilter"));
    const std::optional<qint64> min
        = queryDate(request, QStringLiteral("MinTimeStartedAtFilter"), QStringLiteral("minTimeStartedAtFilter"));
    checkQueryUser(request, caller);
    bool excludeRunning = false;
    if (const std::optional<QString> text = request.queryValue(QStringLiteral("ExcludeRunningEntry"));
        text && !text->isEmpty()) {
        if (text->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            excludeRunning = true;
        else if (text->compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
            throw ApiError::validation(
                QStringLiteral("The value '%1' is not valid for ExcludeRunningEntry.").arg(*text),
                QStringLiteral("excludeRunningEntry"));
    }
    QString where = QStringLiteral("e.user_id = ?");
    QVariantList values { caller.userId };
    if (min) {
        where += QStringLiteral(" AND e.started_ms >= ?");
        values.append(*min);
    }
    if (max) {
        where += QStringLiteral(" AND e.started_ms <= ?");
        values.append(*max);
    }
    if (excludeRunning)
        where += QStringLiteral(" AND e.is_running = 0");
    where += QStringLiteral(" ORDER BY e.started_ms DESC, e.id DESC");
    return JsonObjectWriter::array(entryViews(where, values));
}

QByteArray ServiceApi::createOrEdit(const HttpRequest& request, const Caller& caller)
{
    const QJsonObject body = bodyObject(request);
    checkBodyUser(body, caller);
    const std::optional<qint64> id = optInt(body, "id");
    const std::optional<qint64> duration = optInt(body, "duration");
    const std::optional<qint64> startedAt = optDateTime(body, "timerStartedAt");
    const bool running = optBool(body, "isRunning").value_or(false);
    const std::optional<bool> billable = optBool(body, "billable");
    const std::optional<bool> isBilled = optBool(body, "isBilled");
    const std::optional<bool> isClosed = optBool(body, "isClosed");
    const QString connectionId = optString(body, "connectionId").value_or(QString());
    EntryFields fields;
    fields.notes = optString(body, "notes").value_or(QString());
    fields.projectId = optInt(body, "projectId");
    if (fields.projectId == 0)
        fields.projectId.reset();
    fields.taskId = optInt(body, "taskId");
    if (fields.taskId == 0)
        fields.taskId.reset();
    fields.tagIds = optIntArray(body, "tagIds");

    if (!startedAt)
        throw ApiError::validation(
            QStringLiteral("The TimerStartedAt field is required."), QStringLiteral("timerStartedAt"));
    if (duration && (*duration < 0 || *duration > maxDurationSeconds))
        throw ApiError::validation(
            QStringLiteral("The duration must be between 0 and %1 seconds.").arg(maxDurationSeconds),
            QStringLiteral("duration"));

    Store::Transaction transaction(m_store);
    if (id) {
        requireOwnedEntry(*id, caller);
        refuseIfFrozen(*id);
    }
    validateReferences(caller, fields);
    if (!running) {
        QSqlQuery s = m_store.exec(QStringLiteral("SELECT project_required, task_required, description_required"
                                                  " FROM tenants WHERE id IS ?"),
            { nullable(caller.tenantId) });
        if (s.next()) {
            if (s.value(0).toBool() && !fields.projectId)
                throw ApiError::validation(QStringLiteral("Project is required"), QStringLiteral("projectId"));
            if (s.value(1).toBool() && !fields.taskId)
                throw ApiError::validation(QStringLiteral("Task is required"), QStringLiteral("taskId"));
            if (s.value(2).toBool() && fields.notes.trimmed().isEmpty())
                throw ApiError::validation(QStringLiteral("Description is required"), QStringLiteral("notes"));
        }
    }

    bool taskBillable = false;
    if (fields.taskId)
        taskBillable = m_store.scalar(QStringLiteral("SELECT billable FROM tasks WHERE id = ?"), { *fields.taskId })
                           .toBool();

    qint64 seconds = 0;
    QVariant stopped;
    if (!running) {
        if (duration) {
            seconds = *duration;
        } else if (id) {
            QSqlQuery old = m_store.exec(
                QStringLiteral("SELECT is_running, duration FROM time_entries WHERE id = ?"), { *id });
            old.next();
            // Ending a running entry without a length ends it now.
            seconds = old.value(0).toBool() ? std::max<qint64>(0, (nowMs() - *startedAt) / 1000)
                                            : old.value(1).toLongLong();
        }
        stopped = *startedAt + seconds * 1000;
    }

    qint64 entryId = 0;
    if (running)
        stopRunningEntry(caller.userId, id.value_or(0), connectionId);
    if (id) {
        entryId = *id;
        m_store.exec(
            QStringLiteral(
                "UPDATE time_entries SET notes = COALESCE(?, ''), project_id = ?, task_id = ?, started_ms = ?,"
                " stopped_ms = ?, duration = ?, is_running = ?, billable = COALESCE(?, billable),"
                " is_billed = COALESCE(?, is_billed), is_closed = COALESCE(?, is_closed) WHERE id = ?"),
            { fields.notes, nullable(fields.projectId), nullable(fields.taskId), *startedAt, stopped, seconds,
                running ? 1 : 0, billable ? QVariant(*billable ? 1 : 0) : QVariant(),
                isBilled ? QVariant(*isBilled ? 1 : 0) : QVariant(),
                isClosed ? QVariant(*isClosed ? 1 : 0) : QVariant(), entryId });
    } else {
        m_store.exec(QStringLiteral("INSERT INTO time_entries(user_id, notes, project_id, task_id, started_ms,"
                                    " stopped_ms, duration, is_running, started_as_running, billable, is_billed,"
                                    " is_closed) VALUES(?, COALESCE(?, ''), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            { caller.userId, fields.notes, nullable(fields.projectId), nullable(fields.taskId), *startedAt, stopped,
                seconds, running ? 1 : 0, running ? 1 : 0, billable.value_or(taskBillable) ? 1 : 0,
                isBilled.value_or(false) ? 1 : 0, isClosed.value_or(false) ? 1 : 0 });
        entryId = m_store.scalar(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
    }
    writeTags(entryId, fields.tagIds);
    QByteArray view = announce(caller.userId, id ? Update : Create, entryId, connectionId);
    transaction.commit();
    return view;
}

QByteArray ServiceApi::createAndStart(const HttpRequest& request, const Caller& caller)
{
    const QJsonObject body = bodyObject(request);
    checkBodyUser(body, caller);
    const qint64 startedAt = optDateTime(body, "timerStartedAt").value_or(nowMs());
    const std::optional<bool> billable = optBool(body, "billable");
    optBool(body, "isBilled");
    optInt(body, "feedback");
    const QString connectionId = optString(body, "connectionId").value_or(QString());
    EntryFields fields;
    fields.notes = optString(body, "notes").value_or(QString());
    fields.projectId = optInt(body, "projectId");
    if (fields.projectId == 0)
        fields.projectId.reset();
    fields.taskId = optInt(body, "taskId");
    if (fields.taskId == 0)
        fields.taskId.reset();
    fields.tagIds = optIntArray(body, "tagIds");

    Store::Transaction transaction(m_store);
    validateReferences(caller, fields);
    bool taskBillable = false;
    if (fields.taskId)
        taskBillable = m_store.scalar(QStringLiteral("SELECT billable FROM tasks WHERE id = ?"), { *fields.taskId })
                           .toBool();
    stopRunningEntry(caller.userId, 0, connectionId);
    m_store.exec(
        QStringLiteral("INSERT INTO time_entries(user_id, notes, project_id, task_id, started_ms,"
                       " is_running, started_as_running, billable) VALUES(?, COALESCE(?, ''), ?, ?, ?, 1, 1, ?)"),
        { caller.userId, fields.notes, nullable(fields.projectId), nullable(fields.taskId), startedAt,
            (billable.value_or(false) || taskBillable) ? 1 : 0 });
    const qint64 entryId = m_store.scalar(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
    writeTags(entryId, fields.tagIds);
    QByteArray view = announce(caller.userId, StartRunningEntry, entryId, connectionId);
    transaction.commit();
    return view;
}

QByteArray ServiceApi::stopEntry(const HttpRequest& request, const Caller& caller)
{
    const qint64 id = queryInt(request, QStringLiteral("id"), QStringLiteral("id"), true);
    const QString connectionId = request.queryValue(QStringLiteral("connectionId")).value_or(QString());
    Store::Transaction transaction(m_store);
    requireOwnedEntry(id, caller);
    QSqlQuery q
        = m_store.exec(QStringLiteral("SELECT is_running, started_ms FROM time_entries WHERE id = ?"), { id });
    q.next();
    if (!q.value(0).toBool())
        throw ApiError::refused(QStringLiteral("This time entry is not running."));
    const qint64 started = q.value(1).toLongLong();
    const qint64 stopped = std::max(nowMs(), started);
    m_store.exec(
        QStringLiteral("UPDATE time_entries SET is_running = 0, stopped_ms = ?, duration = ? WHERE id = ?"),
        { stopped, (stopped - started) / 1000, id });
    QByteArray view = announce(caller.userId, StopRunningEntry, id, connectionId);
    transaction.commit();
    return view;
}

QByteArray ServiceApi::deleteEntry(const HttpRequest& request, const Caller& caller)
{
    const qint64 id = queryInt(request, QStringLiteral("Id"), QStringLiteral("id"), true);
    const QString connectionId = request.queryValue(QStringLiteral("connectionId")).value_or(QString());
    Store::Transaction transaction(m_store);
    requireOwnedEntry(id, caller);
    refuseIfFrozen(id);
    announce(caller.userId, Delete, id, connectionId); // the view as it was before the deletion
    m_store.exec(QStringLiteral("DELETE FROM time_entry_tags WHERE entry_id = ?"), { id });
    m_store.exec(QStringLiteral("DELETE FROM time_entries WHERE id = ?"), { id });
    transaction.commit();
    return QByteArrayLiteral("null");
}

// ---- reference data -----------------------------------------------------------------------------

QByteArray ServiceApi::assignedProjects(const HttpRequest&, const Caller& caller)
{
    QSqlQuery q = m_store.exec(
        QStringLiteral("SELECT p.id, p.name, p.code, p.client_id, p.hex_color, p.billable_rate, c.name,"
                       " (SELECT COUNT(*) FROM time_entries e WHERE e.project_id = p.id),"
                       " (SELECT COALESCE(SUM(e.duration), 0) FROM time_entries e WHERE e.project_id = p.id),"
                       " (SELECT MAX(e.started_ms) FROM time_entries e WHERE e.project_id = p.id)"
                       " FROM projects p LEFT JOIN clients c ON c.id = p.client_id"
                       " WHERE p.tenant_id IS ? AND p.is_active = 1 ORDER BY p.name, p.id"),
        { nullable(caller.tenantId) });
    QList<QByteArray> items;
    while (q.next()) {
        const qint64 projectId = q.value(0).toLongLong();
        QList<QByteArray> tasks;
        QSqlQuery t = m_store.exec(QStringLiteral("SELECT name, hex_color, created_ms, billable, id FROM tasks"
                                                  " WHERE project_id = ? ORDER BY position, id"),
            { projectId });
        while (t.next()) {
            tasks.append(JsonObjectWriter()
                             .add("name", t.value(0).toString())
                             .addIfNotNull("hexColor", textOrNull(t.value(1)))
                             .add("creationTime", isoUtc(t.value(2).toLongLong()))
                             .add("billable", t.value(3).toBool())
                             .add("allowTags", true)
                             .add("id", t.value(4).toLongLong())
                             .bytes());
        }
        const bool hourly = !q.value(5).isNull();
        JsonObjectWriter project;
        project.add("type", 0)
            .add("name", q.value(1).toString())
            .add("code", textOrNull(q.value(2)))
            .add("clientId", q.value(3).isNull() ? QJsonValue() : QJsonValue(q.value(3).toLongLong()))
            .add("enableHourlyBilling", hourly)
            .add("billableRate", hourly ? QJsonValue(q.value(5).toDouble()) : QJsonValue())
            .add("costRate", QJsonValue::Null)
            .addIfNotNull("hexColor", textOrNull(q.value(4)))
            .add("isActive", true)
            .add("totalHoursLogged", hours(q.value(8).toLongLong()))
            .add("entryCount", q.value(7).toLongLong());
        if (!tasks.isEmpty())
            project.addRaw("tasks", JsonObjectWriter::array(tasks));
        project.add("hasTasks", !tasks.isEmpty())
            .add("allowTags", true)
            .add("allowExpenses", false)
            .addRaw(
                "pricing", JsonObjectWriter().add("enableHourlyBilling", hourly).add("enableRetainers", false).bytes())
            .add("lastActivityDate", isoOrNull(q.value(9)))
            .add("id", projectId);
        items.append(JsonObjectWriter()
                         .addRaw("project", project.bytes())
                         .addIfNotNull("clientName", textOrNull(q.value(6)))
                         .add("currentUserRole", QStringLiteral("Member"))
                         .add("currency", QStringLiteral("EUR"))
                         .bytes());
    }
    return JsonObjectWriter::array(items);
}

QByteArray ServiceApi::myTags(const HttpRequest&, const Caller& caller)
{
    QSqlQuery q
        = m_store.exec(QStringLiteral("SELECT name, hex_color, id FROM tags WHERE tenant_id IS ? ORDER BY name, id"),
            { nullable(caller.tenantId) });
    QList<QByteArray> items;
    while (q.next()) {
        const QByteArray tag = JsonObjectWriter()
                                   .add("name", q.value(0).toString())
                                   .addIfNotNull("hexColor", textOrNull(q.value(1)))
                                   .add("id", q.value(2).toLongLong())
                                   .bytes();
        items.append(JsonObjectWriter().addRaw("tag", tag).bytes());
    }
    return JsonObjectWriter::array(items);
}

QByteArray ServiceApi::timesheetSettings(const HttpRequest&, const Caller& caller)
{
    QSqlQuery q = m_store.exec(QStringLiteral("SELECT project_required, task_required, description_required,"
                                              " tracking_mode FROM tenants WHERE id IS ?"),
        { nullable(caller.tenantId) });
    if (!q.next())
        return QByteArrayLiteral("null");
    return JsonObjectWriter()
        .add("isProjectRequiredField", q.value(0).toBool())
        .add("isTaskRequiredField", q.value(1).toBool())
        .add("isDescriptionRequiredField", q.value(2).toBool())
        .add("isTextPromptRequiredField", false)
        .add("enableDescriptionValidation", false)
        .add("timeTrackingMode", q.value(3).toString())
        .add("enableTimeEntryFill", false)
        .bytes();
}

QByteArray ServiceApi::workspaceItems(const HttpRequest&, const Caller& caller)
{
    QSqlQuery q
        = m_store.exec(QStringLiteral("SELECT w.id, w.entity_type, w.entity_id,"
                                      " CASE w.entity_type WHEN 0 THEN c.name WHEN 1 THEN p.name ELSE t.name END,"
                                      " CASE w.entity_type WHEN 1 THEN pc.name WHEN 2 THEN tp.name ELSE NULL END"
                                      " FROM workspace_items w"
                                      " LEFT JOIN clients c ON w.entity_type = 0 AND c.id = w.entity_id"
                                      " LEFT JOIN projects p ON w.entity_type = 1 AND p.id = w.entity_id"
                                      " LEFT JOIN clients pc ON pc.id = p.client_id"
                                      " LEFT JOIN tasks t ON w.entity_type = 2 AND t.id = w.entity_id"
                                      " LEFT JOIN projects tp ON tp.id = t.project_id"
                                      " WHERE w.user_id = ? ORDER BY w.id"),
            { caller.userId });
    QList<QByteArray> items;
    while (q.next()) {
        if (q.value(3).isNull())
            continue; // the favourite's project or task is gone
        items.append(JsonObjectWriter()
                         .add("id", q.value(0).toLongLong())
                         .add("entityType", q.value(1).toInt())
                         .add("entityId", q.value(2).toLongLong())
                         .add("entityName", q.value(3).toString())
                         .add("parentName", textOrNull(q.value(4)))
                         .bytes());
    }
    return JsonObjectWriter::array(items);
}

QByteArray ServiceApi::addToWorkspace(const HttpRequest& request, const Caller& caller)
{
    const QJsonObject body = bodyObject(request);
    const std::optional<qint64> type = optInt(body, "entityType");
    const std::optional<qint64> entityId = optInt(body, "entityId");
    if (!type || *type < 0 || *type > 2)
        throw ApiError::validation(
            QStringLiteral("The entityType field must be 0, 1 or 2."), QStringLiteral("entityType"));
    if (!entityId)
        throw ApiError::validation(QStringLiteral("The EntityId field is required."), QStringLiteral("entityId"));
    const QVariant tenant = nullable(caller.tenantId);
    QVariant found;
    QString entity;
    if (*type == 0) {
        entity = QStringLiteral("Client");
        found = m_store.scalar(
            QStringLiteral("SELECT id FROM clients WHERE id = ? AND tenant_id IS ?"), { *entityId, tenant });
    } else if (*type == 1) {
        entity = QStringLiteral("Project");
        found = m_store.scalar(
            QStringLiteral("SELECT id FROM projects WHERE id = ? AND tenant_id IS ?"), { *entityId, tenant });
    } else {
        entity = QStringLiteral("ProjectTask");
        found = m_store.scalar(QStringLiteral("SELECT t.id FROM tasks t JOIN projects p ON p.id = t.project_id"
                                              " WHERE t.id = ? AND p.tenant_id IS ?"),
            { *entityId, tenant });
    }
    if (found.isNull())
        throw ApiError::notFound(entity, *entityId);
    m_store.exec(
        QStringLiteral("INSERT OR IGNORE INTO workspace_items(user_id, entity_type, entity_id) VALUES(?, ?, ?)"),
        { caller.userId, *type, *entityId });
    return QByteArrayLiteral("null");
}

QByteArray ServiceApi::removeFromWorkspace(const HttpRequest& request, const Caller& caller)
{
    const qint64 type = queryInt(request, QStringLiteral("EntityType"), QStringLiteral("entityType"), true);
    const qint64 entityId = queryInt(request, QStringLiteral("EntityId"), QStringLiteral("entityId"), true);
    m_store.exec(QStringLiteral("DELETE FROM workspace_items WHERE user_id = ? AND entity_type = ? AND entity_id = ?"),
        { caller.userId, type, entityId });
    return QByteArrayLiteral("null");
}

} // namespace dorvik::devserver
