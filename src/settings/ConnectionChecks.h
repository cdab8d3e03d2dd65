#pragma once

#include <QString>
#include <QStringList>
#include <functional>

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

struct LinksKeyCheck {
    bool ok = false;
    // "The key works." or why it does not.
    QString message;
    // The short-link domains the key may use.
    QStringList domains;
};

// Asks the Links service for the domains of `apiKey` (trimmed). An empty key is refused without a
// request. `done` runs once from the event loop, unless the client is destroyed first.
void checkLinksKey(LinksClient &client, const QString &apiBaseUrl, const QString &apiKey,
    std::function<void(const LinksKeyCheck &)> done);

// The domain to show once the key's domains are known: the typed one when it is among them (or
// when there are none), otherwise the first of them.
QString domainAfterCheck(const QString &typed, const QStringList &domains);

} // namespace connection
} // namespace ivoreld
