#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <memory>

#include "base/RecordingFormat.h"

namespace ivoreld
{

// Turns a stream of frames into a video file. One thread at a time: the recorder's encoding
// thread opens, writes and finishes it. Failures are sentences for the user.
class VideoEncoder
{
public:
    struct Options {
        QString path;
        RecordingFormat format = RecordingFormat::Mp4;
        // The frames' size in pixels; every frame written has it.
        QSize frameSize;
        int framesPerSecond = 30;
        // Wider GIFs are scaled down to this width.
        int gifMaxWidth = 800;
    };

    virtual ~VideoEncoder() = default;

    // The size the file's pictures have: even for the video codecs, scaled down for a wide GIF.
    static QSize outputSize(const Options &options);

    // Creates the file and prepares the codec; false with `error` when that cannot be done.
    virtual bool open(const Options &options, QString *error) = 0;
    // One frame (32-bit RGB of the options' size) shown from `frameIndex` / framesPerSecond on.
    // Indexes rise; gaps are frames that were not grabbed. False with `error` when the file
    // cannot take it (a full disk, say): the caller then finishes what was written.
    virtual bool write(const QImage &frame, qint64 frameIndex, QString *error) = 0;
    // Writes what the codec still holds and closes the file, playable where the codec allows.
    virtual bool finish(QString *error) = 0;

    // The encoder this build has; null when it was built without one (see unavailableReason).
    static std::unique_ptr<VideoEncoder> create();
    // Why recording is not possible in this build; empty when it is.
    static QString unavailableReason();
};

} // namespace ivoreld
