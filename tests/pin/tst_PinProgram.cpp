// Pins of the real executable, resident on the two-monitor test X server with its window manager
// and driven with real input through xdotool: what a pin shows is compared with the X server's own
// pixels, where it is and how it stacks with what the window manager and xwininfo report.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "settings/AppSettings.h"
#include "support/DesktopTools.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"
#include "support/XTools.h"

using namespace ivoreld;

namespace
{

const QString kOverlayTitle = QStringLiteral("^Ivoreld capture$");
const QString kPinTitle = QStringLiteral("^Pinned image — Ivoreld$");
// The window around the image is one pixel larger on every side: the outline.
constexpr int kOutline = 1;

bool xdotool(const QStringList &arguments)
{
    return test::runTool(QStringLiteral("xdotool"), arguments);
}

QStringList numbers(std::initializer_list<int> values)
{
    QStringList words;
    for (int value : values)
        words.append(QString::number(value));
    return words;
}

// The whole X screen as the server has it; kept for a person to look at when IVORELD_SCREENSHOTS
// names a folder.
QImage serverPixels(const QString &keepAs = QString())
{
    const QImage image = test::serverScreen();
    const QString folder = qEnvironmentVariable("IVORELD_SCREENSHOTS");
    if (!folder.isEmpty() && !keepAs.isEmpty())
        image.save(folder + QStringLiteral("/pin-") + keepAs + QStringLiteral(".png"));
    return image;
}

// How many pixels of two equally large images differ at all; -1 when their sizes differ.
int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column)
            count += x.pixel(column, row) != y.pixel(column, row);
    }
    return count;
}

QList<quint32> visible(const QString &pattern)
{
    QList<quint32> found;
    for (const QByteArray &id : test::visibleWindows(pattern))
        found.append(id.toUInt());
    return found;
}

} // namespace

class tst_PinProgram : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_primary;
    QList<std::shared_ptr<QProcess>> m_windows;
    QImage m_before;

    QString file(const QString &name) const { return m_home->root() + QStringLiteral("/files/") + name; }

    bool startPrimary()
    {
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.saveToDisk = false;
        settings.copyImageToClipboard = false;
        settings.uploadAfterCapture = false;
        settings.showNotifications = false;
        m_home->writeSettings(settings);
        m_primary = std::make_unique<test::ResidentProgram>(*m_home);
        if (!m_primary->start())
            return false;
        // Without a tray the main window shows; it goes out of the way of what is pinned.
        const QString mainWindow = QStringLiteral("^Ivoreld$");
        if (!QTest::qWaitFor([&] { return !test::visibleWindow(mainWindow).isEmpty(); }, 10000))
            return false;
        xdotool({ QStringLiteral("windowminimize"), QString::fromLatin1(test::visibleWindow(mainWindow)) });
        return QTest::qWaitFor([&] { return test::visibleWindow(mainWindow).isEmpty(); }, 10000);
    }

    // An xmessage window with some text, at the geometry given as X wants it ("WxH+X+Y").
    bool showWindow(const QString &name, const QString &geometry)
    {
        auto process = std::make_shared<QProcess>();
        process->start(QStringLiteral("xmessage"),
            { QStringLiteral("-geometry"), geometry, QStringLiteral("-name"), name,
                QStringLiteral("Some text to pin, and more of it: %1.").arg(name) });
        m_windows.append(process);
        return process->waitForStarted(5000)
            && QTest::qWaitFor([&] { return !visible(QStringLiteral("^%1$").arg(name)).isEmpty(); }, 10000);
    }

    static int visibleOverlays() { return int(visible(kOverlayTitle).size()); }

    static bool drag(const QPoint &from, const QPoint &to)
    {
        const QPoint middle = (from + to) / 2;
        return xdotool(QStringList { QStringLiteral("mousemove") } + numbers({ from.x(), from.y() })
            + QStringList { QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove") }
            + numbers({ middle.x(), middle.y() }) + QStringList { QStringLiteral("mousemove") }
            + numbers({ to.x(), to.y() }) + QStringList { QStringLiteral("mouseup"), QStringLiteral("1") });
    }

    static bool key(const QString &keys) { return xdotool({ QStringLiteral("key"), keys }); }

    // The one pin on the screen; 0 while there is none or more than one.
    static quint32 onlyPin()
    {
        const QList<quint32> pins = visible(kPinTitle);
        return pins.size() == 1 ? pins.first() : 0;
    }

    // Selects the area in a region capture whose action is to pin, and waits for the pin.
    quint32 pinSelection(const QRect &area)
    {
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("790") });
        if (!m_primary->send({ QStringLiteral("capture"), QStringLiteral("region"), QStringLiteral("--action"),
                QStringLiteral("pin") })
            || !QTest::qWaitFor([] { return visibleOverlays() == 2; }, 15000))
            return 0;
        if (!drag(area.topLeft(), area.bottomRight()) || !key(QStringLiteral("Return")))
            return 0;
        if (!QTest::qWaitFor([] { return onlyPin() != 0 && visibleOverlays() == 0; }, 15000))
            return 0;
        return onlyPin();
    }

    // Where the pin's image is on the screen, from the X server's account of its window.
    static QRect imageArea(quint32 pin)
    {
        return test::xtools::windowGeometry(pin).adjusted(kOutline, kOutline, -kOutline, -kOutline);
    }

    // Waits until the screen shows `expected` at `area` (the pin paints shortly after it maps or moves).
    static bool shows(const QRect &area, const QImage &expected, const QString &keepAs = QString())
    {
        int differing = -1;
        const bool shown = QTest::qWaitFor(
            [&] {
                differing = differingPixels(serverPixels().copy(area), expected);
                return differing == 0;
            },
            10000);
        if (!shown)
            qWarning() << differing << "pixels differ at" << area;
        serverPixels(keepAs);
        return shown;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X server: run inside scripts/with-services");
        for (const char *program : { "xdotool", "xwd", "convert", "xmessage", "xprop", "xwininfo", "dunstctl" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program))));
        }
    }

    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
        QVERIFY(QDir().mkpath(file(QString())));
        // Something to pin on the left monitor.
        QVERIFY(showWindow(QStringLiteral("pick"), QStringLiteral("420x180+300+360")));
        QVERIFY(startPrimary());
        m_before = test::settledServerScreen();
        QVERIFY(!m_before.isNull());
    }

    void cleanup()
    {
        m_primary.reset();
        for (const std::shared_ptr<QProcess> &window : std::as_const(m_windows)) {
            window->kill();
            window->waitForFinished();
        }
        m_windows.clear();
        m_home.reset();
    }

    // The pin opens where the selection was, at its size, with the captured pixels, framed by
    // its outline, and asks the window manager to keep it above.
    void opensWhereTheSelectionWas()
    {
        const QRect selection(QPoint(250, 330), QPoint(550, 480));
        const quint32 pin = pinSelection(selection);
        QVERIFY(pin);
        QCOMPARE(imageArea(pin), selection);
        QVERIFY(shows(selection, m_before.copy(selection), QStringLiteral("opened")));
        const QImage shown = serverPixels();
        // The outline differs from the desktop that was there somewhere along each side.
        const QRect frame = selection.adjusted(-1, -1, 1, 1);
        for (const QRect &side :
            { QRect(frame.topLeft(), QSize(frame.width(), 1)), QRect(frame.bottomLeft(), QSize(frame.width(), 1)),
                QRect(frame.topLeft(), QSize(1, frame.height())), QRect(frame.topRight(), QSize(1, frame.height())) })
            QVERIFY(differingPixels(shown.copy(side), m_before.copy(side)) > side.width() * side.height() / 2);
        QVERIFY(test::xtools::atomNames(pin, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"));
    }

    // A window opened and raised after the pin still goes below it: the window manager stacks it
    // under, and the pin's pixels stay on the screen.
    void staysAboveAWindowRaisedAfterIt()
    {
        const QRect selection(QPoint(100, 100), QPoint(400, 300));
        const quint32 pin = pinSelection(selection);
        QVERIFY(pin);
        QVERIFY(shows(selection, m_before.copy(selection)));
        QVERIFY(showWindow(QStringLiteral("later"), QStringLiteral("400x250+200+150")));
        const quint32 later = visible(QStringLiteral("^later$")).first();
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(later) }));
        QVERIFY(xdotool({ QStringLiteral("windowraise"), QString::number(later) }));
        QTest::qWait(300);
        const QList<quint32> stacking = test::xtools::numbers(0, "_NET_CLIENT_LIST_STACKING");
        QVERIFY(stacking.contains(pin) && stacking.contains(later));
        // Bottom to top.
        QVERIFY(stacking.indexOf(pin) > stacking.indexOf(later));
        QVERIFY(shows(selection, m_before.copy(selection), QStringLiteral("above")));
    }

    // A drag anywhere on the pin moves it by as much; the arrow keys move it a pixel at a time.
    // Where it lands it shows what was captured, not what is under it.
    void movesWithADragAndTheArrowKeys()
    {
        const QRect selection(QPoint(250, 330), QPoint(550, 480));
        const quint32 pin = pinSelection(selection);
        QVERIFY(pin);
        const QImage captured = m_before.copy(selection);
        QVERIFY(shows(selection, captured));
        const QPoint by(-200, 250);
        QVERIFY(drag(selection.center(), selection.center() + by));
        QTRY_COMPARE_WITH_TIMEOUT(imageArea(pin), selection.translated(by), 10000);
        QVERIFY(differingPixels(m_before.copy(selection.translated(by)), captured) > 1000);
        QVERIFY(shows(selection.translated(by), captured, QStringLiteral("dragged")));

        for (const char *step : { "Right", "Right", "Down", "Right", "Up", "Up" })
            QVERIFY(key(QString::fromLatin1(step)));
        QTRY_COMPARE_WITH_TIMEOUT(imageArea(pin), selection.translated(by + QPoint(3, -1)), 10000);
    }

    // Three notches of the wheel over the image's first pixel: 200 %, grown from that corner, each
    // pixel a sharp two-by-two square. Ctrl+wheel sets the opacity the window asks for.
    void wheelZoomsAroundThePointerAndSetsTheOpacity()
    {
        const QRect selection(QPoint(250, 330), QPoint(550, 480));
        const quint32 pin = pinSelection(selection);
        QVERIFY(pin);
        QVERIFY(shows(selection, m_before.copy(selection)));
        QVERIFY(xdotool(QStringList { QStringLiteral("mousemove") } + numbers({ selection.left(), selection.top() })
            + QStringList { QStringLiteral("sleep"), QStringLiteral("0.1"), QStringLiteral("click"),
                QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("--delay"), QStringLiteral("50"),
                QStringLiteral("4") }));
        const QRect zoomed(selection.topLeft(), selection.size() * 2);
        QTRY_COMPARE_WITH_TIMEOUT(imageArea(pin), zoomed, 10000);
        const QImage doubled
            = m_before.copy(selection).scaled(zoomed.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        QVERIFY(shows(zoomed, doubled, QStringLiteral("zoomed")));

        // Three notches towards transparency: 70 %, as the window manager's property counts it.
        QVERIFY(xdotool({ QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("click"),
            QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("--delay"), QStringLiteral("50"),
            QStringLiteral("5"), QStringLiteral("keyup"), QStringLiteral("ctrl") }));
        const auto opacity = [pin] {
            const QList<quint32> value = test::xtools::numbers(pin, "_NET_WM_WINDOW_OPACITY");
            return value.isEmpty() ? -1.0 : value.first() / double(0xffffffffU);
        };
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(opacity() - 0.7) < 0.001, 10000);
        // Far past the floor: 20 %.
        QVERIFY(xdotool({ QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("click"),
            QStringLiteral("--repeat"), QStringLiteral("12"), QStringLiteral("--delay"), QStringLiteral("30"),
            QStringLiteral("5"), QStringLiteral("keyup"), QStringLiteral("ctrl") }));
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(opacity() - 0.2) < 0.001, 10000);
        // Zoom is unchanged by it.
        QCOMPARE(imageArea(pin), zoomed);
    }

    void escapeAndDoubleClickClose_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("double click") << false;
    }
    void escapeAndDoubleClickClose()
    {
        QFETCH(bool, escape);
        const QRect selection(QPoint(250, 330), QPoint(550, 480));
        QVERIFY(pinSelection(selection));
        QVERIFY(shows(selection, m_before.copy(selection)));
        if (escape) {
            QVERIFY(key(QStringLiteral("Escape")));
        } else {
            QVERIFY(xdotool(QStringList { QStringLiteral("mousemove") } + numbers({ 400, 400 })
                + QStringList { QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                    QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1") }));
        }
        QTRY_COMPARE_WITH_TIMEOUT(visible(kPinTitle).size(), qsizetype(0), 10000);
        // What was under it is back, and the program is still there.
        QVERIFY(shows(selection, m_before.copy(selection)));
        QCOMPARE(m_primary->process()->state(), QProcess::Running);
    }

    // `pin FILE` shows a good file centred on the pointer at its size, and gives the editor's
    // messages for a file it cannot read.
    void pinsFilesOrSaysWhyNot_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QImage picture(240, 120, QImage::Format_RGB32);
        picture.fill(QColor(20, 160, 90));
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 80; ++x)
                picture.setPixelColor(x, y, QColor(40, 60, 220));
        }
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
        }
        QTest::newRow("good") << QStringLiteral("good.png") << png << QString();
        QTest::newRow("zero bytes") << QStringLiteral("empty.png") << QByteArray() << QStringLiteral("*");
        QTest::newRow("truncated") << QStringLiteral("cut.png") << png.left(png.size() / 2) << QStringLiteral("*");
        QTest::newRow("not an image") << QStringLiteral("notes.png") << QByteArray("just some text\n")
                                      << QStringLiteral("*");
        QTest::newRow("folder") << QStringLiteral("folder.png") << QByteArray()
                                << QStringLiteral("it is a folder, not a file.");
        QTest::newRow("missing") << QStringLiteral("missing.png") << QByteArray()
                                 << QStringLiteral("No such file or directory.");
        QTest::newRow("pipe") << QStringLiteral("pipe.png") << QByteArray()
                              << QStringLiteral("it is a pipe, not a file.");
    }
    void pinsFilesOrSaysWhyNot()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString path = file(name);
        QVERIFY(test::placeFileCase(path, content));
        QVERIFY(xdotool(QStringList { QStringLiteral("mousemove") } + numbers({ 640, 400 })));
        const int before = test::lastNotificationId();
        QVERIFY(m_primary->send({ QStringLiteral("pin"), path }));
        if (reason.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(onlyPin() != 0, 15000);
            const QRect area(QPoint(640 - 120, 400 - 60), QSize(240, 120));
            QCOMPARE(imageArea(onlyPin()), area);
            QVERIFY(shows(area, QImage::fromData(content), QStringLiteral("file")));
            return;
        }
        QStringList shown;
        QVERIFY(QTest::qWaitFor(
            [&] {
                shown = test::notificationsSince(before);
                return !shown.isEmpty();
            },
            10000));
        QCOMPARE(shown.size(), 1);
        const QString expected = QStringLiteral("Ivoreld|Ivoreld could not open %1: ").arg(path);
        QVERIFY2(shown.first().startsWith(expected), qPrintable(shown.first()));
        QVERIFY(shown.first().size() > expected.size() + 3);
        if (reason != QLatin1String("*"))
            QCOMPARE(shown.first().mid(expected.size()), reason);
        QVERIFY(visible(kPinTitle).isEmpty());
        QCOMPARE(m_primary->process()->state(), QProcess::Running);
    }

    // A picture of 16000 × 16000 pixels is pinned fitted to the screen under the pointer, and while
    // it is decoded the program goes on: a small file asked for after it is pinned first.
    void hugeFilesPinFittedWithoutHoldingUpTheProgram_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("png") << QStringLiteral("huge.png") << test::solidPng(QSize(16000, 16000), QColor(20, 160, 90));
        // A few hundred bytes whose one scan the decoder fills out to the declared size.
        QTest::newRow("jpeg") << QStringLiteral("huge.jpg") << test::jpegDeclaring(QSize(16000, 16000));
    }
    void hugeFilesPinFittedWithoutHoldingUpTheProgram()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        {
            QFile out(file(name));
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(content), content.size());
        }
        QImage small(60, 40, QImage::Format_RGB32);
        small.fill(Qt::red);
        QVERIFY(small.save(file(QStringLiteral("small.png"))));
        QVERIFY(xdotool(QStringList { QStringLiteral("mousemove") } + numbers({ 640, 400 })));
        QVERIFY(m_primary->send({ QStringLiteral("pin"), file(name) }));
        QVERIFY(m_primary->send({ QStringLiteral("pin"), file(QStringLiteral("small.png")) }));
        QTRY_COMPARE_WITH_TIMEOUT(visible(kPinTitle).size(), qsizetype(2), 30000);
        const QByteArray log = m_primary->log();
        const qsizetype smallPinned = log.indexOf("Pinned an image of 60 x 40");
        const qsizetype hugePinned = log.indexOf("Pinned an image of 798 x 798");
        QVERIFY2(smallPinned >= 0 && hugePinned > smallPinned, log.right(2000).constData());
        // The left monitor is 1280 × 800: the square fills its height, outline included.
        QRect huge;
        for (quint32 pin : visible(kPinTitle)) {
            const QRect frame = test::xtools::windowGeometry(pin);
            if (frame.width() > 100)
                huge = frame;
        }
        QCOMPARE(huge, QRect(240, 0, 800, 800));
        serverPixels(QStringLiteral("huge-") + name);
        QCOMPARE(m_primary->process()->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(tst_PinProgram)
#include "tst_PinProgram.moc"
