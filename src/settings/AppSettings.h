#pragma once

#include <QColor>
#include <QKeySequence>
#include <QMap>
#include <QMetaType>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "BuildConfig.h"
#include "base/CaptureMode.h"
#include "base/RecordingFormat.h"
#include "export/ImageFormat.h"
#include "settings/SensitiveCheck.h"

class QSettings;

namespace ivoreld
{

struct CaptureFolder;

// Every persisted setting that is not a secret. Secrets live in the keychain and travel beside
// this record, never inside it, so that the settings file can be read by anyone without harm.
struct AppSettings {
    bool saveToDisk = true;
    bool copyImageToClipboard = false;
    bool uploadAfterCapture = true;
    bool showNotifications = true;
    QString saveDirectory = defaultSaveDirectory();
    QString fileNameTemplate = kDefaultFileNameTemplate;
    ImageFormat imageFormat = ImageFormat::Png;
    int jpegQuality = kDefaultJpegQuality;
    bool openEditor = false;
    // The capture overlay's hint about its keys has been shown once.
    bool captureKeyHintSeen = false;
    QColor annotationColor = kDefaultAnnotationColor;
    int annotationSize = kDefaultAnnotationSize;
    // Colours chosen in the colour dialog, newest first, kept in the palette.
    QList<QColor> annotationCustomColors;
    QRect lastRegion;
    QMap<CaptureMode, QKeySequence> hotkeys = defaultHotkeys();
    QMap<CaptureMode, OutputAction> hotkeyActions;
    QString storageEndpoint = defaultStorageEndpoint();
    QString storageRegion = kDefaultStorageRegion;
    QString storageBucket;
    QString storageAccessKeyId;
    QString storagePublicBaseUrl;
    QString storagePathTemplate = kDefaultStoragePathTemplate;
    QString storageAddressing = kAddressingPath;
    bool storageCanDelete = true;
    QString storageManageUrl;
    bool linksEnabled = true;
    QString linksApiBaseUrl = defaultLinksApiBaseUrl();
    QString linksDomain;
    qint64 linksFolderId = 0;
    QString linksManageUrl;
    // What an upload does about secrets and personal data it finds in the image.
    SensitiveCheck checkSensitive = SensitiveCheck::Ask;
    bool checkForUpdates = build::kCheckForUpdatesByDefault;
    QString skippedVersion;
    bool onboardingDone = false;
    // The text engine's language codes, read together ("eng", "deu"); those not installed are skipped.
    QStringList textLanguages { QStringLiteral("eng") };
    // Screen recordings.
    RecordingFormat recordingFormat = RecordingFormat::Mp4;
    int recordingFramesPerSecond = kDefaultRecordingFramesPerSecond;
    bool recordingShowsPointer = true;
    int recordingMaxSeconds = kDefaultRecordingMaxSeconds;
    int gifMaxWidth = kDefaultGifMaxWidth;
    // Keys that start (and stop) a recording of each mode; none by default, the capture keys
    // taking the usual ones.
    QMap<CaptureMode, QKeySequence> recordingHotkeys;

    static inline const QString kDefaultFileNameTemplate = QStringLiteral("Ivoreld_%Y-%m-%d_%H-%M-%S");
    static constexpr int kDefaultJpegQuality = 90;
    static constexpr int kMinJpegQuality = 1;
    static constexpr int kMaxJpegQuality = 100;
    static constexpr QColor kDefaultAnnotationColor { 239, 68, 68 };
    static constexpr int kDefaultAnnotationSize = 1;
    static constexpr int kMinAnnotationSize = 0;
    static constexpr int kMaxAnnotationSize = 4;
    static constexpr int kMaxCustomColors = 4;
    static inline const QString kDefaultStorageRegion = QStringLiteral("us-east-1");
    static inline const QString kDefaultStoragePathTemplate = QStringLiteral("%Y/%m/");
    static inline const QString kAddressingPath = QStringLiteral("path");
    static inline const QString kAddressingVirtualHost = QStringLiteral("virtual-host");
    static constexpr int kDefaultRecordingFramesPerSecond = 30;
    static constexpr int kMinRecordingFramesPerSecond = 10;
    static constexpr int kMaxRecordingFramesPerSecond = 60;
    static constexpr int kDefaultRecordingMaxSeconds = 600;
    static constexpr int kMinRecordingMaxSeconds = 1;
    static constexpr int kMaxRecordingMaxSeconds = 3600;
    static constexpr int kDefaultGifMaxWidth = 800;
    static constexpr int kMinGifMaxWidth = 100;
    static constexpr int kMaxGifMaxWidth = 3840;
    static constexpr int kSchemaVersion = 1;

    // Reads the record from the settings file, field by field falling back to the defaults and
    // clamping what is out of range. Never fails: a missing or unreadable file gives the defaults.
    static AppSettings load(QSettings &settings);
    // Writes every field and flushes the file. The caller checks the settings object's status.
    void save(QSettings &settings) const;
    // Writes only the keys whose values differ from `base` (the record this one was edited from)
    // and flushes the file, so that keys another process changed meanwhile keep their new values.
    void saveChanges(QSettings &settings, const AppSettings &base) const;
    // As saveChanges, without marking the file as written by this version: for what the program
    // remembers as the user goes (the last region, the annotation style). A marked file without
    // the onboarding key counts as one from before the first-run wizard, so a capture taken before
    // the wizard was finished would otherwise skip the wizard at the next start.
    void writeChanges(QSettings &settings, const AppSettings &base) const;

    static QMap<CaptureMode, QKeySequence> defaultHotkeys();
    // The modes a recording can have, in the order they are offered.
    static QList<CaptureMode> recordingModes();
    // The custom colours as the settings file keeps them: hex names separated by spaces.
    static QString customColorsText(const QList<QColor> &colors);
    // The pictures folder with an "Ivoreld" sub-folder, or the home folder's when there is none.
    static QString defaultSaveDirectory();
    static QString defaultStorageEndpoint();
    static QString defaultLinksApiBaseUrl();

    // Language codes written as the engine takes them, "eng+deu"; whatever is not a code is dropped.
    static QStringList textLanguagesFromString(const QString &text);

    // The settings file of the current user: the one a settings object built without a file name uses.
    static QString filePath();

    // Where captures are saved and how they are encoded there.
    CaptureFolder captureFolder() const;

    friend bool operator==(const AppSettings &, const AppSettings &) = default;

private:
    QMap<QString, QVariant> values() const;
};

} // namespace ivoreld

Q_DECLARE_METATYPE(ivoreld::AppSettings)
