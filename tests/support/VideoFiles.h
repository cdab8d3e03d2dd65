#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <algorithm>

// What FFmpeg's own tools read in a recording: the checks of the tests that follow a recording to
// its file.
namespace ivoreld::test
{

struct VideoFacts {
    bool readable = false;
    QString codec;
    QSize size;
    // Counted by decoding every frame.
    int frames = 0;
    double durationSeconds = 0;
};

// A test table's columns "format" (the command line's word) and "codec" (ffprobe's name for what
// the file holds), with a row for each format a recording can have.
void addRecordingFormatRows();

// ffprobe's view of the file (or of bytes written to a temporary file).
VideoFacts probeVideo(const QString &path);
// Every frame of the file, cut to `crop` (in the video's pixels; the whole frame when invalid).
QList<QImage> videoFrames(const QString &path, const QRect &crop = QRect());

// Draws `value` as a row of blocks, one per bit from the lowest, white for 1 and black for 0: a
// number that survives lossy video codecs and a 256-colour palette.
void drawCounter(QImage &image, const QPoint &at, int blockSize, int bits, int value);
// Reads such a row back, with `at` and `blockSize` in the frame's pixels (a scaled GIF has smaller ones).
int readCounter(const QImage &frame, const QPointF &at, double blockSize, int bits);

// The counter's values in the frames. Two clocks of the same rate beat against each other: a frame
// time may show twice and the next one not at all. Frames the recording lost show as more time
// passing than frames were written for.
struct CounterRun {
    QList<int> values;
    // Frame times stepped over beyond the beat's one at a time: frames taken out of their time,
    // or lost.
    int skipped = 0;
    bool rising = true;
    // Frame times from the first frame to the last.
    int span = 0;
    int lost() const { return std::max(0, span - int(values.size() - 1)); }
};
CounterRun readCounters(const QList<QImage> &frames, int bits, const QPointF &at, double blockSize);

} // namespace ivoreld::test
