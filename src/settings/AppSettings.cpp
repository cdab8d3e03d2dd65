/*
 * Turns the program's settings into a record and back, with QSettings as the store. load() starts
 * from a record holding its defaults and lays over it what the store has, falling back, clamping
 * or dropping whatever it cannot use. values() flattens a record into a map of key to value;
 * save() writes that map whole, while saveChanges() and writeChanges() compare it with the map of
 * a base record and touch only what differs. The key names are spelled out once in load() and once
 * in values(), and the two must agree or a setting is lost between runs.
 */
#include "settings/AppSettings.h"

#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <array>
#include <limits>
#include <optional>

#include "BuildConfig.h"
#include "export/ImageSaving.h"

namespace ivoreld
{
namespace
{

// load() reads hotkeys and hotkey actions for these modes only, while values() writes whatever its
// maps hold. A mode missing here would be written but not read back.
constexpr std::array kModes { CaptureMode::Region, CaptureMode::Screen, CaptureMode::AllScreens, CaptureMode::Window,
    CaptureMode::LastRegion };

// Belongs to no group. load() looks only at whether this key is present, not at its value.
const QString kSchemaVersionKey = QStringLiteral("schemaVersion");
const QString kHotkeysGroup = QStringLiteral("hotkeys");
const QString kHotkeyActionsGroup = QStringLiteral("hotkeyActions");
const QString kRecordingHotkeysGroup = QStringLiteral("recordingHotkeys");

// QSettings takes the slash as its group separator, so "capture" and "jpegQuality" become
// "capture/jpegQuality", which remove("capture") would take away with the rest of the group.
QString key(const QString &group, const QString &name)
{
    return group + QLatin1Char('/') + name;
}

QString key(const char *group, const char *name)
{
    return key(QLatin1String(group), QLatin1String(name));
}

// Declared without a body: the type of the fallback picks one of the specializations below, and a
// type that has none does not link.
template <typename T> T read(const QSettings &settings, const QString &name, const T &fallback);

// Text that does not parse as a number counts as 0. A whole number too large for the type is
// taken at the nearest end of the range, so that a hand-typed huge value clamps like any other
// out-of-range value instead of turning into 0.
template <> int read<int>(const QSettings &settings, const QString &name, const int &fallback)
{
    const QVariant value = settings.value(name);
    // canConvert() judges the type and not the content: the text "abc" passes here and is settled
    // by `ok` below, while a list gives the fallback.
    if (!value.isValid() || !value.canConvert<qlonglong>())
        return fallback;
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    // Going through 64 bits keeps numbers that int cannot hold: 3000000000 is read correctly and
    // then bounded to 2147483647.
    if (ok)
        return int(
            qBound(qlonglong(std::numeric_limits<int>::min()), number, qlonglong(std::numeric_limits<int>::max())));
    // Reached when the value is not a whole number or does not fit 64 bits either; the pattern
    // tells the two apart. "99999999999999999999" gives the largest int and the same with a minus
    // the smallest, while "12.5" does not match and gives 0.
    const QString text = value.toString().trimmed();
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    if (!text.isEmpty() && wholeNumber.match(text).hasMatch())
        return text.startsWith(QLatin1Char('-')) ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    return 0;
}

template <> bool read<bool>(const QSettings &settings, const QString &name, const bool &fallback)
{
    const QVariant value = settings.value(name);
    if (!value.isValid() || !value.canConvert<bool>())
        return fallback;
    // QVariant takes a text as false when it is empty, "0" or "false" in any case, and as true
    // otherwise.
    return value.toBool();
}

template <> QString read<QString>(const QSettings &settings, const QString &name, const QString &fallback)
{
    const QVariant value = settings.value(name);
    // QSettings returns an unquoted value with commas in an INI file as a string list. Such a list
    // is refused outright, because QVariant would convert one with a single entry.
    if (!value.isValid() || value.typeId() == QMetaType::QStringList || !value.canConvert<QString>())
        return fallback;
    return value.toString();
}

// A missing value, or one of another type, leaves the rectangle null, and normalizing keeps it
// null. A rectangle stored with negative width or height comes back with its corners swapped,
// covering the same place.
QRect readRect(const QSettings &settings, const QString &name)
{
    const QVariant value = settings.value(name);
    QRect rect;
    if (value.typeId() == QMetaType::QRect)
        rect = value.toRect();
    else if (value.typeId() == QMetaType::QRectF)
        rect = value.toRectF().toRect();
    return rect.normalized();
}

// 0 stands for no folder, and a missing, unreadable or negative value ends up there too. Unlike
// read<int>, a number too large is not clamped, since the nearest end of the range would be a
// different id.
qint64 readFolderId(const QSettings &settings, const QString &name)
{
    const QVariant value = settings.value(name);
    if (!value.isValid() || !value.canConvert<qlonglong>())
        return 0;
    bool ok = false;
    const qint64 id = value.toLongLong(&ok);
    return ok && id > 0 ? id : 0;
}

// A key sequence the framework cannot read back is no hotkey the user meant: keep the default.
std::optional<QKeySequence> readHotkey(const QSettings &settings, const QString &name)
{
    if (!settings.contains(name))
        return std::nullopt;
    const QVariant value = settings.value(name);
    // An unquoted "Ctrl+K, Ctrl+C" typed into an INI file arrives as a list and is refused here.
    if (value.typeId() == QMetaType::QStringList || !value.canConvert<QString>())
        return std::nullopt;
    const QString text = value.toString();
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // Has to come before the test for an empty sequence: blank text is how a cleared hotkey is
    // stored, while other text that yields no sequence is a mistake.
    if (text.trimmed().isEmpty())
        return QKeySequence();
    if (sequence.isEmpty())
        return std::nullopt;
    // A sequence can hold several key combinations; one unknown key among them rejects the whole.
    for (int i = 0; i < sequence.count(); ++i) {
        if (sequence[i].key() == Qt::Key_unknown)
            return std::nullopt;
    }
    return sequence;
}

} // namespace

// Order of first appearance is kept, repeats and pieces that do not look like a code are dropped:
// "eng+deu, eng x" gives eng and deu. Text without a usable code gives an empty list, which load()
// takes as it is.
QStringList AppSettings::textLanguagesFromString(const QString &text)
{
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9_]{2,32}$"));
    QStringList languages;
    for (const QString &part : text.split(QRegularExpression(QStringLiteral("[+,\\s]+")), Qt::SkipEmptyParts)) {
        if (code.match(part).hasMatch() && !languages.contains(part))
            languages.append(part);
    }
    return languages;
}

// Does not report failure: each setting that cannot be used is replaced by itself, without
// affecting the others. Most members are passed as their own fallback, so the defaults stay in the
// record's declaration.
AppSettings AppSettings::load(QSettings &settings)
{
    AppSettings result;

    result.saveToDisk = read(settings, key("capture", "saveToDisk"), result.saveToDisk);
    result.copyImageToClipboard = read(settings, key("capture", "copyImageToClipboard"), result.copyImageToClipboard);
    result.uploadAfterCapture = read(settings, key("capture", "uploadAfterCapture"), result.uploadAfterCapture);
    result.showNotifications = read(settings, key("capture", "showNotifications"), result.showNotifications);
    // The list is stored as one text joined with plus signs, so the default is joined the same way
    // before it serves as fallback and is split again with the rest.
    result.textLanguages = AppSettings::textLanguagesFromString(
        read(settings, key("text", "languages"), result.textLanguages.join(QLatin1Char('+'))));

    result.saveDirectory = read(settings, key("capture", "saveDirectory"), result.saveDirectory);
    result.fileNameTemplate = read(settings, key("capture", "fileNameTemplate"), result.fileNameTemplate);

    result.imageFormat
        = imageFormatFromName(read(settings, key("capture", "imageFormat"), QString()), ImageFormat::Png);

    // A missing key gives the default, but text that is no number is read as 0 and then bounded,
    // so it does not bring the default back. The other bounded numbers below work alike.
    result.jpegQuality
        = qBound(kMinJpegQuality, read(settings, key("capture", "jpegQuality"), kDefaultJpegQuality), kMaxJpegQuality);
    result.openEditor = read(settings, key("capture", "openEditor"), result.openEditor);
    result.captureKeyHintSeen = read(settings, key("capture", "keyHintSeen"), result.captureKeyHintSeen);

    result.lastRegion = readRect(settings, key("capture", "lastRegion"));

    const QColor color = QColor::fromString(read(settings, key("annotate", "color"), QString()));
    // Rebuilding the color from its three channels drops any transparency: "#80ff0000" becomes
    // opaque red. An unreadable name keeps the default.
    if (color.isValid())
        result.annotationColor = QColor(color.red(), color.green(), color.blue());
    const QStringList customColors
        = read(settings, key("annotate", "customColors"), QString()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &name : customColors) {
        const QColor custom = QColor::fromString(name);
        // The limit counts accepted colors, so an unreadable name does not use up a place.
        if (custom.isValid() && result.annotationCustomColors.size() < kMaxCustomColors)
            result.annotationCustomColors.append(QColor(custom.red(), custom.green(), custom.blue()));
    }
    result.annotationSize = qBound(
        kMinAnnotationSize, read(settings, key("annotate", "size"), kDefaultAnnotationSize), kMaxAnnotationSize);

    for (CaptureMode mode : kModes) {
        // An empty sequence is inserted as well: that is how a cleared hotkey overrides the
        // default instead of falling back to it.
        if (const auto sequence = readHotkey(settings, key(kHotkeysGroup, captureModeName(mode))))
            result.hotkeys.insert(mode, *sequence);
    }
    for (CaptureMode mode : recordingModes()) {
        const auto sequence = readHotkey(settings, key(kRecordingHotkeysGroup, captureModeName(mode)));
        // Here an empty sequence is left out, unlike above: the map holds only modes that have a
        // recording hotkey, and values() writes empty text for the others.
        if (sequence && !sequence->isEmpty())
            result.recordingHotkeys.insert(mode, *sequence);
    }

    for (CaptureMode mode : kModes) {
        const QString name = read(settings, key(kHotkeyActionsGroup, captureModeName(mode)), QString());
        const std::optional<OutputAction> action = outputActionFromName(name);
        // Default is expressed by having no entry. SaveAs is not accepted from the store either,
        // so such a mode also ends up without one.
        if (action && *action != OutputAction::Default && *action != OutputAction::SaveAs)
            result.hotkeyActions.insert(mode, *action);
    }

    result.storageEndpoint = read(settings, key("storage", "endpoint"), result.storageEndpoint);
    result.storageRegion = read(settings, key("storage", "region"), result.storageRegion);
    result.storageBucket = read(settings, key("storage", "bucket"), result.storageBucket);
    result.storageAccessKeyId = read(settings, key("storage", "accessKeyId"), result.storageAccessKeyId);
    result.storagePublicBaseUrl = read(settings, key("storage", "publicBaseUrl"), result.storagePublicBaseUrl);
    result.storagePathTemplate = read(settings, key("storage", "pathTemplate"), result.storagePathTemplate);
    result.storageAddressing = read(settings, key("storage", "addressing"), result.storageAddressing);
    // After this the addressing is one of the two known values, whatever the file says.
    if (result.storageAddressing != kAddressingVirtualHost)
        result.storageAddressing = kAddressingPath;
    result.storageCanDelete = read(settings, key("storage", "canDelete"), result.storageCanDelete);
    result.storageManageUrl = read(settings, key("storage", "manageUrl"), result.storageManageUrl);

    result.linksEnabled = read(settings, key("links", "enabled"), result.linksEnabled);
    result.linksApiBaseUrl = read(settings, key("links", "apiBaseUrl"), result.linksApiBaseUrl);
    result.linksDomain = read(settings, key("links", "domain"), result.linksDomain);
    result.linksFolderId = readFolderId(settings, key("links", "folderId"));
    result.linksManageUrl = read(settings, key("links", "manageUrl"), result.linksManageUrl);

    result.checkSensitive
        = sensitiveCheckFromName(read(settings, key("upload", "checkSensitive"), QString()), result.checkSensitive);

    result.recordingFormat = recordingFormatFromName(read(settings, key("recording", "format"), QString()))
                                 .value_or(result.recordingFormat);
    result.recordingFramesPerSecond = qBound(kMinRecordingFramesPerSecond,
        read(settings, key("recording", "framesPerSecond"), kDefaultRecordingFramesPerSecond),
        kMaxRecordingFramesPerSecond);
    result.recordingShowsPointer = read(settings, key("recording", "showPointer"), result.recordingShowsPointer);
    result.recordingMaxSeconds = qBound(kMinRecordingMaxSeconds,
        read(settings, key("recording", "maxSeconds"), kDefaultRecordingMaxSeconds), kMaxRecordingMaxSeconds);
    result.gifMaxWidth = qBound(
        kMinGifMaxWidth, read(settings, key("recording", "gifMaxWidth"), kDefaultGifMaxWidth), kMaxGifMaxWidth);

    result.checkForUpdates = read(settings, key("updates", "check"), result.checkForUpdates);
    result.skippedVersion = read(settings, key("updates", "skippedVersion"), result.skippedVersion);

    // A file written by an earlier run but without this key predates the first-run wizard.
    result.onboardingDone = read(settings, key("onboarding", "done"), settings.contains(kSchemaVersionKey));

    // The fallback in read() covers only a missing key; one that is present but blank gets through
    // and is replaced here, at the end.
    if (result.saveDirectory.trimmed().isEmpty())
        result.saveDirectory = defaultSaveDirectory();
    if (result.fileNameTemplate.trimmed().isEmpty())
        result.fileNameTemplate = kDefaultFileNameTemplate;
    return result;
}

// Every key of the record with the value it is written as; hotkey actions only for modes whose
// action is not the default.
QString AppSettings::customColorsText(const QList<QColor> &colors)
{
    QStringList names;
    // Bounded as in load(), so no color is written that would be ignored on reading. The names
    // have the form "#rrggbb" and contain no space, which makes the space a clear separator.
    for (const QColor &color : colors.mid(0, kMaxCustomColors))
        names.append(color.name(QColor::HexRgb));
    return names.join(QLatin1Char(' '));
}

// Both ways of saving rest on this map, so a setting left out here is never written. A key that is
// present in one record's map and absent from another's counts as removed in writeChanges().
QMap<QString, QVariant> AppSettings::values() const
{
    QMap<QString, QVariant> values;
    const auto set = [&values](const QString &name, const QVariant &value) { values.insert(name, value); };
    set(key("capture", "saveToDisk"), saveToDisk);
    set(key("capture", "copyImageToClipboard"), copyImageToClipboard);
    set(key("capture", "uploadAfterCapture"), uploadAfterCapture);
    set(key("capture", "showNotifications"), showNotifications);
    set(key("text", "languages"), textLanguages.join(QLatin1Char('+')));
    set(key("capture", "saveDirectory"), saveDirectory);
    set(key("capture", "fileNameTemplate"), fileNameTemplate);
    set(key("capture", "imageFormat"), imageFormatName(imageFormat));
    set(key("capture", "jpegQuality"), jpegQuality);
    set(key("capture", "openEditor"), openEditor);
    set(key("capture", "keyHintSeen"), captureKeyHintSeen);
    set(key("annotate", "color"), annotationColor.name(QColor::HexRgb));
    set(key("annotate", "size"), annotationSize);
    set(key("annotate", "customColors"), customColorsText(annotationCustomColors));
    set(key("capture", "lastRegion"), lastRegion);

    // Portable text does not depend on the platform or the interface language, and it is the form
    // readHotkey() parses.
    for (auto it = hotkeys.cbegin(); it != hotkeys.cend(); ++it)
        set(key(kHotkeysGroup, captureModeName(it.key())), it.value().toString(QKeySequence::PortableText));
    // Walks the modes and not the map, so that a removed hotkey is written as empty text. save()
    // does not clear this group; without the empty text the old hotkey would stay in the store.
    for (CaptureMode mode : recordingModes())
        set(key(kRecordingHotkeysGroup, captureModeName(mode)),
            recordingHotkeys.value(mode).toString(QKeySequence::PortableText));
    for (auto it = hotkeyActions.cbegin(); it != hotkeyActions.cend(); ++it) {
        if (it.value() != OutputAction::Default)
            set(key(kHotkeyActionsGroup, captureModeName(it.key())), outputActionName(it.value()));
    }

    set(key("storage", "endpoint"), storageEndpoint);
    set(key("storage", "region"), storageRegion);
    set(key("storage", "bucket"), storageBucket);
    set(key("storage", "accessKeyId"), storageAccessKeyId);
    set(key("storage", "publicBaseUrl"), storagePublicBaseUrl);
    set(key("storage", "pathTemplate"), storagePathTemplate);
    set(key("storage", "addressing"), storageAddressing);
    set(key("storage", "canDelete"), storageCanDelete);
    set(key("storage", "manageUrl"), storageManageUrl);

    set(key("links", "enabled"), linksEnabled);
    set(key("links", "apiBaseUrl"), linksApiBaseUrl);
    set(key("links", "domain"), linksDomain);
    set(key("links", "folderId"), qlonglong(linksFolderId));
    set(key("links", "manageUrl"), linksManageUrl);

    set(key("upload", "checkSensitive"), sensitiveCheckName(checkSensitive));

    set(key("recording", "format"), recordingFormatName(recordingFormat));
    set(key("recording", "framesPerSecond"), recordingFramesPerSecond);
    set(key("recording", "showPointer"), recordingShowsPointer);
    set(key("recording", "maxSeconds"), recordingMaxSeconds);
    set(key("recording", "gifMaxWidth"), gifMaxWidth);

    set(key("updates", "check"), checkForUpdates);
    set(key("updates", "skippedVersion"), skippedVersion);
    set(key("onboarding", "done"), onboardingDone);
    return values;
}

// Writes every setting, and so replaces what another process may have changed since this record
// was loaded; saveChanges() avoids that. Keys that values() does not know stay in the store, apart
// from the hotkey actions.
void AppSettings::save(QSettings &settings) const
{
    settings.setValue(kSchemaVersionKey, kSchemaVersion);
    // Rewritten whole, so that a mode set back to the default action loses its key.
    settings.remove(kHotkeyActionsGroup);
    const QMap<QString, QVariant> all = values();
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

// `base` is the record the changes are measured against, normally the one this record was edited
// from. The schema version is written even when nothing else differs.
void AppSettings::saveChanges(QSettings &settings, const AppSettings &base) const
{
    settings.setValue(kSchemaVersionKey, kSchemaVersion);
    writeChanges(settings, base);
}

void AppSettings::writeChanges(QSettings &settings, const AppSettings &base) const
{
    const QMap<QString, QVariant> mine = values();
    const QMap<QString, QVariant> before = base.values();
    for (auto it = mine.cbegin(); it != mine.cend(); ++it) {
        // A key the base lacks yields an invalid QVariant, which differs from any value written
        // here, so new keys are covered too. If only the JPEG quality went from 90 to 80, that one
        // key is set, and a save directory changed elsewhere meanwhile survives.
        if (before.value(it.key()) != it.value())
            settings.setValue(it.key(), it.value());
    }
    // The keys of hotkeys and hotkey actions come and go with their map entries. Without this pass
    // an action set back to the default would return at the next load.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!mine.contains(it.key()))
            settings.remove(it.key());
    }
    // Syncing reads what other processes wrote meanwhile and lays only these changes over it.
    settings.sync();
}

QMap<CaptureMode, QKeySequence> AppSettings::defaultHotkeys()
{
    return {
        { CaptureMode::Region, QKeySequence(Qt::Key_Print) },
        { CaptureMode::Screen, QKeySequence(Qt::SHIFT | Qt::Key_Print) },
        { CaptureMode::AllScreens, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Print) },
        { CaptureMode::Window, QKeySequence(Qt::ALT | Qt::Key_Print) },
        { CaptureMode::LastRegion, QKeySequence(Qt::CTRL | Qt::Key_Print) },
    };
}

// LastRegion has no recording hotkey. load() and values() both go through this list, so a mode
// added here is read and written without further changes.
QList<CaptureMode> AppSettings::recordingModes()
{
    return { CaptureMode::Region, CaptureMode::Window, CaptureMode::Screen, CaptureMode::AllScreens };
}

QString AppSettings::defaultSaveDirectory()
{
    // Qt returns an empty path when it cannot determine the location; the home directory then
    // takes its place. Only the path is put together here, no directory is created.
    QString base = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir(base).filePath(QStringLiteral("Ivoreld"));
}

QString AppSettings::defaultStorageEndpoint()
{
    return QStringLiteral("https://us-east-1.cellarium.") + QLatin1String(build::kMakerDomain);
}

QString AppSettings::defaultLinksApiBaseUrl()
{
    return QStringLiteral("https://links.") + QLatin1String(build::kMakerDomain) + QStringLiteral("/api");
}

QString AppSettings::filePath()
{
    // A default-constructed QSettings goes by the organization and application names set on the
    // application, so those must be set first. The answer is about that store, not about one
    // passed to load() or save().
    return QSettings().fileName();
}

CaptureFolder AppSettings::captureFolder() const
{
    // The values are assigned by position, so their order has to follow the fields of
    // CaptureFolder.
    return CaptureFolder { saveDirectory, fileNameTemplate, imageFormat, jpegQuality };
}

} // namespace ivoreld
