/*
 * Checks recordings by running ffprobe and ffmpeg and parsing what they print. probeVideo()
 * supplies the frame size that videoFrames() needs to cut ffmpeg's raw output into images. The
 * counter functions go with it: drawCounter() puts a number into a picture as black and white
 * blocks, readCounter() gets it back from a decoded frame, and readCounters() compares
 * neighbouring frames to find time that was skipped or ran backwards.
 */
#include "support/VideoFiles.h"

#include <QPainter>
#include <QProcess>
#include <QStringList>
#include <QTest>

namespace ivoreld::test
{
namespace
{

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Output of a failed run is dropped even if there was some, so an empty result means failure
    // to the callers: an unreadable video or no frames.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

} // namespace

void addRecordingFormatRows()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("codec");
    QTest::newRow("mp4") << QStringLiteral("mp4") << QStringLiteral("h264");
    QTest::newRow("webm") << QStringLiteral("webm") << QStringLiteral("vp9");
    QTest::newRow("gif") << QStringLiteral("gif") << QStringLiteral("gif");
}

VideoFacts probeVideo(const QString &path)
{
    VideoFacts facts;
    const QByteArray output = run(QStringLiteral("ffprobe"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
            QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
            QStringLiteral("stream=codec_name,width,height,nb_read_frames:format=duration"), QStringLiteral("-of"),
            QStringLiteral("default=noprint_wrappers=1"), path });
    for (const QByteArray &line : output.split('\n')) {
        // The output is made of lines such as width=640; the empty piece after the last line feed
        // has no equals sign and is skipped.
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == "codec_name")
            facts.codec = QString::fromLatin1(value);
        else if (key == "width")
            facts.size.setWidth(value.toInt());
        else if (key == "height")
            facts.size.setHeight(value.toInt());
        else if (key == "nb_read_frames")
            facts.frames = value.toInt();
        else if (key == "duration")
            facts.durationSeconds = value.toDouble();
    }
    // A new QSize is invalid until both width and height are set. The duration is not required,
    // and stays 0 when ffprobe gives no number.
    facts.readable = !facts.codec.isEmpty() && facts.size.isValid() && facts.frames > 0;
    return facts;
}

QList<QImage> videoFrames(const QString &path, const QRect &crop)
{
    const VideoFacts facts = probeVideo(path);
    if (!facts.readable)
        return {};
    // Keeps the crop within the picture: in a 100x50 video, a 40x40 crop at (80, 40) becomes
    // 20x10.
    const QRect area
        = crop.isValid() ? crop.intersected(QRect(QPoint(0, 0), facts.size)) : QRect(QPoint(0, 0), facts.size);
    if (area.isEmpty())
        return {};
    QStringList arguments { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path };
    arguments << QStringLiteral("-vf")
              << QStringLiteral("crop=%1:%2:%3:%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
    // Every decoded frame as it is, none repeated or dropped to fit a rate.
    arguments << QStringLiteral("-vsync") << QStringLiteral("passthrough") << QStringLiteral("-f")
              << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt") << QStringLiteral("rgb24")
              << QStringLiteral("-");
    const QByteArray raw = run(QStringLiteral("ffmpeg"), arguments);
    // The raw rgb24 stream has no headers and no padding. A 20x10 area takes 600 bytes, so 1800
    // bytes give frames at 0, 600 and 1200; an incomplete tail is ignored.
    const qsizetype frameBytes = qsizetype(area.width()) * area.height() * 3;
    QList<QImage> frames;
    for (qsizetype offset = 0; offset + frameBytes <= raw.size(); offset += frameBytes) {
        // The row length is passed because QImage would otherwise expect rows aligned to four
        // bytes. The image merely points into raw, hence the deep copy below.
        QImage frame(reinterpret_cast<const uchar *>(raw.constData() + offset), area.width(), area.height(),
            area.width() * 3, QImage::Format_RGB888);
        frames.append(frame.copy());
    }
    return frames;
}

void drawCounter(QImage &image, const QPoint &at, int blockSize, int bits, int value)
{
    QPainter painter(&image);
    // The lowest bit is leftmost: 5 in four bits is white, black, white, black. Bits of the value
    // beyond the given number are not drawn.
    for (int bit = 0; bit < bits; ++bit)
        painter.fillRect(
            QRect(at.x() + bit * blockSize, at.y(), blockSize, blockSize), (value >> bit) & 1 ? Qt::white : Qt::black);
}

int readCounter(const QImage &frame, const QPointF &at, double blockSize, int bits)
{
    int value = 0;
    for (int bit = 0; bit < bits; ++bit) {
        // The middle of the block: its edges blur into the neighbours in a lossy codec.
        const QPointF centre = at + QPointF((bit + 0.5) * blockSize, 0.5 * blockSize);
        int sum = 0;
        int count = 0;
        // Averages up to 25 pixels around the middle, so noise in a few does not flip the bit.
        // Points outside the frame are left out, and a block wholly outside reads as 0.
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const QPoint p = centre.toPoint() + QPoint(dx, dy);
                if (!frame.rect().contains(p))
                    continue;
                sum += qGray(frame.pixel(p));
                ++count;
            }
        }
        if (count > 0 && sum / count > 128)
            value |= 1 << bit;
    }
    return value;
}

CounterRun readCounters(const QList<QImage> &frames, int bits, const QPointF &at, double blockSize)
{
    CounterRun run;
    for (const QImage &frame : frames) {
        const int value = readCounter(frame, at, blockSize, bits);
        if (!run.values.isEmpty()) {
            // The counter runs round after 2^bits frame times; a step back of less than half
            // of that is a step back.
            const int range = 1 << bits;
            // With four bits, going from 15 to 1 gives 2, while going from 5 to 4 gives 15, which
            // the next lines turn into -1.
            int step = (value - run.values.last() + range) % range;
            if (step > range / 2)
                step -= range;
            // Steps back do not shorten the span. The values 3, 4, 6, 6, 9 make steps of 1, 2, 0
            // and 3: the span is 6, skipped is 1, and lost() is 6 - 4 = 2.
            if (step > 0)
                run.span += step;
            // Two clocks of the same rate close to the same phase beat: a frame time shows twice
            // and one near it not at all. A frame out of its time by more steps over two or more.
            if (step < 0)
                run.rising = false;
            else if (step > 2)
                run.skipped += step - 2;
        }
        run.values.append(value);
    }
    return run;
}

} // namespace ivoreld::test
