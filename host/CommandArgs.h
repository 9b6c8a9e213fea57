#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace dorvik {

// Thrown by the readers below; the dispatcher turns it into the rejection text.
struct ArgumentError {
    QString text;
};

// Reads the named arguments of one host command. Every failure throws ArgumentError with the
// bridge's exact texts: "command {} missing required key {}" for a missing argument and
// "invalid args `{}` for command `{}`: {}" for one of the wrong type or range. An optional argument
// may be absent or null. Members nobody reads are ignored.
class CommandArgs {
public:
    CommandArgs(QString command, QJsonObject args)
        : m_command(std::move(command))
        , m_args(std::move(args))
    {
    }

    [[nodiscard]] const QString& command() const { return m_command; }
    [[nodiscard]] const QJsonObject& raw() const { return m_args; }

    [[nodiscard]] QString requireString(const QString& key) const;
    [[nodiscard]] bool requireBool(const QString& key) const;
    [[nodiscard]] quint64 requireU64(const QString& key) const;
    [[nodiscard]] QJsonArray requireArray(const QString& key) const;
    [[nodiscard]] std::optional<QString> optionalString(const QString& key) const;
    [[nodiscard]] std::optional<QJsonArray> optionalArray(const QString& key) const;

    // An argument error about `key` with the parser's description `problem`.
    [[nodiscard]] ArgumentError invalid(const QString& key, const QString& problem) const;

    // Descriptions in the parser's words, used for argument and element errors.
    [[nodiscard]] static QString describe(const QJsonValue& value);
    [[nodiscard]] static QString invalidType(const QJsonValue& value, const QString& expected);
    [[nodiscard]] static std::optional<qint64> toI64(const QJsonValue& value);

private:
    [[nodiscard]] QJsonValue require(const QString& key) const;

    QString m_command;
    QJsonObject m_args;
};

} // namespace dorvik
