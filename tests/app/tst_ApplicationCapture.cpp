/*
 * Drives the application controller with capture and record commands and checks what comes out at
 * its recorded ends: deliveries, editor images, notices and errors. Captures finish
 * asynchronously, so the tests send a command through handle() and then wait for a delivery or for
 * the overlays to appear. Expected sizes and pixels rest on a fixed desktop: the left monitor
 * covers x 0 to 1279, the right one x 1280 to 2303, and the right one is 32 pixels shorter.
 * Settings are shared through QSettings, so they are reset before each test and, where needed,
 * written before the controller is built.
 */
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWidget>
#include <memory>

#include "RecordingApplication.h"
#include "capture/CaptureOverlay.h"
#include "capture/CaptureSession.h"
#include "capture/XDisplay.h"
#include "record/VideoEncoder.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;
using test::RecordingApplication;

// Lets these enums be used as column types in the _data functions and fetched with QFETCH.
Q_DECLARE_METATYPE(ivoreld::CaptureMode)
Q_DECLARE_METATYPE(ivoreld::OutputAction)
Q_DECLARE_METATYPE(ivoreld::CaptureSession::Mode)

namespace
{

const QColor kWindowColour(250, 0, 250);

// Looks at every fourth pixel in both directions, so an area of at least 4×4 pixels in the colour
// is found, while a thinner one can be missed. The match is exact, including full alpha; an empty
// image gives false.
bool contains(const QImage &image, const QColor &colour)
{
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            if (image.pixel(x, y) == colour.rgb())
                return true;
        }
    }
    return false;
}

// Finds the overlays among the top-level widgets of this process. Hidden ones are left out, so an
// overlay that is closed but not yet deleted no longer counts. The tests expect one for each
// monitor, hence the size 2 further down.
QList<CaptureOverlay *> overlays()
{
    QList<CaptureOverlay *> shown;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *overlay = qobject_cast<CaptureOverlay *>(widget); overlay && overlay->isVisible())
            shown.append(overlay);
    }
    return shown;
}

} // namespace

// The capture flow of the application controller on the real X server of the test services:
// two monitors, 1280×800 and 1024×768 side by side.
class tst_ApplicationCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A skip or failure here keeps the test functions below from running, so they can rely on the
    // two monitors and on the test environment.
    void initTestCase()
    {
        if (const char *missing = twoMonitorDesktopMissing())
            QSKIP(missing);
        QVERIFY(m_environment.isValid());
        m_environment.applyToThisProcess();
    }

    // Several tests write capture/lastRegion or capture/openEditor, and region captures store
    // their area; without the reset these values would reach the next test.
    void init() { test::TestEnvironment::resetSettings(); }

    // The two monitors differ in size, so the image size alone shows which one was grabbed. The
    // point (1500, 100) lies 220 pixels into the right monitor, which starts at x = 1280.
    void screenCaptureTakesTheScreenUnderThePointer_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QSize>("size");
        QTest::newRow("left monitor") << QPoint(300, 400) << QSize(1280, 800);
        QTest::newRow("right monitor") << QPoint(1500, 100) << QSize(1024, 768);
    }

    void screenCaptureTakesTheScreenUnderThePointer()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QSize, size);
        QCursor::setPos(pointer);
        // The move goes through the X server, so the position is awaited before the capture reads
        // it.
        QTRY_COMPARE(QCursor::pos(), pointer);

        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::Screen, OutputAction::Copy));
        QTRY_COMPARE(application.delivered.size(), 1);
        const QImage image = application.delivered.first().image;
        QCOMPARE(image.size(), size);
        QCOMPARE(image.format(), QImage::Format_RGB32);
        QCOMPARE(application.delivered.first().action, OutputAction::Copy);
        QVERIFY(application.edited.isEmpty());
        QVERIFY(application.errors.isEmpty());
    }

    void programWindowsAreHiddenWhileGrabbing()
    {
        // Without a frame and without the window manager, the window sits exactly at the geometry
        // set below, in front of the left monitor's content.
        QWidget window(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, kWindowColour);
        window.setPalette(palette);
        window.setGeometry(100, 100, 400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Puts the pointer on the left monitor, where the window is; on the other monitor the
        // colour would be absent from the image even if hiding failed.
        QCursor::setPos(200, 200);

        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::Screen));
        // Checked without waiting: the window must be hidden by the time handle() returns, before
        // the grab.
        QVERIFY(!window.isVisible());
        QTRY_COMPARE(application.delivered.size(), 1);
        QVERIFY2(!contains(application.delivered.first().image, kWindowColour), "the program's window was grabbed");
        // The window comes back once the capture is done.
        QVERIFY(window.isVisible());
    }

    void allScreensKeepsTheGapTransparent()
    {
        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::AllScreens, OutputAction::Save));
        QTRY_COMPARE(application.delivered.size(), 1);
        const QImage image = application.delivered.first().image;
        // The widths add up, 1280 + 1024 = 2304, and the height is that of the taller monitor,
        // 800.
        QCOMPARE(image.size(), QSize(2304, 800));
        // x = 2000 is on the right monitor, which ends at y = 768. So y = 790 falls in the gap and
        // has alpha 0, while y = 700 is on the screen and has alpha 255.
        QCOMPARE(qAlpha(image.pixel(2000, 790)), 0);
        QCOMPARE(qAlpha(image.pixel(2000, 700)), 255);
        QCOMPARE(application.delivered.first().action, OutputAction::Save);
    }

    // The wait is the larger of the requested delay and 200 ms, while the notice rounds the delay
    // up to whole seconds. 100 ms waits 200 ms but announces 1 second; 1500 ms waits 1500 ms and
    // announces 2.
    void waitsAtLeastTheMinimumAndAnnouncesADelay_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("atLeastMs");
        QTest::addColumn<QString>("notice");
        QTest::newRow("no delay") << 0 << 200 << QString();
        QTest::newRow("short delay still announced") << 100 << 200 << QStringLiteral("Capturing in 1 second(s)");
        QTest::newRow("delay rounds up to whole seconds") << 1500 << 1500 << QStringLiteral("Capturing in 2 second(s)");
    }

    void waitsAtLeastTheMinimumAndAnnouncesADelay()
    {
        QFETCH(int, delayMs);
        QFETCH(int, atLeastMs);
        QFETCH(QString, notice);
        RecordingApplication application;
        QElapsedTimer clock;
        // Started before the command, so the measured time covers the whole wait.
        clock.start();
        application.handle(Command::capture(CaptureMode::AllScreens, OutputAction::Default, delayMs));
        // The notice is checked right after handle(), so it has to be given at once and not when
        // the delay ends.
        if (notice.isEmpty()) {
            QVERIFY(application.notices.isEmpty());
        } else {
            QCOMPARE(application.notices.size(), 1);
            QCOMPARE(application.notices.first().first, notice);
            QCOMPARE(application.notices.first().second, captureModeLabel(CaptureMode::AllScreens));
        }
        // The longer timeout leaves room for the delay on top of the grab itself.
        QTRY_COMPARE_WITH_TIMEOUT(application.delivered.size(), 1, 10000);
        // A lower bound only: the grab may never come earlier than this.
        QVERIFY2(clock.elapsed() >= atLeastMs, qPrintable(QString::number(clock.elapsed())));
    }

    void refusesASecondCaptureWhileOneRuns()
    {
        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::Screen, OutputAction::Copy));
        // Must be set before the second request. It also makes the test fail if the message is
        // never logged.
        QTest::ignoreMessage(QtInfoMsg, "Ignoring a capture request while the screen is being captured");
        application.handle(Command::capture(CaptureMode::AllScreens, OutputAction::Save));
        QTRY_COMPARE(application.delivered.size(), 1);
        // Twice the 200 ms minimum wait, so a second capture that had been started by mistake
        // would have time to show up.
        QTest::qWait(400);
        QCOMPARE(application.delivered.size(), 1);
        QCOMPARE(application.delivered.first().action, OutputAction::Copy);

        // Once it is done, the next one goes ahead.
        application.handle(Command::capture(CaptureMode::AllScreens, OutputAction::Save));
        QTRY_COMPARE(application.delivered.size(), 2);
        QCOMPARE(application.delivered.last().action, OutputAction::Save);
    }

    void lastRegionIsClippedToTheDesktopAndRemembered()
    {
        // Reaches past the right and bottom edges of the desktop (2304×800).
        QSettings().setValue(QStringLiteral("capture/lastRegion"), QRect(2000, 700, 600, 200));
        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::LastRegion, OutputAction::Copy));
        QTRY_COMPARE(application.delivered.size(), 1);
        const QImage image = application.delivered.first().image;
        // Clipped on both axes: 2000 + 600 passes 2304, leaving a width of 304, and 700 + 200
        // passes 800, leaving a height of 100.
        QCOMPARE(image.size(), QSize(304, 100));
        // The right monitor ends at y = 768; below it lies no screen.
        QCOMPARE(qAlpha(image.pixel(10, 10)), 255);
        // Image pixel (10, 90) is desktop point (2010, 790), below the right monitor; (10, 10) is
        // (2010, 710), still on it.
        QCOMPARE(qAlpha(image.pixel(10, 90)), 0);

        QSettings file;
        file.sync();
        // The clipped rectangle replaces the stored one, both in the settings file and in the
        // controller's own copy.
        QCOMPARE(file.value(QStringLiteral("capture/lastRegion")).toRect(), QRect(2000, 700, 304, 100));
        QCOMPARE(application.settings().lastRegion, QRect(2000, 700, 304, 100));
    }

    // A remembered region that shares no point with the desktop cannot be clipped to anything, so
    // the command falls back to the region overlay.
    void lastRegionOffTheDesktopAsksForANewRegion()
    {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSettings().setValue(QStringLiteral("capture/lastRegion"), QRect(5000, 5000, 100, 100));
        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::LastRegion));
        QTRY_COMPARE(overlays().size(), 2);
        QCOMPARE(application.findChild<CaptureSession *>()->mode(), CaptureSession::Mode::Region);
        // The program's windows stay out of the picture while the overlay is open.
        QVERIFY(!window.isVisible());

        // Escape in one overlay ends the whole session: the overlays on both monitors go and the
        // hidden window returns.
        QTest::keyClick(overlays().first(), Qt::Key_Escape);
        QTRY_VERIFY(window.isVisible());
        QTRY_COMPARE(overlays().size(), 0);
        QVERIFY(application.delivered.isEmpty());
        QVERIFY(application.errors.isEmpty());
        // Giving up leaves the remembered region as it was, even though it is off the desktop.
        QCOMPARE(QSettings().value(QStringLiteral("capture/lastRegion")).toRect(), QRect(5000, 5000, 100, 100));

        // The capture has ended: another one is not refused.
        application.handle(Command::capture(CaptureMode::AllScreens));
        QTRY_COMPARE(application.delivered.size(), 1);
    }

    // The editor setting counts only for the default action. An explicit Edit opens the editor
    // with the setting off, and an explicit Copy is delivered with it on.
    void editorTakesTheCaptureInsteadOfDelivery_data()
    {
        QTest::addColumn<bool>("openEditor");
        QTest::addColumn<OutputAction>("action");
        QTest::addColumn<bool>("toEditor");
        QTest::newRow("default with the editor setting") << true << OutputAction::Default << true;
        QTest::newRow("default without it") << false << OutputAction::Default << false;
        QTest::newRow("edit") << false << OutputAction::Edit << true;
        QTest::newRow("copy with the editor setting") << true << OutputAction::Copy << false;
    }

    void editorTakesTheCaptureInsteadOfDelivery()
    {
        QFETCH(bool, openEditor);
        QFETCH(OutputAction, action);
        QFETCH(bool, toEditor);
        QSettings().setValue(QStringLiteral("capture/openEditor"), openEditor);
        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::AllScreens, action));
        // Waits for the sum, so a capture that takes the wrong way fails the comparisons below at
        // once instead of running into the timeout.
        QTRY_COMPARE(application.delivered.size() + application.edited.size(), 1);
        // Gives a second, unwanted result time to arrive, such as a delivery in addition to the
        // editor.
        QTest::qWait(50);
        QCOMPARE(application.edited.size(), toEditor ? 1 : 0);
        QCOMPARE(application.delivered.size(), toEditor ? 0 : 1);
        if (toEditor) {
            QCOMPARE(application.edited.first().image.size(), QSize(2304, 800));
            QCOMPARE(application.edited.first().image.devicePixelRatio(), 1.0);
        } else {
            // Default reaches deliver() unchanged; it is not replaced by a concrete action
            // beforehand.
            QCOMPARE(application.delivered.first().action, action);
        }
    }

    void regionAndWindowOpenTheOverlay_data()
    {
        QTest::addColumn<CaptureMode>("mode");
        QTest::addColumn<CaptureSession::Mode>("sessionMode");
        QTest::newRow("region") << CaptureMode::Region << CaptureSession::Mode::Region;
        QTest::newRow("window") << CaptureMode::Window << CaptureSession::Mode::Window;
    }

    void regionAndWindowOpenTheOverlay()
    {
        QFETCH(CaptureMode, mode);
        QFETCH(CaptureSession::Mode, sessionMode);
        RecordingApplication application;
        // Upload differs from the default and from the second request, so the check at the end
        // shows that the first command's action survived the overlay.
        application.handle(Command::capture(mode, OutputAction::Upload));
        QTRY_COMPARE(overlays().size(), 2);
        QCOMPARE(application.findChildren<CaptureSession *>().size(), 1);
        QCOMPARE(application.findChild<CaptureSession *>()->mode(), sessionMode);

        // A second request while it is open brings it forward instead of starting another.
        application.handle(Command::capture(CaptureMode::Screen));
        // Longer than the minimum wait, so a screen capture started by the second request would
        // have been delivered by now.
        QTest::qWait(400);
        QCOMPARE(application.findChildren<CaptureSession *>().size(), 1);
        QVERIFY(application.delivered.isEmpty());

        // Everything selected and confirmed: delivered like any capture, with the action asked for.
        QTest::keyClick(overlays().first(), Qt::Key_A, Qt::ControlModifier);
        // Control+A selected the whole desktop across both monitors, and Return confirms it,
        // though the keys go to one overlay only.
        QTest::keyClick(overlays().first(), Qt::Key_Return);
        QTRY_COMPARE(application.delivered.size(), 1);
        QCOMPARE(application.delivered.first().image.size(), QSize(2304, 800));
        QCOMPARE(application.delivered.first().action, OutputAction::Upload);
        // The confirmed area is remembered in both modes, the window mode included.
        QCOMPARE(application.settings().lastRegion, QRect(0, 0, 2304, 800));
        // The session object goes away on its own some time after the delivery, so its end is
        // awaited.
        QTRY_VERIFY(application.findChildren<CaptureSession *>().isEmpty());
        QCOMPARE(overlays().size(), 0);

        // With the session gone, the same command that was held back above now produces a second
        // delivery.
        application.handle(Command::capture(CaptureMode::Screen));
        QTRY_COMPARE(application.delivered.size(), 2);
    }

    void givingUpTheAreaToRecordEndsTheChoice_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape in the overlay") << QStringLiteral("escape");
        QTest::newRow("the same record command again") << QStringLiteral("record");
        QTest::newRow("the stop command") << QStringLiteral("stop");
    }

    // The overlay that chooses an area to record, given up: nothing is recorded or delivered, the
    // program's windows come back, and the next region capture is a screenshot again.
    void givingUpTheAreaToRecordEndsTheChoice()
    {
        QFETCH(QString, how);
        // Choosing an area to record needs a working encoder; where there is none, the reason is
        // shown as the skip message.
        if (const QString reason = VideoEncoder::unavailableReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        RecordingApplication application;
        application.handle(Command::record(CaptureMode::Region, OutputAction::Save));
        QTRY_COMPARE(overlays().size(), 2);
        // Tells this overlay from a screenshot's: the session yields an area and no image.
        QVERIFY(application.findChild<CaptureSession *>()->areaOnly());
        QVERIFY(!window.isVisible());

        // The three ways must end in the same state, so the checks after this branch are shared.
        // The record command acts as a toggle here: sent again while the overlay is open, it
        // closes it.
        if (how == QLatin1String("escape"))
            QTest::keyClick(overlays().first(), Qt::Key_Escape);
        else if (how == QLatin1String("record"))
            application.handle(Command::record(CaptureMode::Region, OutputAction::Save));
        else
            application.handle(Command::ofKind(Command::Kind::StopRecording));
        QTRY_COMPARE(overlays().size(), 0);
        QTRY_VERIFY(window.isVisible());
        QVERIFY(!application.isRecording());
        QVERIFY(application.delivered.isEmpty());
        QVERIFY(application.errors.isEmpty());

        // Shows that the pending recording is forgotten: the new session is not area-only, and
        // confirming it delivers an image with Copy instead of starting a recording.
        application.handle(Command::capture(CaptureMode::Region, OutputAction::Copy));
        QTRY_COMPARE(overlays().size(), 2);
        QVERIFY(!application.findChild<CaptureSession *>()->areaOnly());
        QTest::keyClick(overlays().first(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(overlays().first(), Qt::Key_Return);
        QTRY_COMPARE(application.delivered.size(), 1);
        QCOMPARE(application.delivered.first().action, OutputAction::Copy);
        QVERIFY(!application.isRecording());
    }

private:
    // A member, so the environment lasts for the whole run of the test object and not just for one
    // test.
    test::TestEnvironment m_environment;
};

int main(int argc, char *argv[])
{
    // This and the two variables below must be dealt with before QApplication is constructed,
    // because the constructor chooses the platform plugin.
    useXcbPlatform();
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
    QApplication application(argc, argv);
    // A QSettings built without arguments, as in these tests, finds its file by the application's
    // identity, so that is set before the tests run.
    test::TestEnvironment::setApplicationIdentity();
    tst_ApplicationCapture test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ApplicationCapture.moc"
