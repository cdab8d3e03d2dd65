/*
 * Sends commands and file-open events to a RecordingApplication and checks effects that need no
 * real screen: which grabber is chosen, what reaches the environment, whether the event loop ends
 * and whether a file is taken as an import. Environment variables belong to the whole process, so
 * a test that depends on one sets or clears it before building its controller. The platform plugin
 * is chosen in main, before QApplication exists, because it is loaded in that constructor.
 */
#include <QApplication>
#include <QEventLoop>
#include <QFileOpenEvent>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "RecordingApplication.h"
#include "capture/ScreenGrabber.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;
using test::RecordingApplication;

// Command dispatch of the application controller: what each command leads to.
class tst_Application : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_environment.isValid());
        m_environment.applyToThisProcess();
        // No keychain is needed here: reading the secrets fails quickly and is only logged.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }

    void grabberFollowsTheSession_data()
    {
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<QString>("grabber");
        QTest::newRow("x11") << QByteArray("x11") << QStringLiteral("Qt");
        QTest::newRow("wayland") << QByteArray("wayland") << QStringLiteral("xdg-desktop-portal");
        // An empty session type, with no Wayland display either, falls back to the grabber used on
        // X11.
        QTest::newRow("unknown") << QByteArray() << QStringLiteral("Qt");
    }

    void grabberFollowsTheSession()
    {
        QFETCH(QByteArray, sessionType);
        QFETCH(QString, grabber);
        // A value inherited from the desktop running the tests could sway the choice; with it
        // gone, only the session type differs between the rows.
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("XDG_SESSION_TYPE", sessionType);
        RecordingApplication application;
        QCOMPARE(application.grabber()->name(), grabber);
        // The controller is the parent, so the grabber is deleted with it.
        QCOMPARE(application.grabber()->parent(), &application);
    }

    void activationTokenIsPassedOnFirst()
    {
        qunsetenv("XDG_ACTIVATION_TOKEN");
        RecordingApplication application;
        Command command;
        command.kind = Command::Kind::Background;
        application.handle(command);
        // A command without a token must not create the variable.
        QVERIFY(qEnvironmentVariableIsEmpty("XDG_ACTIVATION_TOKEN"));
        command.activationToken = QStringLiteral("token-from-the-launcher");
        application.handle(command);
        QCOMPARE(qEnvironmentVariable("XDG_ACTIVATION_TOKEN"), QStringLiteral("token-from-the-launcher"));
    }

    void quitEndsTheEventLoop()
    {
        RecordingApplication application;
        QEventLoop loop;
        Command quit;
        quit.kind = Command::Kind::Quit;
        // The command has to arrive while the loop runs; a quit sent before exec would not end it.
        QTimer::singleShot(0, &application, [&] { application.handle(quit); });
        // A guard: should quit do nothing, the loop ends after ten seconds with 99 and the
        // comparison fails instead of hanging.
        QTimer::singleShot(10000, &loop, [&] { loop.exit(99); });
        QCOMPARE(loop.exec(), 0);
    }

    void setupFilesOpenedByTheDesktopBecomeImports()
    {
        RecordingApplication application;
        QFileOpenEvent image(QStringLiteral("/home/someone/picture.png"));
        // A picture is not consumed, so sendEvent returns false; the setup file below gives true.
        QVERIFY(!QCoreApplication::sendEvent(QCoreApplication::instance(), &image));

        // The upper-case suffix shows that case doesn't matter.
        QFileOpenEvent setup(QStringLiteral("/home/someone/Team.IVORELD"));
        QTest::ignoreMessage(QtInfoMsg, "Reading setup file /home/someone/Team.IVORELD");
        // The pattern fixes only the start, as the reason after it comes from the system. An
        // expected message that never arrives fails the test too.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Setup file refused: The file could not be opened: ")));
        // The import runs on the next turn of the event loop and says why the file can't be read,
        // also in a box, which is closed from a timer should it wait for the user.
        QTimer closer;
        closer.setInterval(20);
        connect(&closer, &QTimer::timeout, this, [] {
            if (QWidget *box = QApplication::activeModalWidget())
                box->close();
        });
        closer.start();
        QVERIFY(QCoreApplication::sendEvent(QCoreApplication::instance(), &setup));
        QTest::qWait(200);
    }

private:
    test::TestEnvironment m_environment;
};

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    test::TestEnvironment::setApplicationIdentity();
    tst_Application test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Application.moc"
