#include "host/platform/linux/LibsecretBackend.h"

#include "host/AppIdentity.h"

#include <QByteArray>
#include <QStringDecoder>

#include <libsecret/secret.h>

#include <cstring>
#include <memory>

namespace dorvik {
namespace {

const SecretSchema* schema()
{
    // Items match by their attributes alone, so ones written by other tools (secret-tool) are found too.
    static const SecretSchema s = {
        identity::identifier.data(),
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "username", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
    };
    return &s;
}

const QByteArray& service()
{
    static const QByteArray id = QByteArray(identity::identifier.data(), identity::identifier.size());
    return id;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Whether the failure means the storage could not be reached at all (no Secret Service on the bus, no
// bus, a locked keyring or a dismissed unlock prompt) rather than a failure of the storage itself.
bool isAccessFailure(const GError* e)
{
    if (e->domain == G_DBUS_ERROR) {
        switch (e->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
        }
    }
    if (e->domain == SECRET_ERROR)
        return e->code == SECRET_ERROR_IS_LOCKED;
    // Transport failures of the bus connection itself; a remote error the bus could not map stays a failure.
    if (e->domain == G_IO_ERROR)
        return e->code != G_IO_ERROR_DBUS_ERROR;
    return false;
}

QString errorText(GError* e)
{
    g_dbus_error_strip_remote_error(e);
    const QString message = QString::fromUtf8(e->message);
    if (isAccessFailure(e))
        return QStringLiteral("Couldn't access platform secure storage: ") + message;
    return QStringLiteral("Platform secure storage failure: ") + message;
}

// D-Bus strings end at a NUL, so such a key would silently name another secret.
std::optional<QString> checkKey(const QString& key)
{
    if (key.contains(QChar(u'\0')))
        return QStringLiteral("Platform secure storage failure: the key contains a NUL character");
    return std::nullopt;
}

} // namespace

SecretRead LibsecretBackend::read(const QString& key)
{
    if (auto bad = checkKey(key))
        return SecretRead::failed(*bad);
    const QByteArray user = key.toUtf8();
    GError* raw = nullptr;
    ValuePtr value(secret_password_lookup_binary_sync(
        schema(), nullptr, &raw, "service", service().constData(), "username", user.constData(), nullptr));
    const ErrorPtr error(raw);
    if (error)
        return SecretRead::failed(errorText(error.get()));
    if (!value)
        return SecretRead::missing();

    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(data, static_cast<qsizetype>(length)));
    if (decoder.hasError())
        return SecretRead::failed(QStringLiteral("Data is not UTF-8 encoded"));
    return SecretRead::found(std::move(text));
}

std::optional<QString> LibsecretBackend::write(const QString& key, const QString& value)
{
    if (auto bad = checkKey(key))
        return bad;
    const QByteArray user = key.toUtf8();
    const QByteArray label = (QString(identity::productName) + QStringLiteral(": ") + key).toUtf8();
    QByteArray bytes = value.toUtf8();
    // libsecret copies the value into its own secure memory.
    ValuePtr secret(secret_value_new(bytes.constData(), bytes.size(), "text/plain"));
    std::memset(bytes.data(), 0, static_cast<size_t>(bytes.size()));

    GError* raw = nullptr;
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.get(), nullptr,
        &raw, "service", service().constData(), "username", user.constData(), nullptr);
    const ErrorPtr error(raw);
    if (error)
        return errorText(error.get());
    return std::nullopt;
}

std::optional<QString> LibsecretBackend::remove(const QString& key)
{
    if (auto bad = checkKey(key))
        return bad;
    const QByteArray user = key.toUtf8();
    GError* raw = nullptr;
    // FALSE without an error means nothing was stored, which counts as success.
    secret_password_clear_sync(
        schema(), nullptr, &raw, "service", service().constData(), "username", user.constData(), nullptr);
    const ErrorPtr error(raw);
    if (error)
        return errorText(error.get());
    return std::nullopt;
}

} // namespace dorvik
