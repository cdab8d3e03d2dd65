#pragma once

#include <QString>

namespace ivoreld
{

struct AppSettings;

// Everything needed to reach one S3-compatible bucket. A plain value: each request carries the
// configuration it was started with.
struct StorageConfig {
    QString endpoint; // base URL; may carry a port and a path prefix; trailing "/" ignored
    QString region; // signing region
    QString bucket;
    QString accessKeyId;
    QString secretAccessKey; // held in memory only; stored in the keychain
    QString publicBaseUrl; // optional custom domain for shared links
    bool virtualHostStyle = false; // bucket in the host name instead of the first path segment
    bool canDelete = true; // the access key may delete objects

    bool isComplete() const;

    // The connection the settings describe, with the secret read from the keychain.
    static StorageConfig fromSettings(const AppSettings &settings, const QString &secretAccessKey);
};

// The signing region the maker's storage service uses by default.
inline constexpr const char *kDefaultStorageRegion = "us-east-1";

// The maker's own storage service: an https URL on the maker's domain whose first host label is
// the default region, so that the default endpoint and region always agree.
QString defaultStorageEndpoint();

} // namespace ivoreld
