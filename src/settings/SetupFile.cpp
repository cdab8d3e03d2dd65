/*
 * Turns the bytes of a setup file into a Result that holds either a File or an error text.
 * readFile opens the file, bounds the read and hands the bytes to parse, which checks size, JSON,
 * type and version in that order before it reads a section. Each section goes through readSection
 * to readStorage or readLinks, which pull their values out with a Reader. One unusable section
 * becomes a problems line while the other can still be used. At the end parse lists the hosts
 * outside the maker's domain in foreignHosts.
 */
#include "settings/SetupFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

#include "BuildConfig.h"
#include "base/RegularFile.h"
#include "settings/AppSettings.h"

namespace ivoreld::setup
{

namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("SetupFile", text);
}

// Patterns are anchored with \A and \z: "$" would also match before a final line feed.
const QRegularExpression &keyPattern()
{
    // Printable ASCII without the space: a key with a blank inside is refused, while blanks around
    // it were already trimmed by Reader::text.
    static const QRegularExpression pattern(QStringLiteral("\\A[\\x{21}-\\x{7e}]{1,1024}\\z"));
    return pattern;
}

const QRegularExpression &regionPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9-]{0,63}\\z"));
    return pattern;
}

const QRegularExpression &bucketPattern()
{
    // One character at each end and 1 to 61 between them make 3 to 63: "ab" is refused, "a.b"
    // passes.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]\\z"));
    return pattern;
}

const QRegularExpression &addressingPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\A(path|virtual-host)\\z"));
    return pattern;
}

const QRegularExpression &domainPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A(?=.{1,253}\\z)([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z][a-z0-9-]{0,61}[a-z0-9]\\z"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &addressLengthPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A.{1,2048}\\z"), QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

QString hostOf(const QString &address)
{
    return QUrl(address, QUrl::StrictMode).host().toLower();
}

// Reads values from one JSON object and keeps the first error only: once there is one, every
// further read returns an empty text without looking.
class Reader
{
public:
    explicit Reader(const QJsonObject &object)
        : m_object(object)
    {
    }

    // An empty return can mean an absent optional value or an error, so callers ask failed() to
    // tell them apart. For an optional key, undefined, null and blank text count as absent, but a
    // wrong type or a value that misses the pattern is still an error.
    QString text(const QString &key, bool required, const QRegularExpression &pattern)
    {
        if (!m_error.isEmpty())
            return QString();
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull()) {
            if (required)
                fail(tr("\"%1\" is missing."), key);
            return QString();
        }
        if (!value.isString()) {
            fail(tr("\"%1\" must be text."), key);
            return QString();
        }
        const QString trimmed = value.toString().trimmed();
        if (trimmed.isEmpty()) {
            if (required)
                fail(tr("\"%1\" is empty."), key);
            return QString();
        }
        if (!pattern.match(trimmed).hasMatch()) {
            fail(tr("\"%1\" is not valid."), key);
            return QString();
        }
        return trimmed;
    }

    QString url(const QString &key, bool required)
    {
        const QString text = this->text(key, required, addressLengthPattern());
        if (text.isEmpty())
            return text;
        // Strict mode refuses malformed input that QUrl's default mode would try to repair.
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) {
            fail(tr("\"%1\" is not a valid address."), key);
            return QString();
        }
        if (url.scheme() != QLatin1String("https")) {
            fail(tr("\"%1\" must start with https://."), key);
            return QString();
        }
        if (!url.userInfo().isEmpty() || url.hasFragment() || url.hasQuery()) {
            fail(tr("\"%1\" is not a valid address."), key);
            return QString();
        }
        // The scheme may come in any letter case; the rest of the program looks for "https://".
        return url.scheme() + text.mid(url.scheme().size());
    }

    // The dashboard link is shown to the user as the maker's own: an address elsewhere is refused.
    QString manageUrl(const QString &key)
    {
        // An absent link stays empty without an error. One that passes is on the maker's domain,
        // so parse doesn't add it to the hosts it checks.
        const QString address = url(key, false);
        if (!address.isEmpty() && !isTarvonaHost(hostOf(address))) {
            m_error = tr("\"%1\" must be an address of %2, not %3.").arg(key, makerDomain(), hostOf(address));
            return QString();
        }
        return address;
    }

    const QJsonObject &object() const { return m_object; }
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    // For checks that don't fit text() or url(). It overwrites, so ask failed() first to keep the
    // first error.
    void setError(const QString &error) { m_error = error; }

private:
    void fail(const QString &message, const QString &key) { m_error = message.arg(key); }

    QJsonObject m_object;
    QString m_error;
};

// The reads run in a fixed order and none stops the rest: after the first error the others return
// empty texts, and the half-filled Storage is dropped at the end. With a bad region and a missing
// bucket, the error names the region. The error text is written on failure only.
std::optional<Storage> readStorage(const QJsonObject &object, QString *error)
{
    Reader reader(object);
    Storage storage;
    storage.endpoint = reader.url(QStringLiteral("endpoint"), true);
    storage.region = reader.text(QStringLiteral("region"), true, regionPattern());
    storage.bucket = reader.text(QStringLiteral("bucket"), true, bucketPattern());
    storage.accessKeyId = reader.text(QStringLiteral("accessKeyId"), true, keyPattern());
    storage.secretAccessKey = reader.text(QStringLiteral("secretAccessKey"), true, keyPattern());
    storage.addressing = AppSettings::kAddressingPath;
    if (const QString addressing = reader.text(QStringLiteral("addressing"), false, addressingPattern());
        !addressing.isEmpty())
        storage.addressing = addressing;
    storage.publicUrl = reader.url(QStringLiteral("publicUrl"), false);
    storage.manageUrl = reader.manageUrl(QStringLiteral("manageUrl"));

    // Without a permissions list the section is accepted and canDelete keeps its default of true.
    // With a list, ["upload"] turns deletion off, ["upload","delete"] leaves it on and ["delete"]
    // is an error; null counts as present and is refused as not a list.
    const QJsonValue permissions = object.value(QStringLiteral("permissions"));
    if (!reader.failed() && !permissions.isUndefined()) {
        if (!permissions.isArray()) {
            reader.setError(tr("\"permissions\" must be a list."));
        } else {
            QStringList names;
            for (const QJsonValue &name : permissions.toArray()) {
                if (!name.isString()) {
                    reader.setError(tr("\"permissions\" must be a list of names."));
                    break;
                }
                names << name.toString();
            }
            if (!reader.failed() && !names.contains(QLatin1String("upload")))
                reader.setError(tr("the access key may not upload."));
            storage.canDelete = names.contains(QLatin1String("delete"));
        }
    }
    // A wildcard certificate covers one label: for bucket "a.b" the host would begin with "a.b.",
    // two levels below the endpoint, and would not match. Path addressing keeps the bucket out of
    // the host name.
    if (!reader.failed() && storage.addressing == AppSettings::kAddressingVirtualHost
        && storage.bucket.contains(QLatin1Char('.')))
        reader.setError(tr("a bucket with dots in its name can't use virtual-host addresses over https."));

    if (reader.failed()) {
        *error = reader.error();
        return std::nullopt;
    }
    return storage;
}

std::optional<Links> readLinks(const QJsonObject &object, QString *error)
{
    Reader reader(object);
    Links links;
    links.api = AppSettings::defaultLinksApiBaseUrl();
    if (const QString api = reader.url(QStringLiteral("api"), false); !api.isEmpty())
        links.api = api;
    links.token = reader.text(QStringLiteral("token"), true, keyPattern());
    // Lower case here lets parse compare the domain with other hosts and list it as it is.
    links.domain = reader.text(QStringLiteral("domain"), true, domainPattern()).toLower();
    links.manageUrl = reader.manageUrl(QStringLiteral("manageUrl"));
    if (reader.failed()) {
        *error = reader.error();
        return std::nullopt;
    }
    return links;
}

// For texts that merely describe the file: a wrong type gives an empty text instead of an error,
// and long texts are cut to 200 characters.
QString optionalText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString().trimmed().left(200) : QString();
}

// Reads one section; a section that is present but unusable leaves a problems line.
template <typename Section>
std::optional<Section> readSection(const QJsonObject &top, const QString &key, const QString &label,
    std::optional<Section> (*read)(const QJsonObject &, QString *), QStringList &problems)
{
    const QJsonValue value = top.value(key);
    QString reason;
    std::optional<Section> section;
    // parse calls this for a key that exists, so null or another non-object value counts as an
    // unusable section, not as an absent one.
    if (value.isObject())
        section = read(value.toObject(), &reason);
    else
        reason = tr("the section is not valid.");
    if (!section)
        problems << QStringLiteral("%1: %2").arg(label, reason);
    return section;
}

Result failure(const QString &error)
{
    Result result;
    result.error = error;
    return result;
}

} // namespace

QString makerDomain()
{
    return QString::fromLatin1(build::kMakerDomain);
}

bool isTarvonaHost(const QString &host)
{
    const QString lower = host.toLower();
    const QString domain = makerDomain().toLower();
    // The dot in front makes the match end at a label: for "example.com", "a.example.com" matches
    // and "badexample.com" does not.
    return lower == domain || lower.endsWith(QLatin1Char('.') + domain);
}

Result parse(const QByteArray &bytes)
{
    if (bytes.size() > kMaxFileSize)
        return failure(tr("This file is too large to be an Ivoreld setup file."));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return failure(tr("This isn't an Ivoreld setup file."));
    const QJsonObject top = document.object();
    const QJsonValue type = top.value(QStringLiteral("type"));
    if (!type.isString() || type.toString() != QLatin1String(kFileType))
        return failure(tr("This isn't an Ivoreld setup file."));

    const QJsonValue version = top.value(QStringLiteral("version"));
    const double number = version.toDouble();
    if (!version.isDouble() || !std::isfinite(number) || number < 1 || std::floor(number) != number)
        return failure(tr("This setup file is damaged: it has no valid version."));
    // Stops before the names and sections are read, since a newer layout may differ; newerVersion
    // lets the dialog offer an update.
    if (number > 1) {
        Result result
            = failure(tr("This setup file was made for a newer version of Ivoreld. Update Ivoreld, then open the file "
                         "again."));
        result.newerVersion = true;
        return result;
    }

    File file;
    file.name = optionalText(top, QStringLiteral("name"));
    file.issuer = optionalText(top, QStringLiteral("issuer"));
    // A date that doesn't parse leaves created invalid, and the dialog then shows no date; the
    // file is still accepted.
    const QJsonValue created = top.value(QStringLiteral("created"));
    if (created.isString())
        file.created = QDateTime::fromString(created.toString().trimmed(), Qt::ISODateWithMs);

    const bool hasStorage = top.contains(QStringLiteral("storage"));
    const bool hasLinks = top.contains(QStringLiteral("links"));
    if (hasStorage)
        file.storage
            = readSection<Storage>(top, QStringLiteral("storage"), tr("Cellarium"), readStorage, file.problems);
    if (hasLinks)
        file.links = readSection<Links>(top, QStringLiteral("links"), tr("Links"), readLinks, file.problems);
    if (!hasStorage && !hasLinks)
        return failure(tr("This setup file contains no settings."));
    // With one good section the file is accepted and problems travels with it; with none, the same
    // lines become the error text.
    if (!file.storage && !file.links)
        return failure(
            tr("Nothing in this setup file can be used:") + QLatin1Char('\n') + file.problems.join(QLatin1Char('\n')));

    // Filled from usable sections only, in the order endpoint, public address, Links api and Links
    // domain. The loop below drops the maker's hosts and repeats, so an endpoint and a publicUrl
    // on the same foreign host give one entry.
    QStringList hosts;
    if (file.storage) {
        hosts << hostOf(file.storage->endpoint);
        // Shared links point there: a custom domain elsewhere is somebody else's server too.
        if (!file.storage->publicUrl.isEmpty())
            hosts << hostOf(file.storage->publicUrl);
    }
    if (file.links) {
        hosts << hostOf(file.links->api);
        // Short links on this domain go to the clipboard, and whoever runs it sees every visit.
        hosts << file.links->domain;
    }
    for (const QString &host : std::as_const(hosts)) {
        if (!isTarvonaHost(host) && !file.foreignHosts.contains(host))
            file.foreignHosts << host;
    }
    Result result;
    result.file = file;
    return result;
}

Result readFile(const QString &path)
{
    // A pipe would block the program until somebody writes to it, and a device may never end.
    QFile file;
    QString error;
    if (!openRegularFile(file, path, &error))
        return failure(tr("The file could not be opened: %1").arg(error));
    // Refuses by size before reading. The read itself stops one byte over the limit, at 65537,
    // which is just enough for parse to notice an excess.
    if (file.size() > kMaxFileSize)
        return failure(tr("This file is too large to be an Ivoreld setup file."));
    // A file that grows while being read is caught by parse's size check.
    return parse(file.read(kMaxFileSize + 1));
}

} // namespace ivoreld::setup
