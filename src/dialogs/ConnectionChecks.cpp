/*
 * Turns what a user typed into connection forms into the storage configuration and Links key check
 * that uploads rely on. Nothing is written back to the settings passed in, so a form can test
 * values before saving them.
 */
#include "dialogs/ConnectionChecks.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "settings/AppSettings.h"
#include "upload/LinksClient.h"

namespace ivoreld::connection
{
namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("ivoreld::connection", text);
}

} // namespace

// Works on a copy of the settings, so the caller's object stays untouched; the secret goes in as a
// separate argument.
StorageConfig storageConfig(const StorageFields &fields, const AppSettings &settings)
{
    // The same configuration uploads build from saved settings, with the typed fields in place.
    AppSettings typed = settings;
    typed.storageEndpoint = fields.endpoint.trimmed();
    typed.storageRegion = fields.region.trimmed();
    typed.storageBucket = fields.bucket.trimmed();
    typed.storageAccessKeyId = fields.accessKeyId.trimmed();
    typed.storagePublicBaseUrl = fields.publicBaseUrl.trimmed();
    return StorageConfig::fromSettings(typed, fields.secretAccessKey.trimmed());
}

void checkLinksKey(LinksClient &client, const QString &apiBaseUrl, const QString &apiKey,
    std::function<void(const LinksKeyCheck &)> done)
{
    LinksConfig config;
    config.apiBaseUrl = apiBaseUrl;
    config.apiKey = apiKey.trimmed();
    if (config.apiKey.isEmpty()) {
        // Queued so that `done` runs after this function has returned, as with a real request.
        // With the client as context, destroying it drops the pending call.
        QMetaObject::invokeMethod(
            &client,
            [done] {
                done({ false, tr("Enter the API key first."), {}, {} });
            },
            Qt::QueuedConnection);
        return;
    }
    // The qualified name selects the outer namespace's function; unqualified, it would refer to
    // this one.
    ivoreld::checkLinksKey(&client, config, false, [done](const LinksKeyCheck &check) {
        LinksKeyCheck answered = check;
        if (answered.ok)
            answered.message = tr("The key works.");
        done(answered);
    });
}

QString domainAfterCheck(const QString &typed, const QStringList &domains)
{
    // The match is case-sensitive. Typed "b" with domains {"a", "b"} stays "b"; typed "c" gives
    // "a".
    if (domains.isEmpty() || domains.contains(typed))
        return typed;
    return domains.constFirst();
}

} // namespace ivoreld::connection
