// Recording in a real Wayland session: the real executable on headless sway, asking the real
// desktop portal for screen sharing, and reading the shared screen as a PipeWire stream through
// the real PipeWire daemon with its session manager. The shared screen comes from a stand-in
// (ScreenCastSource behind screencast_backend.py) that shows the test's frame counter: the wlroots
// backend of this system cannot share a screen without a GPU. FFmpeg's tools read the files back.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "settings/AppSettings.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"
#include "support/VideoFiles.h"
#include "support/WaylandDesktop.h"
#include "support/WaylandInput.h"

using namespace ivoreld;

namespace
{

QString g_skipReason;
test::WaylandDesktop *g_desktop = nullptr;
// What the stand-in shares: a 1280×720 screen in the byte order the program has to swap, with no
// picture at all from 1 s to 2 s, as a compositor sends nothing while the screen is still.
constexpr double kStillFrom = 1.0;
constexpr double kStillFor = 1.0;
const QSize kScreen(1280, 720);
const QPointF kCounterAt(64, 64);
constexpr int kBlock = 32;
constexpr int kBits = 10;
constexpr int kFramesPerSecond = 30;
const QColor kDesktop(0x33, 0x66, 0xcc);
// Around the left part of the counter.
const QRect kRegion(QPoint(40, 40), QSize(400, 200));
const QString kOverlayTitle = QStringLiteral("Ivoreld capture");

} // namespace

class tst_RecordingWayland : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_program;
    QTemporaryDir m_output;

    QStringList recordings() const
    {
        QStringList files;
        for (const QFileInfo &info : QDir(m_output.path()).entryInfoList(QDir::Files, QDir::Name))
            files << info.absoluteFilePath();
        return files;
    }

    // The one recording the program finished, once the notice that follows it is in the log.
    QString finishedRecording(const QByteArray &notice)
    {
        if (!m_program->waitForLog(notice, 30000))
            return QString();
        const QStringList files = recordings();
        return files.size() == 1 ? files.first() : QString();
    }

    // What the log says of recording, for a failure's message.
    QByteArray recordLines() const
    {
        QByteArrayList lines;
        for (const QByteArray &line : m_program->log().split('\n')) {
            if (line.contains("ivoreld.record") || line.contains("Record") || line.contains("record"))
                lines << line;
        }
        return lines.join('\n').right(900);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        for (const char *program : { "ffprobe", "ffmpeg", "wireplumber" }) {
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
                QSKIP(qPrintable(
                    QStringLiteral("%1 is missing (scripts/install-deps --test)").arg(QLatin1String(program))));
        }
    }

    AppSettings settings() const
    {
        AppSettings settings = test::TestEnvironment::savingOnlySettings(m_output.path());
        settings.captureKeyHintSeen = true;
        // The notices say how a recording ended.
        settings.showNotifications = true;
        return settings;
    }

    bool startProgram(const AppSettings &settings)
    {
        m_program.reset();
        m_home->writeSettings(settings);
        m_program = std::make_unique<test::ResidentProgram>(*m_home);
        m_program->setPlatform(QStringLiteral("wayland"));
        return m_program->start(m_program->environment(), "Keychain read");
    }

    void init()
    {
        QVERIFY(m_output.isValid());
        // A failed init is followed by no cleanup: the program of the last one goes before its home.
        m_program.reset();
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
        QVERIFY(startProgram(settings()));
    }

    void cleanup()
    {
        m_program.reset();
        m_home.reset();
        for (const QString &file : recordings())
            QFile::remove(file);
    }

    // The screen for 3 s: the file is as long as asked though the screen sent nothing for a
    // second, every frame time has its frame, the colours are the screen's, and the counter rises
    // from start to end with the frames of the still second showing its last picture.
    void screenRecordingThroughTheScreenSharing()
    {
        QVERIFY(m_program->send({ QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--duration"),
            QStringLiteral("3"), QStringLiteral("--format"), QStringLiteral("mp4"), QStringLiteral("--action"),
            QStringLiteral("save") }));
        const QString path = finishedRecording("Saved as ");
        QVERIFY2(!path.isEmpty(), recordLines().constData());
        const test::VideoFacts facts = test::probeVideo(path);
        QVERIFY(facts.readable);
        QCOMPARE(facts.codec, QStringLiteral("h264"));
        QCOMPARE(facts.size, kScreen);
        QVERIFY2(qAbs(facts.durationSeconds - 3.0) <= 0.25, qPrintable(QString::number(facts.durationSeconds)));
        QVERIFY2(qAbs(facts.frames - 3 * kFramesPerSecond) <= 5, qPrintable(QString::number(facts.frames)));

        const QList<QImage> frames = test::videoFrames(path);
        QCOMPARE(frames.size(), facts.frames);
        const QColor desktop = frames.at(frames.size() / 2).pixelColor(640, 400);
        QVERIFY2(qAbs(desktop.red() - kDesktop.red()) < 12 && qAbs(desktop.green() - kDesktop.green()) < 12
                && qAbs(desktop.blue() - kDesktop.blue()) < 12,
            qPrintable(desktop.name()));
        const test::CounterRun run = test::readCounters(frames, kBits, kCounterAt, kBlock);
        QVERIFY2(run.rising, qPrintable(QStringLiteral("%1").arg(run.values.size())));
        // From the first frame to the last about three seconds of the screen's own clock passed.
        QVERIFY2(qAbs(run.span - 3 * kFramesPerSecond) <= 12, qPrintable(QString::number(run.span)));
        // The still second shows one picture again and again: a run of the same value about a
        // second long, in a file that still has all its frames.
        int longestSame = 0;
        for (int i = 0, same = 0; i < run.values.size(); ++i) {
            same = i > 0 && run.values.at(i) == run.values.at(i - 1) ? same + 1 : 0;
            longestSame = std::max(longestSame, same);
        }
        QVERIFY2(longestSame >= int(kStillFor * kFramesPerSecond) - 8, qPrintable(QString::number(longestSame)));
        QVERIFY(m_program->log().contains(QByteArray("Saved as ").append(QFileInfo(path).fileName().toUtf8())));
    }

    // A region chosen in the overlay with a real pointer and keyboard: the shared screen is cut
    // to it, and the counter inside it reads as on the screen.
    void regionRecordingIsCutToTheRegion()
    {
        test::WaylandInput input;
        const QString noInput = input.start(qEnvironmentVariable("WAYLAND_DISPLAY"), kScreen);
        QVERIFY2(noInput.isEmpty(), qPrintable(noInput));
        QVERIFY(input.move(QPoint(1000, 600)));
        QVERIFY(m_program->send({ QStringLiteral("record"), QStringLiteral("region"), QStringLiteral("--duration"),
            QStringLiteral("2"), QStringLiteral("--format"), QStringLiteral("mp4"), QStringLiteral("--action"),
            QStringLiteral("save") }));
        QVERIFY(QTest::qWaitFor(
            [] { return test::WaylandDesktop::visibleWindows(kOverlayTitle).contains(QRect(QPoint(0, 0), kScreen)); },
            20000));
        // Mapped a moment before its first picture, when a press would go nowhere.
        QTest::qWait(500);
        QVERIFY(input.drag(kRegion.topLeft(), kRegion.bottomRight() + QPoint(1, 1)));
        QVERIFY(input.key(QStringLiteral("Return")));
        const QString path = finishedRecording("Saved as ");
        QVERIFY2(!path.isEmpty(), recordLines().constData());
        QTRY_VERIFY_WITH_TIMEOUT(test::WaylandDesktop::visibleWindows(kOverlayTitle).isEmpty(), 5000);

        const test::VideoFacts facts = test::probeVideo(path);
        QVERIFY(facts.readable);
        QVERIFY2(qAbs(facts.size.width() - kRegion.width()) <= 2 && qAbs(facts.size.height() - kRegion.height()) <= 2,
            qPrintable(QStringLiteral("%1x%2").arg(facts.size.width()).arg(facts.size.height())));
        QVERIFY2(qAbs(facts.durationSeconds - 2.0) <= 0.25, qPrintable(QString::number(facts.durationSeconds)));
        const QList<QImage> frames = test::videoFrames(path);
        const test::CounterRun run = test::readCounters(frames, kBits, kCounterAt - kRegion.topLeft(), kBlock);
        QVERIFY(run.rising);
        QVERIFY2(run.span >= 2 * kFramesPerSecond - 12 - int(kStillFor * kFramesPerSecond)
                && run.span <= 2 * kFramesPerSecond + 12,
            qPrintable(QString::number(run.span)));
        // Outside the counter lies the shared screen's desktop colour, not the overlay's dimming.
        const QColor corner = frames.last().pixelColor(facts.size.width() - 8, facts.size.height() - 8);
        QVERIFY2(qAbs(corner.blue() - kDesktop.blue()) < 12 && qAbs(corner.red() - kDesktop.red()) < 12,
            qPrintable(corner.name()));
    }

    // Stopped by `record stop`, by the same command again, or by quitting (which finishes the file
    // before the program goes): the file is as long as the recording ran, and plays to its end.
    void stoppedByTheUser_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("record stop") << QStringList { QStringLiteral("record"), QStringLiteral("stop") };
        QTest::newRow("the same command again") << QStringList { QStringLiteral("record"), QStringLiteral("screen") };
        QTest::newRow("quit") << QStringList { QStringLiteral("quit") };
    }

    void stoppedByTheUser()
    {
        QFETCH(QStringList, command);
        QVERIFY(m_program->send({ QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--action"),
            QStringLiteral("save") }));
        QVERIFY(m_program->waitForLog("ivoreld.record: Recording 1280 x 720", 20000));
        QTest::qWait(2000);
        QVERIFY(m_program->send(command));
        QString path;
        if (command.first() == QLatin1String("quit")) {
            QVERIFY(m_program->process()->waitForFinished(15000));
            QCOMPARE(recordings().size(), 1);
            path = recordings().first();
        } else {
            path = finishedRecording("Saved as ");
        }
        QVERIFY2(!path.isEmpty(), recordLines().constData());
        const test::VideoFacts facts = test::probeVideo(path);
        QVERIFY(facts.readable);
        QVERIFY2(facts.durationSeconds >= 1.8 && facts.durationSeconds <= 2.8,
            qPrintable(QString::number(facts.durationSeconds)));
        QCOMPARE(test::videoFrames(path).size(), facts.frames);
    }

    // The desktop ends the sharing while the recording runs: the file ends there, plays, and the
    // notice says the recording stopped early.
    void sharingEndedByTheDesktopKeepsThePart()
    {
        QVERIFY(m_program->send({ QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--duration"),
            QStringLiteral("20"), QStringLiteral("--format"), QStringLiteral("webm") }));
        QVERIFY(m_program->waitForLog("Recording 1280 x 720", 20000));
        QTest::qWait(2500);
        QVERIFY(g_desktop->endScreenSharing());
        const QString path = finishedRecording("The recording stopped early: The desktop ended the screen sharing.");
        QVERIFY2(!path.isEmpty(), recordLines().constData());
        const test::VideoFacts facts = test::probeVideo(path);
        QVERIFY(facts.readable);
        QCOMPARE(facts.codec, QStringLiteral("vp9"));
        QVERIFY2(facts.durationSeconds > 2.0 && facts.durationSeconds < 5.0,
            qPrintable(QString::number(facts.durationSeconds)));
        QCOMPARE(test::videoFrames(path).size(), facts.frames);
    }

    // The desktop is asked to draw the pointer into the pictures, or to leave it out, as the
    // settings say.
    void pointerAsTheSettingsSay_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("asked");
        QTest::newRow("shown") << true << QStringLiteral("types=1 multiple=0 cursor_mode=2");
        QTest::newRow("hidden") << false << QStringLiteral("types=1 multiple=0 cursor_mode=1");
    }

    void pointerAsTheSettingsSay()
    {
        QFETCH(bool, shown);
        QFETCH(QString, asked);
        AppSettings settings = this->settings();
        settings.recordingShowsPointer = shown;
        QVERIFY(startProgram(settings));
        const qsizetype before = g_desktop->screenCastRequests().size();
        QVERIFY(m_program->send(
            { QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--duration"), QStringLiteral("1") }));
        QVERIFY2(!finishedRecording("Saved as ").isEmpty(), recordLines().constData());
        const QStringList requests = g_desktop->screenCastRequests();
        QCOMPARE(requests.size(), before + 1);
        QCOMPARE(requests.last(), asked);
    }

    // The user declines in the desktop's dialog: nothing is recorded and nothing is reported as
    // wrong, and the next recording starts as usual.
    void declinedInTheDesktopsDialog()
    {
        QVERIFY(g_desktop->setScreenCastAnswer(1));
        const qsizetype logBefore = m_program->log().size();
        QVERIFY(m_program->send(
            { QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--duration"), QStringLiteral("1") }));
        QVERIFY(m_program->waitForLog("(cancelled)", 20000));
        QTest::qWait(500);
        QVERIFY(g_desktop->setScreenCastAnswer(0));
        QVERIFY(recordings().isEmpty());
        const QByteArray since = m_program->log().mid(logBefore);
        QVERIFY2(!since.contains("W ivoreld.app"), since.constData());

        QVERIFY(m_program->send(
            { QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--duration"), QStringLiteral("1") }));
        QVERIFY2(!finishedRecording("Saved as ").isEmpty(), recordLines().constData());
    }

    // Where the desktop offers no single window, asking for one says so and records nothing.
    void windowWhereTheDesktopSharesNone()
    {
        QVERIFY(m_program->send({ QStringLiteral("record"), QStringLiteral("window") }));
        QVERIFY(m_program->waitForLog("This desktop cannot share a single window for recording.", 20000));
        QTest::qWait(500);
        QVERIFY(recordings().isEmpty());
    }

    // The desktop shares a screen at a time: with two, "all screens" says so instead of recording
    // one of them as if it were all. (Last: the second output stays.)
    void allScreensOfTwoAreRefused()
    {
        QVERIFY(test::WaylandDesktop::swaymsg({ QStringLiteral("create_output") }));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
        // The program learns of the output as this test process did, a moment apart.
        QTest::qWait(1000);
        QVERIFY(m_program->send({ QStringLiteral("record"), QStringLiteral("all-screens") }));
        QVERIFY(m_program->waitForLog("On Wayland a recording takes one screen at a time", 20000));
        QTest::qWait(500);
        QVERIFY(recordings().isEmpty());
    }
};

int main(int argc, char *argv[])
{
    test::WaylandDesktop desktop;
    desktop.setScreenCastSource(QStringLiteral("%1/ScreenCastSource %2x%3 RGBx %4 %5")
                                    .arg(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath())
                                    .arg(kScreen.width())
                                    .arg(kScreen.height())
                                    .arg(kStillFrom)
                                    .arg(kStillFor));
    g_desktop = &desktop;
    return test::runOnWaylandDesktop<tst_RecordingWayland>(argc, argv, desktop, &g_skipReason);
}

#include "tst_RecordingWayland.moc"
