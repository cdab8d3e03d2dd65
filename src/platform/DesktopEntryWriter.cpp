/*
 * Turns paths and arguments into desktop entry text in a fixed order: refuse what an entry cannot
 * express, quote for Exec, escape for the string layer, then fill the template. Both Exec
 * functions end in quoted(), which calls escapeString() itself, so their results go into
 * fillTemplate() as they are; escaping them again would double the backslashes.
 */
#include "platform/DesktopEntryWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>

namespace ivoreld::desktopentry
{
namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("ivoreld::desktopentry", text);
}

bool hasControlCharacter(const QString &text)
{
    // This Unicode category covers tabs, line breaks, NUL and DEL.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// The Exec layer comes first and the string layer last, the reverse of the order in which a reader
// undoes them. A dollar sign becomes \$ and then \\$; a single backslash becomes two and then
// four; 100% becomes 100%%.
QString quoted(const QString &text)
{
    QString result;
    result.reserve(text.size() + 8);
    result += QLatin1Char('"');
    for (QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('$') || c == QLatin1Char('\\') || c == QLatin1Char('`'))
            result += QLatin1Char('\\');
        result += c;
        if (c == QLatin1Char('%'))
            result += QLatin1Char('%');
    }
    result += QLatin1Char('"');
    return escapeString(result);
}

} // namespace

QString escapeString(const QString &value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return escaped;
}

std::optional<QString> quoteExecArgument(const QString &text, QString *errorText)
{
    if (hasControlCharacter(text)) {
        if (errorText)
            *errorText = tr("%1 cannot be written into a desktop entry because it contains a line break or another "
                            "control character.")
                             .arg(text);
        return std::nullopt;
    }
    return quoted(text);
}

std::optional<QString> quoteExecProgram(const QString &path, QString *errorText)
{
    // An empty text means the path passed. A path with both a percent sign and a control character
    // gets the percent message.
    QString failure;
    if (path.contains(QLatin1Char('%')))
        failure = tr("Ivoreld cannot be started from %1 because the path contains a percent sign, which desktop "
                     "launchers cannot run. Move it to a folder without a percent sign in its name.");
    else if (hasControlCharacter(path))
        failure = tr("Ivoreld cannot be started from %1 because the path contains a line break or another control "
                     "character. Rename the folder or file.");
    if (!failure.isEmpty()) {
        if (errorText)
            *errorText = failure.arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    return quoted(path);
}

QString fillTemplate(const QString &entryTemplate, const QStringList &values)
{
    QString result;
    result.reserve(entryTemplate.size() + 64);
    for (qsizetype i = 0; i < entryTemplate.size(); ++i) {
        const QChar c = entryTemplate.at(i);
        if (c == QLatin1Char('%') && i + 1 < entryTemplate.size()) {
            // digitValue() is -1 for a non-digit, so "%f" stays as text. One digit is read: "%10"
            // gives the first value followed by "0".
            const int index = entryTemplate.at(i + 1).digitValue();
            if (index >= 1 && index <= 9 && index <= values.size()) {
                result += values.at(index - 1);
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

} // namespace ivoreld::desktopentry
