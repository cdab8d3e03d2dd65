/*
 * Builds the value that storage requests carry, from the saved settings and a secret passed in
 * separately, and tells whether it holds enough to sign a request.
 */
#include "upload/StorageConfig.h"

#include "BuildConfig.h"
#include "settings/AppSettings.h"

namespace ivoreld
{

bool StorageConfig::isComplete() const
{
    // publicBaseUrl may be empty, since shared links are then built from the endpoint.
    return !endpoint.isEmpty() && !region.isEmpty() && !bucket.isEmpty() && !accessKeyId.isEmpty()
        && !secretAccessKey.isEmpty();
}

StorageConfig StorageConfig::fromSettings(const AppSettings &settings, const QString &secretAccessKey)
{
    StorageConfig storage;
    storage.endpoint = settings.storageEndpoint;
    storage.region = settings.storageRegion;
    storage.bucket = settings.storageBucket;
    storage.accessKeyId = settings.storageAccessKeyId;
    storage.secretAccessKey = secretAccessKey;
    storage.publicBaseUrl = settings.storagePublicBaseUrl;
    // Any other addressing value means path style.
    storage.virtualHostStyle = settings.storageAddressing == AppSettings::kAddressingVirtualHost;
    storage.canDelete = settings.storageCanDelete;
    return storage;
}

QString defaultStorageEndpoint()
{
    return QStringLiteral("https://") + QLatin1String(kDefaultStorageRegion) + QStringLiteral(".cellarium.")
        + QLatin1String(build::kMakerDomain);
}

} // namespace ivoreld
