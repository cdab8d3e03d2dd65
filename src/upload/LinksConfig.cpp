#include "upload/LinksConfig.h"

#include "settings/AppSettings.h"

namespace ivoreld
{

LinksConfig::LinksConfig()
    : apiBaseUrl(AppSettings::defaultLinksApiBaseUrl())
{
}

} // namespace ivoreld
