#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <optional>

namespace dorvik::devserver {

// The SQLite database: schema, a checked query helper, transactions, passwords and tokens.
// Every write is committed before its request is answered, so what was acknowledged survives a
// killed process.
class Store final {
public:
    struct TokenOwner {
        qint64 userId = 0;
        std::optional<qint64> tenantId;
        qint64 expiresMs = 0;
    };
    struct IssuedTokens {
        QString accessToken;
        QString encryptedAccessToken;
        QString refreshToken;
    };
    enum class TokenKind { Access, Encrypted, Refresh };

    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    [[nodiscard]] bool open(const QString& path, QString* error);
    [[nodiscard]] bool isEmpty();

    // Runs a prepared statement with positional values; throws ApiError::internal() on failure.
    QSqlQuery exec(const QString& sql, const QVariantList& values = {});
    [[nodiscard]] QVariant scalar(const QString& sql, const QVariantList& values = {});

    void begin();
    void commit();
    void rollback();

    // One transaction for as long as it lives: rolled back on the way out unless committed, so a
    // refused or failed request leaves nothing behind.
    class Transaction {
    public:
        explicit Transaction(Store& store)
            : m_store(store)
        {
            m_store.begin();
        }
        ~Transaction()
        {
            if (!m_done)
                m_store.rollback();
        }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        void commit()
        {
            m_done = true; // a failed commit rolls back by itself
            m_store.commit();
        }

    private:
        Store& m_store;
        bool m_done = false;
    };

    [[nodiscard]] static QString hashPassword(const QString& password);
    [[nodiscard]] static bool checkPassword(const QString& password, const QString& stored);

    IssuedTokens issueTokens(qint64 userId, qint64 nowMs, qint64 accessSeconds, qint64 refreshSeconds);
    // A fresh access token (and its encrypted form) for a refresh.
    IssuedTokens issueAccessTokens(qint64 userId, qint64 nowMs, qint64 accessSeconds);
    // The owner of a token that has not expired (or, with allowExpired, of any known token).
    // Every token issued so far comes `ms` closer to its expiry, as if that much time had passed.
    void ageTokens(qint64 ms);
    [[nodiscard]] std::optional<TokenOwner> lookupToken(
        TokenKind kind, const QString& token, qint64 nowMs, bool allowExpired = false);

private:
    void createSchema();
    void insertToken(TokenKind kind, const QString& token, qint64 userId, qint64 expiresMs);

    QString m_connectionName;
    QSqlDatabase m_db;
};

} // namespace dorvik::devserver
