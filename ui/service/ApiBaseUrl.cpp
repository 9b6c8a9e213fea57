/*
 * Layers one preference key over the built-in address: read() prefers the key, store() normalises
 * or removes it, and hasStored() reports whether the key overrides the default.
 */
#include "ui/service/ApiBaseUrl.h"

#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"

namespace dorvik {

ApiBaseUrl::ApiBaseUrl(PreferenceStore& prefs, QString builtInDefault)
    : m_prefs(prefs)
    , m_default(std::move(builtInDefault))
{
}

QString ApiBaseUrl::read() const
{
    return m_prefs.get(prefs::apiBaseUrl).value_or(m_default);
}

void ApiBaseUrl::store(const std::optional<QString>& text)
{
    QString value = text.value_or(QString()).trimmed();
    // Loops so that several trailing slashes all go: "base//" becomes "base".
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    // Text that is blank after trimming removes the key, so read() falls back to the built-in
    // default.
    if (value.isEmpty())
        m_prefs.remove(prefs::apiBaseUrl);
    else
        m_prefs.set(prefs::apiBaseUrl, value);
}

bool ApiBaseUrl::hasStored() const
{
    return m_prefs.contains(prefs::apiBaseUrl);
}

} // namespace dorvik
