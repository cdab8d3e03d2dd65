#pragma once

#include <QString>

namespace ivoreld::platform
{

// The plain-text report of --diagnose and the diagnostics dialog. Blocks while the portal
// is asked for its interface versions.
QString diagnosticsReport();

} // namespace ivoreld::platform
