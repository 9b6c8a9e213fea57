#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

namespace dorvik {

// The user interface layer's persistent text key/value store, kept in one JSON object file. Every
// change is written at once and atomically. A missing, unreadable, corrupt or truncated file starts
// the store empty and is left as it is until the next change; a failed write is logged and the value
// still holds for this run.
class PreferenceStore final : public QObject {
    Q_OBJECT
public:
    explicit PreferenceStore(QString filePath, QObject* parent = nullptr);

    [[nodiscard]] const QString& filePath() const { return m_filePath; }

    [[nodiscard]] std::optional<QString> get(const QString& key) const;
    [[nodiscard]] QString value(const QString& key, const QString& fallback = {}) const;
    [[nodiscard]] bool contains(const QString& key) const { return m_values.contains(key); }

    void set(const QString& key, const QString& value);
    void remove(const QString& key);

    // Broadcasts an in-window change event ("dorvik:hotkey-changed", …) after a write, so that live
    // readers read the store again.
    void announce(const QString& event);

Q_SIGNALS:
    void changed(const QString& key);
    void announced(const QString& event);

private:
    void load();
    void save() const;

    QString m_filePath;
    QMap<QString, QString> m_values;
};

} // namespace dorvik
