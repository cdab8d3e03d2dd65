#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "upload/LinkResult.h"
#include "upload/LinksConfig.h"

namespace ivoreld
{

class LinksClient;

// What checking a Links API key found: the domains it may create links on and, when asked for,
// its groups; or the failure to show.
struct LinksKeyCheck {
    bool ok = false;
    QString message;
    QStringList domains;
    QList<LinkFolder> folders;
};

// Checks the key by asking for its domains and, with `withFolders`, its groups at the same time.
// `done` runs once, when both have answered, unless the client is destroyed first. A failure of
// the domains request is the one reported; a groups failure only when there is no other.
void checkLinksKey(
    LinksClient *client, const LinksConfig &config, bool withFolders, std::function<void(const LinksKeyCheck &)> done);

} // namespace ivoreld
