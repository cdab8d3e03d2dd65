#pragma once

#include <QString>
#include <QStringList>

// Where the maker's services are, as the user sees them: the web dashboard that hands out keys
// and setup files, and the short-link domains every Links account may use.
namespace ivoreld::service
{

QString dashboardUrl();
QStringList standardLinksDomains();
// How a Links API key begins, for a field's placeholder.
inline constexpr const char *kLinksKeyPrefix = "tlk_";

} // namespace ivoreld::service
