#pragma once

#include <QString>

namespace ivoreld
{

// What an upload does about text in the image that looks secret or personal.
enum class SensitiveCheck {
    // Uploads as captured.
    Off,
    // Asks once, before anything is sent, when something was found.
    Ask,
    // Covers what was found and uploads that.
    Redact,
};

// "off", "ask", "redact".
QString sensitiveCheckName(SensitiveCheck check);
// Trimmed and lower-cased; anything unknown gives the fallback.
SensitiveCheck sensitiveCheckFromName(const QString &name, SensitiveCheck fallback);

} // namespace ivoreld
