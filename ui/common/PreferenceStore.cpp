/*
 * Holds the preferences in an in-memory map that the constructor fills once from the JSON file,
 * and every read is served from that map. A set or remove that actually changes the map rewrites
 * the whole file and then emits changed, whether or not the write succeeded. announce only relays
 * an event name and writes nothing.
 */
#include "ui/common/PreferenceStore.h"

#include "lib/files/AtomicWrite.h"
#include "ui/common/Log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace dorvik {

PreferenceStore::PreferenceStore(QString filePath, QObject* parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
{
    load();
}

// Unlike value(), this tells a missing key apart from a key stored as an empty string.
std::optional<QString> PreferenceStore::get(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

QString PreferenceStore::value(const QString& key, const QString& fallback) const
{
    return m_values.value(key, fallback);
}

void PreferenceStore::set(const QString& key, const QString& value)
{
    const auto it = m_values.constFind(key);
    // Writing the value already stored does nothing: there is no file write and no changed signal,
    // so a changed handler that sets the same value back stops here.
    if (it != m_values.constEnd() && *it == value)
        return;
    m_values.insert(key, value);
    save();
    Q_EMIT changed(key);
}

void PreferenceStore::remove(const QString& key)
{
    // Removing a key that is not there likewise writes nothing and emits nothing.
    if (m_values.remove(key) == 0)
        return;
    save();
    Q_EMIT changed(key);
}

void PreferenceStore::announce(const QString& event)
{
    Q_EMIT announced(event);
}

void PreferenceStore::load()
{
    QFile file(m_filePath);
    // A missing file is the ordinary first run, so the store starts empty without a warning.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        Log::warning(QStringLiteral("Could not read preferences from %1: %2").arg(m_filePath, file.errorString()));
        return;
    }
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        Log::warning(
            QStringLiteral("Preferences file %1 is not a JSON object; starting with defaults").arg(m_filePath));
        return;
    }
    const QJsonObject object = doc.object();
    // Only string values are taken. Numbers, booleans, arrays and nulls in the file are dropped
    // without a warning, and they disappear from the file at the next save.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.value().isString())
            m_values.insert(it.key(), it.value().toString());
    }
}

void PreferenceStore::save() const
{
    QJsonObject object;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
        object.insert(it.key(), it.value());

    // The file is rebuilt from the map on every save, so it holds exactly the current keys. An
    // error from the atomic write is only logged.
    if (const auto error = writeFileAtomically(m_filePath, QJsonDocument(object).toJson(QJsonDocument::Indented)))
        Log::warning(QStringLiteral("Could not save preferences to %1: %2").arg(m_filePath, *error));
}

} // namespace dorvik
