#pragma once

#include <QString>

namespace ivoreld
{

struct AppSettings;

// The connection to the Links service. A plain value: each request carries the configuration it
// was started with.
struct LinksConfig {
    LinksConfig();
    // The connection the settings describe, with the key read from the keychain.
    static LinksConfig fromSettings(const AppSettings &settings, const QString &apiKey);

    // The short link a slug has on this connection's domain; empty for no slug.
    QString shortUrl(const QString &slug) const;

    QString apiBaseUrl; // base of every request; trailing "/" ignored
    QString apiKey; // sent as a bearer token; held in memory only, stored in the keychain
    QString domain; // short-link domain for new links
    qint64 folderId = 0; // folder (group) for new links; 0 or less: none
};

} // namespace ivoreld
