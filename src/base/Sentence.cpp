/*
 * Trims a text and appends a full stop unless it ends in a full stop, "!", "?" or an ellipsis.
 */
#include "base/Sentence.h"

namespace ivoreld
{

QString endSentence(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return trimmed;
    static const QString kEndings = QStringLiteral(".!?\u2026");
    if (kEndings.contains(trimmed.back()))
        return trimmed;
    return trimmed + QLatin1Char('.');
}

} // namespace ivoreld
