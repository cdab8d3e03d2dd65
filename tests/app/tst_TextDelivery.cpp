// Drives the real executable as a resident instance on the test X server: text and codes shown in
// a window drawn by the test are captured with `--action text` in every capture mode, and what
// lands on the X clipboard and in the notification daemon is compared with the truth.
#include <QApplication>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <memory>

#include "settings/AppSettings.h"
#include "support/DesktopTools.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"
#include "support/TextSamples.h"

using namespace ivoreld;

namespace
{

// On the left screen (1280×800 at 0,0), clear of the tray at the top.
const QPoint kShownAt(120, 160);
// Compared whole with the clipboard, so the query part has to survive the reading too.
const QString kLink = QStringLiteral("https://example.org/ivoreld/text?from=qr");

// A picture in a window of its own, which the window manager frames as any other, above the rest.
class Picture : public QWidget
{
public:
    // The size is fixed to the image's own, so the picture is painted unscaled and the recognition
    // sees the very pixels that were rendered.
    explicit Picture(const QImage &image)
        : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint)
        , m_image(image)
    {
        setWindowTitle(QStringLiteral("Sample"));
        setFixedSize(image.deviceIndependentSize().toSize());
        move(kShownAt);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, m_image);
    }

private:
    QImage m_image;
};

bool xdotool(const QStringList &arguments)
{
    return test::runTool(QStringLiteral("xdotool"), arguments);
}

} // namespace

// A test shows a picture, starts the program with startProgram(), asks for a capture and waits for
// the notification; only then does it read the clipboard, which is filled by another process in
// its own time.
class tst_TextDelivery : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_program;
    std::unique_ptr<Picture> m_picture;
    QTemporaryDir m_dir;
    // The notification daemon outlives the single test. Only what comes after this id counts, so
    // an equal line from an earlier capture is not taken for a new one.
    int m_seenNotifications = 0;

    // The other things a capture could do are switched off, above all copying the image, which
    // would take the text's place on the clipboard.
    static AppSettings settings()
    {
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.saveToDisk = false;
        settings.copyImageToClipboard = false;
        settings.uploadAfterCapture = false;
        return settings;
    }

    // The variables in extra are laid over the program's own environment and win where both have a
    // name. By default there are none.
    bool startProgram(const QProcessEnvironment &extra = QProcessEnvironment())
    {
        m_home->writeSettings(settings());
        QProcessEnvironment environment = m_program->environment();
        for (const QString &name : extra.keys())
            environment.insert(name, extra.value(name));
        return m_program->start(environment, "Keychain read");
    }

    void show(const QImage &image)
    {
        m_picture = std::make_unique<Picture>(image);
        m_picture->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_picture.get()));
        // The window manager may place it after it maps: where it is now is where the test looks.
        QTest::qWait(300);
    }

    // The picture's rectangle, a little inside: its own margin is ground, while just outside it the
    // window manager draws a title bar whose words and buttons would be read as text too.
    QRect pictureArea(int margin = -4) const
    {
        // A negative margin shrinks the rectangle. A 400×200 picture at 120,160 with -20 gives
        // 360×160 at 140,180. geometry() leaves out the window frame.
        return m_picture->geometry().adjusted(-margin, -margin, margin, margin);
    }

    static QString clipboard()
    {
        return QString::fromUtf8(test::toolOutput(QStringLiteral("xclip"),
            { QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o") }));
    }
    static void clearClipboard()
    {
        // Puts a known word there instead of nothing, so that an untouched clipboard can be told
        // from one the program emptied. With -l 1 xclip serves a single paste and then exits, so
        // the word can be read back once.
        test::runTool(QStringLiteral("xclip"),
            { QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"), QStringLiteral("-l"),
                QStringLiteral("1") },
            "cleared");
    }

    QStringList notifications() const { return test::notificationsSince(m_seenNotifications); }
    // A line is the title and the body joined by "|", and it has to match as a whole. The wait
    // turns the event loop, which also keeps the picture painted; after 30 seconds the lines that
    // did come are logged.
    bool waitForNotification(const QString &line) const
    {
        if (QTest::qWaitFor([&] { return notifications().contains(line); }, 30000))
            return true;
        qWarning().noquote() << "Shown instead:" << notifications().join(QStringLiteral(" // "));
        return false;
    }

    // Asks for a capture and, for the modes that ask the user, answers as a user does.
    bool capture(const QString &mode, const QRect &area)
    {
        // Without --sync: it waits for the pointer to move, forever when it already rests there
        // (as it does after the last row, whose picture was placed alike).
        if (!xdotool({ QStringLiteral("mousemove"), QString::number(area.center().x()),
                QString::number(area.center().y()) }))
            return false;
        // The pointer is over the picture before the command goes out, so a mode that goes by the
        // pointer finds the picture's screen.
        if (!m_program->send({ QStringLiteral("capture"), mode, QStringLiteral("--action"), QStringLiteral("text") }))
            return false;
        // The other modes ask nothing. True then means only that the command was sent; the caller
        // learns the result from the notification.
        if (mode != QLatin1String("region") && mode != QLatin1String("window"))
            return true;
        // The overlay has to be up before any click or drag, which would otherwise land on the
        // picture's window.
        if (!QTest::qWaitFor(
                [] { return !test::visibleWindows(QStringLiteral("^Ivoreld capture$")).isEmpty(); }, 15000))
            return false;
        // A window that is visible may not yet handle input, hence the pause. The click for the
        // window mode goes one pixel off the centre: the pointer already rests at the centre, and
        // --sync would wait for a move that never comes.
        QTest::qWait(300);
        // A click on a window takes it at once.
        if (mode == QLatin1String("window"))
            return xdotool(
                { QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(area.center().x() + 1),
                    QString::number(area.center().y() + 1), QStringLiteral("click"), QStringLiteral("1") });
        {
            const QPoint from = area.topLeft();
            // The last pixel inside the area, not the one after it: a 392×192 area at 124,164 ends
            // at 515,355.
            const QPoint to = area.bottomRight();
            // The drag takes three steps: press at one corner, stop 20 pixels short of the other,
            // then move there and release. The stop gives the overlay a movement with the button
            // held before the final one, and --sync makes sure the pointer has arrived before the
            // button changes. The first step that fails ends the drag.
            if (!xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(from.x()),
                    QString::number(from.y()), QStringLiteral("mousedown"), QStringLiteral("1") })
                || !xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(to.x() - 20),
                    QString::number(to.y() - 20) })
                || !xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(to.x()),
                    QString::number(to.y()), QStringLiteral("mouseup"), QStringLiteral("1") }))
                return false;
        }
        // Unlike a click on a window, a dragged region waits for Return. The pause lets the
        // overlay take in the release first.
        QTest::qWait(200);
        return xdotool({ QStringLiteral("key"), QStringLiteral("Return") });
    }

    QImage generated(const QString &program, const QStringList &arguments)
    {
        const QString path = m_dir.filePath(QStringLiteral("code.png"));
        // The path is the same for each code. Were the old file left there, a tool that wrote
        // nothing would hand back the previous picture. As it is, any failure gives a null image,
        // which the callers check.
        QFile::remove(path);
        if (!test::runTool(program, arguments + QStringList { QStringLiteral("-o"), path }))
            return QImage();
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X server: run inside scripts/with-services");
        // One missing tool skips the whole class, also the tests that would not use it.
        for (const char *program : { "xclip", "dunstctl", "xdotool", "qrencode", "zint" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program))));
        }
        QVERIFY(m_dir.isValid());
    }

    // The program is made but not started: a test first shows its picture, and one of them needs
    // an environment of its own. The notification mark is set before anything of this test can be
    // shown.
    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
        m_program = std::make_unique<test::ResidentProgram>(*m_home);
        m_seenNotifications = test::lastNotificationId();
        clearClipboard();
    }

    void cleanup()
    {
        m_picture.reset();
        m_program.reset();
        m_home.reset();
    }

    void textOfEveryModeGoesToTheClipboard_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dark");
        QTest::newRow("region, light") << "region" << false;
        QTest::newRow("region, dark") << "region" << true;
        QTest::newRow("window") << "window" << false;
        QTest::newRow("screen") << "screen" << true;
        QTest::newRow("all screens") << "all-screens" << false;
    }
    void textOfEveryModeGoesToTheClipboard()
    {
        QFETCH(QString, mode);
        QFETCH(bool, dark);
        const QStringList truth = test::sampleLines();
        show(
            test::renderLines(truth, QStringLiteral("DejaVu Sans"), 14, dark ? test::darkTheme() : test::lightTheme()));
        QVERIFY(startProgram());

        QVERIFY(capture(mode, pictureArea()));
        // The text is fixed, so sampleLines() has to go on returning four lines. Waiting for it
        // first makes sure that the clipboard read next is the result of this capture.
        QVERIFY(waitForNotification(QStringLiteral("Copied 4 lines of text|") + truth.first()));
        const QString text = clipboard();
        // A selected region may have a few characters misread, 2 in 100, but its number of lines
        // must be right. The other modes can also take in words around the picture, so there each
        // sample line only has to be contained, though without an error.
        if (mode == QLatin1String("region")) {
            // Only the picture was selected: its text and nothing else, line for line.
            QVERIFY2(test::characterAccuracy(text, truth.join(QLatin1Char('\n'))) >= 0.98, qPrintable(text));
            QCOMPARE(text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), truth.size());
        } else {
            for (const QString &line : truth)
                QVERIFY2(text.contains(line), qPrintable(text));
        }
    }

    void theLastRegionIsReadAgain()
    {
        const QStringList truth = test::sampleLines();
        show(test::renderLines(truth, QStringLiteral("DejaVu Sans Mono"), 13, test::darkTheme()));
        QVERIFY(startProgram());
        QVERIFY(capture(QStringLiteral("region"), pictureArea()));
        QVERIFY(waitForNotification(QStringLiteral("Copied 4 lines of text|") + truth.first()));
        // The second capture yields the same text and the same notification as the first. Without
        // a fresh clipboard and a new mark, the checks below would pass on the first result.
        clearClipboard();
        m_seenNotifications = test::lastNotificationId();

        // Here the area only places the pointer; the region itself has to come from what the
        // program remembers.
        QVERIFY(capture(QStringLiteral("last-region"), pictureArea()));
        QVERIFY(waitForNotification(QStringLiteral("Copied 4 lines of text|") + truth.first()));
        QVERIFY2(test::characterAccuracy(clipboard(), truth.join(QLatin1Char('\n'))) >= 0.98, qPrintable(clipboard()));
    }

    void emptySelectionHasNoText()
    {
        QImage plain(400, 200, QImage::Format_RGB32);
        plain.fill(test::lightTheme().ground);
        show(plain);
        QVERIFY(startProgram());
        // Stays 20 pixels inside the picture, so nothing but the even ground is selected.
        QVERIFY(capture(QStringLiteral("region"), pictureArea(-20)));
        QVERIFY(waitForNotification(QStringLiteral("No text found|No text found in the selection.")));
        // The clipboard is left as it was, neither emptied nor given an empty text.
        QCOMPARE(clipboard(), QStringLiteral("cleared"));
    }

    void aCodeAloneIsCopied_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("kind");
        // The options are split at the commas and the link is appended afterwards. The content of
        // the Code 128 row sits within the split string, so it must not contain a comma itself.
        QTest::newRow("QR code") << "qrencode" << (QString::fromLatin1("-s,4").split(QLatin1Char(',')) << kLink)
                                 << kLink << "QR code";
        QTest::newRow("Code 128") << "zint"
                                  << QString::fromLatin1("-b,20,--scale=2,-d,PARCEL-2026-0815").split(QLatin1Char(','))
                                  << "PARCEL-2026-0815"
                                  << "Code 128 barcode";
    }
    void aCodeAloneIsCopied()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, content);
        QFETCH(QString, kind);
        const QImage code = generated(program, arguments);
        QVERIFY(!code.isNull());
        // Leaves 30 white pixels on each side, of which 25 remain after the selection is drawn in
        // by 5. Readers need such a quiet zone to find the edges of a code.
        QImage shown(code.width() + 60, code.height() + 60, QImage::Format_RGB32);
        shown.fill(Qt::white);
        // The unnamed painter ends with this statement, so the image is complete when it is shown.
        QPainter(&shown).drawImage(30, 30, code);
        show(shown);
        QVERIFY(startProgram());

        QVERIFY(capture(QStringLiteral("region"), pictureArea(-5)));
        QVERIFY(waitForNotification(QStringLiteral("Copied the %1|%2").arg(kind, content)));
        QCOMPARE(clipboard(), content);
    }

    void aCodeBesideTextIsOffered()
    {
        const QStringList truth = test::sampleLines();
        const QImage text = test::renderLines(truth, QStringLiteral("DejaVu Sans"), 14, test::lightTheme());
        const QImage code = generated(QStringLiteral("qrencode"), { QStringLiteral("-s"), QStringLiteral("4"), kLink });
        QVERIFY(!code.isNull());
        // The text takes the left, the code starts 40 pixels after it, and 20 remain on the right,
        // which makes the 60. The 20 in height are 10 above and 10 below the taller of the two.
        QImage shown(
            text.width() + code.width() + 60, std::max(text.height(), code.height()) + 20, QImage::Format_RGB32);
        shown.fill(test::lightTheme().ground);
        QPainter painter(&shown);
        painter.drawImage(0, 10, text);
        painter.drawImage(text.width() + 40, 10, code);
        // This painter has a name and would otherwise stay active on the image until the test
        // returns.
        painter.end();
        show(shown);
        QVERIFY(startProgram());

        QVERIFY(capture(QStringLiteral("region"), pictureArea()));
        // With both present the text goes to the clipboard and the code is only offered. Both
        // values are filled in by one arg() call, so a "%" in the first could not be taken for a
        // place marker.
        QVERIFY(
            waitForNotification(QStringLiteral("Copied 4 lines of text|%1\nAlso found a QR code: %2 (click to copy it)")
                                    .arg(truth.first(), kLink)));
        QVERIFY2(test::characterAccuracy(clipboard(), truth.join(QLatin1Char('\n'))) >= 0.98, qPrintable(clipboard()));
    }

    // A build whose engine finds no language data still runs, and says what to install.
    void missingLanguageDataIsTold()
    {
        const QStringList truth = test::sampleLines();
        show(test::renderLines(truth, QStringLiteral("DejaVu Sans"), 14, test::lightTheme()));
        QTemporaryDir empty;
        QProcessEnvironment environment;
        // An empty folder in place of the real one leaves the engine without any language.
        environment.insert(QStringLiteral("TESSDATA_PREFIX"), empty.path());
        QVERIFY(startProgram(environment));

        QVERIFY(capture(QStringLiteral("region"), pictureArea()));
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Only the start of the line and the package name are compared, so the wording
                // between them may change.
                const QStringList shown = notifications();
                return std::any_of(shown.begin(), shown.end(), [](const QString &line) {
                    return line.startsWith(QLatin1String("Ivoreld|Text recognition has no language data"))
                        && line.contains(QLatin1String("tesseract-ocr-eng"));
                });
            },
            30000));
        QCOMPARE(clipboard(), QStringLiteral("cleared"));
        // The rest of the program works: an image capture still goes to the clipboard.
        QVERIFY(m_program->send({ QStringLiteral("capture"), QStringLiteral("all-screens"), QStringLiteral("--action"),
            QStringLiteral("copy") }));
        // Asks for the PNG form by name, so a clipboard that holds only text gives no output. The
        // image comes some time after the command, hence the repeated look. The copy action works
        // although the settings turn off copying images.
        QVERIFY(QTest::qWaitFor(
            [] {
                return !test::toolOutput(QStringLiteral("xclip"),
                    { QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                        QStringLiteral("image/png"), QStringLiteral("-o") })
                            .isEmpty();
            },
            15000));
    }
};

// Written out because the platform must be chosen before QApplication exists, and it has to be
// X11: the pointer, the keys and the clipboard are all driven through X tools. The test object is
// made after the application and destroyed before it, as its widgets need one.
int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    QApplication application(argc, argv);
    test::TestEnvironment::setApplicationIdentity();
    tst_TextDelivery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TextDelivery.moc"
