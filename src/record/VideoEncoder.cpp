#include "record/VideoEncoder.h"

#include <QCoreApplication>
#include <algorithm>

#if defined(IVORELD_HAVE_FFMPEG)
#include "record/FfmpegEncoder.h"
#endif

namespace ivoreld
{

QSize VideoEncoder::outputSize(const Options &options)
{
    const QSize size = options.frameSize;
    if (size.isEmpty())
        return QSize();
    if (options.format != RecordingFormat::Gif)
        // 4:2:0 video keeps one colour sample per two-by-two block: an odd last row or column goes.
        return QSize(std::max(2, size.width() & ~1), std::max(2, size.height() & ~1));
    if (options.gifMaxWidth <= 0 || size.width() <= options.gifMaxWidth)
        return size;
    const int height = std::max(1, int(qint64(size.height()) * options.gifMaxWidth / size.width()));
    return QSize(options.gifMaxWidth, height);
}

std::unique_ptr<VideoEncoder> VideoEncoder::create()
{
#if defined(IVORELD_HAVE_FFMPEG)
    return std::make_unique<FfmpegEncoder>();
#else
    return nullptr;
#endif
}

QString VideoEncoder::unavailableReason()
{
#if defined(IVORELD_HAVE_FFMPEG)
    return QString();
#else
    return QCoreApplication::translate("Recording",
        "This Ivoreld was built without FFmpeg's libraries (libavcodec, libavformat, libavfilter, libswscale), "
        "so it cannot record the screen.");
#endif
}

} // namespace ivoreld
