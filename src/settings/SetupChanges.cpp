/*
 * Turns a parsed setup file into a list of before-and-after rows, and writes the same file into
 * the settings and a map of secrets. changes() reads the settings as the "now" side, so it has to
 * run before apply() overwrites them. The two functions repeat the same rules, such as turning on
 * uploads for a first bucket, and must be changed together or the list will not match the result.
 * A section absent from the file adds no rows and leaves its settings alone.
 */
#include <QCoreApplication>

#include "settings/AppSettings.h"
#include "settings/SecretKeys.h"
#include "settings/SetupFile.h"

namespace ivoreld::setup
{

namespace
{

// These are free functions with no QObject class to supply a translation context, so "SetupFile"
// is named here. Translations must be filed under that same context to be found.
QString tr(const char *text)
{
    return QCoreApplication::translate("SetupFile", text);
}

QString orNotSet(const QString &value)
{
    return value.isEmpty() ? tr("Not set") : value;
}

QString onOff(bool on)
{
    return on ? tr("On") : tr("Off");
}

QString allowed(bool allowed)
{
    return allowed ? tr("Allowed") : tr("Not allowed");
}

// Any value other than the virtual-host constant, an empty one included, is labelled as path.
QString addressingLabel(const QString &addressing)
{
    return addressing == AppSettings::kAddressingVirtualHost ? tr("Virtual-host (bucket.endpoint)")
                                                             : tr("Path (endpoint/bucket)");
}

} // namespace

// Rows are added without comparing the two sides, so a setting that stays the same is listed too.
QList<Change> changes(const File &file, const AppSettings &settings)
{
    QList<Change> rows;
    const auto row = [&rows](const QString &section, const QString &setting, const QString &now, const QString &after) {
        rows.append(Change { section, setting, now, after, false, QString() });
    };
    // Carries the secret's key and leaves both value texts empty, so the secret itself does not
    // enter the list.
    const auto secretRow = [&rows](const QString &section, const QString &setting, const char *key) {
        rows.append(Change { section, setting, QString(), QString(), true, QLatin1String(key) });
    };

    if (const auto &storage = file.storage) {
        const QString section = tr("Cellarium");
        row(section, tr("Bucket"), orNotSet(settings.storageBucket), storage->bucket);
        row(section, tr("Endpoint"), orNotSet(settings.storageEndpoint), storage->endpoint);
        row(section, tr("Region"), orNotSet(settings.storageRegion), storage->region);
        row(section, tr("Access key ID"), orNotSet(settings.storageAccessKeyId), storage->accessKeyId);
        secretRow(section, tr("Secret access key"), secret::kStorageSecretKey);
        row(section, tr("Addresses"), addressingLabel(settings.storageAddressing),
            addressingLabel(storage->addressing));
        row(section, tr("Public address"), orNotSet(settings.storagePublicBaseUrl), orNotSet(storage->publicUrl));
        row(section, tr("Dashboard address"), orNotSet(settings.storageManageUrl), orNotSet(storage->manageUrl));
        row(section, tr("Deleting uploads"), allowed(settings.storageCanDelete), allowed(storage->canDelete));
        // An empty bucket means storage was not set up before. Once there is one, the user's
        // upload choice is kept and needs no row.
        if (settings.storageBucket.isEmpty())
            row(section, tr("Upload after capture"), onOff(settings.uploadAfterCapture), onOff(true));
    }
    if (const auto &links = file.links) {
        const QString section = tr("Links");
        row(section, tr("Short links"), onOff(settings.linksEnabled), onOff(true));
        row(section, tr("Domain"), orNotSet(settings.linksDomain), links->domain);
        secretRow(section, tr("API key"), secret::kLinksApiKey);
        row(section, tr("API address"), orNotSet(settings.linksApiBaseUrl), links->api);
        row(section, tr("Dashboard address"), orNotSet(settings.linksManageUrl), orNotSet(links->manageUrl));
        // Ids below 1 mean no group. The new side is "None" because apply() resets the id to 0.
        row(section, tr("Group"), settings.linksFolderId < 1 ? tr("None") : tr("ID %1").arg(settings.linksFolderId),
            tr("None"));
    }
    return rows;
}

void apply(const File &file, AppSettings &settings, QMap<QString, QString> &secrets)
{
    if (const auto &storage = file.storage) {
        // Must come before the bucket is assigned below, or the test would see the new bucket and
        // uploads would stay off after a first setup.
        if (settings.storageBucket.isEmpty())
            settings.uploadAfterCapture = true;
        settings.storageEndpoint = storage->endpoint;
        settings.storageRegion = storage->region;
        settings.storageBucket = storage->bucket;
        settings.storageAccessKeyId = storage->accessKeyId;
        settings.storageAddressing = storage->addressing;
        settings.storagePublicBaseUrl = storage->publicUrl;
        settings.storageCanDelete = storage->canDelete;
        settings.storageManageUrl = storage->manageUrl;
        // Replaces the entry under this key and leaves the map's other entries as they are.
        secrets.insert(QLatin1String(secret::kStorageSecretKey), storage->secretAccessKey);
    }
    if (const auto &links = file.links) {
        settings.linksEnabled = true;
        settings.linksApiBaseUrl = links->api;
        settings.linksDomain = links->domain;
        settings.linksFolderId = 0;
        settings.linksManageUrl = links->manageUrl;
        secrets.insert(QLatin1String(secret::kLinksApiKey), links->token);
    }
}

} // namespace ivoreld::setup
