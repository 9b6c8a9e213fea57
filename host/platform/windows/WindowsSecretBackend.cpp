/*
 * Maps the Qt secret backend interface onto WinCredentialStore, opened under the application
 * identifier, passing keys and values as UTF-16 views and turning its UTF-8 errors into QString.
 */
#include "host/platform/windows/WindowsSecretBackend.h"

#include "host/AppIdentity.h"

namespace dorvik {
namespace {

// QString holds UTF-16, as wchar_t does on Windows: a view, so the secret is not copied again.
std::wstring_view view(const QString& text)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    // size() counts UTF-16 code units, which is the length the view needs; the view lasts only as
    // long as the QString, and each use ends within the call.
    return { reinterpret_cast<const wchar_t*>(text.utf16()), static_cast<size_t>(text.size()) };
}

std::optional<QString> toQt(const std::optional<std::string>& error)
{
    if (!error)
        return std::nullopt;
    return QString::fromStdString(*error);
}

} // namespace

WindowsSecretBackend::WindowsSecretBackend()
    : m_store(QString(identity::identifier).toStdWString())
{
}

SecretRead WindowsSecretBackend::read(const QString& key)
{
    // An error wins over any value; no error and no value means the key is missing.
    const WinCredentialStore::Read read = m_store.read(view(key));
    if (read.error)
        return SecretRead::failed(QString::fromStdString(*read.error));
    if (!read.value)
        return SecretRead::missing();
    return SecretRead::found(QString::fromStdWString(*read.value));
}

std::optional<QString> WindowsSecretBackend::write(const QString& key, const QString& value)
{
    return toQt(m_store.write(view(key), view(value)));
}

std::optional<QString> WindowsSecretBackend::remove(const QString& key)
{
    return toQt(m_store.remove(view(key)));
}

} // namespace dorvik
