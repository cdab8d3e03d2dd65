/*
 * Judges settings values one at a time and answers with either an empty string or a translated
 * sentence. The address checks share one URL test, and the Links address then passes a second one
 * that looks at scheme and host together. No function keeps results between calls, so a single
 * field can be checked while it is edited, in whatever order. The last function runs the checks
 * over a complete record and tags each sentence with the field it belongs to.
 */
#include "settings/FieldChecks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include "export/FileNames.h"
#include "settings/AppSettings.h"

namespace ivoreld::fieldcheck
{

namespace
{

// Free functions have no tr() of their own, so texts are looked up under the settings dialog's
// context. Translations filed under another context would not be found.
QString tr(const char *text)
{
    return QCoreApplication::translate("ivoreld::SettingsDialog", text);
}

const QString kExampleAddress = QStringLiteral("https://shots.example.com");

bool isThisComputer(const QString &host)
{
    // Compared as text because QHostAddress reads numeric addresses and looks up no names.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // A host name that is not a numeric address gives a null address here, so it is refused
    // without a DNS query.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A fixed moment, so that a check gives the same answer whenever it runs.
QDateTime sampleTime()
{
    return QDateTime(QDate(2025, 3, 7), QTime(9, 5, 2));
}

} // namespace

bool isHttpUrl(const QString &text, bool allowEmpty)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return allowEmpty;
    // Strict parsing refuses illegal characters that tolerant parsing would quietly correct.
    const QUrl url(trimmed, QUrl::StrictMode);
    // A text without a scheme, such as "shots.example.com", parses as a bare path and so has no
    // host.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // The framework reads a port of 0, or a colon with no port after it, without complaint.
    const QString afterScheme = trimmed.section(QStringLiteral("://"), 1);
    // Without a slash, question mark or hash indexOf() gives -1, and left(-1) returns the whole
    // text, so a bare host is examined too.
    const QString authority = afterScheme.left(afterScheme.indexOf(QRegularExpression(QStringLiteral("[/?#]"))));
    // port() is -1 when no port is written, so 0 means that it was typed. For "host:/x" the
    // authority is "host:", which the second test refuses.
    if (url.port() == 0 || authority.endsWith(QLatin1Char(':')))
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

QString linksAddressProblem(const QString &apiBaseUrl)
{
    // Parsed the way requests parse it, so that the check sees the host the key would go to.
    const QUrl url(apiBaseUrl.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    // https passes with any host, while http needs a host on this computer: "localhost" with port
    // 8080 passes, "example.com" over http does not.
    if (url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isThisComputer(url.host()))))
        return QString();
    return tr("The Links API URL must start with https://. Ivoreld sends your API key with every request, so plain "
              "http is only allowed to this computer (localhost).");
}

QString endpointProblem(const QString &endpoint)
{
    if (isHttpUrl(endpoint, false))
        return QString();
    return tr("The Cellarium endpoint must be a URL such as %1.").arg(AppSettings::defaultStorageEndpoint());
}

QString customDomainProblem(const QString &address)
{
    // Blank passes here, unlike for the endpoint, because the custom domain is optional.
    if (isHttpUrl(address, true))
        return QString();
    return tr("The custom domain must be a URL such as %1.").arg(kExampleAddress);
}

QString linksApiUrlProblem(const QString &address)
{
    // Blank or malformed text stops here with an example address, so the message about https is
    // kept for addresses that are well formed.
    if (!isHttpUrl(address, false))
        return tr("The Links API URL must be a URL such as %1.").arg(AppSettings::defaultLinksApiBaseUrl());
    return linksAddressProblem(address);
}

QString bucketProblem(const QString &bucket, const QString &accessKeyId, const QString &secretAccessKey)
{
    // One filled key field is enough to require the bucket. With both blank, storage counts as not
    // set up and the bucket may stay blank.
    if (!bucket.trimmed().isEmpty() || (accessKeyId.trimmed().isEmpty() && secretAccessKey.trimmed().isEmpty()))
        return QString();
    return tr("Enter the bucket your screenshots are uploaded to.");
}

QString regionProblem(const QString &region, const QString &accessKeyId, const QString &secretAccessKey)
{
    if (!region.trimmed().isEmpty() || (accessKeyId.trimmed().isEmpty() && secretAccessKey.trimmed().isEmpty()))
        return QString();
    return tr("Enter the region of the bucket, such as %1.").arg(AppSettings::kDefaultStorageRegion);
}

QString fileNameTemplateProblem(const QString &pattern)
{
    // Dots alone would make a hidden file that nobody finds.
    static const QRegularExpression onlyDots(QStringLiteral("^\\.*$"));
    // The expanded name is tested, not the pattern. The star also matches an empty text, so both
    // "" and ".." are refused.
    if (!onlyDots.match(expandFileNameTemplate(pattern, sampleTime(), false)).hasMatch())
        return QString();
    // arg() replaces numbered markers, so %Y, %m and the other letter codes stay in the sentence
    // as they are.
    return tr("The file name \"%1\" leaves no name. Use letters, digits or %Y, %m, %d, %H, %M, %S.")
        .arg(pattern.trimmed());
}

QString uploadFolderProblem(const QString &pattern)
{
    // A blank pattern is a valid choice and is let through first; a pattern with text in it must
    // still expand to something.
    if (pattern.trimmed().isEmpty() || !expandFileNameTemplate(pattern, sampleTime(), true).isEmpty())
        return QString();
    return tr("The upload folder \"%1\" names no folder. Leave it empty to upload to the top of the bucket.")
        .arg(pattern.trimmed());
}

QString jpegQualityProblem(int quality)
{
    // Both limits are themselves allowed.
    if (quality >= AppSettings::kMinJpegQuality && quality <= AppSettings::kMaxJpegQuality)
        return QString();
    return tr("The quality must be between %1 and %2 %.")
        .arg(AppSettings::kMinJpegQuality)
        .arg(AppSettings::kMaxJpegQuality);
}

QString saveDirectoryProblem(bool saveToDisk, const QString &directory)
{
    if (!saveToDisk || !directory.trimmed().isEmpty())
        return QString();
    return tr("Choose a folder for saved screenshots.");
}

QMap<CaptureMode, QString> hotkeyProblems(const QMap<CaptureMode, QKeySequence> &hotkeys)
{
    QMap<CaptureMode, QString> problems;
    QMap<QKeySequence, CaptureMode> used;
    for (CaptureMode mode : kModeOrder) {
        const QKeySequence sequence = hotkeys.value(mode);
        // Modes without a key are skipped, otherwise two of them would be reported as sharing the
        // empty key.
        if (sequence.isEmpty())
            continue;
        if (used.contains(sequence)) {
            problems.insert(mode,
                tr("%1 is used for both \"%2\" and \"%3\".")
                    .arg(sequence.toString(QKeySequence::NativeText), captureModeLabel(used.value(sequence)),
                        captureModeLabel(mode)));
        }
        // Replaces the earlier mode for this key. If Region, Window and Screen share one key,
        // Window's text names Region and Screen's text names Window.
        used.insert(sequence, mode);
    }
    return problems;
}

QList<Problem> problems(const AppSettings &settings, const QString &storageSecret)
{
    QList<Problem> found;
    // Drops empty answers, so an empty list means that the whole record may be saved.
    const auto add = [&found](const char *field, const QString &text) {
        if (!text.isEmpty())
            found.append({ QString::fromLatin1(field), text });
    };
    add("saveDirectory", saveDirectoryProblem(settings.saveToDisk, settings.saveDirectory));
    add("fileNameTemplate", fileNameTemplateProblem(settings.fileNameTemplate));
    add("jpegQuality", jpegQualityProblem(settings.jpegQuality));
    add("storageEndpoint", endpointProblem(settings.storageEndpoint));
    add("storageRegion", regionProblem(settings.storageRegion, settings.storageAccessKeyId, storageSecret));
    add("storageBucket", bucketProblem(settings.storageBucket, settings.storageAccessKeyId, storageSecret));
    add("storagePublicBaseUrl", customDomainProblem(settings.storagePublicBaseUrl));
    add("storagePathTemplate", uploadFolderProblem(settings.storagePathTemplate));
    add("linksApiBaseUrl", linksApiUrlProblem(settings.linksApiBaseUrl));
    const QMap<CaptureMode, QString> hotkeys = hotkeyProblems(settings.hotkeys);
    // Walks kModeOrder because iterating the map would give the order of the enum values instead.
    for (CaptureMode mode : kModeOrder) {
        if (hotkeys.contains(mode))
            found.append({ QStringLiteral("hotkeys/") + captureModeName(mode), hotkeys.value(mode) });
    }
    return found;
}

} // namespace ivoreld::fieldcheck
