#include <QApplication>
#include <QTest>
#include <QWidget>

#include "RecordingApplication.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;
using test::RecordingApplication;

// A capture on a display platform that hands out no pixels (the framework's "minimal" one):
// the user is told, the program's windows come back, and the next capture is not refused.
class tst_ApplicationCaptureFailure : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_environment.isValid());
        m_environment.applyToThisProcess();
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }

    void failedGrabIsReportedAndEndsTheCapture()
    {
        QWidget window;
        window.show();
        RecordingApplication application;
        Command capture;
        capture.kind = Command::Kind::Capture;
        capture.mode = CaptureMode::Screen;
        application.handle(capture);
        QVERIFY(!window.isVisible());
        QTRY_COMPARE(application.errors, QStringList { QStringLiteral("The screen could not be captured.") });
        QVERIFY(window.isVisible());
        QVERIFY(application.delivered.isEmpty());

        application.handle(capture);
        QTRY_COMPARE(application.errors.size(), 2);
    }

private:
    test::TestEnvironment m_environment;
};

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "minimal");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
    QApplication application(argc, argv);
    test::TestEnvironment::setApplicationIdentity();
    tst_ApplicationCaptureFailure test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ApplicationCaptureFailure.moc"
