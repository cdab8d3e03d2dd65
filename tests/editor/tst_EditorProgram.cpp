// Drives the real executable on the test X server (openbox, dunst) with xdotool: image files and
// captures open in editor windows, the pointer and keys zoom, pan, draw, crop and undo, and what
// ends up on disk and on the screen is read back independently (the files, the X server's pixels,
// the notification daemon).
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QVersionNumber>
#include <cstdlib>
#include <memory>

#include "settings/AppSettings.h"
#include "support/DesktopTools.h"
#include "support/ProgramRun.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"
#include "support/XTools.h"

using namespace ivoreld;

namespace
{

const QColor kGreen(20, 160, 90);
const QColor kRed(239, 68, 68); // the default annotation colour
const QColor kBlue(40, 60, 220);

bool xdotool(const QStringList &arguments)
{
    return test::runTool(QStringLiteral("xdotool"), arguments);
}

// Visible top-level windows whose title matches the pattern.
QList<quint32> windowsNamed(const QString &pattern)
{
    QList<quint32> found;
    const QList<QByteArray> lines = test::toolOutput(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern })
                                        .split('\n');
    for (const QByteArray &line : lines) {
        if (!line.isEmpty())
            found.append(line.toUInt());
    }
    return found;
}

QString titlePattern(const QString &name, bool modified)
{
    return QStringLiteral("^%1%2 — Ivoreld$")
        .arg(QRegularExpression::escape(name), modified ? QStringLiteral("\\*") : QString());
}

// The X server's pixels of the whole screen.
QImage screenshot(const QString &keepAs = QString())
{
    const QByteArray png = test::toolOutput(
        QStringLiteral("import"), { QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-") });
    QImage image = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    // For a person to look at: IVORELD_SCREENSHOTS names a folder to keep the steps in.
    const QString folder = qEnvironmentVariable("IVORELD_SCREENSHOTS");
    if (!folder.isEmpty() && !keepAs.isEmpty())
        image.save(folder + QLatin1Char('/') + keepAs + QStringLiteral(".png"));
    return image;
}

bool near(QRgb pixel, const QColor &colour, int tolerance)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
        && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// The bounding box of the pixels of this colour inside the area.
QRect findColour(const QImage &shot, const QColor &colour, const QRect &area, int tolerance = 0)
{
    QRect found;
    const QRect limited = area.intersected(shot.rect());
    for (int y = limited.top(); y <= limited.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = limited.left(); x <= limited.right(); ++x) {
            if (near(line[x], colour, tolerance))
                found |= QRect(x, y, 1, 1);
        }
    }
    return found;
}

// The part of an editor window below its menu and tool bars and above its status bar, where the
// image is: the tool bar's colour swatches are not mistaken for it.
QRect canvasArea(quint32 window)
{
    return test::xtools::windowGeometry(window).adjusted(0, 70, 0, -26);
}

QImage solid(int width, int height, const QColor &colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A baseline JPEG whose EXIF orientation (tag 0x0112) says "rotate 90° clockwise to show".
QByteArray jpegRotatedBy90(const QImage &stored)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    stored.save(&buffer, "JPEG", 95);
    const QByteArray tiff = QByteArray::fromHex("4d4d002a00000008" // big-endian header, first directory at 8
                                                "0001" // one entry
                                                "011200030000000100060000" // orientation, short, 1, value 6
                                                "00000000"); // no further directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const quint16 length = quint16(payload.size() + 2);
    QByteArray segment = QByteArray::fromHex("ffe1");
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(payload);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

} // namespace

class tst_EditorProgram : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<QProcess> m_primary;
    QString m_files;

    QString captureFolder() const { return m_home->home() + QStringLiteral("/Captures"); }
    QString logPath() const { return m_home->dataHome() + QStringLiteral("/Tarvona/Ivoreld/logs/ivoreld.log"); }
    QByteArray log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = m_home->processEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

    // The resident instance; `shellPrefix` runs before it in the same shell (limits), and
    // `command` is what its start asks for.
    bool startPrimary(const QString &shellPrefix = QString(), const QString &command = QStringLiteral("--background"))
    {
        const qsizetype ready = log().count("Running as the resident instance");
        m_primary = std::make_unique<QProcess>();
        m_primary->setProcessEnvironment(environment());
        m_primary->setProcessChannelMode(QProcess::ForwardedChannels);
        m_primary->start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), shellPrefix + QStringLiteral(" exec \"$0\" ") + command, test::programPath() });
        return m_primary->waitForStarted(5000)
            && QTest::qWaitFor([&] { return log().count("Running as the resident instance") > ready; }, 15000);
    }

    bool send(const QStringList &arguments) const
    {
        const test::ProgramResult result = test::runProgram(arguments, environment());
        return result.finished && result.exitCode == 0;
    }

    // Opens the file in an editor and waits for its window; 0 when none came.
    quint32 openInEditor(const QString &path)
    {
        if (!send({ QStringLiteral("edit"), path }))
            return 0;
        const QString pattern = titlePattern(QFileInfo(path).fileName(), false);
        if (!QTest::qWaitFor([&] { return windowsNamed(pattern).size() == 1; }, 15000))
            return 0;
        const quint32 window = windowsNamed(pattern).first();
        // As a user clicks into it: keys go to the focused window.
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window) });
        QTest::qWait(300);
        return window;
    }

    // Where the image's pixels of this colour are on the screen, inside the window.
    static QRect shownArea(quint32 window, const QColor &colour, const QString &keepAs = QString(), int tolerance = 0)
    {
        QRect area;
        // The window paints shortly after it maps: look again until it has.
        (void)QTest::qWaitFor(
            [&] {
                area = findColour(screenshot(keepAs), colour, canvasArea(window), tolerance);
                return !area.isEmpty();
            },
            10000);
        return area;
    }

    static bool drag(const QPoint &from, const QPoint &to, int button = 1)
    {
        const QString pressed = QString::number(button);
        return xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(from.x()),
                   QString::number(from.y()), QStringLiteral("mousedown"), pressed })
            && xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"),
                QString::number((from.x() + to.x()) / 2), QString::number((from.y() + to.y()) / 2) })
            && xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(to.x()),
                QString::number(to.y()), QStringLiteral("mouseup"), pressed });
    }

    static bool key(const QString &keys)
    {
        return xdotool({ QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys });
    }

    // Draws a rectangle from `from` to `to` (screen points) and waits for the window's title to say
    // the image `fileName` is modified: that title's pattern, empty when it never said so.
    static QString drawRectangle(const QString &fileName, const QPoint &from, const QPoint &to)
    {
        if (!key(QStringLiteral("r")) || !drag(from, to))
            return QString();
        const QString modified = titlePattern(fileName, true);
        return QTest::qWaitFor([&] { return !windowsNamed(modified).isEmpty(); }, 5000) ? modified : QString();
    }

    static bool ctrlWheel(const QPoint &at, int notches)
    {
        // Without --sync: it would wait for a motion that does not come when the pointer is already there.
        QStringList arguments { QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
            QStringLiteral("sleep"), QStringLiteral("0.1"), QStringLiteral("keydown"), QStringLiteral("ctrl") };
        for (int i = 0; i < std::abs(notches); ++i)
            arguments << QStringLiteral("click") << (notches > 0 ? QStringLiteral("4") : QStringLiteral("5"));
        arguments << QStringLiteral("keyup") << QStringLiteral("ctrl");
        return xdotool(arguments);
    }

    // Waits for a dialog with this title and answers it with the keys.
    static bool answerDialog(const QString &title, const QString &keys)
    {
        const QString pattern = QStringLiteral("^%1$").arg(title);
        if (!QTest::qWaitFor([&] { return !windowsNamed(pattern).isEmpty(); }, 10000))
            return false;
        const quint32 dialog = windowsNamed(pattern).first();
        screenshot(QStringLiteral("dialog-") + title.left(4));
        return xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(dialog) })
            && key(keys) && QTest::qWaitFor([&] { return windowsNamed(pattern).isEmpty(); }, 10000);
    }

    QString file(const QString &name) const { return m_files + QLatin1Char('/') + name; }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *program : { "xdotool", "import", "xwininfo", "dunstctl" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is needed").arg(QLatin1String(program))));
        }
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("Needs the test X server (scripts/with-services)");
    }

    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
        m_files = m_home->root() + QStringLiteral("/files");
        QVERIFY(QDir().mkpath(m_files));
        QVERIFY(QDir().mkpath(captureFolder()));
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.saveToDisk = false;
        settings.uploadAfterCapture = false;
        settings.copyImageToClipboard = false;
        settings.saveDirectory = captureFolder();
        QSettings config(m_home->configHome() + QStringLiteral("/Tarvona/Ivoreld.conf"), QSettings::IniFormat);
        settings.save(config);
        config.sync();
    }

    void cleanup()
    {
        if (m_primary) {
            // Unsaved editors would ask before the program could end: it is ended by its id.
            m_primary->kill();
            m_primary->waitForFinished(10000);
            m_primary.reset();
        }
        m_home.reset();
    }

    void opensImagesAsViewersShowThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QSize>("shownSize");

        QImage halves = solid(200, 100, kRed);
        for (int y = 0; y < 100; ++y) {
            for (int x = 100; x < 200; ++x)
                halves.setPixelColor(x, y, kBlue);
        }
        QTest::newRow("jpeg turned upright")
            << QStringLiteral("photo.jpg") << jpegRotatedBy90(halves) << QSize(100, 200);

        QByteArray webp;
        QBuffer buffer(&webp);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "webp");
        writer.setQuality(100);
        QVERIFY(writer.write(halves));
        QTest::newRow("webp") << QStringLiteral("picture.webp") << webp << QSize(200, 100);
    }

    void opensImagesAsViewersShowThem()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QSize, shownSize);
        QFile out(file(name));
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(content) == content.size());
        out.close();
        QVERIFY(startPrimary());
        const quint32 window = openInEditor(file(name));
        QVERIFY(window);
        const QRect red = shownArea(window, kRed, QStringLiteral("open-") + name, 24);
        const QRect blue = findColour(screenshot(), kBlue, canvasArea(window), 24);
        QCOMPARE(red.united(blue).size(), shownSize);
        // Red is where the stored image's left half was: on top once turned, on the left otherwise.
        if (shownSize.height() > shownSize.width())
            QVERIFY2(red.bottom() < blue.top(), "red above blue");
        else
            QVERIFY2(red.right() < blue.left(), "red left of blue");
    }

    void transparentPngShowsTheCheckerboardOnlyInside()
    {
        QImage image(160, 120, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x) {
                if (x < 16 || y < 16 || x >= 144 || y >= 104)
                    image.setPixelColor(x, y, kGreen);
            }
        }
        QVERIFY(image.save(file(QStringLiteral("frame.png"))));
        QVERIFY(startPrimary());
        const quint32 window = openInEditor(file(QStringLiteral("frame.png")));
        QVERIFY(window);
        const QRect frame = shownArea(window, kGreen, QStringLiteral("checkerboard"));
        QCOMPARE(frame.size(), QSize(160, 120));
        const QImage shot = screenshot();
        // The transparent middle: 8-unit cells from the image's corner, white first.
        const QPoint corner = frame.topLeft();
        QCOMPARE(QColor(shot.pixel(corner + QPoint(19, 19))), QColor(Qt::white));
        QCOMPARE(QColor(shot.pixel(corner + QPoint(27, 19))), QColor(204, 204, 204));
        QCOMPARE(QColor(shot.pixel(corner + QPoint(27, 27))), QColor(Qt::white));
        // Outside the image: the plain margin, no cells.
        const QRgb margin = shot.pixel(corner - QPoint(5, 5));
        QCOMPARE(shot.pixel(corner - QPoint(13, 5)), margin);
        QVERIFY(margin != qRgb(255, 255, 255) && margin != qRgb(204, 204, 204));
    }

    void drawCropUndoAndSaveOverTheFile()
    {
        const QString path = file(QStringLiteral("board.png"));
        QVERIFY(solid(400, 300, kGreen).save(path));
        QVERIFY(startPrimary());
        const quint32 window = openInEditor(path);
        QVERIFY(window);
        const QRect shown = shownArea(window, kGreen, QStringLiteral("draw-0-opened"));
        QCOMPARE(shown.size(), QSize(400, 300));
        const QPoint at = shown.topLeft();

        // A rectangle from (40, 50) to (140, 150), then a crop to (20, 30)…(219, 229).
        QVERIFY(!drawRectangle(QStringLiteral("board.png"), at + QPoint(40, 50), at + QPoint(140, 150)).isEmpty());
        QVERIFY(key(QStringLiteral("c")));
        QVERIFY(drag(at + QPoint(20, 30), at + QPoint(219, 229)));
        screenshot(QStringLiteral("draw-1-crop-box"));
        QVERIFY(key(QStringLiteral("Return")));
        QRect cropped;
        QVERIFY(QTest::qWaitFor(
            [&] {
                cropped = findColour(screenshot(), kGreen, canvasArea(window));
                return cropped.width() < 400;
            },
            5000));
        screenshot(QStringLiteral("draw-2-cropped"));
        // Undo brings the whole image back, redo the crop again.
        QVERIFY(key(QStringLiteral("ctrl+z")));
        QVERIFY(
            QTest::qWaitFor([&] { return findColour(screenshot(), kGreen, canvasArea(window)).width() == 400; }, 5000));
        QVERIFY(key(QStringLiteral("ctrl+shift+z")));
        QVERIFY(
            QTest::qWaitFor([&] { return findColour(screenshot(), kGreen, canvasArea(window)).width() < 400; }, 5000));

        QVERIFY(key(QStringLiteral("ctrl+s")));
        QVERIFY(QTest::qWaitFor(
            [&] { return !windowsNamed(titlePattern(QStringLiteral("board.png"), false)).isEmpty(); }, 10000));
        const QImage saved(path);
        QCOMPARE(saved.size(), QSize(200, 200));
        // The rectangle's left edge at x = 40 - 20, its top at y = 50 - 30; inside it the image.
        QCOMPARE(saved.pixelColor(20, 60), kRed);
        QCOMPARE(saved.pixelColor(60, 20), kRed);
        QCOMPARE(saved.pixelColor(60, 60), kGreen);
        QCOMPARE(saved.pixelColor(150, 150), kGreen);
    }

    void zoomsAroundTheCentreAndPans()
    {
        // Green with a 2 × 2 checker of red and blue pixels in the middle.
        QImage image = solid(200, 120, kGreen);
        image.setPixelColor(100, 60, kRed);
        image.setPixelColor(101, 61, kRed);
        image.setPixelColor(101, 60, kBlue);
        image.setPixelColor(100, 61, kBlue);
        const QString path = file(QStringLiteral("pixels.png"));
        QVERIFY(image.save(path));
        QVERIFY(startPrimary());
        const quint32 window = openInEditor(path);
        QVERIFY(window);
        const QRect frame = canvasArea(window);
        const QRect shown = shownArea(window, kGreen, QStringLiteral("zoom-100"));
        QCOMPARE(shown.size(), QSize(200, 120));
        const QPoint centre = shown.topLeft() + QPoint(100, 60);

        QVERIFY(ctrlWheel(centre, 1));
        QVERIFY(
            QTest::qWaitFor([&] { return findColour(screenshot(), kGreen, frame).size() == QSize(250, 150); }, 5000));
        QVERIFY(ctrlWheel(centre, -2));
        QVERIFY(QTest::qWaitFor(
            [&] { return findColour(screenshot(QStringLiteral("zoom-80")), kGreen, frame).size() == QSize(160, 96); },
            5000));
        // Twenty notches up: far past 1600 %, where it stops. The notches may come in one by one,
        // each shown before the next, so wait for the view to reach 1600 %: the step before is
        // about 1455 % (29 pixels), the one after would be about 1820 % (36 pixels).
        QVERIFY(ctrlWheel(centre, 20));
        QRect red;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         red = findColour(screenshot(QStringLiteral("zoom-1600")), kRed, frame);
                         return red.width() >= 32;
                     },
                     10000),
            qPrintable(QStringLiteral("red is %1 pixels wide").arg(red.width())));
        // Sharp squares: each image pixel is a 16 × 16 block of exactly its colour.
        const QImage shot = screenshot();
        const QRect blue = findColour(shot, kBlue, frame);
        QCOMPARE(red.size(), QSize(32, 32));
        QCOMPARE(blue.size(), QSize(32, 32));
        QCOMPARE(findColour(shot, kRed, red).width(), 32);
        int exact = 0;
        for (int y = red.top(); y < red.top() + 16; ++y) {
            for (int x = red.left(); x < red.left() + 16; ++x)
                exact += shot.pixel(x, y) == kRed.rgb() ? 1 : 0;
        }
        QCOMPARE(exact, 16 * 16);
        // The zoom kept the image's middle in the middle of the view.
        QVERIFY2(std::abs(red.center().x() - frame.center().x()) < 40, "centre kept horizontally");

        // Panning with the middle button drags the image along.
        QVERIFY(drag(red.center(), red.center() + QPoint(-60, -40), 2));
        // The view follows the pointer's moves one by one: wait for it to reach the end of the drag.
        const QPoint panned = red.topLeft() + QPoint(-60, -40);
        QRect moved;
        (void)QTest::qWaitFor(
            [&] {
                moved = findColour(screenshot(QStringLiteral("zoom-panned")), kRed, frame);
                return moved.topLeft() == panned;
            },
            10000);
        QCOMPARE(moved.topLeft(), panned);
        // And it stays there once the button is up.
        QCOMPARE(findColour(test::settledServerScreen(), kRed, frame).topLeft(), panned);
    }

    void saveAsWritesANewFormat_data()
    {
        QTest::addColumn<QStringList>("keys");

        QTest::newRow("menu") << QStringList { QStringLiteral("alt+f"), QStringLiteral("a") };
        QTest::newRow("shortcut") << QStringList { QStringLiteral("ctrl+shift+s") };
    }

    void saveAsWritesANewFormat()
    {
        QFETCH(QStringList, keys);
        const QString path = file(QStringLiteral("source.png"));
        QVERIFY(solid(300, 200, kGreen).save(path));
        QVERIFY(startPrimary());
        const quint32 window = openInEditor(path);
        QVERIFY(window);
        const QRect shown = shownArea(window, kGreen);
        QVERIFY(key(QStringLiteral("r")));
        QVERIFY(drag(shown.topLeft() + QPoint(30, 30), shown.topLeft() + QPoint(130, 130)));

        // File ▸ Save As… by its mnemonics, or its own keys (this desktop has no standard Save As key).
        for (const QString &keys : std::as_const(keys)) {
            QVERIFY(key(keys));
            QTest::qWait(300);
        }
        const QString pattern = QStringLiteral("^Save Image$");
        QVERIFY(QTest::qWaitFor([&] { return !windowsNamed(pattern).isEmpty(); }, 10000));
        const QString target = file(QStringLiteral("converted.jpg"));
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"),
            QString::number(windowsNamed(pattern).first()) }));
        QTest::qWait(200);
        // The name field has the focus with the proposed name selected: typing replaces it.
        QVERIFY(key(QStringLiteral("ctrl+a")));
        QVERIFY(xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), target }));
        screenshot(QStringLiteral("save-as-dialog"));
        QVERIFY(key(QStringLiteral("Return")));
        QVERIFY(QTest::qWaitFor(
            [&] { return !windowsNamed(titlePattern(QStringLiteral("converted.jpg"), false)).isEmpty(); }, 10000));
        QImageReader reader(target);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage saved = reader.read();
        QCOMPARE(saved.size(), QSize(300, 200));
        // The rectangle's left edge, blurred a little by the JPEG encoding.
        bool edge = false;
        for (int x = 26; x <= 34; ++x)
            edge = edge || (qRed(saved.pixel(x, 80)) > 180 && qGreen(saved.pixel(x, 80)) < 130);
        QVERIFY(edge);
        QVERIFY(near(saved.pixel(200, 150), kGreen, 20));
        // The original is left as it was.
        QCOMPARE(QImage(path).pixelColor(30, 80), kGreen);
    }

    void badFilesGiveAMessageAndNoWindow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");

        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        solid(300, 300, kGreen).save(&buffer, "PNG");
        QTest::newRow("zero bytes") << QStringLiteral("empty.png") << QByteArray() << QString();
        QTest::newRow("truncated") << QStringLiteral("cut.png") << png.left(png.size() / 2) << QString();
        QTest::newRow("not an image") << QStringLiteral("notes.png") << QByteArray("just some text\n") << QString();
        QTest::newRow("folder") << QStringLiteral("folder.png") << QByteArray()
                                << QStringLiteral("it is a folder, not a file.");
        QTest::newRow("missing") << QStringLiteral("missing.png") << QByteArray()
                                 << QStringLiteral("No such file or directory.");
        QTest::newRow("pipe") << QStringLiteral("pipe.png") << QByteArray()
                              << QStringLiteral("it is a pipe, not a file.");
        // A few hundred bytes that would take a gigabyte to decode.
        QTest::newRow("16000 x 16000 declared")
            << QStringLiteral("huge.jpg") << test::jpegDeclaring(QSize(16000, 16000))
            << QStringLiteral("the image is too large to edit (16000 × 16000 pixels).");
    }

    void badFilesGiveAMessageAndNoWindow()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString path = file(name);
        QVERIFY(test::placeFileCase(path, content));
        QVERIFY(startPrimary());
        const int before = test::lastNotificationId();
        QVERIFY(send({ QStringLiteral("edit"), path }));
        const QString expected = QStringLiteral("Ivoreld|Ivoreld could not open %1: ").arg(path);
        QStringList shown;
        QVERIFY(QTest::qWaitFor(
            [&] {
                shown = test::notificationsSince(before);
                return !shown.isEmpty();
            },
            10000));
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().startsWith(expected), qPrintable(shown.first()));
        if (!reason.isEmpty())
            QCOMPARE(shown.first().mid(expected.size()), reason);
        QVERIFY(shown.first().size() > expected.size() + 3);
        QVERIFY(windowsNamed(QStringLiteral("— Ivoreld$")).isEmpty());
        // The program is still there and still opens what it can.
        QCOMPARE(m_primary->state(), QProcess::Running);
        QVERIFY(solid(50, 50, kGreen).save(file(QStringLiteral("good.png"))));
        QVERIFY(openInEditor(file(QStringLiteral("good.png"))));
    }

    void largeImagesOpenFitted()
    {
        const QString path = file(QStringLiteral("huge.png"));
        QImage image = solid(8000, 8000, kGreen);
        QVERIFY(image.save(path));
        image = QImage();
        QVERIFY(startPrimary());
        const quint32 window = openInEditor(path);
        QVERIFY(window);
        const QRect frame = test::xtools::windowGeometry(window);
        const QRect shown = shownArea(window, kGreen, QStringLiteral("huge-fitted"));
        // Fitted: the whole square is in view, scaled down.
        QVERIFY(shown.width() < frame.width() && shown.height() < frame.height());
        QVERIFY(std::abs(shown.width() - shown.height()) <= 1);
        QCOMPARE(m_primary->state(), QProcess::Running);
    }

    // Saving over the opened file keeps what it was; an animation is not written over with a
    // still picture: the program asks for a new file, next to it.
    void saveKeepsAnAnimationAndAsksForANewFile()
    {
        const QString path = file(QStringLiteral("anim.gif"));
        const QByteArray gif = test::animatedGif(QSize(300, 200), { kGreen, kBlue, QColor(Qt::yellow) });
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(gif) == gif.size());
        out.close();
        QCOMPARE(QImageReader(path).imageCount(), 3);
        QVERIFY(startPrimary());
        const quint32 window = openInEditor(path);
        QVERIFY(window);
        const QRect shown = shownArea(window, kGreen, QStringLiteral("anim-0-opened"));
        QCOMPARE(shown.size(), QSize(300, 200));
        QVERIFY(!drawRectangle(
            QStringLiteral("anim.gif"), shown.topLeft() + QPoint(40, 50), shown.topLeft() + QPoint(140, 150))
                     .isEmpty());

        QVERIFY(key(QStringLiteral("ctrl+s")));
        // The file dialog proposes anim.png beside it: Return takes that.
        QVERIFY(answerDialog(QStringLiteral("Save Image"), QStringLiteral("Return")));
        const QString png = file(QStringLiteral("anim.png"));
        QVERIFY(QTest::qWaitFor(
            [&] { return !windowsNamed(titlePattern(QStringLiteral("anim.png"), false)).isEmpty(); }, 10000));
        QImageReader reader(png);
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage saved = reader.read();
        QCOMPARE(saved.size(), QSize(300, 200));
        QCOMPARE(saved.pixelColor(40, 100), kRed);
        QCOMPARE(saved.pixelColor(200, 100), kGreen);
        // The animation is as it was, all three frames.
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), gif);
    }

    // A file another program changed after it was opened is not replaced without asking.
    void saveAsksBeforeReplacingAFileChangedOnDisk()
    {
        const QString path = file(QStringLiteral("shared.png"));
        QVERIFY(solid(400, 300, kGreen).save(path));
        QVERIFY(startPrimary());
        const quint32 window = openInEditor(path);
        QVERIFY(window);
        const QRect shown = shownArea(window, kGreen);
        const QString modified = drawRectangle(
            QStringLiteral("shared.png"), shown.topLeft() + QPoint(40, 50), shown.topLeft() + QPoint(140, 150));
        QVERIFY(!modified.isEmpty());
        // Another program writes the file meanwhile.
        QVERIFY(solid(400, 300, kBlue).save(path));

        const QString question = QStringLiteral("File Changed on Disk");
        QVERIFY(key(QStringLiteral("ctrl+s")));
        QVERIFY(answerDialog(question, QStringLiteral("Escape")));
        QCOMPARE(QImage(path).pixelColor(200, 200), kBlue);
        QCOMPARE(windowsNamed(modified), QList<quint32> { window });

        // Replace writes the user's version over it.
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window) }));
        QVERIFY(key(QStringLiteral("ctrl+s")));
        QVERIFY(answerDialog(question, QStringLiteral("alt+r")));
        QVERIFY(QTest::qWaitFor(
            [&] { return !windowsNamed(titlePattern(QStringLiteral("shared.png"), false)).isEmpty(); }, 10000));
        const QImage saved(path);
        QCOMPARE(saved.pixelColor(40, 100), kRed);
        QCOMPARE(saved.pixelColor(200, 200), kGreen);

        // Written by the editor itself, the file is its own again: the next save asks nothing.
        QVERIFY(key(QStringLiteral("r")));
        QVERIFY(drag(shown.topLeft() + QPoint(200, 50), shown.topLeft() + QPoint(300, 150)));
        QVERIFY(QTest::qWaitFor([&] { return !windowsNamed(modified).isEmpty(); }, 5000));
        QVERIFY(key(QStringLiteral("ctrl+s")));
        QVERIFY(QTest::qWaitFor(
            [&] { return !windowsNamed(titlePattern(QStringLiteral("shared.png"), false)).isEmpty(); }, 10000));
        QCOMPARE(QImage(path).pixelColor(200, 100), kRed);
        QVERIFY(windowsNamed(QStringLiteral("^%1$").arg(question)).isEmpty());
    }

    void failedSaveKeepsTheWindowAndItsChanges_data()
    {
        QTest::addColumn<bool>("fullDisk");

        QTest::newRow("read-only folder") << false;
        QTest::newRow("full disk") << true;
    }

    void failedSaveKeepsTheWindowAndItsChanges()
    {
        QFETCH(bool, fullDisk);
        const QString folder = file(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/noise.png");
        // Noise does not compress: it cannot fit under the file-size limit.
        QImage image(500, 400, QImage::Format_RGB32);
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 500; ++x)
                image.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 241, (x ^ y) % 239));
        }
        QVERIFY(image.save(path));
        const QByteArray original = [&] {
            QFile in(path);
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        }();

        // A full disk is a file-size limit on the program: writes past it fail (the signal that
        // would end the program is ignored, as it is for a write that meets a full disk).
        QVERIFY(startPrimary(fullDisk ? QStringLiteral("trap '' XFSZ; ulimit -f 64;") : QString()));
        const quint32 window = openInEditor(path);
        QVERIFY(window);
        const QRect frame = test::xtools::windowGeometry(window);
        const QString modified = drawRectangle(
            QStringLiteral("noise.png"), frame.center() - QPoint(50, 50), frame.center() + QPoint(50, 50));
        QVERIFY(!modified.isEmpty());

        std::unique_ptr<test::ReadOnlyFolder> readOnly;
        if (!fullDisk) {
            readOnly = std::make_unique<test::ReadOnlyFolder>(folder);
            if (!readOnly->isActive())
                QSKIP("This file system lets the folder be written whatever its permissions");
        }
        QVERIFY(key(QStringLiteral("ctrl+s")));
        QVERIFY(answerDialog(QStringLiteral("Save Failed"), QStringLiteral("Return")));
        readOnly.reset();
        // Still open, still modified, and the file untouched.
        QCOMPARE(windowsNamed(modified), QList<quint32> { window });
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(in.readAll(), original);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList { QStringLiteral("noise.png") });
    }

    void closePromptAnswers()
    {
        const QString path = file(QStringLiteral("prompt.png"));
        QVERIFY(solid(300, 200, kGreen).save(path));
        QVERIFY(startPrimary());
        const quint32 window = openInEditor(path);
        QVERIFY(window);
        const QRect shown = shownArea(window, kGreen);
        const QString modified = drawRectangle(
            QStringLiteral("prompt.png"), shown.topLeft() + QPoint(10, 10), shown.topLeft() + QPoint(60, 60));
        QVERIFY(!modified.isEmpty());

        // Cancel (Escape) keeps the window and its change.
        QVERIFY(key(QStringLiteral("ctrl+w")));
        QVERIFY(answerDialog(QStringLiteral("Keep This Image\\?"), QStringLiteral("Escape")));
        QCOMPARE(windowsNamed(modified), QList<quint32> { window });
        QCOMPARE(QImage(path).pixelColor(10, 30), kGreen);

        // Save (the default button) writes the file, then closes, and says where the file went.
        const int before = test::lastNotificationId();
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window) }));
        QVERIFY(key(QStringLiteral("ctrl+w")));
        QVERIFY(answerDialog(QStringLiteral("Keep This Image\\?"), QStringLiteral("Return")));
        QVERIFY(QTest::qWaitFor([&] { return windowsNamed(QStringLiteral("prompt\\.png")).isEmpty(); }, 10000));
        QCOMPARE(QImage(path).pixelColor(10, 30), kRed);
        QStringList notices;
        QVERIFY(QTest::qWaitFor(
            [&] {
                notices = test::notificationsSince(before);
                return !notices.isEmpty();
            },
            10000));
        QCOMPARE(notices, QStringList { QStringLiteral("Image saved|Saved as prompt.png.") });
    }

    void photosFromJpegFilesStayJpeg()
    {
        // The capture folder is where Done saves.
        QSettings config(m_home->configHome() + QStringLiteral("/Tarvona/Ivoreld.conf"), QSettings::IniFormat);
        AppSettings settings = AppSettings::load(config);
        settings.saveToDisk = true;
        settings.jpegQuality = 80;
        settings.save(config);
        config.sync();
        const QString path = file(QStringLiteral("photo.jpg"));
        QVERIFY(solid(400, 300, kGreen).save(path, "JPEG", 95));
        QVERIFY(startPrimary());
        const quint32 window = openInEditor(path);
        QVERIFY(window);
        const QRect shown = shownArea(window, kGreen, QString(), 24);
        QVERIFY(key(QStringLiteral("r")));
        QVERIFY(drag(shown.topLeft() + QPoint(30, 30), shown.topLeft() + QPoint(130, 130)));
        QVERIFY(key(QStringLiteral("ctrl+Return")));
        QVERIFY(QTest::qWaitFor([&] { return QDir(captureFolder()).entryList(QDir::Files).size() == 1; }, 10000));
        const QString saved = captureFolder() + QLatin1Char('/') + QDir(captureFolder()).entryList(QDir::Files).first();
        QVERIFY2(saved.endsWith(QLatin1String(".jpg")), qPrintable(saved));
        QImageReader reader(saved);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage image = reader.read();
        QCOMPARE(image.size(), QSize(400, 300));
        QVERIFY(near(image.pixel(200, 250), kGreen, 24));
    }

    void cropBoxShowsItsSizeAndTheCropIsFitted()
    {
        const QString path = file(QStringLiteral("wide.png"));
        QVERIFY(solid(2400, 1600, kGreen).save(path));
        QVERIFY(startPrimary());
        const quint32 window = openInEditor(path);
        QVERIFY(window);
        const QRect shown = shownArea(window, kGreen, QStringLiteral("crop-size-0-fitted"));
        QVERIFY(shown.width() < 1200);
        QVERIFY(key(QStringLiteral("c")));
        const QPoint from = shown.topLeft() + QPoint(40, 60);
        const QPoint to = from + QPoint(120, 80);
        QVERIFY(xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(from.x()),
            QString::number(from.y()), QStringLiteral("mousedown"), QStringLiteral("1") }));
        QVERIFY(xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(to.x()),
            QString::number(to.y()) }));
        // While the box is dragged its size in the image's pixels is written above it, in white.
        const QRect band(from.x(), from.y() - 30, 110, 26);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QImage shot = screenshot(QStringLiteral("crop-size-1-dragged"));
                return findColour(shot, Qt::white, band, 40).width() > 30;
            },
            5000));
        QVERIFY(xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") }));
        QVERIFY(QTest::qWaitFor([&] { return findColour(screenshot(), Qt::white, band, 40).isEmpty(); }, 5000));
        QVERIFY(key(QStringLiteral("Return")));
        // The cropped image, some 400 pixels wide, is shown at its actual size, not at the old zoom.
        QRect cropped;
        QVERIFY(QTest::qWaitFor(
            [&] {
                cropped = findColour(screenshot(QStringLiteral("crop-size-2-cropped")), kGreen, canvasArea(window));
                return cropped.width() > 300;
            },
            5000));
        QVERIFY(canvasArea(window).contains(cropped));
    }

    // Once started, the program gives back the pages of code only its start ran; not while an editor
    // is open, whose code is in use, and the editor still works after.
    void startupCodeWaitsForTheOpenEditor()
    {
        const QString path = file(QStringLiteral("first.png"));
        QVERIFY(solid(240, 160, kGreen).save(path));
        QVERIFY(startPrimary(QString(), QStringLiteral("edit \"%1\"").arg(path)));
        const QString pattern = titlePattern(QStringLiteral("first.png"), false);
        QVERIFY(QTest::qWaitFor([&] { return windowsNamed(pattern).size() == 1; }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return log().contains("Keychain read"); }, 15000));
        QTest::qWait(1000);
        const QByteArray given = "Code pages given back from ";
        QCOMPARE(log().count(given), 0);

        // Without a tray the program ends with its last window: the history keeps it running.
        QVERIFY(send({ QStringLiteral("history") }));
        QVERIFY(QTest::qWaitFor([&] { return !windowsNamed(QStringLiteral("History")).isEmpty(); }, 10000));
        const auto closeEditor = [&](quint32 window) {
            return xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window) })
                && key(QStringLiteral("ctrl+w"));
        };
        QVERIFY(closeEditor(windowsNamed(pattern).first()));
        QVERIFY(QTest::qWaitFor([&] { return log().count(given) == 1; }, 10000));
        // Kernels before 5.4 take no such request: the program then gives back nothing.
        const QVersionNumber kernel = QVersionNumber::fromString(QSysInfo::kernelVersion());
        const QByteArray line = log().mid(log().indexOf(given) + given.size());
        if (kernel >= QVersionNumber(5, 4))
            QVERIFY2(line.left(line.indexOf(' ')).toInt() > 0, line.left(line.indexOf('\n')).constData());

        // What is needed again is read back in: another image opens and shows. The editor's own
        // code stays for the next one, which would otherwise wait for it to be read back in.
        const QString second = file(QStringLiteral("second.png"));
        QVERIFY(solid(240, 160, kBlue).save(second));
        const quint32 next = openInEditor(second);
        QVERIFY(next);
        QVERIFY(!shownArea(next, kBlue).isEmpty());
        QCOMPARE(log().count(given), 1);
        QVERIFY(closeEditor(next));
        QVERIFY(QTest::qWaitFor([&] { return windowsNamed(QStringLiteral("second\\.png")).isEmpty(); }, 10000));
        QTest::qWait(1000);
        QCOMPARE(log().count(given), 1);
    }

    void severalWindowsAreIndependent()
    {
        QVERIFY(solid(200, 150, kGreen).save(file(QStringLiteral("one.png"))));
        QVERIFY(solid(200, 150, kBlue).save(file(QStringLiteral("two.png"))));
        QVERIFY(startPrimary());
        const quint32 first = openInEditor(file(QStringLiteral("one.png")));
        const quint32 second = openInEditor(file(QStringLiteral("two.png")));
        QVERIFY(first && second && first != second);
        const QRect shown = shownArea(second, kBlue);
        // Only the window drawn in is modified; closing the other leaves it.
        QVERIFY(!drawRectangle(
            QStringLiteral("two.png"), shown.topLeft() + QPoint(10, 10), shown.topLeft() + QPoint(60, 60))
                     .isEmpty());
        QCOMPARE(windowsNamed(titlePattern(QStringLiteral("one.png"), false)), QList<quint32> { first });
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(first) }));
        QVERIFY(key(QStringLiteral("ctrl+w")));
        QVERIFY(QTest::qWaitFor([&] { return windowsNamed(QStringLiteral("one\\.png")).isEmpty(); }, 5000));
        QCOMPARE(windowsNamed(titlePattern(QStringLiteral("two.png"), true)), QList<quint32> { second });
    }

    void controlReturnEndsTheTextBeforeItMeansDone()
    {
        const QString path = file(QStringLiteral("label.png"));
        QVERIFY(solid(300, 200, kGreen).save(path));
        QVERIFY(startPrimary());
        const quint32 window = openInEditor(path);
        QVERIFY(window);
        const QRect shown = shownArea(window, kGreen);
        QVERIFY(key(QStringLiteral("t")));
        QVERIFY(xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(shown.left() + 60),
            QString::number(shown.top() + 80), QStringLiteral("click"), QStringLiteral("1") }));
        QTest::qWait(300);
        QVERIFY(xdotool(
            { QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("Hello") }));
        screenshot(QStringLiteral("text-typing"));
        // Real key events: the window's Done has the same keys.
        QVERIFY(key(QStringLiteral("ctrl+Return")));
        const QString modified = titlePattern(QStringLiteral("label.png"), true);
        QVERIFY(QTest::qWaitFor([&] { return !windowsNamed(modified).isEmpty(); }, 5000));
        QTest::qWait(500);
        QCOMPARE(windowsNamed(modified), QList<quint32> { window });
        // The text is in the image: red pixels where it was typed.
        QVERIFY(!findColour(screenshot(QStringLiteral("text-done")), kRed, shown).isEmpty());
        // With the box closed the same keys are Done: the after-capture actions run and the window goes.
        QVERIFY(key(QStringLiteral("ctrl+Return")));
        QVERIFY(QTest::qWaitFor([&] { return windowsNamed(QStringLiteral("label\\.png")).isEmpty(); }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return log().contains("Captured 300 x 200"); }, 5000));
    }

    void captureWithTheEditActionOpensAnEditor()
    {
        QVERIFY(startPrimary());
        // The screen under the pointer is captured: the left one, 1280 × 800.
        QVERIFY(xdotool(
            { QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("100"), QStringLiteral("100") }));
        QVERIFY(send({ QStringLiteral("capture"), QStringLiteral("screen"), QStringLiteral("--action"),
            QStringLiteral("edit") }));
        // A fresh capture is unsaved from the start.
        const QString pattern = titlePattern(QStringLiteral("Screenshot"), true);
        QVERIFY(QTest::qWaitFor([&] { return windowsNamed(pattern).size() == 1; }, 15000));
        screenshot(QStringLiteral("capture-editor"));
        const quint32 window = windowsNamed(pattern).first();
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window) }));
        // Saving puts it in the capture folder under the template name.
        QVERIFY(key(QStringLiteral("ctrl+s")));
        QVERIFY(QTest::qWaitFor([&] { return QDir(captureFolder()).entryList(QDir::Files).size() == 1; }, 10000));
        const QString saved = QDir(captureFolder()).entryList(QDir::Files).first();
        QVERIFY2(
            saved.startsWith(QLatin1String("Ivoreld_")) && saved.endsWith(QLatin1String(".png")), qPrintable(saved));
        QVERIFY(QTest::qWaitFor([&] { return !windowsNamed(titlePattern(saved, false)).isEmpty(); }, 5000));
        QCOMPARE(QImageReader(captureFolder() + QLatin1Char('/') + saved).size(), QSize(1280, 800));
    }
};

QTEST_MAIN(tst_EditorProgram)
#include "tst_EditorProgram.moc"
