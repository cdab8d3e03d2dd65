// Drives the real executable as a resident instance on the test X server: a window drawn by the
// test shows a frame counter that changes every frame, the program records it with `ivoreld
// record`, and FFmpeg's own tools read the file back: its length, size and frames, the counter's
// sequence (to count frames lost), and that neither the frame around the area nor the program's
// windows are in it. Uploads go to the signature-checking S3 server and are read back from there.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstring>
#include <memory>

#include "settings/AppSettings.h"
#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "support/DesktopTools.h"
#include "support/ProgramRun.h"
#include "support/PublicObjects.h"
#include "support/ReadOnlyFolder.h"
#include "support/SecretJobs.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"
#include "support/VideoFiles.h"
#include <signal.h>

using namespace ivoreld;

namespace
{

// On the left screen (1280×800 at 0,0), clear of the tray at the top.
const QPoint kShownAt(120, 160);
constexpr int kBlock = 32;
constexpr int kBits = 10;
constexpr int kFramesPerSecond = 30;
// Where the pointer rests while recording: on the left screen, over the bare desktop.
const QPoint kPointerAt(1000, 600);
// The colour of the frame drawn around a recorded area.
const QColor kFrameColor(239, 68, 68);

// A window whose blocks show how many frame times (1/30 s) have passed since it was shown.
class CounterWindow : public QWidget
{
public:
    CounterWindow()
        : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint)
    {
        setWindowTitle(QStringLiteral("Counter"));
        setFixedSize(kBits * kBlock + 2 * kBlock, 3 * kBlock);
        move(kShownAt);
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1000 / kFramesPerSecond / 2);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const int value = int(m_clock.elapsed() * kFramesPerSecond / 1000) % (1 << kBits);
            if (value != m_value) {
                m_value = value;
                repaint(counterRect());
            }
        });
        m_clock.start();
        m_timer.start();
    }

    // Where the blocks are on the screen.
    QPoint counterOnScreen() const { return mapToGlobal(counterRect().topLeft()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QImage image(size(), QImage::Format_RGB32);
        image.fill(QColor(90, 110, 160));
        test::drawCounter(image, counterRect().topLeft(), kBlock, kBits, m_value);
        QPainter(this).drawImage(0, 0, image);
    }

private:
    QRect counterRect() const { return QRect(kBlock, kBlock, kBits * kBlock, kBlock); }

    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_value = 0;
};

// The time the program gives itself to finish when the desktop ends it, and a little more.
constexpr int kEndingBoundMs = 10000;

// "SIGTERM" and the like in a test's row; 0 for anything else.
int signalNamed(const QString &name)
{
    for (const int signal : { SIGTERM, SIGHUP, SIGINT }) {
        if (name == QString::fromLatin1(sigabbrev_np(signal)).prepend(QLatin1String("SIG")))
            return signal;
    }
    return 0;
}

// New noise over the left screen every frame time: the hardest picture for a GIF, whose second
// pass then takes longest.
class NoiseWindow : public QWidget
{
public:
    NoiseWindow()
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
        , m_image(1280, 800, QImage::Format_RGB32)
    {
        setWindowTitle(QStringLiteral("Noise"));
        setGeometry(0, 0, m_image.width(), m_image.height());
        m_timer.setInterval(1000 / kFramesPerSecond);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            QRandomGenerator::global()->fillRange(
                reinterpret_cast<quint32 *>(m_image.bits()), m_image.sizeInBytes() / sizeof(quint32));
            repaint();
        });
        m_timer.start();
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, m_image); }

private:
    QImage m_image;
    QTimer m_timer;
};

bool xdotool(const QStringList &arguments)
{
    return test::runTool(QStringLiteral("xdotool"), arguments);
}

int framePixels(const QImage &image, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!image.rect().contains(x, y))
                continue;
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - kFrameColor.red()) < 40 && qAbs(c.green() - kFrameColor.green()) < 40
                && qAbs(c.blue() - kFrameColor.blue()) < 40)
                ++count;
        }
    }
    return count;
}

} // namespace

class tst_RecordingProgram : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_program;
    std::unique_ptr<CounterWindow> m_window;
    QTemporaryDir m_output;
    int m_seenNotifications = 0;
    QString m_keyTemplate;

    AppSettings settings() const
    {
        AppSettings settings = test::TestEnvironment::savingOnlySettings(m_output.path());
        // The notices say what was recorded.
        settings.showNotifications = true;
        settings.captureKeyHintSeen = true;
        return settings;
    }

    AppSettings uploadSettings() const
    {
        AppSettings settings = this->settings();
        settings.saveToDisk = false;
        settings.uploadAfterCapture = true;
        settings.storageEndpoint = QStringLiteral("http://127.0.0.1:%1").arg(qEnvironmentVariable("S3_GATE_PORT"));
        settings.storageRegion = QStringLiteral("us-east-1");
        settings.storageBucket = qEnvironmentVariable("S3_TEST_BUCKET");
        settings.storageAccessKeyId = qEnvironmentVariable("S3_TEST_ACCESS_KEY");
        settings.storagePathTemplate = m_keyTemplate;
        settings.linksEnabled = false;
        settings.checkSensitive = SensitiveCheck::Off;
        return settings;
    }

    bool startProgram(const AppSettings &settings)
    {
        m_home->writeSettings(settings);
        return m_program->start();
    }

    bool send(const QStringList &arguments) const { return m_program->send(arguments); }

    QStringList recordings() const
    {
        QStringList files;
        for (const QFileInfo &info : QDir(m_output.path()).entryInfoList(QDir::Files, QDir::Name))
            files << info.absoluteFilePath();
        return files;
    }

    // The one file a recording made, once the program has said it is complete.
    QString waitForRecording(int timeoutMs = 30000) const
    {
        if (!m_program->waitForLog("Recorded ", timeoutMs))
            return QString();
        const QStringList files = recordings();
        return files.size() == 1 ? files.first() : QString();
    }

    QStringList notifications() const { return test::notificationsSince(m_seenNotifications); }
    bool waitForNotification(const QString &prefix, int timeoutMs = 30000) const
    {
        const auto found = [&] {
            for (const QString &line : notifications()) {
                if (line.startsWith(prefix))
                    return true;
            }
            return false;
        };
        if (QTest::qWaitFor(found, timeoutMs))
            return true;
        qWarning().noquote() << "Shown instead:" << notifications().join(QStringLiteral(" // "));
        return false;
    }

    static QByteArray clipboard(const QString &target = QString())
    {
        QStringList arguments { QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o") };
        if (!target.isEmpty())
            arguments << QStringLiteral("-t") << target;
        return test::toolOutput(QStringLiteral("xclip"), arguments);
    }

    static bool setSecret(const QString &value)
    {
        SecretStore store(QStringLiteral("Ivoreld"));
        const test::SecretJobOutcome outcome
            = test::writeSecret(store, QString::fromLatin1(secret::kStorageSecretKey), value);
        return outcome.calls == 1 && outcome.error.isEmpty();
    }

    // The counter's place in a recording of the left screen, in the file's pixels.
    QPointF counterInScreenRecording(const QSize &videoSize) const
    {
        return QPointF(m_window->counterOnScreen()) * (double(videoSize.width()) / 1280.0);
    }

    // The length, size and frames of a recording of the left screen, and the counter in it.
    void checkScreenRecording(const QString &path, const QString &codec, QSize size, double seconds)
    {
        const test::VideoFacts facts = test::probeVideo(path);
        QVERIFY2(facts.readable, qPrintable(path));
        QCOMPARE(facts.codec, codec);
        QCOMPARE(facts.size, size);
        QVERIFY2(qAbs(facts.durationSeconds - seconds) <= 0.25,
            qPrintable(QStringLiteral("%1 s long").arg(facts.durationSeconds)));
        const int expected = int(seconds * kFramesPerSecond);
        QVERIFY2(qAbs(facts.frames - expected) <= 5, qPrintable(QStringLiteral("%1 frames").arg(facts.frames)));

        const double scale = double(size.width()) / 1280.0;
        const QPointF at = counterInScreenRecording(size);
        const QRect crop = QRectF(at, QSizeF(kBits * kBlock * scale, kBlock * scale)).toAlignedRect();
        const QList<QImage> frames = test::videoFrames(path, crop);
        QCOMPARE(frames.size(), facts.frames);
        const test::CounterRun run = test::readCounters(frames, kBits, QPointF(at) - crop.topLeft(), kBlock * scale);
        qInfo().noquote() << codec << facts.frames << "frames," << run.lost() << "lost," << run.skipped
                          << "frame times skipped in the beat; counter from" << run.values.first() << "to"
                          << run.values.last();
        QStringList values;
        for (int value : run.values)
            values << QString::number(value);
        QVERIFY2(
            run.rising, qPrintable(QStringLiteral("The counter went back: %1").arg(values.join(QLatin1Char(' ')))));
        // A frame for every frame time, but for one that the window's own painting may be late for.
        QVERIFY2(run.lost() <= 2,
            qPrintable(QStringLiteral("%1 frames lost: %2").arg(run.lost()).arg(values.join(QLatin1Char(' ')))));
        QVERIFY2(run.skipped <= facts.frames / 5, qPrintable(values.join(QLatin1Char(' '))));
    }

    // The newest entry of the program's upload history.
    QJsonObject lastHistoryEntry() const
    {
        QFile history(m_home->dataHome() + QStringLiteral("/Tarvona/Ivoreld/history/history.json"));
        if (!history.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "No history at" << history.fileName();
            return QJsonObject();
        }
        return QJsonDocument::fromJson(history.readAll())
            .object()
            .value(QLatin1String("entries"))
            .toArray()
            .first()
            .toObject();
    }

    // The object at `link` in the storage server is a whole recording of that length.
    void checkStoredRecording(const QString &link, const QString &format, const QString &codec, double seconds)
    {
        const auto [status, body] = test::fetchPublic(link);
        QCOMPARE(status, 200);
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("fetched.") + format);
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(body);
        file.close();
        const test::VideoFacts facts = test::probeVideo(copy);
        QVERIFY(facts.readable);
        QCOMPARE(facts.codec, codec);
        QVERIFY2(qAbs(facts.durationSeconds - seconds) <= 0.25, qPrintable(QString::number(facts.durationSeconds)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X server: run inside scripts/with-services");
        for (const char *program : { "ffprobe", "ffmpeg", "xdotool", "xclip", "dunstctl" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program))));
        }
        QVERIFY(m_output.isValid());
        // Started as a script's background job, the test would have SIGINT ignored and hand that on
        // to the program, which leaves an ignored signal alone: its Ctrl+C row needs the default.
        std::signal(SIGINT, SIG_DFL);
        m_keyTemplate = QStringLiteral("recording-%1/").arg(QRandomGenerator::global()->generate64(), 0, 36);
        m_window = std::make_unique<CounterWindow>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The window manager may place it after it maps: where it is now is where the test looks.
        QTest::qWait(300);
    }

    void init()
    {
        for (const QString &file : recordings())
            QFile::remove(file);
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
        m_program = std::make_unique<test::ResidentProgram>(*m_home);
        m_seenNotifications = test::lastNotificationId();
        QVERIFY(
            xdotool({ QStringLiteral("mousemove"), QString::number(kPointerAt.x()), QString::number(kPointerAt.y()) }));
    }

    void cleanup()
    {
        m_program.reset();
        m_home.reset();
    }

    void recordsTheScreen_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QSize>("size");

        QTest::newRow("mp4, after --duration") << "mp4"
                                               << "duration"
                                               << "h264" << QSize(1280, 800);
        QTest::newRow("webm, after --duration") << "webm"
                                                << "duration"
                                                << "vp9" << QSize(1280, 800);
        // Wider than the GIF width limit (800 by default): scaled down.
        QTest::newRow("gif, after --duration") << "gif"
                                               << "duration"
                                               << "gif" << QSize(800, 500);
        QTest::newRow("mp4, by record stop") << "mp4"
                                             << "stop"
                                             << "h264" << QSize(1280, 800);
        QTest::newRow("mp4, by the same command again") << "mp4"
                                                        << "again"
                                                        << "h264" << QSize(1280, 800);
        // The desktop ends the program: the file is finished and delivered first, then it exits.
        QTest::newRow("mp4, on SIGTERM") << "mp4"
                                         << "SIGTERM"
                                         << "h264" << QSize(1280, 800);
        QTest::newRow("webm, on SIGTERM") << "webm"
                                          << "SIGTERM"
                                          << "vp9" << QSize(1280, 800);
        QTest::newRow("gif, on SIGTERM") << "gif"
                                         << "SIGTERM"
                                         << "gif" << QSize(800, 500);
        QTest::newRow("mp4, on SIGHUP") << "mp4"
                                        << "SIGHUP"
                                        << "h264" << QSize(1280, 800);
        QTest::newRow("gif, on SIGINT") << "gif"
                                        << "SIGINT"
                                        << "gif" << QSize(800, 500);
    }

    void recordsTheScreen()
    {
        QFETCH(QString, format);
        QFETCH(QString, stop);
        QFETCH(QString, codec);
        QFETCH(QSize, size);
        QVERIFY(startProgram(settings()));

        const QStringList command { QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--format"),
            format, QStringLiteral("--action"), QStringLiteral("save") };
        const int signal = signalNamed(stop);
        QElapsedTimer ending;
        if (stop == QLatin1String("duration")) {
            QVERIFY(send(command + QStringList { QStringLiteral("--duration"), QStringLiteral("3") }));
        } else {
            QVERIFY(send(command));
            QVERIFY(m_program->waitForLog("ivoreld.record: Recording"));
            QTest::qWait(3000);
            if (signal != 0) {
                ending.start();
                QCOMPARE(::kill(pid_t(m_program->process()->processId()), signal), 0);
            } else {
                QVERIFY(send(stop == QLatin1String("again")
                        ? command
                        : QStringList { QStringLiteral("record"), QStringLiteral("stop") }));
            }
        }
        const QString path = waitForRecording();
        QVERIFY2(!path.isEmpty(), m_program->log().right(2000).constData());
        if (signal != 0) {
            // Within the time the program gives itself before a desktop would kill it.
            QVERIFY(m_program->process()->waitForFinished(kEndingBoundMs));
            qInfo() << "Ended" << ending.elapsed() << "ms after" << stop;
            QCOMPARE(m_program->process()->exitStatus(), QProcess::NormalExit);
            QCOMPARE(m_program->process()->exitCode(), 0);
        }
        QCOMPARE(QFileInfo(path).suffix(), format);
        QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("Ivoreld_")));
        // Stopped by hand, the length is what the test waited, give or take a message's way.
        checkScreenRecording(path, codec, size, 3.0);
        if (QTest::currentTestFailed())
            return;
        if (signal != 0) {
            // The program is gone before a notice would reach the screen: its log tells what it said.
            const QByteArray log = m_program->log();
            QVERIFY(log.contains("Recorded 3 s, "));
            QVERIFY(log.contains(QStringLiteral("Saved as %1.").arg(QFileInfo(path).fileName()).toUtf8()));
            return;
        }
        QVERIFY(waitForNotification(QStringLiteral("Recorded 3 s, ")));
        QVERIFY(notifications().last().endsWith(QStringLiteral("Saved as %1.").arg(QFileInfo(path).fileName())));
    }

    // The pointer is drawn into the frames where the server has it, unless the settings say not to.
    void showsThePointerAsSet_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown") << true;
        QTest::newRow("hidden") << false;
    }

    void showsThePointerAsSet()
    {
        QFETCH(bool, shown);
        AppSettings settings = this->settings();
        settings.recordingShowsPointer = shown;
        QVERIFY(startProgram(settings));
        QVERIFY(send({ QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--duration"),
            QStringLiteral("1"), QStringLiteral("--action"), QStringLiteral("save") }));
        const QString path = waitForRecording();
        QVERIFY(!path.isEmpty());
        const QList<QImage> frames = test::videoFrames(path, QRect(kPointerAt - QPoint(16, 16), QSize(32, 32)));
        QVERIFY(!frames.isEmpty());
        // The desktop there is one flat colour; the pointer has a light outline on it.
        const QImage &frame = frames.last();
        const QRgb ground = frame.pixel(0, 0);
        int differing = 0;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x)
                differing += qAbs(qGray(frame.pixel(x, y)) - qGray(ground)) > 60;
        }
        if (shown)
            QVERIFY2(differing > 10, qPrintable(QString::number(differing)));
        else
            QCOMPARE(differing, 0);
    }

    // A region chosen in the overlay is recorded at its size; the frame drawn around it is on the
    // screen while it records, and in no frame of the file.
    void recordsARegionChosenInTheOverlay()
    {
        QVERIFY(startProgram(settings()));
        QVERIFY(send({ QStringLiteral("record"), QStringLiteral("region"), QStringLiteral("--duration"),
            QStringLiteral("3"), QStringLiteral("--action"), QStringLiteral("save") }));
        QVERIFY(QTest::qWaitFor(
            [] { return !test::visibleWindows(QStringLiteral("^Ivoreld capture$")).isEmpty(); }, 15000));
        QTest::qWait(300);
        // Odd on purpose: the video's size rounds down to even numbers.
        const QRect area = m_window->geometry().adjusted(-20, -20, 21, 21);
        QVERIFY(xdotool({ QStringLiteral("mousemove"), QString::number(area.left()), QString::number(area.top()),
            QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
            QString::number(area.right()), QString::number(area.bottom()), QStringLiteral("mouseup"),
            QStringLiteral("1") }));
        // No annotation toolbar: Return starts the recording at once.
        QTest::qWait(300);
        QVERIFY(test::pressKey(test::visibleWindow(QStringLiteral("^Ivoreld capture$")), QStringLiteral("Return")));
        QVERIFY(m_program->waitForLog("ivoreld.record: Recording"));
        QTest::qWait(800);
        const QImage screen = test::serverScreen();
        QVERIFY(!screen.isNull());
        const int t = 2;
        QVERIFY2(framePixels(screen, QRect(area.left() - t, area.top() - t, area.width() + 2 * t, t)) > area.width(),
            "no frame above the area");
        QVERIFY2(framePixels(screen, QRect(area.left() - t, area.top(), t, area.height())) > area.height(),
            "no frame left of the area");
        QVERIFY(
            xdotool({ QStringLiteral("mousemove"), QString::number(kPointerAt.x()), QString::number(kPointerAt.y()) }));

        const QString path = waitForRecording();
        QVERIFY(!path.isEmpty());
        const test::VideoFacts facts = test::probeVideo(path);
        QVERIFY(facts.readable);
        // H.264 in 4:2:0 takes even sizes: the odd column goes.
        QCOMPARE(facts.size, QSize(area.width() & ~1, area.height() & ~1));
        const QList<QImage> frames = test::videoFrames(path);
        QCOMPARE(frames.size(), facts.frames);
        int framed = 0;
        for (const QImage &frame : frames) {
            framed += framePixels(frame, QRect(0, 0, frame.width(), 3))
                + framePixels(frame, QRect(0, 0, 3, frame.height()))
                + framePixels(frame, QRect(0, frame.height() - 3, frame.width(), 3))
                + framePixels(frame, QRect(frame.width() - 3, 0, 3, frame.height()));
        }
        QCOMPARE(framed, 0);
        const QPointF at = QPointF(m_window->counterOnScreen() - area.topLeft());
        const test::CounterRun run = test::readCounters(frames, kBits, at, kBlock);
        QStringList values;
        for (int value : run.values)
            values << QString::number(value);
        QVERIFY2(run.rising, qPrintable(values.join(QLatin1Char(' '))));
        QVERIFY2(run.lost() <= 2, qPrintable(QString::number(run.lost())));
        // Once the recording is over, the frame is gone from the screen.
        QTRY_VERIFY_WITH_TIMEOUT(
            framePixels(test::serverScreen(), QRect(area.left() - t, area.top() - t, area.width() + 2 * t, t)) == 0,
            5000);
    }

    // The program's own windows leave the screen while it records and come back afterwards.
    void keepsItsOwnWindowsOutOfTheRecording()
    {
        QVERIFY(startProgram(settings()));
        QVERIFY(send({ QStringLiteral("show") }));
        QVERIFY(QTest::qWaitFor([] { return !test::visibleWindows(QStringLiteral("^Ivoreld$")).isEmpty(); }, 15000));
        QVERIFY(send({ QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--duration"),
            QStringLiteral("2"), QStringLiteral("--action"), QStringLiteral("save") }));
        QVERIFY(m_program->waitForLog("ivoreld.record: Recording"));
        QVERIFY(test::visibleWindows(QStringLiteral("^Ivoreld$")).isEmpty());
        const QString path = waitForRecording();
        QVERIFY(!path.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!test::visibleWindows(QStringLiteral("^Ivoreld$")).isEmpty(), 10000);
    }

    // A recording's own hotkey starts it and, pressed again, stops it; a key that already takes
    // a screenshot is left to the screenshot.
    void aHotkeyStartsAndStopsTheRecording()
    {
        AppSettings settings = this->settings();
        settings.recordingHotkeys
            = { { CaptureMode::Screen, QKeySequence::fromString(QStringLiteral("Ctrl+Shift+F9")) },
                  { CaptureMode::Region, settings.hotkeys.value(CaptureMode::Screen) } };
        QVERIFY(startProgram(settings));
        QVERIFY(m_program->waitForLog("already takes a screenshot"));
        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+shift+F9") }));
        QVERIFY(m_program->waitForLog("ivoreld.record: Recording"));
        QTest::qWait(2000);
        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+shift+F9") }));
        const QString path = waitForRecording();
        QVERIFY(!path.isEmpty());
        const test::VideoFacts facts = test::probeVideo(path);
        QVERIFY(facts.readable);
        QCOMPARE(facts.size, QSize(1280, 800));
        QVERIFY2(facts.durationSeconds >= 1.7 && facts.durationSeconds <= 2.6,
            qPrintable(QString::number(facts.durationSeconds)));
    }

    // Quitting while recording finishes the file first: it plays, as long as it was recorded.
    void quitFinishesTheFileFirst()
    {
        QVERIFY(startProgram(settings()));
        QVERIFY(send({ QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--action"),
            QStringLiteral("save") }));
        QVERIFY(m_program->waitForLog("ivoreld.record: Recording"));
        QTest::qWait(2000);
        QVERIFY(send({ QStringLiteral("quit") }));
        QVERIFY(m_program->process()->waitForFinished(15000));
        const QStringList files = recordings();
        QCOMPARE(files.size(), 1);
        const test::VideoFacts facts = test::probeVideo(files.first());
        QVERIFY(facts.readable);
        QVERIFY2(facts.durationSeconds >= 1.8 && facts.durationSeconds <= 2.6,
            qPrintable(QString::number(facts.durationSeconds)));
    }

    // The desktop ends the session: the recording's file is finished before the program tells the
    // session manager that the session may end, and nothing is asked on the way.
    void logoutFinishesTheRecordingFirst()
    {
        if (test::TestSession::managerPath().isEmpty())
            QSKIP("No test session manager (libsm-dev is missing)");
        test::TestSession session;
        QVERIFY(session.start());
        QProcessEnvironment environment = m_program->environment();
        environment.insert(QStringLiteral("SESSION_MANAGER"), session.address());
        m_home->writeSettings(settings());
        QVERIFY(m_program->start(environment, "Keychain read"));
        QVERIFY(session.waitFor("registered\n"));

        // A GIF: its file takes a second pass after the stop, which the session has to wait for.
        QVERIFY(send({ QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--format"),
            QStringLiteral("gif"), QStringLiteral("--action"), QStringLiteral("save") }));
        QVERIFY(m_program->waitForLog("ivoreld.record: Recording"));
        QTest::qWait(3000);
        session.forget();
        session.logout();
        QVERIFY(session.waitFor("save-yourself-done success=1\n", kEndingBoundMs));
        const QByteArray log = m_program->log();
        QVERIFY2(log.contains("Recorded 3 s, "), log.right(2000).constData());
        QVERIFY2(!session.said().contains("interact-request"), session.said().constData());
        const QStringList files = recordings();
        QCOMPARE(files.size(), 1);
        checkScreenRecording(files.first(), QStringLiteral("gif"), QSize(800, 500), 3.0);
    }

    // A GIF's second pass takes seconds, longer than the program waits when its picture is noise.
    // The user who sends the signal again does not wait for it, and nobody waits longer than the
    // program gives itself before a desktop would kill it: the program ends by the signal then,
    // says what it could not finish, and leaves nothing that would keep the next start from running.
    void aGifCutShort_data()
    {
        QTest::addColumn<bool>("again");
        QTest::addColumn<int>("boundMs");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("by a second SIGTERM") << true << 2000 << QByteArray("Ending at once on a second SIGTERM");
        QTest::newRow("when time runs out")
            << false << kEndingBoundMs << QByteArray("Ending before the recording's file was finished:");
    }

    void aGifCutShort()
    {
        QFETCH(bool, again);
        QFETCH(int, boundMs);
        QFETCH(QByteArray, logged);
        NoiseWindow noise;
        noise.show();
        QVERIFY(QTest::qWaitForWindowExposed(&noise));
        // A temporary folder of its own shows what the program leaves there.
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        QProcessEnvironment environment = m_program->environment();
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        m_home->writeSettings(settings());
        QVERIFY(m_program->start(environment, "Keychain read"));
        QVERIFY(send({ QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--format"),
            QStringLiteral("gif"), QStringLiteral("--action"), QStringLiteral("save") }));
        QVERIFY(m_program->waitForLog("ivoreld.record: Recording"));
        // Its second pass then takes more than twice as long as the program waits.
        QTest::qWait(10000);
        const auto pid = pid_t(m_program->process()->processId());
        QElapsedTimer ending;
        ending.start();
        QCOMPARE(::kill(pid, SIGTERM), 0);
        if (again) {
            QVERIFY(m_program->waitForLog("Finishing the recording before ending"));
            QTest::qWait(300);
            ending.start();
            QCOMPARE(::kill(pid, SIGTERM), 0);
        }
        QVERIFY(m_program->process()->waitForFinished(boundMs));
        qInfo() << "Ended" << ending.elapsed() << "ms after the last SIGTERM";
        // Ended by the signal, as the program would have been without its handler.
        QCOMPARE(m_program->process()->exitStatus(), QProcess::CrashExit);
        QCOMPARE(m_program->process()->exitCode(), SIGTERM);
        const QByteArray log = m_program->log();
        QVERIFY2(log.contains(logged), log.right(2000).constData());
        // The file was not finished, and the GIF's frames went with the program.
        QVERIFY(!log.contains("Recorded "));
        const QStringList left = QDir(temporary.path()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));

        QVERIFY(startProgram(settings()));
        QCOMPARE(m_program->process()->state(), QProcess::Running);
    }

    // Without a recording a signal just ends the program, and the next start runs as usual.
    void aSignalWithoutARecordingEnds()
    {
        QVERIFY(startProgram(settings()));
        QCOMPARE(::kill(pid_t(m_program->process()->processId()), SIGTERM), 0);
        QVERIFY(m_program->process()->waitForFinished(5000));
        QCOMPARE(m_program->process()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program->process()->exitCode(), 0);
        QVERIFY(recordings().isEmpty());

        const qsizetype started = m_program->log().count("Running as the resident instance");
        QVERIFY(startProgram(settings()));
        QCOMPARE(m_program->log().count("Running as the resident instance"), started + 1);
        QVERIFY(send({ QStringLiteral("quit") }));
        QVERIFY(m_program->process()->waitForFinished(10000));
        QCOMPARE(m_program->process()->exitCode(), 0);
    }

    // "copy" puts the file on the clipboard as a file, which file managers and chats paste.
    void copyPutsTheFileOnTheClipboard()
    {
        QVERIFY(startProgram(settings()));
        QVERIFY(send({ QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--duration"),
            QStringLiteral("1"), QStringLiteral("--format"), QStringLiteral("gif"), QStringLiteral("--action"),
            QStringLiteral("copy") }));
        const QString path = waitForRecording();
        QVERIFY(!path.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(clipboard(QStringLiteral("text/uri-list"))).trimmed(),
            QUrl::fromLocalFile(path).toString(), 10000);
        QVERIFY(test::probeVideo(path).readable);
        QVERIFY(waitForNotification(QStringLiteral("Recorded 1 s, ")));
    }

    // A folder that takes no file: the recording does not start, and the user hears why.
    void unwritableFolderIsToldAndRecordsNothing()
    {
        const QString folder = m_output.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        test::ReadOnlyFolder locked(folder);
        if (!locked.isActive())
            QSKIP("This file system lets every write through");
        AppSettings settings = this->settings();
        settings.saveDirectory = folder;
        QVERIFY(startProgram(settings));
        QVERIFY(send({ QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--duration"),
            QStringLiteral("1"), QStringLiteral("--action"), QStringLiteral("save") }));
        QVERIFY(waitForNotification(QStringLiteral("Ivoreld|Could not write ")));
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
        // Nothing is left half started: the next command is a new recording, which fails alike,
        // not the stop of one.
        m_seenNotifications = test::lastNotificationId();
        QVERIFY(send({ QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--duration"),
            QStringLiteral("1"), QStringLiteral("--action"), QStringLiteral("save") }));
        QVERIFY(waitForNotification(QStringLiteral("Ivoreld|Could not write ")));
        QVERIFY(!m_program->log().contains("Recorded "));
    }

    // A disk that fills up while recording: the recording stops, the user hears why, and what was
    // written before plays.
    void aFullDiskKeepsWhatWasWritten()
    {
        m_home->writeSettings(settings());
        // 96 KiB per file, as a nearly full disk would leave: a few seconds of this desktop.
        m_program->setShellPrelude(QStringLiteral("ulimit -f 96"));
        QVERIFY(m_program->start());
        QVERIFY(send({ QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--duration"),
            QStringLiteral("30"), QStringLiteral("--action"), QStringLiteral("save") }));
        QVERIFY(waitForNotification(QStringLiteral("Ivoreld|The recording stopped early: "), 40000));
        const QStringList files = recordings();
        QCOMPARE(files.size(), 1);
        QVERIFY(QFileInfo(files.first()).size() <= 96 * 1024);
        const test::VideoFacts facts = test::probeVideo(files.first());
        QVERIFY2(facts.readable, qPrintable(files.first()));
        QCOMPARE(facts.codec, QStringLiteral("h264"));
        QVERIFY2(facts.frames >= kFramesPerSecond && facts.durationSeconds < 29,
            qPrintable(QStringLiteral("%1 frames, %2 s").arg(facts.frames).arg(facts.durationSeconds)));
    }

    // Uploaded, the link is on the clipboard at once; the stored object is the video, with its type.
    // Ended by the desktop while recording for an upload: the program waits for the upload it
    // starts, so that the link it put on the clipboard leads to the whole file.
    void aSignalWaitsForTheUploadUnderWay()
    {
        if (qEnvironmentVariableIsEmpty("S3_GATE_PORT") || qEnvironmentVariableIsEmpty("S3_TEST_SECRET_KEY"))
            QSKIP("No S3 server: run inside scripts/with-services with tests/s3 installed");
        QVERIFY(setSecret(qEnvironmentVariable("S3_TEST_SECRET_KEY")));
        QVERIFY(startProgram(uploadSettings()));
        QVERIFY(send({ QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--action"),
            QStringLiteral("upload") }));
        QVERIFY(m_program->waitForLog("ivoreld.record: Recording"));
        QTest::qWait(2000);
        QCOMPARE(::kill(pid_t(m_program->process()->processId()), SIGTERM), 0);
        QVERIFY(m_program->process()->waitForFinished(kEndingBoundMs));
        QCOMPARE(m_program->process()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program->process()->exitCode(), 0);
        const QByteArray log = m_program->log();
        QVERIFY2(log.contains("Waiting for 1 upload(s) before ending"), log.right(2000).constData());
        QVERIFY(!log.contains("upload(s) under way"));

        // The clipboard went with the program: the history has the link.
        const QJsonObject entry = lastHistoryEntry();
        QCOMPARE(entry.value(QLatin1String("status")).toString(), QStringLiteral("uploaded"));
        checkStoredRecording(
            entry.value(QLatin1String("publicUrl")).toString(), QStringLiteral("mp4"), QStringLiteral("h264"), 2.0);
    }

    void uploadsWithTheVideosType_data() { test::addRecordingFormatRows(); }

    void uploadsWithTheVideosType()
    {
        QFETCH(QString, format);
        QFETCH(QString, codec);
        if (qEnvironmentVariableIsEmpty("S3_GATE_PORT") || qEnvironmentVariableIsEmpty("S3_TEST_SECRET_KEY"))
            QSKIP("No S3 server: run inside scripts/with-services with tests/s3 installed");
        QVERIFY(setSecret(qEnvironmentVariable("S3_TEST_SECRET_KEY")));
        QVERIFY(startProgram(uploadSettings()));
        QVERIFY(send(
            { QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--duration"), QStringLiteral("2"),
                QStringLiteral("--format"), format, QStringLiteral("--action"), QStringLiteral("upload") }));
        QVERIFY(m_program->waitForLog("uploading as"));
        const QString link = QString::fromUtf8(clipboard());
        QVERIFY2(link.startsWith(QStringLiteral("http://127.0.0.1:")) && link.endsWith(QLatin1Char('.') + format),
            qPrintable(link));
        QVERIFY(waitForNotification(QStringLiteral("Recording uploaded|%1 is on the clipboard.").arg(link)));
        // Only uploaded: no file is left in the capture folder.
        QVERIFY(recordings().isEmpty());

        checkStoredRecording(link, format, codec, 2.0);
        if (QTest::currentTestFailed())
            return;

        // The history knows it as a recording, with its type and a thumbnail of its first frame.
        const QJsonObject entry = lastHistoryEntry();
        QCOMPARE(entry.value(QLatin1String("contentType")).toString(),
            format == QLatin1String("gif") ? QStringLiteral("image/gif") : QStringLiteral("video/") + format);
        const QString id = entry.value(QLatin1String("id")).toString();
        const QImage thumbnail(
            m_home->dataHome() + QStringLiteral("/Tarvona/Ivoreld/history/thumbnails/%1.png").arg(id));
        QVERIFY(!thumbnail.isNull());
    }
};

QTEST_MAIN(tst_RecordingProgram)
#include "tst_RecordingProgram.moc"
