// The settings window of the real executable on the test X server: the settings command opens
// one window however often it comes, Escape leaves the file as it was, and Enter saves without
// setting back what another process wrote while the window was open.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "settings/AppSettings.h"
#include "support/DesktopTools.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

// Anchored at both ends, so a longer title that merely contains these words is not counted.
QList<QByteArray> settingsWindows()
{
    return test::visibleWindows(QStringLiteral("^Ivoreld Settings$"));
}

} // namespace

class tst_SettingsProgram : public QObject
{
    Q_OBJECT

private:
    // The program is built on the home folder, so it has to go first: cleanup() resets them in
    // that order, and members are destroyed in reverse order of declaration.
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_program;

    // Compares raw bytes rather than parsed settings, so that even a rewrite with equal values in
    // another order shows. A file that cannot be opened reads as empty.
    QByteArray fileBytes() const
    {
        QFile file(m_home->settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is needed");
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("Needs the test desktop: run through scripts/with-services");
    }

    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.skippedVersion = QStringLiteral("0.1.8");
        m_home->writeSettings(settings);
        // A storage key left in the keychain by another test, without a bucket in these settings,
        // would make Save ask for the bucket instead of saving, as soon as the dialog has read it.
        QVERIFY(test::clearProgramSecrets());
        m_program = std::make_unique<test::ResidentProgram>(*m_home);
        QVERIFY(m_program->start());
    }

    void cleanup()
    {
        m_program.reset();
        m_home.reset();
    }

    void oneWindowAndEscapeChangesNothing()
    {
        const QByteArray before = fileBytes();
        QVERIFY(m_program->send({ QStringLiteral("settings") }));
        QTRY_COMPARE_WITH_TIMEOUT(settingsWindows().size(), 1, 30000);
        QVERIFY(m_program->send({ QStringLiteral("settings") }));
        // A window that must not come cannot be waited for, hence the fixed pause. The log count
        // also catches one that opened and closed again in between.
        QTest::qWait(500);
        QCOMPARE(settingsWindows().size(), 1);
        QCOMPARE(m_program->log().count("Settings opened"), 1);
        QVERIFY(test::pressKey(settingsWindows().first(), QStringLiteral("Escape")));
        QTRY_COMPARE_WITH_TIMEOUT(settingsWindows().size(), 0, 30000);
        QCOMPARE(fileBytes(), before);
        QVERIFY(!m_program->log().contains("Settings saved"));
    }

    void enterSavesOverAnotherProcess()
    {
        QVERIFY(m_program->send({ QStringLiteral("settings") }));
        QTRY_COMPARE_WITH_TIMEOUT(settingsWindows().size(), 1, 30000);
        // By now the window has been opened on 0.1.8. sed changes that one line to 0.3.0, so a
        // save that wrote back every value as it was on opening would restore 0.1.8 and fail the
        // check below. execute() returns the exit code, or a negative number when sed cannot run.
        QCOMPARE(QProcess::execute(QStringLiteral("sed"),
                     { QStringLiteral("-i"), QStringLiteral("s/^skippedVersion=.*/skippedVersion=0.3.0/"),
                         m_home->settingsPath() }),
            0);
        QVERIFY(test::pressKey(settingsWindows().first(), QStringLiteral("Return"))); // Save is the default button
        QTRY_COMPARE_WITH_TIMEOUT(settingsWindows().size(), 0, 30000);
        QVERIFY(m_program->log().contains("Settings saved"));
        QVERIFY2(fileBytes().contains("skippedVersion=0.3.0"), fileBytes().constData());
        // The program keeps running with the file's values.
        QVERIFY(m_program->send({ QStringLiteral("settings") }));
        QTRY_COMPARE_WITH_TIMEOUT(settingsWindows().size(), 1, 30000);
    }
};

QTEST_GUILESS_MAIN(tst_SettingsProgram)
#include "tst_SettingsProgram.moc"
