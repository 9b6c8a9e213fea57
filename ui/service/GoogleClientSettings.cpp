#include "ui/service/GoogleClientSettings.h"

#include <QtGlobal>

namespace dorvik {

namespace {
QString overridden(const char* variable, QString built)
{
    return qEnvironmentVariableIsSet(variable) ? qEnvironmentVariable(variable) : std::move(built);
}
} // namespace

GoogleClientSettings GoogleClientSettings::fromBuild(QString builtClientId, QString builtClientSecret)
{
    return {overridden("DORVIK_GOOGLE_CLIENT_ID", std::move(builtClientId)).trimmed(),
        overridden("DORVIK_GOOGLE_CLIENT_SECRET", std::move(builtClientSecret)).trimmed()};
}

} // namespace dorvik
