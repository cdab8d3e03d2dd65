#include "upload/StorageConfig.h"

#include "BuildConfig.h"

namespace ivoreld
{

bool StorageConfig::isComplete() const
{
    return !endpoint.isEmpty() && !region.isEmpty() && !bucket.isEmpty() && !accessKeyId.isEmpty()
        && !secretAccessKey.isEmpty();
}

QString defaultStorageEndpoint()
{
    return QStringLiteral("https://") + QLatin1String(kDefaultStorageRegion) + QStringLiteral(".cellarium.")
        + QLatin1String(build::kMakerDomain);
}

} // namespace ivoreld
