/*
 * Checks how AppSettings gets from the settings file to a record and back: load() has to turn
 * missing, damaged or hand-edited content into usable values field by field, and save() has to
 * write a record that loads back equal. initTestCase() points the process at a temporary home
 * before the first QSettings is made. Tests that use a default QSettings share the one settings
 * file there, and cleanup() removes it after each run. Tests of hand-edited values write numbered
 * files in a separate temporary folder instead and open them by path.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "settings/AppSettings.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

using Field = std::function<QVariant(const AppSettings &)>;
// One getter per row lets handEditedValues() check fields of different types with a single
// comparison of QVariants. A test-data column needs its type to be known to Qt's meta-type system.
Q_DECLARE_METATYPE(Field)

class tst_AppSettings : public QObject
{
    Q_OBJECT

private:
    // The real defaults: no settings file at all.
    test::TestEnvironment m_home { test::TestEnvironment::Onboarding::Pending };
    QTemporaryDir m_fixtures;
    int m_fixtureCount = 0;

    // Makes the parent folder first, because the settings folder may not exist yet. Returns true
    // only if the whole content was taken; a folder that could not be made shows up as a failed
    // open.
    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A fresh file per fixture, so that the framework's cache of parsed files never hands back
    // the contents of an earlier one.
    QString fixturePath() { return m_fixtures.filePath(QStringLiteral("fixture-%1.conf").arg(++m_fixtureCount)); }

    static QString hotkeyText(const AppSettings &settings, CaptureMode mode)
    {
        if (!settings.hotkeys.contains(mode))
            return QStringLiteral("<none>");
        return settings.hotkeys.value(mode).toString(QKeySequence::PortableText);
    }

    static QString actionText(const AppSettings &settings, CaptureMode mode)
    {
        return settings.hotkeyActions.contains(mode) ? outputActionName(settings.hotkeyActions.value(mode))
                                                     : QStringLiteral("<none>");
    }

    // A record in which every field differs from its default and stays within its range.
    static AppSettings changedRecord()
    {
        // A new field needs a changed value here and its key in expectedKeys(). Left at its
        // default, a field that save() forgets would still load back equal, and the loss would go
        // unseen.
        AppSettings settings;
        settings.saveToDisk = false;
        settings.copyImageToClipboard = true;
        settings.uploadAfterCapture = false;
        settings.showNotifications = false;
        // Unquoted, the comma would split the value into a list on reading, and load() answers a
        // list with the default folder, so this path checks the quoting on the way out.
        settings.saveDirectory = QStringLiteral("/srv/shots, old;new");
        settings.fileNameTemplate = QStringLiteral("Shot %Y=%m \"%d\"");
        settings.imageFormat = ImageFormat::Webp;
        settings.jpegQuality = 37;
        settings.openEditor = true;
        settings.captureKeyHintSeen = true;
        // Opaque, because load() drops the alpha: a see-through colour would not load back equal.
        settings.annotationColor = QColor(16, 160, 255);
        settings.annotationSize = 4;
        settings.annotationCustomColors = { QColor(1, 2, 3), QColor(250, 128, 114) };
        settings.lastRegion = QRect(-1920, 40, 800, 600);
        // A two-step chord whose second key is the comma itself, so the text holds a comma both as
        // separator and as key.
        settings.hotkeys[CaptureMode::Region] = QKeySequence::fromString(QStringLiteral("Ctrl+K, Ctrl+,"));
        // An empty sequence means no hotkey. It has to be written as an empty key, since an absent
        // one would load as the default, Alt+Print.
        settings.hotkeys[CaptureMode::Window] = QKeySequence();
        settings.hotkeys[CaptureMode::LastRegion] = QKeySequence::fromString(QStringLiteral("Meta+Shift+F9"));
        // OutputAction::Default is not used here: save() writes no entry for it, so a record
        // holding it would not load back equal.
        settings.hotkeyActions = { { CaptureMode::Screen, OutputAction::Copy },
            { CaptureMode::Window, OutputAction::Edit }, { CaptureMode::AllScreens, OutputAction::Upload },
            { CaptureMode::LastRegion, OutputAction::Save }, { CaptureMode::Region, OutputAction::Text } };
        settings.storageEndpoint = QStringLiteral("http://127.0.0.1:9000");
        settings.storageRegion = QStringLiteral("eu-central-2");
        settings.storageBucket = QStringLiteral("shots");
        settings.storageAccessKeyId = QStringLiteral("AKIDEXAMPLE");
        settings.storagePublicBaseUrl = QStringLiteral("https://img.example.org/");
        settings.storagePathTemplate = QStringLiteral("%Y/%m/%d/");
        settings.storageAddressing = AppSettings::kAddressingVirtualHost;
        settings.storageCanDelete = false;
        settings.storageManageUrl = QStringLiteral("https://dash.example.org/storage?id=1&x=2");
        settings.linksEnabled = false;
        settings.linksApiBaseUrl = QStringLiteral("http://127.0.0.1:8080/api");
        settings.linksDomain = QStringLiteral("s.example.org");
        // This is 2^53 + 1, the first whole number a double cannot hold: a detour through floating
        // point would return 9007199254740992.
        settings.linksFolderId = 9007199254740993LL;
        settings.linksManageUrl = QStringLiteral("https://dash.example.org/links");
        settings.checkSensitive = SensitiveCheck::Redact;
        settings.checkForUpdates = false;
        settings.skippedVersion = QStringLiteral("0.2.0");
        settings.onboardingDone = true;
        settings.textLanguages = { QStringLiteral("deu"), QStringLiteral("eng"), QStringLiteral("chi_sim") };
        settings.recordingFormat = RecordingFormat::Gif;
        settings.recordingFramesPerSecond = 15;
        settings.recordingShowsPointer = false;
        settings.recordingMaxSeconds = 90;
        settings.gifMaxWidth = 640;
        settings.recordingHotkeys = { { CaptureMode::Region, QKeySequence::fromString(QStringLiteral("Meta+R")) },
            { CaptureMode::AllScreens, QKeySequence::fromString(QStringLiteral("Ctrl+Alt+Shift+R")) } };
        return settings;
    }

    static QStringList expectedKeys()
    {
        // The hotkeyActions keys are left out, as the record decides which of them exist. All four
        // recording hotkeys are listed although changedRecord() sets only region and all-screens:
        // save() writes a key for the other two as well. schemaVersion has no prefix because
        // QSettings lists the keys of the [General] section that way.
        return { QStringLiteral("schemaVersion"), QStringLiteral("capture/saveToDisk"),
            QStringLiteral("capture/copyImageToClipboard"), QStringLiteral("capture/uploadAfterCapture"),
            QStringLiteral("capture/showNotifications"), QStringLiteral("capture/saveDirectory"),
            QStringLiteral("capture/fileNameTemplate"), QStringLiteral("capture/imageFormat"),
            QStringLiteral("capture/jpegQuality"), QStringLiteral("capture/openEditor"),
            QStringLiteral("capture/keyHintSeen"), QStringLiteral("capture/lastRegion"),
            QStringLiteral("annotate/color"), QStringLiteral("annotate/size"), QStringLiteral("annotate/customColors"),
            QStringLiteral("hotkeys/region"), QStringLiteral("hotkeys/screen"), QStringLiteral("hotkeys/all-screens"),
            QStringLiteral("hotkeys/window"), QStringLiteral("hotkeys/last-region"), QStringLiteral("storage/endpoint"),
            QStringLiteral("storage/region"), QStringLiteral("storage/bucket"), QStringLiteral("storage/accessKeyId"),
            QStringLiteral("storage/publicBaseUrl"), QStringLiteral("storage/pathTemplate"),
            QStringLiteral("storage/addressing"), QStringLiteral("storage/canDelete"),
            QStringLiteral("storage/manageUrl"), QStringLiteral("links/enabled"), QStringLiteral("links/apiBaseUrl"),
            QStringLiteral("links/domain"), QStringLiteral("links/folderId"), QStringLiteral("links/manageUrl"),
            QStringLiteral("upload/checkSensitive"), QStringLiteral("updates/check"),
            QStringLiteral("updates/skippedVersion"), QStringLiteral("onboarding/done"),
            QStringLiteral("text/languages"), QStringLiteral("recording/format"),
            QStringLiteral("recording/framesPerSecond"), QStringLiteral("recording/showPointer"),
            QStringLiteral("recording/maxSeconds"), QStringLiteral("recording/gifMaxWidth"),
            QStringLiteral("recordingHotkeys/region"), QStringLiteral("recordingHotkeys/window"),
            QStringLiteral("recordingHotkeys/screen"), QStringLiteral("recordingHotkeys/all-screens") };
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(m_fixtures.isValid());
        // A default QSettings takes its folder from the environment and its file name from the
        // application identity, so both must be in place before the first one is constructed.
        m_home.applyToThisProcess();
        test::TestEnvironment::setApplicationIdentity();
    }

    // Runs after each test and each data row. It removes a file only;
    // unreadableFileGivesDefaults() has to clear away its folder itself.
    void cleanup() { QFile::remove(AppSettings::filePath()); }

    void settingsFileLivesInTheUserConfigFolder()
    {
        QCOMPARE(AppSettings::filePath(), m_home.configHome() + QStringLiteral("/Tarvona/Ivoreld.conf"));
    }

    void missingFileGivesDefaults()
    {
        QSettings settings;
        const AppSettings loaded = AppSettings::load(settings);
        // Equality with a fresh record says nothing about what the defaults are, so the lines
        // below pin a number of them as plain values.
        QCOMPARE(loaded, AppSettings());
        QVERIFY(!loaded.onboardingDone);
        QCOMPARE(loaded.saveDirectory, m_home.home() + QStringLiteral("/Pictures/Ivoreld"));
        QCOMPARE(loaded.fileNameTemplate, QStringLiteral("Ivoreld_%Y-%m-%d_%H-%M-%S"));
        QCOMPARE(loaded.annotationColor, QColor(239, 68, 68));
        QVERIFY(loaded.lastRegion.isNull());
        QCOMPARE(hotkeyText(loaded, CaptureMode::Region), QStringLiteral("Print"));
        QCOMPARE(hotkeyText(loaded, CaptureMode::Screen), QStringLiteral("Shift+Print"));
        QCOMPARE(hotkeyText(loaded, CaptureMode::AllScreens), QStringLiteral("Ctrl+Shift+Print"));
        QCOMPARE(hotkeyText(loaded, CaptureMode::Window), QStringLiteral("Alt+Print"));
        QCOMPARE(hotkeyText(loaded, CaptureMode::LastRegion), QStringLiteral("Ctrl+Print"));
        QVERIFY(loaded.hotkeyActions.isEmpty());
        QVERIFY(QUrl(loaded.storageEndpoint).host().startsWith(QStringLiteral("us-east-1.")));
        QCOMPARE(QUrl(loaded.storageEndpoint).scheme(), QStringLiteral("https"));
        QCOMPARE(QUrl(loaded.linksApiBaseUrl).path(), QStringLiteral("/api"));
    }

    void unreadableFileGivesDefaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        QByteArray junk;
        // The formula gives the same bytes on every run: 0, 239, 222 and so on. The i / 13 part
        // shifts the sequence by one every 13 bytes; without it the pattern would repeat every 256
        // bytes.
        for (int i = 0; i < 8192; ++i)
            junk.append(char((i * 7919 + i / 13) % 256));
        QTest::newRow("binary junk") << junk;
        QTest::newRow("unterminated sections") << QByteArray("[capture\n[[[\n=\n==\n\\\n[annotate]size\n");
        // The explicit length is needed: built from the pointer alone, the array would end at the
        // first NUL byte.
        QTest::newRow("invalid utf-8 and nul bytes") << QByteArray("[capture\xff]\n\xfe\x80\0\0junk\n=\xff\n", 22);
        QTest::newRow("folder in place of the file") << QByteArray();
    }

    void unreadableFileGivesDefaults()
    {
        QFETCH(QByteArray, content);
        // The row is recognised by its name: with a tag that no longer starts with "folder", an
        // empty file would be written instead, and a folder blocking the path would go untested.
        if (QByteArray(QTest::currentDataTag()).startsWith("folder"))
            QVERIFY(QDir().mkpath(AppSettings::filePath()));
        else
            QVERIFY(writeFile(AppSettings::filePath(), content));

        QSettings settings;
        AppSettings expected;
        const AppSettings loaded = AppSettings::load(settings);
        QCOMPARE(loaded, expected);
        // Needed for the folder row, which QFile::remove in cleanup() cannot take away. In the
        // other rows the path is a file, which QDir does not treat as a folder, so nothing happens
        // here.
        QDir(AppSettings::filePath()).removeRecursively();
    }

    // One hand-edited key per row: the file text, the field it lands in, and what that field holds after loading.
    void handEditedValues_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<Field>("field");
        QTest::addColumn<QVariant>("expected");

        const Field quality = [](const AppSettings &s) { return QVariant(s.jpegQuality); };
        const Field size = [](const AppSettings &s) { return QVariant(s.annotationSize); };
        const Field color = [](const AppSettings &s) { return QVariant(s.annotationColor); };
        const Field format = [](const AppSettings &s) { return QVariant(imageFormatName(s.imageFormat)); };
        const Field addressing = [](const AppSettings &s) { return QVariant(s.storageAddressing); };
        const Field folderId = [](const AppSettings &s) { return QVariant(s.linksFolderId); };
        const Field region = [](const AppSettings &s) { return QVariant(s.lastRegion); };
        const Field saveToDisk = [](const AppSettings &s) { return QVariant(s.saveToDisk); };
        const Field clipboard = [](const AppSettings &s) { return QVariant(s.copyImageToClipboard); };
        const Field onboarded = [](const AppSettings &s) { return QVariant(s.onboardingDone); };
        const Field directory = [](const AppSettings &s) { return QVariant(s.saveDirectory); };
        const Field nameTemplate = [](const AppSettings &s) { return QVariant(s.fileNameTemplate); };
        const Field bucket = [](const AppSettings &s) { return QVariant(s.storageBucket); };
        const Field windowKey = [](const AppSettings &s) { return QVariant(hotkeyText(s, CaptureMode::Window)); };
        const Field regionKey = [](const AppSettings &s) { return QVariant(hotkeyText(s, CaptureMode::Region)); };
        const Field regionAction = [](const AppSettings &s) { return QVariant(actionText(s, CaptureMode::Region)); };
        const Field checkSensitive
            = [](const AppSettings &s) { return QVariant(sensitiveCheckName(s.checkSensitive)); };
        const Field fps = [](const AppSettings &s) { return QVariant(s.recordingFramesPerSecond); };
        const Field maxSeconds = [](const AppSettings &s) { return QVariant(s.recordingMaxSeconds); };
        const Field gifWidth = [](const AppSettings &s) { return QVariant(s.gifMaxWidth); };
        const Field recordingFormat
            = [](const AppSettings &s) { return QVariant(recordingFormatName(s.recordingFormat)); };

        const QString defaultFolder = m_home.home() + QStringLiteral("/Pictures/Ivoreld");

        QTest::newRow("quality 0") << QByteArray("[capture]\njpegQuality=0") << quality << QVariant(1);
        QTest::newRow("frame rate 5") << QByteArray("[recording]\nframesPerSecond=5") << fps << QVariant(10);
        QTest::newRow("frame rate 120") << QByteArray("[recording]\nframesPerSecond=120") << fps << QVariant(60);
        QTest::newRow("frame rate missing") << QByteArray("[recording]\n") << fps << QVariant(30);
        // Text that is no number counts as 0 and is then raised to the lower limit, so "fast"
        // gives 10 and not 30, the default, which is kept for a missing key. Rates are held within
        // 10 to 60.
        QTest::newRow("frame rate letters") << QByteArray("[recording]\nframesPerSecond=fast") << fps << QVariant(10);
        QTest::newRow("length 0") << QByteArray("[recording]\nmaxSeconds=0") << maxSeconds << QVariant(1);
        QTest::newRow("length missing") << QByteArray("[recording]\n") << maxSeconds << QVariant(600);
        QTest::newRow("length a day") << QByteArray("[recording]\nmaxSeconds=86400") << maxSeconds << QVariant(3600);
        QTest::newRow("gif width 10") << QByteArray("[recording]\ngifMaxWidth=10") << gifWidth << QVariant(100);
        QTest::newRow("gif width missing") << QByteArray("[recording]\n") << gifWidth << QVariant(800);
        QTest::newRow("recording format WEBM")
            << QByteArray("[recording]\nformat=WEBM") << recordingFormat << QVariant(QStringLiteral("webm"));
        QTest::newRow("recording format avi")
            << QByteArray("[recording]\nformat=avi") << recordingFormat << QVariant(QStringLiteral("mp4"));
        QTest::newRow("quality 150") << QByteArray("[capture]\njpegQuality=150") << quality << QVariant(100);
        QTest::newRow("quality letters") << QByteArray("[capture]\njpegQuality=high") << quality << QVariant(1);
        QTest::newRow("quality empty") << QByteArray("[capture]\njpegQuality=") << quality << QVariant(1);
        // Too large even for 64 bits, yet the value lands at the upper limit, 100. Treating it as
        // a failed conversion would give 0 and so 1, the wrong end of the range.
        QTest::newRow("quality huge") << QByteArray("[capture]\njpegQuality=99999999999999999999999") << quality
                                      << QVariant(100);
        QTest::newRow("quality huge negative")
            << QByteArray("[capture]\njpegQuality=-9223372036854775809") << quality << QVariant(1);
        // A value of another type is not converted at all: unlike unreadable text, which ends at
        // 1, it gives the default of 90.
        QTest::newRow("quality rectangle")
            << QByteArray("[capture]\njpegQuality=@Rect(1 2 3 4)") << quality << QVariant(90);
        // QSettings splits an unquoted value at its commas, so this arrives as a list. load() does
        // not take the first entry: the result is the default 90, not 50.
        QTest::newRow("quality list") << QByteArray("[capture]\njpegQuality=50, 60") << quality << QVariant(90);
        QTest::newRow("quality in range") << QByteArray("[capture]\njpegQuality= 42 ") << quality << QVariant(42);
        QTest::newRow("size 9") << QByteArray("[annotate]\nsize=9") << size << QVariant(4);
        QTest::newRow("size -1") << QByteArray("[annotate]\nsize=-1") << size << QVariant(0);
        QTest::newRow("colour no name") << QByteArray("[annotate]\ncolor=purplish") << color
                                        << QVariant(QColor(239, 68, 68));
        QTest::newRow("colour upper-case hex")
            << QByteArray("[annotate]\ncolor=#00FF00") << color << QVariant(QColor(0, 255, 0));
        QTest::newRow("colour svg name") << QByteArray("[annotate]\ncolor=navy") << color
                                         << QVariant(QColor(0, 0, 128));
        // Eight hex digits are read as #AARRGGBB; the alpha of 80 is dropped and the plain green
        // stays.
        QTest::newRow("colour with alpha")
            << QByteArray("[annotate]\ncolor=#8000ff00") << color << QVariant(QColor(0, 255, 0));
        QTest::newRow("colour short hex broken")
            << QByteArray("[annotate]\ncolor=#12") << color << QVariant(QColor(239, 68, 68));
        // Inside quotes the spaces reach load(), which has to trim them and ignore case before it
        // takes JPEG as jpg.
        QTest::newRow("format jpeg") << QByteArray("[capture]\nimageFormat=\"  JPEG \"") << format
                                     << QVariant(QStringLiteral("jpg"));
        QTest::newRow("format gif") << QByteArray("[capture]\nimageFormat=gif") << format
                                    << QVariant(QStringLiteral("png"));
        QTest::newRow("format webp") << QByteArray("[capture]\nimageFormat=webp") << format
                                     << QVariant(QStringLiteral("webp"));
        // Unlike format names, this value is compared exactly: capitals make it unknown, and it
        // falls back to path.
        QTest::newRow("addressing capitals")
            << QByteArray("[storage]\naddressing=VIRTUAL-HOST") << addressing << QVariant(QStringLiteral("path"));
        QTest::newRow("addressing virtual-host") << QByteArray("[storage]\naddressing=virtual-host") << addressing
                                                 << QVariant(QStringLiteral("virtual-host"));
        QTest::newRow("addressing unknown")
            << QByteArray("[storage]\naddressing=dns") << addressing << QVariant(QStringLiteral("path"));
        QTest::newRow("folder id -5") << QByteArray("[links]\nfolderId=-5") << folderId << QVariant(qint64(0));
        QTest::newRow("folder id letters") << QByteArray("[links]\nfolderId=abc") << folderId << QVariant(qint64(0));
        // Overflow goes to 0 here, not to the limit as with the quality: an id cut to the limit
        // could name a folder nobody chose.
        QTest::newRow("folder id beyond 64 bits")
            << QByteArray("[links]\nfolderId=99999999999999999999") << folderId << QVariant(qint64(0));
        QTest::newRow("folder id 64-bit")
            << QByteArray("[links]\nfolderId=9007199254740993") << folderId << QVariant(qint64(9007199254740993LL));
        // The size is turned positive while the area stays the same: from 10 with a size of -5,
        // the rectangle covers 5 to 9 on both axes, which is QRect(5, 5, 5, 5).
        QTest::newRow("region negative size")
            << QByteArray("[capture]\nlastRegion=@Rect(10 10 -5 -5)") << region << QVariant(QRect(5, 5, 5, 5));
        QTest::newRow("region truncated")
            << QByteArray("[capture]\nlastRegion=@Rect(1 2 3") << region << QVariant(QRect());
        QTest::newRow("region text") << QByteArray("[capture]\nlastRegion=everywhere") << region << QVariant(QRect());
        // Qt does not know the type number held in these bytes and warns about it;
        // handEditedValues() expects that warning for this row by its name.
        QTest::newRow("region unknown type")
            << QByteArray("[capture]\nlastRegion=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x3XYZ)") << region
            << QVariant(QRect());
        QTest::newRow("bool false capitals")
            << QByteArray("[capture]\nsaveToDisk=FALSE") << saveToDisk << QVariant(false);
        QTest::newRow("bool zero") << QByteArray("[capture]\nsaveToDisk=0") << saveToDisk << QVariant(false);
        QTest::newRow("bool empty") << QByteArray("[capture]\nsaveToDisk=") << saveToDisk << QVariant(false);
        // Text other than empty, 0 or false counts as true. The default of this field is false, so
        // a true shows that the value was really read.
        QTest::newRow("bool other text") << QByteArray("[capture]\ncopyImageToClipboard=yes") << clipboard
                                         << QVariant(true);
        QTest::newRow("bool rectangle") << QByteArray("[capture]\nsaveToDisk=@Rect(0 0 1 1)") << saveToDisk
                                        << QVariant(true);
        // A list is not a bool, so the default of true is kept even though both entries say false.
        QTest::newRow("bool list") << QByteArray("[capture]\nsaveToDisk=false, false") << saveToDisk << QVariant(true);
        QTest::newRow("blank folder") << QByteArray("[capture]\nsaveDirectory=\"   \"") << directory
                                      << QVariant(defaultFolder);
        QTest::newRow("folder list") << QByteArray("[capture]\nsaveDirectory=/a, /b") << directory
                                     << QVariant(defaultFolder);
        QTest::newRow("blank template") << QByteArray("[capture]\nfileNameTemplate=") << nameTemplate
                                        << QVariant(AppSettings::kDefaultFileNameTemplate);
        QTest::newRow("string rectangle")
            << QByteArray("[storage]\nbucket=@Rect(1 1 1 1)") << bucket << QVariant(QString());
        // An empty key in the file switches the hotkey off and is kept as it is; the next row
        // shows that only an absent key brings back the default.
        QTest::newRow("hotkey emptied") << QByteArray("[hotkeys]\nwindow=") << windowKey << QVariant(QString());
        QTest::newRow("hotkey absent") << QByteArray("[hotkeys]\nregion=F12") << windowKey
                                       << QVariant(QStringLiteral("Alt+Print"));
        QTest::newRow("hotkey unknown key")
            << QByteArray("[hotkeys]\nwindow=Ctrl+Banana") << windowKey << QVariant(QStringLiteral("Alt+Print"));
        QTest::newRow("hotkey dangling plus")
            << QByteArray("[hotkeys]\nwindow=Ctrl+") << windowKey << QVariant(QStringLiteral("Alt+Print"));
        QTest::newRow("hotkey list") << QByteArray("[hotkeys]\nwindow=Ctrl+K, Ctrl+C") << windowKey
                                     << QVariant(QStringLiteral("Alt+Print"));
        // The quotes keep the comma inside one string, so the two-step chord survives; the
        // unquoted row above arrives as a list and is turned down.
        QTest::newRow("hotkey chord quoted") << QByteArray("[hotkeys]\nregion=\"Ctrl+K, Ctrl+C\"") << regionKey
                                             << QVariant(QStringLiteral("Ctrl+K, Ctrl+C"));
        QTest::newRow("hotkey lower case")
            << QByteArray("[hotkeys]\nregion=ctrl+shift+f3") << regionKey << QVariant(QStringLiteral("Ctrl+Shift+F3"));
        // save-as is refused as the action of a hotkey and leaves no entry. The word default
        // leaves none either, since having no entry already means that.
        QTest::newRow("action save-as") << QByteArray("[hotkeyActions]\nregion=save-as") << regionAction
                                        << QVariant(QStringLiteral("<none>"));
        QTest::newRow("action default") << QByteArray("[hotkeyActions]\nregion=default") << regionAction
                                        << QVariant(QStringLiteral("<none>"));
        QTest::newRow("action unknown") << QByteArray("[hotkeyActions]\nregion=print") << regionAction
                                        << QVariant(QStringLiteral("<none>"));
        QTest::newRow("action capitals") << QByteArray("[hotkeyActions]\nregion=\" UPLOAD \"") << regionAction
                                         << QVariant(QStringLiteral("upload"));
        QTest::newRow("sensitive check redact")
            << QByteArray("[upload]\ncheckSensitive=redact") << checkSensitive << QVariant(QStringLiteral("redact"));
        QTest::newRow("sensitive check capitals")
            << QByteArray("[upload]\ncheckSensitive=\" OFF \"") << checkSensitive << QVariant(QStringLiteral("off"));
        QTest::newRow("sensitive check unknown")
            << QByteArray("[upload]\ncheckSensitive=always") << checkSensitive << QVariant(QStringLiteral("ask"));
        QTest::newRow("sensitive check list")
            << QByteArray("[upload]\ncheckSensitive=off, redact") << checkSensitive << QVariant(QStringLiteral("ask"));
        // A file with a schema version but without onboarding/done counts as onboarded. Without
        // the version it does not, and an explicit false, two rows down, wins over the version.
        QTest::newRow("only schema version") << QByteArray("[General]\nschemaVersion=1") << onboarded << QVariant(true);
        QTest::newRow("no schema version") << QByteArray("[capture]\nsaveToDisk=true") << onboarded << QVariant(false);
        QTest::newRow("onboarding not done")
            << QByteArray("[General]\nschemaVersion=1\n[onboarding]\ndone=false") << onboarded << QVariant(false);
    }

    void handEditedValues()
    {
        QFETCH(QByteArray, ini);
        QFETCH(Field, field);
        QFETCH(QVariant, expected);

        // Registered before load(), because the warning comes during it. ignoreMessage also makes
        // the row fail if the warning does not appear.
        if (QByteArray(QTest::currentDataTag()) == "region unknown type")
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown user type")));
        const QString path = fixturePath();
        QVERIFY(writeFile(path, ini + '\n'));
        QSettings settings(path, QSettings::IniFormat);
        const AppSettings loaded = AppSettings::load(settings);
        QCOMPARE(field(loaded), expected);
    }

    void allHostileValuesAtOnce()
    {
        // Every key of one file wrong at the same time: each field falls back on its own.
        const QString path = fixturePath();
        // -77777777777 is raised to 1, 123456 is cut to 4, and the rectangle with size -3 × -4
        // becomes (-3, -4, 3 × 4). The empty screen key switches that hotkey off, while Shift+Nope
        // and SAVE-AS are dropped.
        QVERIFY(writeFile(path,
            "[capture]\nsaveToDisk=@Rect(0 0 1 1)\njpegQuality=-77777777777\nimageFormat=tiff\n"
            "lastRegion=@Rect(0 0 -3 -4)\nsaveDirectory=\"\\t \"\n"
            "[annotate]\ncolor=#GG0000\nsize=123456\n"
            "[hotkeys]\nregion=Shift+Nope\nscreen=\n"
            "[hotkeyActions]\nwindow=SAVE-AS\nscreen=Edit\n"
            "[storage]\naddressing=Path\n[links]\nfolderId=-1\n"));
        QSettings settings(path, QSettings::IniFormat);
        // The comparison starts from the defaults, so each field not set below must have fallen
        // back to its own, such as the image format from tiff and the folder from its blank text.
        AppSettings expected;
        expected.jpegQuality = 1;
        expected.lastRegion = QRect(-3, -4, 3, 4);
        expected.annotationSize = 4;
        expected.hotkeys[CaptureMode::Screen] = QKeySequence();
        expected.hotkeyActions = { { CaptureMode::Screen, OutputAction::Edit } };
        QCOMPARE(AppSettings::load(settings), expected);
    }

    void savedRecordLoadsBackEqual_data()
    {
        QTest::addColumn<AppSettings>("record");
        QTest::newRow("defaults") << AppSettings();
        QTest::newRow("every field changed") << changedRecord();
        // Goes to other ends of the ranges than changedRecord(), which already has the largest
        // size, 4: quality 1, size 0, and the largest 64-bit folder id, which must not be taken
        // for an overflow.
        AppSettings edges = changedRecord();
        edges.jpegQuality = 1;
        edges.annotationSize = 0;
        edges.lastRegion = QRect();
        edges.linksFolderId = std::numeric_limits<qint64>::max();
        // Every mode that has a default gets an explicit empty sequence. With the entries merely
        // missing, loading would fill in the defaults and the records would differ.
        edges.hotkeys.clear();
        for (CaptureMode mode : AppSettings::defaultHotkeys().keys())
            edges.hotkeys.insert(mode, QKeySequence());
        edges.hotkeyActions.clear();
        edges.onboardingDone = false;
        QTest::newRow("range ends") << edges;
    }

    void savedRecordLoadsBackEqual()
    {
        QFETCH(AppSettings, record);
        {
            // The scope destroys the writing object before the file is looked for and read, so
            // that anything still pending in it is written by then.
            QSettings settings;
            record.save(settings);
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        QVERIFY(QFile::exists(AppSettings::filePath()));

        QSettings reread;
        QCOMPARE(AppSettings::load(reread), record);
    }

    void fileHoldsExactlyTheRecordsKeys()
    {
        // Secrets are never fields of the record, so no key beyond these can carry one.
        QSettings settings;
        changedRecord().save(settings);
        // Opened by path: a default QSettings also lists keys from its fallbacks, the
        // organisation-wide and system files, which would upset an exact comparison.
        QSettings reread(AppSettings::filePath(), QSettings::IniFormat);
        QStringList keys = reread.allKeys();
        QStringList expected = expectedKeys();
        for (CaptureMode mode : changedRecord().hotkeyActions.keys())
            expected.append(QStringLiteral("hotkeyActions/") + captureModeName(mode));
        keys.sort();
        expected.sort();
        QCOMPARE(keys, expected);
    }

    // "a,b" as a list; written so because a list of plain strings does not convert here.
    static QStringList codes(const char *text)
    {
        // SkipEmptyParts turns an empty text into an empty list; without it, split would return
        // one empty string and the "empty" row would fail.
        return QString::fromLatin1(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
    }

    void textLanguagesAreReadAsCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("languages");
        QTest::newRow("engine form") << "eng+deu" << codes("eng,deu");
        QTest::newRow("commas and spaces") << " eng, chi_sim  fra " << codes("eng,chi_sim,fra");
        QTest::newRow("repeats once") << "eng+eng" << codes("eng");
        // Only eng is left: the entries with a slash and the single letter e are not accepted as
        // codes.
        QTest::newRow("paths and junk dropped") << "../etc+eng+e+x/y" << codes("eng");
        QTest::newRow("empty") << "" << codes("");
    }
    void textLanguagesAreReadAsCodes()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, languages);
        QCOMPARE(AppSettings::textLanguagesFromString(text), languages);
    }

    void valueFormsInTheFile()
    {
        const QString path = AppSettings::filePath();
        // Starting from a hand-edited file, load() followed by save() shows both what is
        // normalised, the upper-case colour that comes out in lower case, and what is kept, the
        // emptied window key.
        QVERIFY(writeFile(path, "[annotate]\ncolor=#00FF00\n[hotkeys]\nwindow=\n"));
        {
            QSettings settings;
            AppSettings loaded = AppSettings::load(settings);
            loaded.imageFormat = ImageFormat::Jpg;
            loaded.lastRegion = QRect(-10, 20, 30, 40);
            loaded.linksFolderId = 1234567890123LL;
            loaded.save(settings);
        }
        const QByteArray text = readFile(path);
        // The newlines on both sides make each of these checks match a whole line, so a longer key
        // or value that merely contains the text cannot pass.
        QVERIFY2(text.contains("\nschemaVersion=1\n"), text.constData());
        QVERIFY2(text.contains("\ncolor=#00ff00\n"), text.constData());
        QVERIFY2(text.contains("\nimageFormat=jpg\n"), text.constData());
        QVERIFY2(text.contains("\nlastRegion=@Rect(-10 20 30 40)\n"), text.constData());
        QVERIFY2(text.contains("\nfolderId=1234567890123\n"), text.constData());
        QVERIFY2(text.contains("\nwindow=\n"), text.constData());
        QVERIFY2(text.contains("\nall-screens=Ctrl+Shift+Print\n"), text.constData());
        QVERIFY2(text.contains("\nsaveToDisk=true\n"), text.constData());
        QVERIFY2(!text.contains("[hotkeyActions]"), text.constData());
    }

    void hotkeyActionsGroupIsRewrittenWhole()
    {
        const QString path = AppSettings::filePath();
        // The region, screen and stale entries have no action to be written in the new record, so
        // they have to go; a save that only added or changed keys would leave them behind.
        QVERIFY(writeFile(path,
            "[hotkeyActions]\nregion=copy\nscreen=upload\nstale=save\n"
            "[updates]\nlastRunVersion=0.1.6\nmanifestUrl=http://127.0.0.1/m.json\n[autostart]\nflatpak=true\n"));
        AppSettings record;
        // The Default entry for region is not written, so window is the only key left, and the old
        // region=copy must not survive in its place.
        record.hotkeyActions
            = { { CaptureMode::Window, OutputAction::Edit }, { CaptureMode::Region, OutputAction::Default } };
        {
            QSettings settings;
            record.save(settings);
        }
        QSettings reread(path, QSettings::IniFormat);
        reread.beginGroup(QStringLiteral("hotkeyActions"));
        QCOMPARE(reread.allKeys(), QStringList { QStringLiteral("window") });
        QCOMPARE(reread.value(QStringLiteral("window")).toString(), QStringLiteral("edit"));
        reread.endGroup();
        // Keys owned by other parts of the program survive a full save untouched.
        QCOMPARE(reread.value(QStringLiteral("updates/lastRunVersion")).toString(), QStringLiteral("0.1.6"));
        QCOMPARE(
            reread.value(QStringLiteral("updates/manifestUrl")).toString(), QStringLiteral("http://127.0.0.1/m.json"));
        QCOMPARE(reread.value(QStringLiteral("autostart/flatpak")).toBool(), true);

        record.hotkeyActions.clear();
        {
            QSettings settings;
            record.save(settings);
        }
        QVERIFY(!readFile(path).contains("hotkeyActions"));
    }

    void unwritableFileShowsInTheStatus()
    {
        // A plain file where the folder should be: the save cannot land, and the caller can tell.
        const QString folder = QFileInfo(AppSettings::filePath()).absolutePath();
        QDir(folder).removeRecursively();
        QVERIFY(writeFile(folder, "not a folder"));
        {
            QSettings settings;
            changedRecord().save(settings);
            // Read while the object still exists, so the failed write must be known by the time
            // save() returns; left to itself, QSettings puts writing off to the event loop or its
            // destructor.
            QCOMPARE(settings.status(), QSettings::AccessError);
        }
        // cleanup() removes only the settings file; left in place, this plain file would keep a
        // later save from making its folder.
        QFile::remove(folder);
    }
};

// Only a core application is created, so these tests need no display.
QTEST_GUILESS_MAIN(tst_AppSettings)
#include "tst_AppSettings.moc"
