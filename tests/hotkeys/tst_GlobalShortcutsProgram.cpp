// The resident program in a Wayland session whose desktop offers global shortcuts through the
// real desktop portal service (with the test backend of portal_backend.py in the desktop's place):
// a shortcut the desktop reports pressed ends as a capture on disk.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QUrl>
#include <memory>

#include "settings/AppSettings.h"
#include "support/PortalDesktop.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

// A private bus, the portal and its test backend are brought up once, then the program runs as a
// child process and its log is polled until the shortcuts are bound. The session handle comes from
// the backend's record of the BindShortcuts call, since the program itself does not reveal it
// here. Activating that session's shortcut has to produce exactly one file, whose centre pixel
// carries the colour of the picture offered as the screenshot. The child is a member, so
// cleanupTestCase still reaches it when a failed check has left the test early.
class tst_GlobalShortcutsProgram : public QObject
{
    Q_OBJECT

private:
    test::TestEnvironment m_home;
    std::unique_ptr<test::PrivateBus> m_bus;
    std::unique_ptr<test::PortalDesktop> m_desktop;
    QProcess m_primary;

    QString captureFolder() const { return m_home.home() + QStringLiteral("/Captures"); }
    QByteArray log() const
    {
        // Read afresh on each call so that callers can poll it. A log that does not exist yet
        // reads as empty, which keeps the wait going.
        QFile file(m_home.dataHome() + QStringLiteral("/Tarvona/Ivoreld/logs/ivoreld.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = m_bus->processEnvironment(m_home.processEnvironment());
        // A Wayland session as far as the program can tell; its windows need no compositor here.
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("ivoreld-test-no-compositor"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // With DISPLAY left in, the child could still find the X server of the surrounding
        // session.
        environment.remove(QStringLiteral("DISPLAY"));
        return environment;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = test::PortalDesktop::missing();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY(m_home.isValid());
        m_bus = std::make_unique<test::PrivateBus>();
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
        m_bus->applyToThisProcess();
        m_desktop = std::make_unique<test::PortalDesktop>();
        QVERIFY(m_desktop->startBackend(m_bus->processEnvironment()));
        QVERIFY(m_desktop->startFrontend(m_bus->processEnvironment(m_home.processEnvironment())));
    }

    void cleanupTestCase()
    {
        // After a skip m_bus is still null and environment() would dereference it; a child that
        // never ran leaves here first.
        if (m_primary.state() == QProcess::NotRunning)
            return;
        // The quit command is a second run of the program, in the same home and on the same bus as
        // the first. If that has not ended the child within ten seconds, it is killed.
        test::runProgram({ QStringLiteral("quit") }, environment());
        if (!m_primary.waitForFinished(10000))
            m_primary.kill();
        m_primary.waitForFinished();
    }

    void shortcutPressedAtTheDesktopSavesACapture()
    {
        // What the desktop's screenshot backend hands over.
        const QString shot = m_home.root() + QStringLiteral("/desktop.png");
        QImage desktop(800, 600, QImage::Format_RGB32);
        desktop.fill(QColor(20, 120, 220));
        QVERIFY(desktop.save(shot));
        // Code 0 is the portal's success answer, and the picture travels as a file URI, not as a
        // plain path.
        QVERIFY(m_desktop->setBehaviour({ { QStringLiteral("code"), 0 },
            { QStringLiteral("results"),
                QJsonObject { { QStringLiteral("uri"), QUrl::fromLocalFile(shot).toString() } } } }));

        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.showNotifications = false;
        settings.uploadAfterCapture = false;
        settings.saveDirectory = captureFolder();
        settings.hotkeyActions = { { CaptureMode::AllScreens, OutputAction::Save } };
        {
            // The block ends before the child starts: QSettings writes pending changes when it is
            // destroyed.
            QSettings file(m_home.configHome() + QStringLiteral("/Tarvona/Ivoreld.conf"), QSettings::IniFormat);
            settings.save(file);
        }

        m_primary.setProcessEnvironment(environment());
        m_primary.setProcessChannelMode(QProcess::ForwardedChannels);
        m_primary.start(test::programPath(), { QStringLiteral("--background") });
        QVERIFY(m_primary.waitForStarted());
        QVERIFY2(QTest::qWaitFor(
                     [&] { return log().contains("Hotkeys through xdg-desktop-portal GlobalShortcuts:"); }, 20000),
            log());
        QVERIFY2(log().contains("all-screens: Ctrl+Shift+Print works"), log());
        const QJsonArray binds = m_desktop->calls(QStringLiteral("BindShortcuts"));
        QCOMPARE(binds.size(), 1);
        const QString session = binds.last().toArray().at(2).toString();

        QVERIFY(m_desktop->activate(session, QStringLiteral("capture-all-screens"), QStringLiteral("token-1")));
        // A folder that has not been created yet counts as empty too.
        QVERIFY2(QTest::qWaitFor([&] { return !QDir(captureFolder()).isEmpty(); }, 20000), log());
        const QStringList files = QDir(captureFolder()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        const QImage saved(captureFolder() + QLatin1Char('/') + files.constFirst());
        QVERIFY(!saved.isNull());
        QCOMPARE(saved.pixelColor(saved.width() / 2, saved.height() / 2), QColor(20, 120, 220));
    }
};

// No GUI application is needed in this process: QImage works without one, and the child has its
// own platform setting.
QTEST_GUILESS_MAIN(tst_GlobalShortcutsProgram)
#include "tst_GlobalShortcutsProgram.moc"
