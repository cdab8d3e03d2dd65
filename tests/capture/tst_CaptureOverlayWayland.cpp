// The capture overlay of the real executable on a real Wayland desktop: headless sway with a
// 1920×1080 output at scale 1 and a 1280×1024 output at scale 2 to its right, the real portal and
// its wlroots backend. A virtual mouse and keyboard that stay on the seat for the whole test drive
// it; what it saves is compared with the compositor's own screenshots (grim).
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "settings/AppSettings.h"
#include "support/PixelChecks.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"
#include "support/WaylandDesktop.h"
#include "support/WaylandInput.h"

using namespace ivoreld;
using test::channelDistance;
using test::pixelsNear;

namespace
{

QString g_skipReason;

const QString kOverlayTitle = QStringLiteral("Ivoreld capture");
const QColor kAnnotationRed(239, 68, 68);
// The outputs' logical extent: 1920 + 1280 / 2 wide.
const QSize kLayout(2560, 1080);
const QPoint kRestingPointer(5, 1075);

struct Output {
    QString name;
    QRect logical;
    int scale;
    // The side of the squares of one colour its desktop picture is made of, in device pixels.
    // The portal's one picture of both outputs has the scale-1 output enlarged by the compositor
    // with a smoothing filter, which blends each device pixel with its neighbours before the
    // program sees it: there, only the pixels amid a square keep their colour.
    int block;
};
const Output kLeft { QStringLiteral("HEADLESS-1"), QRect(0, 0, 1920, 1080), 1, 4 };
const Output kRight { QStringLiteral("HEADLESS-2"), QRect(1920, 0, 640, 512), 2, 1 };

} // namespace

Q_DECLARE_METATYPE(Output)

namespace
{

// A desktop picture in which every square of `block` device pixels has a colour of its own.
QImage patternImage(const QSize &size, int block, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_RGB32);
    const int columns = (size.width() + block - 1) / block;
    QList<QRgb> colours(columns);
    for (int row = 0; row < size.height(); ++row) {
        if (row % block == 0) {
            for (QRgb &colour : colours)
                colour = 0xff000000u | (random.generate() & 0xffffffu);
        }
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(row));
        for (int column = 0; column < size.width(); ++column)
            line[column] = colours[column / block];
    }
    return image;
}

// How many pixels of `part` differ from the output picture `desktop` at `origin` (device pixels of
// the output), counting only the pixels that keep their colour in the portal's picture (see Output).
int differingPixels(const QImage &part, const QImage &desktop, const QPoint &origin, int block)
{
    if (!desktop.rect().contains(QRect(origin, part.size())))
        return -1;
    const QImage image = part.convertToFormat(QImage::Format_RGB32);
    const auto amid = [block](int at) { return block == 1 || (at % block != 0 && at % block != block - 1); };
    int count = 0;
    for (int row = 0; row < image.height(); ++row) {
        for (int column = 0; column < image.width(); ++column) {
            const QPoint there = origin + QPoint(column, row);
            if (amid(there.x()) && amid(there.y()))
                count += channelDistance(image.pixel(column, row), desktop.pixel(there)) > 2;
        }
    }
    return count;
}

// How bright an area of `shown` is against the same area of `desktop`: about 1 where the overlay
// shows the desktop clear, about 0.57 where it dims it, 0 where it shows black.
double brightness(const QImage &shown, const QImage &desktop, const QRect &area)
{
    double lit = 0, plain = 0;
    for (int row = area.top(); row <= area.bottom(); ++row) {
        for (int column = area.left(); column <= area.right(); ++column) {
            const QRgb a = shown.pixel(column, row), b = desktop.pixel(column, row);
            lit += qRed(a) + qGreen(a) + qBlue(a);
            plain += qRed(b) + qGreen(b) + qBlue(b);
        }
    }
    return plain > 0 ? lit / plain : 0;
}

QRect scaled(const QRect &rect, int scale)
{
    return QRect(rect.topLeft() * scale, rect.size() * scale);
}

} // namespace

class tst_CaptureOverlayWayland : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_pictures;
    test::WaylandInput m_input;
    // Each output's picture as the compositor shows it, at its density.
    QImage m_left, m_right;
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_primary;

    QString captureFolder() const { return m_home->home() + QStringLiteral("/Captures"); }
    QStringList captures() const { return QDir(captureFolder()).entryList(QDir::Files, QDir::Name); }
    QImage onlyCapture() const
    {
        const QStringList files = captures();
        return files.size() == 1 ? QImage(captureFolder() + QLatin1Char('/') + files.first()) : QImage();
    }
    const QImage &desktop(const Output &output) const { return output.scale == 1 ? m_left : m_right; }

    static bool showPicture(const Output &output, const QString &path)
    {
        return test::WaylandDesktop::swaymsg(
            { QStringLiteral("output"), output.name, QStringLiteral("bg"), path, QStringLiteral("stretch") });
    }

    bool startPrimary()
    {
        AppSettings settings = test::TestEnvironment::savingOnlySettings(captureFolder());
        settings.captureKeyHintSeen = true;
        m_home->writeSettings(settings);
        m_primary = std::make_unique<test::ResidentProgram>(*m_home);
        m_primary->setPlatform(QStringLiteral("wayland"));
        if (!m_primary->start(m_primary->environment(), "Keychain read"))
            return false;
        // Without a tray the main window shows, tiled over a whole output: it goes to the
        // scratchpad, so that the desktop compared with the captures is the one the capture freezes.
        const QString mainWindow = QStringLiteral("Ivoreld");
        if (!QTest::qWaitFor([&] { return !test::WaylandDesktop::visibleWindows(mainWindow).isEmpty(); }, 10000))
            return false;
        test::WaylandDesktop::swaymsg(
            { QStringLiteral("[title=\"^Ivoreld$\"]"), QStringLiteral("move"), QStringLiteral("scratchpad") });
        return QTest::qWaitFor([&] { return test::WaylandDesktop::visibleWindows(mainWindow).isEmpty(); }, 10000);
    }

    static int visibleOverlays() { return int(test::WaylandDesktop::visibleWindows(kOverlayTitle).size()); }

    // Starts a capture and waits until an overlay covers each output and shows there. The
    // compositor lists a window as soon as it is mapped, a moment before its first full-screen
    // picture: until then the pointer is over no surface of it, and a press goes nowhere, as it
    // would for a user who clicks before the overlay is on the screen.
    bool openCapture()
    {
        // The compositor draws the pointer into its pictures, the frozen one included: it rests in
        // a corner that no test compares.
        if (!m_input.move(kRestingPointer))
            return false;
        if (!m_primary->send({ QStringLiteral("capture"), QStringLiteral("region") }))
            return false;
        using test::WaylandDesktop;
        return QTest::qWaitFor(
            [this] {
                const QList<QRect> shown = WaylandDesktop::visibleWindows(kOverlayTitle);
                return shown.size() == 2 && shown.contains(kLeft.logical) && shown.contains(kRight.logical)
                    && WaylandDesktop::screenshot({ QStringLiteral("-o"), kLeft.name }) != m_left
                    && WaylandDesktop::screenshot({ QStringLiteral("-o"), kRight.name }) != m_right;
            },
            20000);
    }

    // The capture ended without saving, and the program still answers, to the keyboard too.
    void verifyCancelledAndAlive()
    {
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 0, 15000);
        QVERIFY(captures().isEmpty());
        QCOMPARE(m_primary->process()->state(), QProcess::Running);
        QVERIFY(openCapture());
        QVERIFY(m_input.key(QStringLiteral("Escape")));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 0, 15000);
        QVERIFY(captures().isEmpty());
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        for (const char *program : { "grim", "swaybg", "wev" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program))));
        }
        using test::WaylandDesktop;
        QVERIFY(WaylandDesktop::swaymsg({ QStringLiteral("output"), kLeft.name, QStringLiteral("resolution"),
            QStringLiteral("1920x1080"), QStringLiteral("position"), QStringLiteral("0"), QStringLiteral("0") }));
        QVERIFY(WaylandDesktop::swaymsg({ QStringLiteral("create_output") }));
        QVERIFY(WaylandDesktop::swaymsg({ QStringLiteral("output"), kRight.name, QStringLiteral("resolution"),
            QStringLiteral("1280x1024"), QStringLiteral("position"), QStringLiteral("1920"), QStringLiteral("0"),
            QStringLiteral("scale"), QStringLiteral("2") }));

        // Pictures with detail down to the device pixel, which the compositor runs as an
        // unprivileged user must be able to read.
        QVERIFY(m_pictures.isValid());
        QFile::setPermissions(m_pictures.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                | QFile::ReadOther | QFile::ExeOther);
        const QImage left = patternImage(QSize(1920, 1080), kLeft.block, 1);
        const QImage right = patternImage(QSize(1280, 1024), kRight.block, 2);
        for (const auto &[output, picture] : { std::pair(kLeft, left), std::pair(kRight, right) }) {
            const QString path = m_pictures.filePath(output.name + QStringLiteral(".png"));
            QVERIFY(picture.save(path));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
            QVERIFY(showPicture(output, path));
        }
        // The compositor's screenshots show them one for one, each at its output's density.
        QTRY_VERIFY_WITH_TIMEOUT(WaylandDesktop::screenshot({ QStringLiteral("-o"), kLeft.name }) == left, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(WaylandDesktop::screenshot({ QStringLiteral("-o"), kRight.name }) == right, 15000);
        m_left = left;
        m_right = right;

        const QString started = m_input.start(qEnvironmentVariable("WAYLAND_DISPLAY"), kLayout);
        QVERIFY2(started.isEmpty(), qPrintable(started));
    }

    // The control: a plain client (wev) receives the virtual pointer's and keyboard's input, on
    // each output, so that a failure below is the program's and not the input path's.
    void inputReachesAClient_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::newRow("scale 1 output") << QPoint(960, 540);
        QTest::newRow("scale 2 output") << QPoint(2240, 256);
    }
    void inputReachesAClient()
    {
        QFETCH(QPoint, at);
        // A new window opens on the output of the pointer.
        QVERIFY(m_input.move(at));
        // Line by line: into a pipe it would keep everything until it exits.
        QProcess wev;
        wev.start(QStringLiteral("stdbuf"), { QStringLiteral("-oL"), QStringLiteral("wev") });
        QVERIFY(wev.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!test::WaylandDesktop::visibleWindows(QStringLiteral("wev")).isEmpty(), 10000);
        const QRect shown = test::WaylandDesktop::visibleWindows(QStringLiteral("wev")).first();
        QVERIFY(shown.contains(at));
        QByteArray seen;
        const auto received = [&](const QByteArray &text) {
            seen += wev.readAllStandardOutput();
            return seen.contains(text);
        };
        // Listed before it has drawn itself, as the overlays are: the pointer is over it once it
        // says so.
        int nudge = 0;
        QTRY_VERIFY_WITH_TIMEOUT(m_input.move(at + QPoint(++nudge % 5, 0)) && received("wl_pointer] enter"), 10000);
        QVERIFY(m_input.click(at + QPoint(10, 10)));
        QVERIFY(m_input.key(QStringLiteral("Return")));
        QVERIFY(m_input.type(QStringLiteral("Hi")));
        QTRY_VERIFY_WITH_TIMEOUT(received("utf8: 'i'"), 10000);
        QVERIFY(seen.contains("button: 272 (left), state: 1 (pressed)"));
        QVERIFY(seen.contains("button: 272 (left), state: 0 (released)"));
        QVERIFY(seen.contains("sym: Return"));
        QVERIFY(seen.contains("utf8: 'H'"));
        // Where the pointer is, in the window's logical units.
        const QPoint local = at + QPoint(10, 10) - shown.topLeft();
        QVERIFY2(seen.contains(QStringLiteral("x, y: %1.000000, %2.000000").arg(local.x()).arg(local.y()).toLatin1()),
            seen.right(2000).constData());
        wev.terminate();
        QVERIFY(wev.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(test::WaylandDesktop::visibleWindows(QStringLiteral("wev")).isEmpty(), 10000);
    }

    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
    }

    void cleanup()
    {
        m_primary.reset();
        m_home.reset();
    }

    // Drag, widen by the bottom-right handle, move with Shift+Right, draw a rectangle and type a
    // text, and confirm with Return: the file is the selected area of that output at its density.
    void selectResizeDrawAndConfirm_data()
    {
        QTest::addColumn<Output>("output");
        QTest::newRow("scale 1 output") << kLeft;
        QTest::newRow("scale 2 output") << kRight;
    }
    void selectResizeDrawAndConfirm()
    {
        QFETCH(Output, output);
        const QPoint o = output.logical.topLeft();
        QVERIFY(startPrimary());
        QVERIFY(openCapture());

        QVERIFY(m_input.drag(o + QPoint(60, 60), o + QPoint(300, 260)));
        QVERIFY(m_input.drag(o + QPoint(301, 261), o + QPoint(341, 281)));
        QVERIFY(m_input.key(QStringLiteral("shift+Right")));
        const QRect selection(o + QPoint(70, 60), o + QPoint(350, 280));

        QVERIFY(m_input.key(QStringLiteral("r")));
        QVERIFY(m_input.drag(o + QPoint(100, 80), o + QPoint(200, 150)));
        // Text typed in place: Ctrl+Return finishes it and must not confirm the capture.
        QVERIFY(m_input.key(QStringLiteral("t")));
        QVERIFY(m_input.click(o + QPoint(100, 200)));
        QVERIFY(m_input.type(QStringLiteral("Hello")));
        QVERIFY(m_input.key(QStringLiteral("ctrl+Return")));
        QVERIFY(captures().isEmpty());
        QCOMPARE(visibleOverlays(), 2);
        QVERIFY(m_input.key(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(captures().size(), 1, 15000);
        const QImage image = onlyCapture();
        const int scale = output.scale;
        QCOMPARE(image.size(), selection.size() * scale);

        // The rectangle's outline and the text are where they were drawn.
        const QPoint at = selection.topLeft();
        QVERIFY(
            pixelsNear(image, scaled(QRect(o + QPoint(96, 76), QSize(8, 78)).translated(-at), scale), kAnnotationRed)
            > 60 * scale * scale);
        QVERIFY(
            pixelsNear(image, scaled(QRect(o + QPoint(98, 190), QSize(70, 30)).translated(-at), scale), kAnnotationRed)
            > 20 * scale * scale);
        // Around them lies the frozen desktop, pixel for pixel at the output's density.
        const QRect untouched = scaled(QRect(o + QPoint(215, 65), QSize(130, 200)).translated(-at), scale);
        const QPoint inOutput = scaled(QRect(at - o, QSize()), scale).topLeft() + untouched.topLeft();
        QCOMPARE(differingPixels(image.copy(untouched), desktop(output), inOutput, output.block), 0);
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 0, 15000);
        QCOMPARE(m_primary->process()->state(), QProcess::Running);
    }

    // An area over both outputs comes at the higher density; the part of each output is that
    // output's picture.
    void dragAcrossBothOutputs()
    {
        QVERIFY(startPrimary());
        QVERIFY(m_input.move(kRestingPointer));
        // The compositor's picture of the whole layout is at the higher density, as the portal's is.
        const QImage layout = test::WaylandDesktop::screenshot({});
        QCOMPARE(layout.size(), kLayout * 2);
        const QImage compositor = layout.copy(QRect(3600, 200, 602, 402));
        QVERIFY(openCapture());
        QVERIFY(m_input.drag(QPoint(1800, 100), QPoint(2100, 300)));
        QVERIFY(m_input.key(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(captures().size(), 1, 15000);
        const QImage image = onlyCapture();
        QCOMPARE(image.size(), compositor.size());
        QCOMPARE(differingPixels(image, compositor, QPoint(0, 0), 1), 0);
        // Right of the seam that is the scale-2 output's own pixels, one for one.
        const QRect right(240, 0, 362, 402);
        QCOMPARE(differingPixels(image.copy(right), m_right, QPoint(0, 200), 1), 0);
    }

    // The pointer comes from the other output onto an overlay: it still shows the frozen desktop
    // (dimmed, or clear where it offers the screen), not a black window.
    void overlayShowsWhenThePointerComesOver_data()
    {
        QTest::addColumn<Output>("output");
        QTest::addColumn<QPoint>("from");
        QTest::newRow("onto the scale 2 output") << kRight << QPoint(1000, 700);
        QTest::newRow("onto the scale 1 output") << kLeft << QPoint(2300, 450);
    }
    void overlayShowsWhenThePointerComesOver()
    {
        QFETCH(Output, output);
        QFETCH(QPoint, from);
        QVERIFY(startPrimary());
        QVERIFY(openCapture());
        QVERIFY(m_input.move(from));
        QVERIFY(m_input.move(output.logical.center()));
        QTest::qWait(300);
        const QImage shown = test::WaylandDesktop::screenshot({ QStringLiteral("-o"), output.name });
        const QRect away = scaled(QRect(QPoint(20, output.logical.height() - 120), QSize(200, 100)), output.scale);
        const double ratio = brightness(shown, desktop(output), away);
        QVERIFY2(ratio > 0.45 && ratio < 1.05, qPrintable(QString::number(ratio)));
        QVERIFY(m_input.key(QStringLiteral("Escape")));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 0, 15000);
    }

    // While a drag goes on from one output onto the other, the overlay there shows it: the
    // selection clear, the rest dimmed, nothing black; back on the first output, so does that one.
    void bothOverlaysFollowADragAcross()
    {
        QVERIFY(startPrimary());
        QVERIFY(openCapture());
        QVERIFY(m_input.move(QPoint(1700, 150)));
        QVERIFY(m_input.press(Qt::LeftButton));
        for (const QPoint &at : { QPoint(1800, 200), QPoint(1950, 260), QPoint(2050, 300), QPoint(2100, 330) }) {
            QTest::qWait(50);
            QVERIFY(m_input.move(at));
        }
        // The selection now reaches from (1700, 150) to (2100, 330).
        const auto shows = [this](const Output &output, const QRect &logical, double low, double high) {
            const QImage shown = test::WaylandDesktop::screenshot({ QStringLiteral("-o"), output.name });
            const QRect area = scaled(logical.translated(-output.logical.topLeft()), output.scale);
            const double ratio = brightness(shown, desktop(output), area);
            if (ratio < low || ratio > high)
                qWarning() << output.name << logical << "is" << ratio << "as bright as the desktop";
            return ratio >= low && ratio <= high;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shows(kRight, QRect(1930, 160, 150, 160), 0.95, 1.05), 5000);
        // Outside the selection the overlay there shows the desktop dimmed, not black: an overlay
        // that first painted itself at another density and only repaints what changes during the
        // drag would show black there.
        QVERIFY(shows(kRight, QRect(2200, 400, 300, 100), 0.45, 0.7));
        QVERIFY(m_input.release(Qt::LeftButton));
        // The headless compositor draws an output anew only while the pointer is on it (its own
        // pointer stays drawn where it left the first output, seen with grim): the first overlay is
        // judged once the pointer is back.
        QVERIFY(m_input.move(QPoint(1000, 700)));
        QTRY_VERIFY_WITH_TIMEOUT(shows(kLeft, QRect(1810, 160, 100, 160), 0.95, 1.05), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(kLeft, QRect(200, 400, 600, 200), 0.45, 0.7), 5000);
        QVERIFY(m_input.key(QStringLiteral("Escape")));
        QVERIFY(m_input.key(QStringLiteral("Escape")));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOverlays(), 0, 15000);
    }

    void escapeAndRightClickCancel_data()
    {
        QTest::addColumn<Output>("output");
        QTest::addColumn<bool>("escape");
        QTest::newRow("escape, scale 1 output") << kLeft << true;
        QTest::newRow("escape, scale 2 output") << kRight << true;
        QTest::newRow("right click, scale 1 output") << kLeft << false;
        QTest::newRow("right click, scale 2 output") << kRight << false;
    }
    void escapeAndRightClickCancel()
    {
        QFETCH(Output, output);
        QFETCH(bool, escape);
        const QPoint o = output.logical.topLeft();
        QVERIFY(startPrimary());
        QVERIFY(openCapture());
        QVERIFY(m_input.drag(o + QPoint(100, 100), o + QPoint(300, 300)));
        if (escape) {
            QVERIFY(m_input.key(QStringLiteral("Escape")));
        } else {
            // The first right click clears the selection, the second cancels.
            QVERIFY(m_input.click(o + QPoint(200, 200), Qt::RightButton));
            QVERIFY(m_input.click(o + QPoint(200, 200), Qt::RightButton));
        }
        verifyCancelledAndAlive();
    }

    // With an annotation drawn, the first Escape leaves the tool and the capture stays open; the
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
        const QPoint o = kRight.logical.topLeft();
        QVERIFY(startPrimary());
        QVERIFY(openCapture());
        QVERIFY(m_input.drag(o + QPoint(100, 100), o + QPoint(400, 300)));
        QVERIFY(m_input.key(QStringLiteral("r")));
        QVERIFY(m_input.drag(o + QPoint(150, 150), o + QPoint(250, 250)));
        for (int n = 0; n < escapes; ++n)
            QVERIFY(m_input.key(QStringLiteral("Escape")));
        if (escapes == 2) {
            verifyCancelledAndAlive();
            return;
        }
        QVERIFY(m_input.key(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(captures().size(), 1, 15000);
        QVERIFY(pixelsNear(onlyCapture(), QRect(96, 96, 208, 208), kAnnotationRed) > 600);
    }
};

int main(int argc, char *argv[])
{
    test::WaylandDesktop desktop;
    g_skipReason = desktop.start();
    QCoreApplication application(argc, argv);
    tst_CaptureOverlayWayland test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CaptureOverlayWayland.moc"
