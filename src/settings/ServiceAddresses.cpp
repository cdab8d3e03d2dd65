/*
 * Builds the dashboard address and the two standard short-link domains by putting fixed host
 * prefixes before the build's maker domain.
 */
#include "settings/ServiceAddresses.h"

#include "BuildConfig.h"

namespace ivoreld::service
{

QString dashboardUrl()
{
    return QStringLiteral("https://dashboard.") + QLatin1String(build::kMakerDomain) + QLatin1Char('/');
}

QStringList standardLinksDomains()
{
    const QString maker = QLatin1String(build::kMakerDomain);
    return { QStringLiteral("go.") + maker, QStringLiteral("s.") + maker };
}

} // namespace ivoreld::service
