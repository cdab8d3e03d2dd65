/*
 * Turns what a form holds into a storage configuration and checks a Links key, saving nothing
 * itself. The storage part joins trimmed fields with two saved settings. The key part answers
 * through a callback, and the domain list in that answer is what the last function chooses from.
 */
#include "settings/ConnectionChecks.h"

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

StorageConfig storageConfig(const StorageFields &fields, const AppSettings &settings)
{
    StorageConfig config;
    config.endpoint = fields.endpoint.trimmed();
    config.region = fields.region.trimmed();
    config.bucket = fields.bucket.trimmed();
    config.accessKeyId = fields.accessKeyId.trimmed();
    config.secretAccessKey = fields.secretAccessKey.trimmed();
    config.publicBaseUrl = fields.publicBaseUrl.trimmed();
    // Only the exact virtual-host name turns this on; any other stored text gives path addressing.
    config.virtualHostStyle = settings.storageAddressing == AppSettings::kAddressingVirtualHost;
    config.canDelete = settings.storageCanDelete;
    return config;
}

void checkLinksKey(LinksClient &client, const QString &apiBaseUrl, const QString &apiKey,
    std::function<void(const LinksKeyCheck &)> done)
{
    LinksConfig config;
    config.apiBaseUrl = apiBaseUrl;
    config.apiKey = apiKey.trimmed();
    if (config.apiKey.isEmpty()) {
        // Queued so that the callback does not run inside this call, with the client as context so
        // that destroying it drops the answer.
        QMetaObject::invokeMethod(
            &client,
            [done] {
                done({ false, tr("Enter the API key first."), {}, {} });
            },
            Qt::QueuedConnection);
        return;
    }
    ivoreld::checkLinksKey(&client, config, false, [done](const LinksKeyCheck &check) {
        LinksKeyCheck answered = check;
        if (answered.ok)
            answered.message = tr("The key works.");
        done(answered);
    });
}

QString domainAfterCheck(const QString &typed, const QStringList &domains)
{
    // The match is exact: typed "x" with domains "y" and "z" gives "y".
    if (domains.isEmpty() || domains.contains(typed))
        return typed;
    return domains.constFirst();
}

} // namespace ivoreld::connection
