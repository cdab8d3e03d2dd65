#include "update/UpdateManifest.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QSysInfo>
#include <algorithm>

namespace ivoreld::update
{

namespace
{

// A version's number as its segments' decimal digits without leading zeros, so that segments of
// any length compare exactly as integers (a manifest may hold numbers no machine word holds).
struct Version {
    QStringList segments;
    QString suffix;
};

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

std::optional<Version> parseVersion(const QString &text)
{
    QString rest = text.trimmed();
    if (rest.startsWith(QLatin1Char('v')) || rest.startsWith(QLatin1Char('V')))
        rest.remove(0, 1);
    Version version;
    qsizetype end = 0; // just past the last integer read
    qsizetype position = 0;
    while (true) {
        qsizetype digitsEnd = position;
        while (digitsEnd < rest.size() && isAsciiDigit(rest.at(digitsEnd)))
            ++digitsEnd;
        if (digitsEnd == position)
            break;
        qsizetype significant = position;
        while (significant < digitsEnd && rest.at(significant) == QLatin1Char('0'))
            ++significant;
        version.segments.append(rest.mid(significant, digitsEnd - significant));
        end = digitsEnd;
        if (digitsEnd < rest.size() && rest.at(digitsEnd) == QLatin1Char('.'))
            position = digitsEnd + 1;
        else
            break;
    }
    if (version.segments.isEmpty())
        return std::nullopt;
    // Zero segments at the end say nothing: 1.2.0 is 1.2.
    while (!version.segments.isEmpty() && version.segments.last().isEmpty())
        version.segments.removeLast();
    const QString suffix = rest.mid(end);
    if (suffix.startsWith(QLatin1Char('+')))
        version.suffix.clear();
    else if (suffix.startsWith(QLatin1Char('-')))
        version.suffix = suffix.mid(1);
    else
        version.suffix = suffix;
    return version;
}

// Compares two segments written without leading zeros (zero is empty).
int compareSegments(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

bool acceptableUrl(const QUrl &url, bool requireHttps)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && !requireHttps);
}

bool isLowerHex(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(),
        [](QChar c) { return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')); });
}

} // namespace

QString platformKeyFor(const QString &architecture)
{
    // Releases are built for these processors only.
    if (architecture == QLatin1String("x86_64"))
        return QStringLiteral("linux-x86_64");
    if (architecture == QLatin1String("arm64"))
        return QStringLiteral("linux-aarch64");
    return QString();
}

QString platformKey()
{
    // The processor this program was built for is the one a replacement must run on; the
    // machine's own may differ (an x86-64 build under emulation on arm, a 32-bit build on 64).
    return platformKeyFor(QSysInfo::buildCpuArchitecture());
}

bool isNewer(const QString &candidate, const QString &current)
{
    const std::optional<Version> a = parseVersion(candidate);
    const std::optional<Version> b = parseVersion(current);
    if (!a || !b)
        return false;
    const qsizetype count = std::max(a->segments.size(), b->segments.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QString left = a->segments.value(i);
        const QString right = b->segments.value(i);
        if (const int order = compareSegments(left, right); order != 0)
            return order > 0;
    }
    // A release is newer than its pre-releases.
    if (a->suffix.isEmpty() != b->suffix.isEmpty())
        return a->suffix.isEmpty();
    return a->suffix.compare(b->suffix, Qt::CaseSensitive) > 0;
}

std::optional<UpdateInfo> parseManifest(
    const QByteArray &bytes, const QString &platformKey, QString *error, bool requireHttps)
{
    const auto fail = [error](const char *text) {
        if (error)
            *error = QCoreApplication::translate("Update", text);
        return std::nullopt;
    };
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return fail(QT_TRANSLATE_NOOP("Update", "The update information is not valid JSON."));
    const QJsonObject root = document.object();

    UpdateInfo info;
    info.version = root.value(QLatin1String("version")).toString().trimmed();
    if (!parseVersion(info.version))
        return fail(QT_TRANSLATE_NOOP("Update", "The update information has no valid version."));
    info.released = QDate::fromString(root.value(QLatin1String("released")).toString(), Qt::ISODate);
    info.notes = root.value(QLatin1String("notes")).toString();
    const QUrl page(root.value(QLatin1String("page")).toString(), QUrl::StrictMode);
    if (acceptableUrl(page, requireHttps))
        info.page = page;

    if (platformKey.isEmpty())
        return info;
    const QJsonObject file = root.value(QLatin1String("files")).toObject().value(platformKey).toObject();
    const QUrl url(file.value(QLatin1String("url")).toString(), QUrl::StrictMode);
    const QString sha256 = file.value(QLatin1String("sha256")).toString().trimmed().toLower();
    // Without a size a download has no end but the one the server chooses.
    const qint64 size = file.value(QLatin1String("size")).toInteger(0);
    if (acceptableUrl(url, requireHttps) && sha256.size() == 64 && isLowerHex(sha256) && size > 0
        && size <= kMaxDownloadBytes) {
        info.url = url;
        info.sha256 = sha256.toLatin1();
        info.size = size;
    }
    return info;
}

} // namespace ivoreld::update
