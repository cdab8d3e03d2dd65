#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "upload/LinksKeyCheck.h"
#include "upload/StorageConfig.h"

namespace ivoreld
{

struct AppSettings;
class LinksClient;

// The checks a form offers before anything is saved: the storage connection test's configuration
// from what the user typed, and whether a Links API key works. Shared by every window that edits
// the connections, so that each tests exactly what uploads will use.
namespace connection
{

// The storage fields as typed; they are trimmed when a configuration is built from them.
struct StorageFields {
    QString endpoint;
    QString region;
    QString bucket;
    QString accessKeyId;
    QString secretAccessKey;
    QString publicBaseUrl;
};

// The typed fields with the addressing and the deletion permission of `settings`, which no form
// shows but uploads use.
StorageConfig storageConfig(const StorageFields &fields, const AppSettings &settings);

// Asks the Links service for the domains of `apiKey` (trimmed); a working key gets the message
// "The key works.". An empty key is refused without a request. `done` runs once from the event loop, unless the client
// is destroyed first.
void checkLinksKey(LinksClient &client, const QString &apiBaseUrl, const QString &apiKey,
    std::function<void(const LinksKeyCheck &)> done);

// The domain to show once the key's domains are known: the typed one when it is among them (or
// when there are none), otherwise the first of them.
QString domainAfterCheck(const QString &typed, const QStringList &domains);

} // namespace connection
} // namespace ivoreld
