#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>

namespace dorvik::devserver {

// Builds one JSON object whose members keep the order they were added in; QJsonObject sorts its
// keys, but the service's records have a fixed member order.
class JsonObjectWriter {
public:
    JsonObjectWriter& add(const char* key, const QJsonValue& value);
    JsonObjectWriter& addRaw(const char* key, const QByteArray& json);
    // Adds the member only when the value is not null (members that "may be absent").
    JsonObjectWriter& addIfNotNull(const char* key, const QJsonValue& value);

    [[nodiscard]] QByteArray bytes() const;

    // Compact JSON text of any value, scalars included.
    [[nodiscard]] static QByteArray encode(const QJsonValue& value);
    // A JSON string literal.
    [[nodiscard]] static QByteArray quote(const QString& text);
    // A JSON array of already encoded elements.
    [[nodiscard]] static QByteArray array(const QList<QByteArray>& elements);

private:
    QByteArray m_members;
};

} // namespace dorvik::devserver
