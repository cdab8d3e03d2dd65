#pragma once

#include <QString>
#include <QStringList>

// Addresses of the maker's services that the program shows to the user, derived from the maker's
// domain fixed at build time.
namespace ivoreld::maker
{

// The web dashboard, or one of its pages when `path` (starting with "/") is given.
QString dashboardUrl(const QString &path = QString());

// The Links service's two standard short-link domains, offered before a key lists its own.
QStringList standardLinkDomains();

// How a Links API key begins, for a field's placeholder.
inline constexpr const char *kLinksKeyPrefix = "tlk_";

} // namespace ivoreld::maker
