#pragma once

#include <QFile>
#include <QTemporaryFile>
#include <memory>

#include "record/VideoEncoder.h"

struct AVCodecContext;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace ivoreld
{

// The encoder on FFmpeg's libraries: H.264 (libx264) in MP4, VP9 (libvpx) in WebM, and GIF with a
// palette generated from all of the recording's frames. A GIF's frames wait, scaled, in a
// temporary file while the palette is gathered; the file is written from them when it ends.
class FfmpegEncoder : public VideoEncoder
{
public:
    FfmpegEncoder();
    ~FfmpegEncoder() override;
    FfmpegEncoder(const FfmpegEncoder &) = delete;
    FfmpegEncoder &operator=(const FfmpegEncoder &) = delete;

    bool open(const Options &options, QString *error) override;
    bool write(const QImage &frame, qint64 frameIndex, QString *error) override;
    bool finish(QString *error) override;

private:
    bool openOutput(int codecId, const char *encoderName, int pixelFormat, QString *error);
    bool openPaletteGathering(QString *error);
    // Sends a frame (or, null, the end) to the codec and writes the packets it gives back.
    bool encode(AVFrame *frame, QString *error);
    bool writeGif(QString *error);
    void close();

    Options m_options;
    QSize m_outputSize;
    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_codec = nullptr;
    AVStream *m_stream = nullptr;
    SwsContext *m_scaler = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    bool m_headerWritten = false;
    // GIF: the palette's filters and the frames waiting for it.
    AVFilterGraph *m_paletteGraph = nullptr;
    AVFilterContext *m_paletteSource = nullptr;
    AVFilterContext *m_paletteSink = nullptr;
    std::unique_ptr<QTemporaryFile> m_pending;
    qint64 m_pendingFrames = 0;
};

} // namespace ivoreld
