/*
 * Turns a file-name pattern and a moment in time into a relative name, and finds a path for a name
 * that is not in use yet. Expansion runs in a fixed order: tokens are filled in first, then
 * unsuitable characters are replaced, then climbing or empty folder parts are dropped, and blanks
 * at the ends are trimmed last. The numbering step is separate and looks at the disk, while
 * expansion works on text alone.
 */
#include "export/FileNames.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace ivoreld
{
namespace
{

// The slash is missing here because sanitize() decides about it by whether subfolders are allowed;
// a backslash is always replaced.
const QString kForbiddenCharacters = QStringLiteral("<>:\"|?*\\");
const QString kFallbackBaseName = QStringLiteral("Ivoreld");

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// One pass from left to right, so inserted text is never scanned again: "%%Y" gives "%Y", not a
// year. A percent sign at the very end is kept as it is.
QString expandTokens(const QString &pattern, const QDateTime &dateTime)
{
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    QString result;
    result.reserve(pattern.size() + 16);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('%') || i + 1 == pattern.size()) {
            result.append(c);
            continue;
        }
        const QChar token = pattern.at(i + 1);
        switch (token.unicode()) {
        case 'Y':
            result.append(QString::number(date.year()));
            break;
        case 'm':
            result.append(twoDigits(date.month()));
            break;
        case 'd':
            result.append(twoDigits(date.day()));
            break;
        case 'H':
            result.append(twoDigits(time.hour()));
            break;
        case 'M':
            result.append(twoDigits(time.minute()));
            break;
        case 'S':
            result.append(twoDigits(time.second()));
            break;
        case 'f':
            result.append(QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0')));
            break;
        case '%':
            result.append(QLatin1Char('%'));
            break;
        default:
            // Not a token: keep the percent sign and look at the next character on its own.
            result.append(c);
            continue;
        }
        ++i;
    }
    return result;
}

// Replaces one character by one underscore, so the length stays the same: "a:b?" becomes "a_b_".
void sanitize(QString &text, bool allowSubfolders)
{
    for (QChar &c : text) {
        if (c.unicode() < 32 || kForbiddenCharacters.contains(c) || (!allowSubfolders && c == QLatin1Char('/')))
            c = QLatin1Char('_');
    }
}

// A part that is "." or ".." once the blanks around it are gone would turn into one when the
// result is trimmed, so such parts go as well as the plain ones.
bool isClimbingOrEmpty(const QString &part)
{
    const QString bare = part.trimmed();
    return bare.isEmpty() || bare == QLatin1String(".") || bare == QLatin1String("..");
}

// Rebuilds the path from the parts worth keeping: "/a//../b/" becomes "a/b/". Losing the leading
// slash is what makes the result relative.
QString keepInside(const QString &text)
{
    QStringList kept;
    for (const QString &part : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!isClimbingOrEmpty(part))
            kept.append(part);
    }
    QString joined = kept.join(QLatin1Char('/'));
    if (text.endsWith(QLatin1Char('/')) && !joined.isEmpty())
        joined.append(QLatin1Char('/'));
    return joined;
}

bool isTaken(const QString &path)
{
    // A dangling link is taken too: writing through it would create a file somewhere else.
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, hence the second test.
    return info.exists() || info.isSymLink();
}

} // namespace

QString expandFileNameTemplate(const QString &pattern, const QDateTime &dateTime, bool allowSubfolders)
{
    QString text = expandTokens(pattern, dateTime);
    sanitize(text, allowSubfolders);
    if (allowSubfolders)
        text = keepInside(text);
    return text.trimmed();
}

// Tries the plain name first, then counts up from 2 until a candidate is free. Nothing is created
// here, neither the file nor any folders within the base name.
QString uniqueFilePath(const QString &directory, const QString &baseName, const QString &extension)
{
    const QString base = baseName.isEmpty() ? kFallbackBaseName : baseName;
    const QDir folder(directory);
    QString candidate = folder.filePath(base + QLatin1Char('.') + extension);
    for (int counter = 2; isTaken(candidate); ++counter)
        candidate = folder.filePath(
            base + QStringLiteral(" (") + QString::number(counter) + QStringLiteral(").") + extension);
    return candidate;
}

} // namespace ivoreld
