/*
 * Fills a Links connection from the settings and a separately passed API key, and forms short
 * links on its domain.
 */
#include "upload/LinksConfig.h"

#include "settings/AppSettings.h"

namespace ivoreld
{

// No key is set here, so RemoteDeletion::refusal turns down linked entries.
LinksConfig::LinksConfig()
    : apiBaseUrl(AppSettings::defaultLinksApiBaseUrl())
{
}

LinksConfig LinksConfig::fromSettings(const AppSettings &settings, const QString &apiKey)
{
    LinksConfig links;
    links.apiBaseUrl = settings.linksApiBaseUrl;
    links.apiKey = apiKey;
    links.domain = settings.linksDomain;
    links.folderId = settings.linksFolderId;
    return links;
}

QString LinksConfig::shortUrl(const QString &slug) const
{
    return slug.isEmpty() ? QString() : QStringLiteral("https://%1/%2").arg(domain, slug);
}

} // namespace ivoreld
