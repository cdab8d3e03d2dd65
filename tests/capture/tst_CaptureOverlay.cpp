// The capture overlay of the real executable, resident on the two-monitor test X server with its
// window manager, driven with real input through xdotool. What it delivers is read from the
// capture folder and compared with the X server's own pixels.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "settings/AppSettings.h"
#include "support/DesktopTools.h"
#include "support/PixelChecks.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"
#include "support/XTools.h"

using namespace ivoreld;
using test::channelDistance;
using test::pixelsNear;

namespace
{

const QString kOverlayTitle = QStringLiteral("^Ivoreld capture$");
const QColor kAnnotationRed(239, 68, 68);

bool xdotool(const QStringList &arguments)
{
    return test::runTool(QStringLiteral("xdotool"), arguments);
}

// How many pixels of two equally large images differ by more than the tolerance.
int differingPixels(const QImage &a, const QImage &b, int tolerance = 2)
{
    if (a.size() != b.size())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column)
            count += channelDistance(x.pixel(column, row), y.pixel(column, row)) > tolerance;
    }
    return count;
}

} // namespace

class tst_CaptureOverlay : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_primary;
    std::unique_ptr<QProcess> m_window;
    QByteArray m_scaleFactors;

    QString captureFolder() const { return m_home->home() + QStringLiteral("/Captures"); }

    bool startPrimary()
    {
        m_home->writeSettings(test::TestEnvironment::savingOnlySettings(captureFolder()));
        m_primary = std::make_unique<test::ResidentProgram>(*m_home);
        QProcessEnvironment environment = m_primary->environment();
        if (!m_scaleFactors.isEmpty())
            environment.insert(QStringLiteral("QT_SCREEN_SCALE_FACTORS"), QString::fromLatin1(m_scaleFactors));
        if (!m_primary->start(environment, "Keychain read"))
            return false;
        // Without a tray the main window shows; it goes out of the way, so that the desktop
        // compared with the captures is the one the capture freezes.
        const QString mainWindow = QStringLiteral("^Ivoreld$");
        if (!QTest::qWaitFor([&] { return !test::visibleWindow(mainWindow).isEmpty(); }, 10000))
            return false;
        xdotool({ QStringLiteral("windowminimize"), QString::fromLatin1(test::visibleWindow(mainWindow)) });
        return QTest::qWaitFor([&] { return test::visibleWindow(mainWindow).isEmpty(); }, 10000);
    }

    bool send(const QStringList &arguments) const { return m_primary->send(arguments); }

    static int visibleOverlays()
    {
        const QByteArray ids = test::toolOutput(QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), kOverlayTitle });
        return int(ids.trimmed().isEmpty() ? 0 : ids.trimmed().split('\n').size());
    }

    // Starts a capture and waits until an overlay covers each monitor.
    bool openCapture(const QString &mode)
    {
        // The pointer rests away from every window, so that nothing is highlighted at the start.
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("790") });
        return send({ QStringLiteral("capture"), mode })
            && QTest::qWaitFor([] { return visibleOverlays() == 2; }, 15000);
    }

    QStringList captures() const { return QDir(captureFolder()).entryList(QDir::Files, QDir::Name); }
    QImage onlyCapture() const
    {
        const QStringList files = captures();
        return files.size() == 1 ? QImage(captureFolder() + QLatin1Char('/') + files.first()) : QImage();
    }

    static bool drag(const QPoint &from, const QPoint &to)
    {
        const QPoint middle = (from + to) / 2;
        return xdotool({ QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
            QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(middle.x()),
            QString::number(middle.y()), QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()),
            QStringLiteral("mouseup"), QStringLiteral("1") });
    }
    static bool key(const QString &keys) { return xdotool({ QStringLiteral("key"), keys }); }
    static bool click(const QPoint &at, int button = 1)
    {
        return xdotool({ QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
            QStringLiteral("click"), QString::number(button) });
    }

    // The capture ended without delivering, and the program still answers.
    void verifyCancelledAndAlive()
    {
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 0, 15000);
        QVERIFY(captures().isEmpty());
        QCOMPARE(m_primary->process()->state(), QProcess::Running);
        QVERIFY(openCapture(QStringLiteral("region")));
        QVERIFY(key(QStringLiteral("Escape")));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 0, 15000);
        QVERIFY(captures().isEmpty());
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X server: run inside scripts/with-services");
        for (const char *program : { "xdotool", "xwd", "convert", "xmessage" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program))));
        }
    }

    void init()
    {
        m_scaleFactors.clear();
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
        // A window with some text on the left monitor: something to pick and to compare.
        m_window = std::make_unique<QProcess>();
        m_window->start(QStringLiteral("xmessage"),
            { QStringLiteral("-geometry"), QStringLiteral("420x180+300+360"), QStringLiteral("-name"),
                QStringLiteral("pick"), QStringLiteral("A window to capture, with some text in it.") });
        QVERIFY(m_window->waitForStarted(5000));
        QVERIFY(QTest::qWaitFor(
            [] {
                return !test::toolOutput(QStringLiteral("xdotool"),
                    { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QStringLiteral("^pick$") })
                            .trimmed()
                            .isEmpty();
            },
            10000));
    }

    void cleanup()
    {
        m_primary.reset();
        if (m_window) {
            m_window->kill();
            m_window->waitForFinished();
        }
        m_window.reset();
        m_home.reset();
    }

    void selectResizeNudgeAnnotateAndConfirm()
    {
        QVERIFY(startPrimary());
        const QImage before = test::settledServerScreen();
        QVERIFY(!before.isNull());
        QVERIFY(openCapture(QStringLiteral("region")));

        // Drag, then widen by the bottom-right handle (just outside the last pixel), then move
        // right by 10 with Shift+Right.
        QVERIFY(drag(QPoint(100, 100), QPoint(400, 300)));
        QVERIFY(drag(QPoint(401, 301), QPoint(451, 331)));
        QVERIFY(key(QStringLiteral("shift+Right")));
        const QRect selection(QPoint(110, 100), QPoint(460, 330));

        // An arrow and a rectangle, each tool chosen by its letter.
        QVERIFY(key(QStringLiteral("a")));
        QVERIFY(drag(QPoint(140, 130), QPoint(260, 200)));
        QVERIFY(key(QStringLiteral("r")));
        QVERIFY(drag(QPoint(300, 140), QPoint(420, 220)));

        // Text typed in place: Ctrl+Return finishes the text and must not confirm the capture.
        QVERIFY(key(QStringLiteral("t")));
        QVERIFY(click(QPoint(150, 280)));
        QVERIFY(xdotool({ QStringLiteral("type"), QStringLiteral("Hello") }));
        QVERIFY(key(QStringLiteral("ctrl+Return")));
        // Drawn after the text: it is in the result only if the capture was still open.
        QVERIFY(key(QStringLiteral("r")));
        QVERIFY(drag(QPoint(380, 260), QPoint(440, 310)));

        // Back to adjusting the selection, so that the shown overlay has no tool frame on it.
        QVERIFY(click(QPoint(200, 200), 3));
        QTRY_VERIFY_WITH_TIMEOUT(
            pixelsNear(test::serverScreen(), QRect(380, 260, 61, 51), kAnnotationRed) > 100, 15000);
        const QImage shown = test::serverScreen();
        QVERIFY(captures().isEmpty());

        QVERIFY(key(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(captures().size(), 1, 15000);
        const QImage image = onlyCapture();
        QCOMPARE(image.size(), selection.size());

        // Inside its frame the overlay showed the selection undimmed with its annotations:
        // the delivered image has the same pixels.
        const QRect inner = QRect(QPoint(0, 0), selection.size()).adjusted(5, 5, -5, -5);
        QCOMPARE(differingPixels(image.copy(inner), shown.copy(inner.translated(selection.topLeft()))), 0);
        // The annotations are where they were drawn, and around them the frozen desktop is.
        QVERIFY(pixelsNear(image, QRect(QPoint(30, 30), QPoint(150, 100)), kAnnotationRed) > 50);
        QVERIFY(pixelsNear(image, QRect(QPoint(190, 40), QPoint(310, 120)), kAnnotationRed) > 200);
        QVERIFY(pixelsNear(image, QRect(QPoint(35, 165), QPoint(120, 200)), kAnnotationRed) > 20);
        QVERIFY(pixelsNear(image, QRect(QPoint(270, 160), QPoint(330, 210)), kAnnotationRed) > 100);
        const QRect untouched(QPoint(10, 205), QPoint(100, 225));
        QCOMPARE(differingPixels(image.copy(untouched), before.copy(untouched.translated(selection.topLeft()))), 0);
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 0, 15000);
        QCOMPARE(m_primary->process()->state(), QProcess::Running);
    }

    // With a drawing tool, a drag that starts a few pixels inside the selection's edge draws;
    // the grip in the middle of the right edge still resizes, and Ctrl+Z takes that back.
    void drawBesideTheEdgeAndUndoAResize()
    {
        QVERIFY(startPrimary());
        const QImage before = test::settledServerScreen();
        QVERIFY(openCapture(QStringLiteral("region")));
        QVERIFY(drag(QPoint(100, 100), QPoint(400, 300)));
        QVERIFY(key(QStringLiteral("r")));
        QVERIFY(drag(QPoint(106, 150), QPoint(200, 250)));
        QVERIFY(drag(QPoint(401, 200), QPoint(451, 200)));
        QTRY_VERIFY_WITH_TIMEOUT(
            pixelsNear(test::serverScreen(), QRect(445, 90, 10, 220), QColor(59, 130, 246)) > 100, 15000);
        QVERIFY(key(QStringLiteral("ctrl+z")));
        QVERIFY(key(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(captures().size(), 1, 15000);
        const QImage image = onlyCapture();
        QCOMPARE(image.size(), QSize(301, 201));
        // The rectangle's left side, six pixels in from the selection's edge.
        QVERIFY(pixelsNear(image, QRect(4, 48, 6, 104), kAnnotationRed) > 150);
        const QRect untouched(QPoint(120, 10), QPoint(290, 40));
        QCOMPARE(differingPixels(image.copy(untouched), before.copy(untouched.translated(100, 100))), 0);
    }

    // With annotations drawn, the first Escape leaves the tool and the capture stays open; the
    // second cancels.
    void escapeLeavesTheToolFirst_data()
    {
        QTest::addColumn<int>("escapes");
        QTest::newRow("once, then Return") << 1;
        QTest::newRow("twice") << 2;
    }
    void escapeLeavesTheToolFirst()
    {
        QFETCH(int, escapes);
        QVERIFY(startPrimary());
        QVERIFY(openCapture(QStringLiteral("region")));
        QVERIFY(drag(QPoint(100, 100), QPoint(400, 300)));
        QVERIFY(key(QStringLiteral("r")));
        QVERIFY(drag(QPoint(150, 150), QPoint(250, 250)));
        for (int n = 0; n < escapes; ++n)
            QVERIFY(key(QStringLiteral("Escape")));
        if (escapes == 2) {
            verifyCancelledAndAlive();
            return;
        }
        QVERIFY(key(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(captures().size(), 1, 15000);
        QVERIFY(pixelsNear(onlyCapture(), QRect(48, 48, 104, 104), kAnnotationRed) > 200);
    }

    // The first capture shows a hint about F1 once; F1 lays the keys over the screen. The pointer
    // rests on the left screen, which is highlighted and so shows the desktop undimmed: whatever
    // differs from the desktop there is drawn on top.
    void theFirstCaptureHintsAtTheKeys()
    {
        QVERIFY(startPrimary());
        const QImage before = test::settledServerScreen();
        const auto drawnOver = [&before](const QRect &area) {
            return differingPixels(test::serverScreen().copy(area), before.copy(area));
        };
        const QRect hintBand(300, 700, 680, 90);
        const QRect centre(440, 250, 400, 300);
        QVERIFY(openCapture(QStringLiteral("region")));
        QTRY_VERIFY_WITH_TIMEOUT(drawnOver(hintBand) > 500, 15000);
        QCOMPARE(drawnOver(centre), 0);
        QVERIFY(key(QStringLiteral("F1")));
        QTRY_VERIFY_WITH_TIMEOUT(drawnOver(centre) > 10000, 15000);
        QCOMPARE(drawnOver(hintBand), 0);
        QVERIFY(key(QStringLiteral("Escape")));
        QTRY_COMPARE_WITH_TIMEOUT(drawnOver(centre), 0, 15000);
        QVERIFY(key(QStringLiteral("Escape")));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 0, 15000);
        QSettings file(m_home->settingsPath(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("capture/keyHintSeen")).toBool(), true);

        // Not again at the next capture.
        QVERIFY(openCapture(QStringLiteral("region")));
        QTRY_VERIFY_WITH_TIMEOUT(drawnOver(QRect(0, 0, 1280, 800)) > 0, 15000);
        QCOMPARE(drawnOver(hintBand), 0);
        QVERIFY(key(QStringLiteral("Escape")));
        verifyCancelledAndAlive();
    }

    void dragAcrossBothMonitors_data()
    {
        QTest::addColumn<QByteArray>("factors");
        QTest::addColumn<QSize>("size");
        // From (1200, 100) to the pointer at (1400, 300) of the X server: on the scaled monitor
        // that is (1340, 150) in logical units, and the image comes at its density.
        QTest::newRow("same ratio") << QByteArray() << QSize(201, 201);
        QTest::newRow("mixed ratios") << QByteArray("1;2") << QSize(282, 102);
    }
    void dragAcrossBothMonitors()
    {
        QFETCH(QByteArray, factors);
        QFETCH(QSize, size);
        m_scaleFactors = factors;
        QVERIFY(startPrimary());
        const QImage before = test::settledServerScreen();
        QVERIFY(openCapture(QStringLiteral("region")));
        QVERIFY(drag(QPoint(1200, 100), QPoint(1400, 300)));
        QVERIFY(key(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(captures().size(), 1, 15000);
        const QImage image = onlyCapture();
        QCOMPARE(image.size(), size);
        // The part on the right monitor is that monitor's pixels, one for one: at ratio 2 its
        // logical row 100 is the X server's row 200.
        const bool mixed = !factors.isEmpty();
        const int split = mixed ? 160 : 80;
        const QRect right(split, 0, image.width() - split, image.height());
        const QPoint native(1280, mixed ? 200 : 100);
        QCOMPARE(differingPixels(image.copy(right), before.copy(QRect(native, right.size()))), 0);
    }

    void windowModePicksTheClickedWindow()
    {
        QVERIFY(startPrimary());
        const quint32 client = test::toolOutput(QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^pick$") })
                                   .trimmed()
                                   .split('\n')
                                   .first()
                                   .toUInt();
        const QRect inner = test::xtools::windowGeometry(client);
        const QList<quint32> extents = test::xtools::numbers(client, "_NET_FRAME_EXTENTS");
        QCOMPARE(extents.size(), 4);
        const QRect frame = inner.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
        const QImage before = test::settledServerScreen();

        QVERIFY(openCapture(QStringLiteral("window")));
        QVERIFY(click(inner.center()));
        QTRY_COMPARE_WITH_TIMEOUT(captures().size(), 1, 15000);
        const QImage image = onlyCapture();
        QCOMPARE(image.size(), frame.size());
        QCOMPARE(differingPixels(image, before.copy(frame)), 0);
    }

    void escapeAndRightClickCancel_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("escape") << true;
        QTest::newRow("right click") << false;
    }
    void escapeAndRightClickCancel()
    {
        QFETCH(bool, escape);
        QVERIFY(startPrimary());
        QVERIFY(openCapture(QStringLiteral("region")));
        if (escape) {
            QVERIFY(drag(QPoint(100, 100), QPoint(300, 300)));
            QVERIFY(key(QStringLiteral("Escape")));
        } else {
            // The first right click clears the selection, the second cancels.
            QVERIFY(drag(QPoint(100, 100), QPoint(300, 300)));
            QVERIFY(click(QPoint(200, 200), 3));
            QVERIFY(click(QPoint(200, 200), 3));
        }
        verifyCancelledAndAlive();
    }
};

QTEST_GUILESS_MAIN(tst_CaptureOverlay)
#include "tst_CaptureOverlay.moc"
