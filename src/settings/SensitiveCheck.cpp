/*
 * Turns a check mode into its word and back; reading compares against the writing function, so
 * both directions share one spelling.
 */
#include "settings/SensitiveCheck.h"

namespace ivoreld
{

QString sensitiveCheckName(SensitiveCheck check)
{
    switch (check) {
    case SensitiveCheck::Off:
        return QStringLiteral("off");
    case SensitiveCheck::Ask:
        return QStringLiteral("ask");
    case SensitiveCheck::Redact:
        return QStringLiteral("redact");
    }
    return QStringLiteral("ask");
}

SensitiveCheck sensitiveCheckFromName(const QString &name, SensitiveCheck fallback)
{
    const QString normalized = name.trimmed().toLower();
    // A mode missing from this list would never be recognised; " Redact " matches, while an empty
    // name gives the fallback.
    for (const SensitiveCheck check : { SensitiveCheck::Off, SensitiveCheck::Ask, SensitiveCheck::Redact }) {
        if (normalized == sensitiveCheckName(check))
            return check;
    }
    return fallback;
}

} // namespace ivoreld
