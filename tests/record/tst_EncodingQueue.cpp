// The encoding thread and its bounded queue, with the build's real encoder writing real files that
// FFmpeg's own tools read back, and with an encoder that is held up on purpose to show what the
// queue does when the encoding cannot keep up.
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "record/EncodingQueue.h"
#include "record/VideoEncoder.h"
#include "support/VideoFiles.h"

using namespace ivoreld;

namespace
{

// Takes frames only when the test lets it: the encoding thread is stuck in write() meanwhile.
class HeldEncoder : public VideoEncoder
{
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<int> written = 0;
        std::atomic<bool> failNext = false;
    };

    explicit HeldEncoder(Gate &gate)
        : m_gate(gate)
    {
    }
    bool open(const Options &, QString *) override { return true; }
    bool write(const QImage &, qint64, QString *error) override
    {
        std::unique_lock lock(m_gate.mutex);
        m_gate.opened.wait(lock, [this] { return m_gate.open; });
        if (m_gate.failNext) {
            *error = QStringLiteral("No space left on device");
            return false;
        }
        ++m_gate.written;
        return true;
    }
    bool finish(QString *) override { return true; }

private:
    Gate &m_gate;
};

QImage counterFrame(int value)
{
    QImage frame(320, 96, QImage::Format_RGB32);
    frame.fill(QColor(90, 110, 160));
    test::drawCounter(frame, QPoint(0, 32), 32, 10, value);
    return frame;
}

} // namespace

class tst_EncodingQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outputSizes_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<int>("gifMaxWidth");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("mp4 odd") << "mp4" << QSize(501, 181) << 800 << QSize(500, 180);
        QTest::newRow("webm even") << "webm" << QSize(1920, 1080) << 800 << QSize(1920, 1080);
        QTest::newRow("mp4 one pixel") << "mp4" << QSize(1, 1) << 800 << QSize(2, 2);
        QTest::newRow("gif narrow") << "gif" << QSize(501, 181) << 800 << QSize(501, 181);
        QTest::newRow("gif wide") << "gif" << QSize(1280, 800) << 800 << QSize(800, 500);
        QTest::newRow("gif thin strip") << "gif" << QSize(4000, 1) << 400 << QSize(400, 1);
        QTest::newRow("empty") << "mp4" << QSize(0, 10) << 800 << QSize();
    }

    void outputSizes()
    {
        QFETCH(QString, format);
        QFETCH(QSize, frame);
        QFETCH(int, gifMaxWidth);
        QFETCH(QSize, expected);
        VideoEncoder::Options options;
        options.format = *recordingFormatFromName(format);
        options.frameSize = frame;
        options.gifMaxWidth = gifMaxWidth;
        QCOMPARE(VideoEncoder::outputSize(options), expected);
    }

    // Every frame handed over is in the file, in order, at its time.
    void writesWhatItIsGiven_data() { test::addRecordingFormatRows(); }

    void writesWhatItIsGiven()
    {
        QFETCH(QString, format);
        QFETCH(QString, codec);
        if (!VideoEncoder::unavailableReason().isEmpty())
            QSKIP("Built without an encoder");
        QTemporaryDir dir;
        VideoEncoder::Options options;
        options.path = dir.filePath(QStringLiteral("out.") + format);
        options.format = *recordingFormatFromName(format);
        options.frameSize = QSize(320, 96);
        options.framesPerSecond = 30;
        std::unique_ptr<VideoEncoder> encoder = VideoEncoder::create();
        QString error;
        QVERIFY2(encoder->open(options, &error), qPrintable(error));
        std::optional<EncodingQueue::Outcome> outcome;
        {
            EncodingQueue queue(std::move(encoder), 64);
            for (int index = 0; index < 45; ++index)
                QVERIFY(queue.push(counterFrame(index), index));
            std::mutex mutex;
            std::condition_variable done;
            queue.finish([&](EncodingQueue::Outcome result) {
                std::lock_guard lock(mutex);
                outcome = result;
                done.notify_one();
            });
            std::unique_lock lock(mutex);
            QVERIFY(done.wait_for(lock, std::chrono::seconds(60), [&] { return outcome.has_value(); }));
        }
        QVERIFY2(outcome->ok, qPrintable(outcome->error));
        QCOMPARE(outcome->framesWritten, 45);
        const test::VideoFacts facts = test::probeVideo(options.path);
        QCOMPARE(facts.codec, codec);
        QCOMPARE(facts.size, QSize(320, 96));
        QCOMPARE(facts.frames, 45);
        QVERIFY2(qAbs(facts.durationSeconds - 1.5) <= 0.05, qPrintable(QString::number(facts.durationSeconds)));
        const QList<QImage> frames = test::videoFrames(options.path);
        QCOMPARE(frames.size(), 45);
        for (int index = 0; index < frames.size(); ++index)
            QCOMPARE(test::readCounter(frames[index], QPointF(0, 32), 32, 10), index);
    }

    // An encoder that is behind never has more than the queue's frames waiting: the rest are
    // refused (for the recorder to count) and nothing grows.
    void dropsWhatTheQueueCannotHold()
    {
        HeldEncoder::Gate gate;
        std::optional<EncodingQueue::Outcome> outcome;
        {
            EncodingQueue queue(std::make_unique<HeldEncoder>(gate), 4);
            int accepted = 0;
            for (int index = 0; index < 20; ++index)
                accepted += queue.push(counterFrame(index), index);
            // Four wait, and one more may already be in the encoder's hands.
            QVERIFY2(accepted == 4 || accepted == 5, qPrintable(QString::number(accepted)));
            {
                std::lock_guard lock(gate.mutex);
                gate.open = true;
            }
            gate.opened.notify_all();
            QTRY_COMPARE(gate.written.load(), accepted);
            // Caught up, it takes frames again.
            QVERIFY(queue.push(counterFrame(20), 20));
            queue.finish([&](EncodingQueue::Outcome result) { outcome = result; });
        }
        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        QCOMPARE(outcome->framesWritten, qint64(gate.written.load()));
    }

    // A write that fails (a full disk) ends the intake; the file is finished with what it has and
    // the error is told.
    void aFailedWriteStopsTheIntake()
    {
        HeldEncoder::Gate gate;
        gate.open = true;
        std::optional<EncodingQueue::Outcome> outcome;
        {
            EncodingQueue queue(std::make_unique<HeldEncoder>(gate), 4);
            QVERIFY(queue.push(counterFrame(0), 0));
            QTRY_COMPARE(gate.written.load(), 1);
            gate.failNext = true;
            QVERIFY(queue.push(counterFrame(1), 1));
            QTRY_VERIFY(queue.failed());
            QVERIFY(!queue.push(counterFrame(2), 2));
            queue.finish([&](EncodingQueue::Outcome result) { outcome = result; });
        }
        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        QCOMPARE(outcome->framesWritten, 1);
        QCOMPARE(outcome->error, QStringLiteral("No space left on device"));
    }

    // A file that cannot be made is said so before any frame is taken.
    void anUnwritablePathIsRefusedAtOpen()
    {
        if (!VideoEncoder::unavailableReason().isEmpty())
            QSKIP("Built without an encoder");
        VideoEncoder::Options options;
        options.path = QStringLiteral("/proc/ivoreld-no-such-folder/out.mp4");
        options.frameSize = QSize(64, 64);
        std::unique_ptr<VideoEncoder> encoder = VideoEncoder::create();
        QString error;
        QVERIFY(!encoder->open(options, &error));
        QVERIFY2(error.startsWith(QStringLiteral("Could not write /proc/ivoreld-no-such-folder/out.mp4: ")),
            qPrintable(error));
    }
};

QTEST_MAIN(tst_EncodingQueue)
#include "tst_EncodingQueue.moc"
