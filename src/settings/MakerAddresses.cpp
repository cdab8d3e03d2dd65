/*
 * Builds addresses by putting fixed subdomains before the build-time domain; the path is appended
 * unchanged, so its leading slash must be present.
 */
#include "settings/MakerAddresses.h"

#include "BuildConfig.h"

namespace ivoreld::maker
{

QString dashboardUrl(const QString &path)
{
    return QStringLiteral("https://dashboard.") + QLatin1String(build::kMakerDomain) + path;
}

QStringList standardLinkDomains()
{
    const QString domain = QLatin1String(build::kMakerDomain);
    return { QStringLiteral("go.") + domain, QStringLiteral("s.") + domain };
}

} // namespace ivoreld::maker
