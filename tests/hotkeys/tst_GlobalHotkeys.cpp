// The resident program on the test X server, driven by key presses from xdotool: its hotkeys
// start captures that end as files on disk, whatever the lock keys, beside other X clients
// that hold keys of their own.
#include <QDir>
#include <QImageReader>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "settings/AppSettings.h"
#include "support/DesktopTools.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"
#include "support/XKeyGrabber.h"

using namespace ivoreld;

namespace
{

constexpr quint32 kPrint = 0xff61;
constexpr quint16 kShift = 0x01;
constexpr quint16 kControl = 0x04;

bool pressKeys(const QString &keys)
{
    return test::runTool(QStringLiteral("xdotool"), { QStringLiteral("key"), keys });
}

} // namespace

class tst_GlobalHotkeys : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_program;

    QString captureFolder() const { return m_home->home() + QStringLiteral("/Captures"); }
    QStringList capturedFiles() const { return QDir(captureFolder()).entryList(QDir::Files, QDir::Name); }

    // Screen and all-screens hotkeys save their capture; nothing else happens after a capture.
    AppSettings settings() const
    {
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.saveToDisk = false;
        settings.copyImageToClipboard = false;
        settings.uploadAfterCapture = false;
        settings.showNotifications = false;
        settings.saveDirectory = captureFolder();
        settings.hotkeyActions
            = { { CaptureMode::Screen, OutputAction::Save }, { CaptureMode::AllScreens, OutputAction::Save } };
        // The window manager of the test desktop keeps Print and Alt+Print for itself.
        settings.hotkeys.insert(CaptureMode::Region, QKeySequence(Qt::Key_F9));
        settings.hotkeys.insert(CaptureMode::Window, QKeySequence(Qt::ALT | Qt::Key_F9));
        return settings;
    }

    // Starts the resident instance and waits until its hotkeys are bound.
    bool startPrimary() { return m_program->start("Hotkeys through XGrabKey:"); }

    QSize waitForCapture() const
    {
        if (!QTest::qWaitFor([&] { return !capturedFiles().isEmpty(); }, 15000))
            return QSize();
        return QImageReader(captureFolder() + QLatin1Char('/') + capturedFiles().constFirst()).size();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X server: run inside scripts/with-services");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        // A window manager that has just started holds every key for a moment.
        test::XKeyGrabber probe;
        QVERIFY(QTest::qWaitFor([&] { return probe.isFree(kPrint, kShift); }, 10000));
    }

    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
        m_program = std::make_unique<test::ResidentProgram>(*m_home);
    }

    void cleanup()
    {
        m_program.reset();
        m_home.reset();
    }

    void pressingAHotkeySavesACapture_data()
    {
        QTest::addColumn<QString>("lock"); // switched on before the press and off after it
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QSize>("size");

        QTest::newRow("screen") << QString() << QStringLiteral("shift+Print") << QSize(1280, 800);
        QTest::newRow("all screens") << QString() << QStringLiteral("ctrl+shift+Print") << QSize(2304, 800);
        QTest::newRow("screen, Num Lock on")
            << QStringLiteral("Num_Lock") << QStringLiteral("shift+Print") << QSize(1280, 800);
        QTest::newRow("all screens, Caps Lock on")
            << QStringLiteral("Caps_Lock") << QStringLiteral("ctrl+shift+Print") << QSize(2304, 800);
    }
    void pressingAHotkeySavesACapture()
    {
        QFETCH(QString, lock);
        QFETCH(QString, keys);
        QFETCH(QSize, size);
        m_home->writeSettings(settings());
        QVERIFY(startPrimary());
        QVERIFY(!m_program->log().contains("Hotkey for"));
        // The pointer picks the screen of a screen capture.
        QVERIFY(test::runTool(
            QStringLiteral("xdotool"), { QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("200") }));

        if (!lock.isEmpty())
            QVERIFY(pressKeys(lock));
        const bool pressed = pressKeys(keys);
        if (!lock.isEmpty())
            QVERIFY(pressKeys(lock));
        QVERIFY(pressed);
        QCOMPARE(waitForCapture(), size);
        QTest::qWait(300);
        QCOMPARE(capturedFiles().size(), 1);
    }

    void keysHeldByOtherAppsAreReportedAndTheOthersWork()
    {
        // The window manager holds Print; this test takes Shift+Print before the program starts.
        test::XKeyGrabber otherApp;
        QVERIFY(otherApp.grab(kPrint, kShift));
        AppSettings configured = settings();
        configured.hotkeys.insert(CaptureMode::Region, QKeySequence(Qt::Key_Print));
        m_home->writeSettings(configured);
        QVERIFY(startPrimary());
        const QByteArray lines = m_program->log();
        QVERIFY2(lines.contains("W ivoreld.app: Hotkey for region failed: Another app already uses Print."), lines);
        QVERIFY(lines.contains("W ivoreld.app: Hotkey for screen failed: Another app already uses Shift+Print."));
        QVERIFY(lines.contains("all-screens: Ctrl+Shift+Print works"));
        QVERIFY(!lines.contains("Hotkey for all-screens"));

        // Shift+Print belongs to the other app; the program's other hotkeys are its own.
        QVERIFY(pressKeys(QStringLiteral("shift+Print")));
        QVERIFY(otherApp.receivedKeyPress(5000));
        QVERIFY(pressKeys(QStringLiteral("ctrl+shift+Print")));
        QCOMPARE(waitForCapture(), QSize(2304, 800));
        QTest::qWait(300);
        QCOMPARE(capturedFiles().size(), 1);
    }

    void badHotkeysAreReportedAndTheOthersWork()
    {
        m_home->writeSettings(settings());
        {
            QSettings file(m_home->settingsPath(), QSettings::IniFormat);
            file.setValue(QStringLiteral("hotkeys/window"), QStringLiteral("Ctrl+;"));
            file.setValue(QStringLiteral("hotkeys/last-region"), QStringLiteral("Shift+Print"));
            file.setValue(QStringLiteral("hotkeys/region"), QStringLiteral("F35"));
        }
        QVERIFY(startPrimary());
        const QByteArray lines = m_program->log();
        QVERIFY2(lines.contains("Hotkey for region failed: This key cannot be used as a global hotkey."), lines);
        QVERIFY(lines.contains("Hotkey for window failed: This key cannot be used as a global hotkey."));
        QVERIFY(lines.contains(
            "Hotkey for last-region failed: Shift+Print is used for both \"Current screen\" and \"Last region\"."));

        QVERIFY(pressKeys(QStringLiteral("ctrl+shift+Print")));
        QCOMPARE(waitForCapture(), QSize(2304, 800));

        // Quitting gives the keys back.
        m_program->stop();
        test::XKeyGrabber other;
        QVERIFY(other.isFree(kPrint, kShift));
        QVERIFY(other.isFree(kPrint, kShift | kControl));
    }
};

QTEST_GUILESS_MAIN(tst_GlobalHotkeys)
#include "tst_GlobalHotkeys.moc"
