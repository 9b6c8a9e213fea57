#include "devserver/Store.h"

#include "devserver/ApiError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSqlError>
#include <QUuid>

#include <cstdio>

namespace dorvik::devserver {

namespace {

// Written into every stored hash, and checkPassword reads the count back from the text, so
// changing it affects only hashes made afterwards.
constexpr int pbkdf2Iterations = 20'000;

// count must be a multiple of four, since fillRange fills count/4 32-bit words; the callers pass
// 16, 32, 44 and 48.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), count / 4);
    return bytes;
}

// Hex SHA-256 of the UTF-8 text; lookups hash the presented token the same way, so an equal token
// finds its row.
QString tokenHash(const QString& token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The text stored in the kind column. Lookups filter on it, so a token issued as one kind is not
// found as another.
const char* kindName(Store::TokenKind kind)
{
    switch (kind) {
    case Store::TokenKind::Access:
        return "access";
    case Store::TokenKind::Encrypted:
        return "encrypted";
    case Store::TokenKind::Refresh:
        return "refresh";
    }
    return "";
}

// Every statement uses IF NOT EXISTS, so opening an existing database runs them again without
// change. The cascade from time_entry_tags to time_entries depends on foreign_keys being on for
// the connection.
const char* const schema[] = {
    "CREATE TABLE IF NOT EXISTS tenants(id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
    " project_required INTEGER NOT NULL DEFAULT 0, task_required INTEGER NOT NULL DEFAULT 0,"
    " description_required INTEGER NOT NULL DEFAULT 0, tracking_mode TEXT NOT NULL DEFAULT 'start_end')",
    "CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY, tenant_id INTEGER REFERENCES tenants(id),"
    " email TEXT NOT NULL UNIQUE COLLATE NOCASE, full_name TEXT NOT NULL, password TEXT,"
    " requires_two_factor INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS external_logins(provider TEXT NOT NULL, provider_key TEXT NOT NULL,"
    " user_id INTEGER NOT NULL REFERENCES users(id), PRIMARY KEY(provider, provider_key))",
    "CREATE TABLE IF NOT EXISTS tokens(hash TEXT PRIMARY KEY, kind TEXT NOT NULL,"
    " user_id INTEGER NOT NULL REFERENCES users(id), expires_ms INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS clients(id INTEGER PRIMARY KEY, tenant_id INTEGER NOT NULL, name TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS projects(id INTEGER PRIMARY KEY, tenant_id INTEGER NOT NULL,"
    " client_id INTEGER REFERENCES clients(id), name TEXT NOT NULL, code TEXT, hex_color TEXT,"
    " is_active INTEGER NOT NULL DEFAULT 1, billable_rate REAL)",
    "CREATE TABLE IF NOT EXISTS tasks(id INTEGER PRIMARY KEY, project_id INTEGER NOT NULL REFERENCES projects(id),"
    " name TEXT NOT NULL, hex_color TEXT, billable INTEGER NOT NULL DEFAULT 0, created_ms INTEGER NOT NULL,"
    " position INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS tags(id INTEGER PRIMARY KEY, tenant_id INTEGER NOT NULL, name TEXT NOT NULL,"
    " hex_color TEXT)",
    "CREATE TABLE IF NOT EXISTS workspace_items(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " user_id INTEGER NOT NULL REFERENCES users(id), entity_type INTEGER NOT NULL, entity_id INTEGER NOT NULL,"
    " UNIQUE(user_id, entity_type, entity_id))",
    "CREATE TABLE IF NOT EXISTS time_entries(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " user_id INTEGER NOT NULL REFERENCES users(id), notes TEXT NOT NULL DEFAULT '',"
    " project_id INTEGER REFERENCES projects(id), task_id INTEGER REFERENCES tasks(id),"
    " started_ms INTEGER NOT NULL, stopped_ms INTEGER, duration INTEGER NOT NULL DEFAULT 0 CHECK(duration >= 0),"
    " is_running INTEGER NOT NULL DEFAULT 0, started_as_running INTEGER NOT NULL DEFAULT 0,"
    " billable INTEGER NOT NULL DEFAULT 0, is_locked INTEGER NOT NULL DEFAULT 0,"
    " is_closed INTEGER NOT NULL DEFAULT 0, is_billed INTEGER NOT NULL DEFAULT 0)",
    // The one-running-entry rule, kept by the database itself.
    "CREATE UNIQUE INDEX IF NOT EXISTS one_running_entry ON time_entries(user_id) WHERE is_running = 1",
    "CREATE INDEX IF NOT EXISTS entries_by_start ON time_entries(user_id, started_ms)",
    "CREATE INDEX IF NOT EXISTS entries_by_project ON time_entries(project_id)",
    "CREATE TABLE IF NOT EXISTS time_entry_tags(entry_id INTEGER NOT NULL REFERENCES time_entries(id)"
    " ON DELETE CASCADE, tag_id INTEGER NOT NULL REFERENCES tags(id), position INTEGER NOT NULL,"
    " PRIMARY KEY(entry_id, tag_id))",
};

} // namespace

// A unique connection name keeps two Stores in one process from sharing a QSqlDatabase connection.
Store::Store()
    : m_connectionName(QStringLiteral("devserver-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

Store::~Store()
{
    if (m_db.isValid())
        m_db.close();
    // The handle is released before removeDatabase, which expects no QSqlDatabase object still to
    // use the connection.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool Store::open(const QString& path, QString* error)
{
    // ":memory:" names an in-memory database, so no folder is made for it and WAL is skipped
    // below.
    if (path != QLatin1String(":memory:")) {
        const QFileInfo info(path);
        if (!QDir().mkpath(info.absolutePath())) {
            *error = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
            return false;
        }
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(path);
    if (!m_db.open()) {
        *error = m_db.lastError().text();
        return false;
    }
    try {
        // WAL: readers never block the writer. synchronous=NORMAL keeps every commit in the WAL
        // file before the answer goes out, so killing the process loses nothing acknowledged.
        if (path != QLatin1String(":memory:"))
            exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        // Waits up to 5000 ms for a lock held by another connection instead of failing at once.
        exec(QStringLiteral("PRAGMA busy_timeout=5000"));
        // The schema is created in one transaction, so it is committed as a whole.
        begin();
        createSchema();
        commit();
    } catch (const ApiError&) {
        *error = m_db.lastError().text();
        return false;
    }
    return true;
}

void Store::createSchema()
{
    for (const char* statement : schema)
        exec(QString::fromLatin1(statement));
}

bool Store::isEmpty()
{
    // scalar gives an invalid QVariant when there is no row, which toLongLong reads as 0.
    return scalar(QStringLiteral("SELECT COUNT(*) FROM tenants")).toLongLong() == 0;
}

// values bind in order to the '?' placeholders. A failure is logged and thrown as
// ApiError::internal, so inside a request it ends in ServiceApi's error handler. The returned
// query sits before its first row.
QSqlQuery Store::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(m_db);
    if (!query.prepare(sql)) {
        std::fprintf(stderr, "[devserver] SQL prepare failed: %s\n", qPrintable(query.lastError().text()));
        throw ApiError::internal();
    }
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        std::fprintf(stderr, "[devserver] SQL failed: %s\n", qPrintable(query.lastError().text()));
        throw ApiError::internal();
    }
    return query;
}

QVariant Store::scalar(const QString& sql, const QVariantList& values)
{
    QSqlQuery query = exec(sql, values);
    // Only the first column of the first row is read; no row gives an invalid QVariant.
    return query.next() ? query.value(0) : QVariant();
}

void Store::begin()
{
    if (!m_db.transaction())
        throw ApiError::internal();
}

void Store::commit()
{
    if (!m_db.commit()) {
        // Rolls back on a failed commit so the connection is not left inside the transaction.
        m_db.rollback();
        throw ApiError::internal();
    }
}

void Store::rollback()
{
    m_db.rollback();
}

// Produces "pbkdf2-sha256$<iterations>$<salt>$<key>" with a 16-byte random salt and a 32-byte key,
// both base64. The random salt makes two hashes of one password differ.
QString Store::hashPassword(const QString& password)
{
    const QByteArray salt = randomBytes(16);
    const QByteArray key
        = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, pbkdf2Iterations, 32);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(pbkdf2Iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

bool Store::checkPassword(const QString& password, const QString& stored)
{
    // Any other layout or scheme yields false rather than an error.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    // Uses the iteration count and key length stored in the text, so hashes made with other
    // settings still verify.
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, password.toUtf8(), salt, parts[1].toInt(), expected.size());
    // Compared without an early exit.
    if (key.size() != expected.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < key.size(); ++i)
        diff |= static_cast<unsigned char>(key[i] ^ expected[i]);
    return diff == 0;
}

void Store::insertToken(TokenKind kind, const QString& token, qint64 userId, qint64 expiresMs)
{
    exec(QStringLiteral("INSERT INTO tokens(hash, kind, user_id, expires_ms) VALUES(?, ?, ?, ?)"),
        { tokenHash(token), QString::fromLatin1(kindName(kind)), userId, expiresMs });
}

void Store::ageTokens(qint64 ms)
{
    // Moves every token's expiry earlier by ms; for example 3 600 000 makes each expire one hour
    // sooner.
    exec(QStringLiteral("UPDATE tokens SET expires_ms = expires_ms - ?"), { ms });
}

Store::IssuedTokens Store::issueAccessTokens(qint64 userId, qint64 nowMs, qint64 accessSeconds)
{
    IssuedTokens tokens;
    // Only hashes are stored. The encrypted form is standard base64 with '+', '/' and '=', as the
    // real service's is, so clients must percent-encode it in the hub address.
    tokens.accessToken
        = QString::fromLatin1(randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    QByteArray encrypted = randomBytes(44);
    encrypted[0] = static_cast<char>(0xfb); // so that the text always holds a '+' or '/'
    // 44 bytes in standard base64 make 60 characters, ending in one '='.
    tokens.encryptedAccessToken = QString::fromLatin1(encrypted.toBase64());
    // Both access forms share this expiry; for example 3600 seconds gives nowMs + 3 600 000.
    const qint64 expires = nowMs + accessSeconds * 1000;
    // Each issue purges tokens whose expiry passed more than a day (86 400 000 ms) before now, so
    // expired rows stay findable with allowExpired for that day.
    exec(QStringLiteral("DELETE FROM tokens WHERE expires_ms < ?"), { nowMs - 86'400'000LL });
    insertToken(TokenKind::Access, tokens.accessToken, userId, expires);
    insertToken(TokenKind::Encrypted, tokens.encryptedAccessToken, userId, expires);
    return tokens;
}

Store::IssuedTokens Store::issueTokens(qint64 userId, qint64 nowMs, qint64 accessSeconds, qint64 refreshSeconds)
{
    IssuedTokens tokens = issueAccessTokens(userId, nowMs, accessSeconds);
    // 48 bytes in unpadded base64url make a 64-character token. The purge already ran inside
    // issueAccessTokens.
    tokens.refreshToken
        = QString::fromLatin1(randomBytes(48).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    insertToken(TokenKind::Refresh, tokens.refreshToken, userId, nowMs + refreshSeconds * 1000);
    return tokens;
}

std::optional<Store::TokenOwner> Store::lookupToken(
    TokenKind kind, const QString& token, qint64 nowMs, bool allowExpired)
{
    // An empty token is refused without a query.
    if (token.isEmpty())
        return std::nullopt;
    // The join drops tokens whose user row is gone, so they read as unknown.
    QSqlQuery q = exec(QStringLiteral("SELECT t.user_id, u.tenant_id, t.expires_ms FROM tokens t"
                                      " JOIN users u ON u.id = t.user_id WHERE t.hash = ? AND t.kind = ?"),
        { tokenHash(token), QString::fromLatin1(kindName(kind)) });
    if (!q.next())
        return std::nullopt;
    TokenOwner owner;
    owner.userId = q.value(0).toLongLong();
    // A user without a tenant leaves tenantId empty.
    if (!q.value(1).isNull())
        owner.tenantId = q.value(1).toLongLong();
    owner.expiresMs = q.value(2).toLongLong();
    // The expiry instant itself counts as expired. With allowExpired the owner is returned with
    // expiresMs so the caller can decide.
    if (!allowExpired && nowMs >= owner.expiresMs)
        return std::nullopt;
    return owner;
}

} // namespace dorvik::devserver
