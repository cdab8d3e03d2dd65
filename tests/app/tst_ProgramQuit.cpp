// Quitting the real program while an editor holds unsaved work: a second start's `quit` waits for
// the user's answer to the one question about it, and its exit code says whether the program quit;
// the desktop's signal, which nobody answers, has the work saved without a question.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <memory>

#include "settings/AppSettings.h"
#include "support/DesktopTools.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"
#include <signal.h>

using namespace ivoreld;

class tst_ProgramQuit : public QObject
{
    Q_OBJECT

private:
    // The program is built on this environment and must be gone before it. cleanup() resets them
    // in that order, and so would the members' own destruction.
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_program;
    // Each process made by startQuit(), so that cleanup() can end those a failed test left
    // waiting.
    QList<QProcess *> m_quits;

    QString shotsFolder() const { return m_home->home() + QStringLiteral("/shots"); }

    // The resident program with one editor open on a capture that was never saved.
    void startWithUnsavedEditor(const QProcessEnvironment &extra = QProcessEnvironment())
    {
        // Saving, copying and uploading are all off, so the capture exists only in the editor. A
        // file found later in the shots folder can then come only from the answer to the question.
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.uploadAfterCapture = false;
        settings.saveToDisk = false;
        settings.copyImageToClipboard = false;
        settings.saveDirectory = shotsFolder();
        m_home->writeSettings(settings);
        QVERIFY(QDir().mkpath(shotsFolder()));
        // Values in extra replace those of the same name, which is how the logout test hands over
        // its session manager's address.
        QProcessEnvironment environment = m_program->environment();
        environment.insert(extra);
        QVERIFY(m_program->start(environment, "Keychain read"));
        QVERIFY(m_program->send({ QStringLiteral("capture"), QStringLiteral("screen"), QStringLiteral("--action"),
            QStringLiteral("edit") }));
        QTRY_COMPARE_WITH_TIMEOUT(test::visibleWindows(QStringLiteral("^Screenshot")).size(), 1, 15000);
    }

    // A second start of the program that asks the resident one to quit, left running.
    QProcess *startQuit()
    {
        auto *quit = new QProcess(this);
        quit->setProcessEnvironment(m_program->environment());
        quit->start(test::programPath(), { QStringLiteral("quit") });
        m_quits.append(quit);
        return quit;
    }

    // Empty while no question is open. The window is looked up on each call, because each new
    // question may be a different window.
    static QByteArray question() { return test::visibleWindow(QStringLiteral("^Keep This Image\\?$")); }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X server: run inside scripts/with-services");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
    }

    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
        m_program = std::make_unique<test::ResidentProgram>(*m_home);
    }

    // Runs after failed tests too, so it assumes nothing about how far a test got.
    void cleanup()
    {
        // An instance that is still asking would not quit on request.
        if (QProcess *process = m_program->process(); process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
        m_program.reset();
        for (QProcess *quit : std::as_const(m_quits)) {
            quit->kill();
            quit->waitForFinished();
        }
        // The processes also have the test object as parent, but that lives until the last test;
        // deleting them here keeps each test's own.
        qDeleteAll(m_quits);
        m_quits.clear();
        m_home.reset();
    }

    void cancelledQuitKeepsTheProgramAndFails()
    {
        startWithUnsavedEditor();
        // Counted beforehand so that only requests made by this test are measured: two more are
        // expected once both quits have arrived.
        const qsizetype asked = m_program->log().count("Quitting on request");
        QProcess *first = startQuit();
        QTRY_VERIFY_WITH_TIMEOUT(!question().isEmpty(), 15000);
        // A second quit while the question is open gets the same answer, not a question of its own.
        QProcess *second = startQuit();
        // Without this wait the next check could pass merely because the second request had not
        // arrived yet.
        QTRY_COMPARE_WITH_TIMEOUT(m_program->log().count("Quitting on request"), asked + 2, 15000);
        // The pattern is looser than the one in question(), so a second question with a slightly
        // different title would be counted too.
        QCOMPARE(test::visibleWindows(QStringLiteral("^Keep Th")).size(), 1);

        QVERIFY(test::pressKey(question(), QStringLiteral("Escape")));
        for (QProcess *quit : { first, second }) {
            QVERIFY(quit->waitForFinished(15000));
            // Checked first because an exit code means something only after a normal exit.
            QCOMPARE(quit->exitStatus(), QProcess::NormalExit);
            QCOMPARE(quit->exitCode(), 1);
            const QByteArray error = quit->readAllStandardError();
            QVERIFY2(error.contains("Ivoreld did not quit: quitting was cancelled to keep unsaved images open."),
                error.constData());
        }
        QCOMPARE(m_program->process()->state(), QProcess::Running);
        QCOMPARE(test::visibleWindows(QStringLiteral("^Screenshot")).size(), 1);
        QVERIFY(QDir(shotsFolder()).isEmpty());

        // Asked again, the user saves: the image is written, and then the program ends.
        QProcess *again = startQuit();
        QTRY_VERIFY_WITH_TIMEOUT(!question().isEmpty(), 15000);
        // Return takes the question's default answer, which is to save.
        QVERIFY(test::pressKey(question(), QStringLiteral("Return")));
        QVERIFY(again->waitForFinished(15000));
        QCOMPARE(again->exitCode(), 0);
        QVERIFY(again->readAllStandardError().isEmpty());
        // The quit command and the resident program are separate processes, so each end is
        // awaited. The folder is read only after the program has ended.
        QVERIFY(m_program->process()->waitForFinished(15000));
        QCOMPARE(m_program->process()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program->process()->exitCode(), 0);
        const QStringList saved = QDir(shotsFolder()).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        // An image that cannot be read has a width of 0, so this shows that the file holds a real
        // picture and not just a name.
        QVERIFY(QImage(QDir(shotsFolder()).filePath(saved.first())).width() > 0);
    }

    void logoutAsksTheSameQuestion()
    {
        if (test::TestSession::managerPath().isEmpty())
            QSKIP("No test session manager (libsm-dev is missing)");
        test::TestSession session;
        QVERIFY(session.start());
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("SESSION_MANAGER"), session.address());
        startWithUnsavedEditor(extra);
        QVERIFY(session.waitFor("registered\n"));

        // The user stays: the desktop is asked not to end the session, and the program runs on.
        session.forget();
        session.logout();
        QTRY_VERIFY_WITH_TIMEOUT(!question().isEmpty(), 15000);
        QVERIFY(session.waitFor("interact-request\n"));
        QVERIFY(test::pressKey(question(), QStringLiteral("Escape")));
        QVERIFY(session.waitFor("interact-done cancel=1\n"));
        QCOMPARE(m_program->process()->state(), QProcess::Running);
        QCOMPARE(test::visibleWindows(QStringLiteral("^Screenshot")).size(), 1);
        QVERIFY(QDir(shotsFolder()).isEmpty());

        // The user saves: the image is written before the program says the session may end.
        session.forget();
        session.logout();
        QTRY_VERIFY_WITH_TIMEOUT(!question().isEmpty(), 15000);
        QVERIFY(test::pressKey(question(), QStringLiteral("Return")));
        QVERIFY(session.waitFor("save-yourself-done success=1\n"));
        QVERIFY2(session.said().contains("interact-done cancel=0\n"), session.said().constData());
        QCOMPARE(QDir(shotsFolder()).entryList(QDir::Files).size(), 1);
    }

    // Nobody can answer when the desktop ends the program, by a signal or by a logout that allows no
    // questions: nothing is asked, and the image is saved where the question's default answer saves
    // it, before the program ends or tells the session manager that the session may end.
    void anUnattendedEndSavesWithoutAsking_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("logout without questions") << 0;
    }

    void anUnattendedEndSavesWithoutAsking()
    {
        QFETCH(int, signal);
        test::TestSession session;
        QProcessEnvironment extra;
        if (signal == 0) {
            if (test::TestSession::managerPath().isEmpty())
                QSKIP("No test session manager (libsm-dev is missing)");
            QVERIFY(session.start());
            extra.insert(QStringLiteral("SESSION_MANAGER"), session.address());
        }
        startWithUnsavedEditor(extra);
        if (signal == 0) {
            QVERIFY(session.waitFor("registered\n"));
            session.forget();
            session.logout(false);
            QVERIFY(session.waitFor("save-yourself-done success=1\n"));
            QVERIFY2(!session.said().contains("interact"), session.said().constData());
            QVERIFY(question().isEmpty());
        } else {
            QCOMPARE(::kill(pid_t(m_program->process()->processId()), signal), 0);
            QVERIFY(m_program->process()->waitForFinished(10000));
            QCOMPARE(m_program->process()->exitStatus(), QProcess::NormalExit);
            QCOMPARE(m_program->process()->exitCode(), 0);
        }
        QVERIFY(!m_program->log().contains("Quitting with"));
        const QStringList saved = QDir(shotsFolder()).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        QVERIFY(QImage(QDir(shotsFolder()).filePath(saved.first())).width() > 0);
    }

    // A signal that was ignored when the program started (nohup, a script's background job) is
    // left to the one who chose so: the program runs on.
    void aSignalIgnoredAtStartStaysIgnored()
    {
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        m_home->writeSettings(settings);
        m_program->setShellPrelude(QStringLiteral("trap '' HUP"));
        QVERIFY(m_program->start());
        QCOMPARE(::kill(pid_t(m_program->process()->processId()), SIGHUP), 0);
        QTest::qWait(1000);
        QCOMPARE(m_program->process()->state(), QProcess::Running);
        QVERIFY(!m_program->log().contains("Ending on"));
        // Others still end it in order.
        QCOMPARE(::kill(pid_t(m_program->process()->processId()), SIGTERM), 0);
        QVERIFY(m_program->process()->waitForFinished(10000));
        QCOMPARE(m_program->process()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program->process()->exitCode(), 0);
    }

    void quitWithNothingUnsavedAsksNothing()
    {
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        m_home->writeSettings(settings);
        QVERIFY(m_program->start());
        QProcess *quit = startQuit();
        // Nobody answers a question in this test, so if one appeared the quit would still be
        // waiting when the time runs out.
        QVERIFY(quit->waitForFinished(15000));
        QCOMPARE(quit->exitCode(), 0);
        QVERIFY(m_program->process()->waitForFinished(15000));
        QCOMPARE(m_program->process()->exitCode(), 0);
    }
};

// The test opens no windows of its own, so it runs without a GUI application; the windows it looks
// at belong to the program it starts.
QTEST_GUILESS_MAIN(tst_ProgramQuit)
#include "tst_ProgramQuit.moc"
