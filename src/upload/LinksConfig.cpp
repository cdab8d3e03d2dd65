/*
 * Builds the Links connection values, either with just the default address filled in or from the
 * settings plus a key supplied separately.
 */
#include "upload/LinksConfig.h"

#include "settings/AppSettings.h"

namespace ivoreld
{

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

} // namespace ivoreld
