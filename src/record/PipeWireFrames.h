#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <memory>

#include "record/FrameSource.h"

namespace ivoreld
{

// Frames of a PipeWire video stream (a screen the desktop shares): the stream is read on a thread
// of PipeWire's, each new picture is cut to the area and kept, and grab() hands out the latest,
// so a screen that does not change (and sends nothing) still gives a frame at every frame time.
// Takes 32-bit pictures in shared memory, in either byte order.
class PipeWireFrames : public FrameSource
{
public:
    struct Options {
        // The PipeWire remote the desktop handed over; owned from here on.
        int remoteFd = -1;
        quint32 node = 0;
        // What to keep of each picture, in the stream's logical pixels (`logicalSize`); the whole
        // picture when empty.
        QRect area;
        // The stream's size in logical pixels; its pictures may have more (a scaled screen). The
        // pictures' own size when empty.
        QSize logicalSize;
        int framesPerSecond = 30;
    };

    PipeWireFrames();
    ~PipeWireFrames() override;
    PipeWireFrames(const PipeWireFrames &) = delete;
    PipeWireFrames &operator=(const PipeWireFrames &) = delete;

    // Connects to the stream; false with `error` when it cannot.
    bool start(const Options &options, QString *error);
    // True once a picture has arrived.
    bool hasFrame() const;
    // Ends the frames from outside (the desktop closed the session).
    void end(const QString &reason);

    QImage grab() override;
    QString endedReason() const override;

    struct Stream;

private:
    std::unique_ptr<Stream> m_stream;
};

} // namespace ivoreld
