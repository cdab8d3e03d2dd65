/*
 * Runs the capture flow inside the test process with a second screen at scale 2 and checks that
 * the editor gets the pixels and the matching scale. main sets the platform and the screen factors
 * before the application object exists, because Qt reads them as it starts. Each test sends one
 * command to a fresh RecordingApplication and waits for its edited list, since the capture arrives
 * later through the event loop.
 */
#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include "RecordingApplication.h"
#include "capture/XDisplay.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;
using test::RecordingApplication;

// The capture flow with the second monitor of the test X server scaled by 2 (1024×768 pixels,
// 512×384 logical): the scale that goes with an image follows the pixels captured.
class tst_ApplicationCaptureMixedRatio : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (const char *missing = twoMonitorDesktopMissing())
            QSKIP(missing);
        QVERIFY(m_environment.isValid());
        m_environment.applyToThisProcess();
    }

    void init() { test::TestEnvironment::resetSettings(); }

    void editorGetsTheScaleOfTheDenseScreen()
    {
        QScreen *dense = QGuiApplication::screens().at(1);
        // The pointer picks the monitor that a Screen capture takes, so it has to be in place
        // before the command is handled.
        QCursor::setPos(dense, dense->geometry().center());
        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::Screen, OutputAction::Edit));
        QTRY_COMPARE(application.edited.size(), 1);
        const QImage image = application.edited.first().image;
        QCOMPARE(application.edited.first().scale, image.devicePixelRatio());
        QCOMPARE(image.size(), QSize(1024, 768));
        QCOMPARE(image.devicePixelRatio(), 2.0);
        QVERIFY(application.delivered.isEmpty());
    }

    void allScreensComeAtTheHighestDensity()
    {
        QSettings().setValue(QStringLiteral("capture/openEditor"), true);
        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::AllScreens, OutputAction::Default));
        QTRY_COMPARE(application.edited.size(), 1);
        const QRect desktop
            = QGuiApplication::screens().at(0)->geometry().united(QGuiApplication::screens().at(1)->geometry());
        const QImage image = application.edited.first().image;
        QCOMPARE(application.edited.first().scale, image.devicePixelRatio());
        // desktop is in logical units. At density 2 the image has two pixels per unit each way,
        // over the screen with scale 1 as well.
        QCOMPARE(image.size(), desktop.size() * 2);
        QCOMPARE(image.devicePixelRatio(), 2.0);
    }

private:
    test::TestEnvironment m_environment;
};

int main(int argc, char *argv[])
{
    useXcbPlatform();
    // One factor per screen, in screen order: 1 for the first, 2 for the second.
    qputenv("QT_SCREEN_SCALE_FACTORS", "1;2");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
    QApplication application(argc, argv);
    test::TestEnvironment::setApplicationIdentity();
    tst_ApplicationCaptureMixedRatio test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ApplicationCaptureMixedRatio.moc"
