/*
 * Encodes 32-bit screen images to MP4, WebM or GIF with the FFmpeg libraries. open() sets up
 * encoder, container and file, write() takes the frames, and finish() flushes the encoder, ends
 * the file and frees everything. MP4 and WebM frames are converted and encoded as they come. GIF
 * frames are first kept raw in a temporary file while a filter graph gathers their colours, and
 * writeGif() later reads them back through the finished palette. Both ways meet in encode(), which
 * passes packets to the container.
 */
#include "record/FfmpegEncoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "base/Logging.h"

namespace ivoreld
{
namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("Recording", text);
}

QString averror(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Returns false so that a caller can report and leave in one statement: return fail(error, ...). A
// null `error` drops the text.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Frames as the screen gives them: 32-bit words 0xffRRGGBB, which in memory on this machine's byte
// order is the format below.
constexpr AVPixelFormat kScreenFormat = AV_PIX_FMT_RGB32;

} // namespace

FfmpegEncoder::FfmpegEncoder() = default;

FfmpegEncoder::~FfmpegEncoder()
{
    // Frees only. Without finish() before it, the encoder is not flushed and the file gets no
    // trailer.
    close();
}

void FfmpegEncoder::close()
{
    // Works from any state, also after an open() that stopped half way: the FFmpeg free functions
    // used here accept null. The file is closed first because avformat_free_context() does not
    // close it.
    if (m_format) {
        if (m_format->pb)
            avio_closep(&m_format->pb);
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    avcodec_free_context(&m_codec);
    sws_freeContext(m_scaler);
    // sws_freeContext() takes the pointer by value, so it has to be cleared by hand; the
    // av..._free() calls that take an address clear it themselves.
    m_scaler = nullptr;
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avfilter_graph_free(&m_paletteGraph);
    // The filter contexts belonged to the graph and m_stream to the format context. Both are
    // already freed, so the pointers are only cleared.
    m_paletteSource = m_paletteSink = nullptr;
    // Destroying the QTemporaryFile also removes the raw GIF frames from the disk.
    m_pending.reset();
    m_stream = nullptr;
}

bool FfmpegEncoder::open(const Options &options, QString *error)
{
    // A failure further on leaves what was already allocated in the members; close() releases it,
    // at the latest from the destructor.
    m_options = options;
    m_outputSize = outputSize(options);
    // The frame rate becomes the denominator of the time base, so zero cannot be let through.
    if (m_outputSize.isEmpty() || options.framesPerSecond <= 0)
        return fail(error, tr("There is nothing to record."));
    // Applies to the whole process, not just to this encoder.
    av_log_set_level(AV_LOG_ERROR);

    switch (options.format) {
    case RecordingFormat::Mp4:
        return openOutput(AV_CODEC_ID_H264, "libx264", AV_PIX_FMT_YUV420P, error);
    case RecordingFormat::Webm:
        return openOutput(AV_CODEC_ID_VP9, "libvpx-vp9", AV_PIX_FMT_YUV420P, error);
    case RecordingFormat::Gif:
        // The file is written at the end, from the palette of every frame; made now, so that a
        // folder that cannot take it is known before the recording starts.
        return openOutput(AV_CODEC_ID_GIF, "gif", AV_PIX_FMT_PAL8, error) && openPaletteGathering(error);
    }
    return fail(error, tr("Unknown recording format."));
}

bool FfmpegEncoder::openOutput(int codecId, const char *encoderName, int pixelFormat, QString *error)
{
    const QByteArray path = QFile::encodeName(m_options.path);
    const char *muxer = m_options.format == RecordingFormat::Mp4 ? "mp4"
        : m_options.format == RecordingFormat::Webm              ? "webm"
                                                                 : "gif";
    int result = avformat_alloc_output_context2(&m_format, nullptr, muxer, path.constData());
    if (result < 0 || !m_format)
        return fail(error, tr("The recording could not be prepared (%1).").arg(averror(result)));

    // The named encoder comes first because the options set below are written for it. Any other
    // encoder for the same codec is the fallback.
    const AVCodec *codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec)
        codec = avcodec_find_encoder(AVCodecID(codecId));
    if (!codec)
        return fail(error,
            tr("FFmpeg on this system has no %1 encoder, which recording in this format needs.")
                .arg(QLatin1String(encoderName)));

    m_codec = avcodec_alloc_context3(codec);
    m_codec->width = m_outputSize.width();
    m_codec->height = m_outputSize.height();
    // One tick is one frame, so a frame's index serves directly as its timestamp: index 45 at 30
    // frames per second is shown at 1.5 s.
    m_codec->time_base = AVRational { 1, m_options.framesPerSecond };
    m_codec->framerate = AVRational { m_options.framesPerSecond, 1 };
    m_codec->pix_fmt = AVPixelFormat(pixelFormat);
    // A key frame at least every two seconds' worth of frames, 60 at 30 per second. In MP4 each
    // key frame also starts a new fragment, so a larger value would lose more when a recording is
    // cut off.
    m_codec->gop_size = m_options.framesPerSecond * 2;
    // Such containers keep the codec's headers once in their own header, not in the stream. The
    // encoder has to know this before it is opened.
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary *codecOptions = nullptr;
    if (m_options.format == RecordingFormat::Mp4) {
        // Screens are mostly still and sharp: a fast preset keeps up at full frame rate on one
        // core, and constant quality spends bits only where the picture moves.
        av_dict_set(&codecOptions, "preset", "superfast", 0);
        av_dict_set(&codecOptions, "crf", "23", 0);
        // No frames held back for later ones: what stop finds queued is written at once.
        av_dict_set(&codecOptions, "tune", "zerolatency", 0);
    } else if (m_options.format == RecordingFormat::Webm) {
        // Compression is traded for speed here, since frames have to be encoded as fast as the
        // screen delivers them.
        av_dict_set(&codecOptions, "deadline", "realtime", 0);
        av_dict_set(&codecOptions, "cpu-used", "8", 0);
        av_dict_set(&codecOptions, "row-mt", "1", 0);
        av_dict_set(&codecOptions, "crf", "32", 0);
        // With a bit rate of 0, libvpx takes crf as a constant quality; otherwise crf would only
        // limit the quality within a target rate.
        av_dict_set(&codecOptions, "b", "0", 0);
        // No look-ahead, for the same reason as "zerolatency" above.
        av_dict_set(&codecOptions, "lag-in-frames", "0", 0);
    }
    // Options the encoder does not know stay in the dictionary and cause no error, so a fallback
    // encoder can still open. The dictionary has to be freed in either case.
    result = avcodec_open2(m_codec, codec, &codecOptions);
    av_dict_free(&codecOptions);
    if (result < 0)
        return fail(
            error, tr("The %1 encoder could not be started (%2).").arg(QLatin1String(encoderName), averror(result)));

    m_stream = avformat_new_stream(m_format, nullptr);
    // Only a wish: avformat_write_header() may choose another time base, which is why encode()
    // rescales timestamps.
    m_stream->time_base = m_codec->time_base;
    // Copied after avcodec_open2(), because opening the encoder is what fills in its global
    // headers.
    avcodec_parameters_from_context(m_stream->codecpar, m_codec);

    // Creates the file or empties an existing one. It comes after the encoder has started, so a
    // missing encoder leaves a file already there untouched.
    result = avio_open(&m_format->pb, path.constData(), AVIO_FLAG_WRITE);
    if (result < 0)
        return fail(
            error, tr("Could not write %1: %2.").arg(QDir::toNativeSeparators(m_options.path), averror(result)));

    AVDictionary *muxerOptions = nullptr;
    if (m_options.format == RecordingFormat::Mp4)
        // In fragments that each stand alone: when the disk fills up or the program is killed,
        // what was written up to the last fragment still plays.
        av_dict_set(&muxerOptions, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
    result = avformat_write_header(m_format, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (result < 0)
        return fail(
            error, tr("Could not write %1: %2.").arg(QDir::toNativeSeparators(m_options.path), averror(result)));
    // finish() writes a trailer only when this is set; av_write_trailer() must not be called
    // without a written header.
    m_headerWritten = true;

    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    // This frame is reused for each picture. GIF does without it, since its frames come out of the
    // filter graph in writeGif(), and its scaler is made in openPaletteGathering().
    if (m_options.format != RecordingFormat::Gif) {
        m_frame->format = m_codec->pix_fmt;
        m_frame->width = m_codec->width;
        m_frame->height = m_codec->height;
        if (av_frame_get_buffer(m_frame, 0) < 0)
            return fail(error, tr("Not enough memory to record."));
        // Both sizes are the same, so only the pixel format changes and the cheapest scaling
        // method is enough.
        m_scaler = sws_getContext(m_outputSize.width(), m_outputSize.height(), kScreenFormat, m_outputSize.width(),
            m_outputSize.height(), m_codec->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
        if (!m_scaler)
            return fail(error, tr("The recording could not be prepared (colour conversion)."));
    }
    return true;
}

bool FfmpegEncoder::openPaletteGathering(QString *error)
{
    m_pending = std::make_unique<QTemporaryFile>(QDir(QDir::tempPath()).filePath(QStringLiteral("ivoreld-gif-XXXXXX")));
    if (!m_pending->open())
        return fail(
            error, tr("Could not keep the GIF's frames in the temporary folder: %1.").arg(m_pending->errorString()));

    m_paletteGraph = avfilter_graph_alloc();
    // Describes the frames write() will push; size, format and time base must match them.
    const QByteArray source = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=1/%4:pixel_aspect=1/1")
                                  .arg(m_outputSize.width())
                                  .arg(m_outputSize.height())
                                  .arg(int(kScreenFormat))
                                  .arg(m_options.framesPerSecond)
                                  .toLatin1();
    AVFilterContext *palettegen = nullptr;
    // The chain is buffer, palettegen, buffersink. Frames go in during the recording, and the
    // palette comes out once the input has ended.
    if (avfilter_graph_create_filter(
            &m_paletteSource, avfilter_get_by_name("buffer"), "in", source.constData(), nullptr, m_paletteGraph)
            < 0
        || avfilter_graph_create_filter(
               &palettegen, avfilter_get_by_name("palettegen"), "palette", nullptr, nullptr, m_paletteGraph)
            < 0
        || avfilter_graph_create_filter(
               &m_paletteSink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, m_paletteGraph)
            < 0
        || avfilter_link(m_paletteSource, 0, palettegen, 0) < 0 || avfilter_link(palettegen, 0, m_paletteSink, 0) < 0
        || avfilter_graph_config(m_paletteGraph, nullptr) < 0)
        return fail(error, tr("FFmpeg's palette filters (palettegen, paletteuse) are missing, which GIFs need."));
    // With equal sizes m_scaler stays null, and write() takes that as the sign to copy rows
    // directly. SWS_AREA averages the source pixels, which keeps fine detail such as text readable
    // when shrinking.
    if (m_options.frameSize != m_outputSize) {
        m_scaler = sws_getContext(m_options.frameSize.width(), m_options.frameSize.height(), kScreenFormat,
            m_outputSize.width(), m_outputSize.height(), kScreenFormat, SWS_AREA, nullptr, nullptr, nullptr);
        if (!m_scaler)
            return fail(error, tr("The recording could not be prepared (scaling)."));
    }
    return true;
}

bool FfmpegEncoder::write(const QImage &frame, qint64 frameIndex, QString *error)
{
    if (!m_codec)
        return fail(error, tr("The recording is not open."));
    // The scaler and the row copies below read the image by the size given to open(), at four
    // bytes per pixel; a smaller image would be read past its end.
    if (frame.size() != m_options.frameSize || frame.depth() != 32)
        return fail(error, tr("A frame of the wrong size reached the encoder."));

    if (m_options.format == RecordingFormat::Gif) {
        // Scaled to the GIF's size, then both to the palette and to the waiting frames.
        AVFrame *scaled = av_frame_alloc();
        scaled->format = kScreenFormat;
        scaled->width = m_outputSize.width();
        scaled->height = m_outputSize.height();
        scaled->pts = frameIndex;
        if (av_frame_get_buffer(scaled, 0) < 0) {
            av_frame_free(&scaled);
            return fail(error, tr("Not enough memory to record."));
        }
        if (m_scaler) {
            const uint8_t *source[1] = { frame.constBits() };
            const int sourceStride[1] = { int(frame.bytesPerLine()) };
            sws_scale(m_scaler, source, sourceStride, 0, frame.height(), scaled->data, scaled->linesize);
        } else {
            av_image_copy_plane(scaled->data[0], scaled->linesize[0], frame.constBits(), int(frame.bytesPerLine()),
                frame.width() * 4, frame.height());
        }
        // Each record in the temporary file is the 8-byte frame index followed by the bare rows.
        // At 640 × 360 a row is 2560 bytes and a record 921608. Rows are written one by one
        // because FFmpeg may pad them, so linesize can exceed rowBytes. writeGif() relies on this
        // exact layout.
        const qsizetype rowBytes = qsizetype(m_outputSize.width()) * 4;
        bool written = m_pending->write(reinterpret_cast<const char *>(&frameIndex), sizeof frameIndex)
            == qint64(sizeof frameIndex);
        for (int y = 0; written && y < m_outputSize.height(); ++y)
            written
                = m_pending->write(reinterpret_cast<const char *>(scaled->data[0] + y * scaled->linesize[0]), rowBytes)
                == rowBytes;
        if (!written) {
            av_frame_free(&scaled);
            return fail(error, tr("The GIF's frames could not be kept: %1.").arg(m_pending->errorString()));
        }
        // Counted only once the whole record was accepted, so one that broke off part way is not
        // among those writeGif() reads back.
        ++m_pendingFrames;
        // Pushed through at once: queued instead, every frame would wait in memory for the end.
        const int result = av_buffersrc_add_frame_flags(m_paletteSource, scaled, AV_BUFFERSRC_FLAG_PUSH);
        // On success the graph has taken over the reference and left the frame blank; on failure
        // the frame is still ours. Freeing it is right in both cases.
        av_frame_free(&scaled);
        if (result < 0)
            return fail(error, tr("The GIF's palette could not take a frame (%1).").arg(averror(result)));
        return true;
    }

    // The encoder may still hold a reference to the previous picture's buffer. This swaps in a
    // private buffer in that case, so that the picture is not overwritten while in use.
    if (av_frame_make_writable(m_frame) < 0)
        return fail(error, tr("Not enough memory to record."));
    const uint8_t *source[1] = { frame.constBits() };
    const int sourceStride[1] = { int(frame.bytesPerLine()) };
    // Reads m_outputSize from the top left corner of the image. Where that is smaller than the
    // frame, the right and bottom edges are cut off, not scaled.
    sws_scale(m_scaler, source, sourceStride, 0, m_outputSize.height(), m_frame->data, m_frame->linesize);
    // Indexes may have gaps where frames were dropped; the picture before a gap simply stays on
    // longer, and the timing remains right.
    m_frame->pts = frameIndex;
    return encode(m_frame, error);
}

bool FfmpegEncoder::encode(AVFrame *frame, QString *error)
{
    // A null frame tells the encoder that no more will come and makes it give out what it holds.
    // AVERROR_EOF means it was told so already, which is no failure.
    int result = avcodec_send_frame(m_codec, frame);
    if (result < 0 && result != AVERROR_EOF)
        return fail(error, tr("The encoder refused a frame (%1).").arg(averror(result)));
    while (true) {
        result = avcodec_receive_packet(m_codec, m_packet);
        // EAGAIN means the encoder wants another frame first, AVERROR_EOF that it is empty after a
        // flush. Reading until one of them comes up also ensures that the next send is accepted.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
            return fail(error, tr("The encoder failed (%1).").arg(averror(result)));
        // Index 45 at 30 frames per second becomes 1500 if the container counts milliseconds.
        av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        // Takes over the packet's data and leaves m_packet blank for the next round. Output is
        // buffered, so a failed disk write may show only in pb->error.
        result = av_interleaved_write_frame(m_format, m_packet);
        if (result < 0 || m_format->pb->error < 0)
            return fail(error,
                tr("Could not write %1: %2.")
                    .arg(QDir::toNativeSeparators(m_options.path), averror(result < 0 ? result : m_format->pb->error)));
    }
}

bool FfmpegEncoder::writeGif(QString *error)
{
    // Nothing was recorded, so there is no palette to make; finish() still completes the file.
    if (m_pendingFrames == 0)
        return true;
    // The null frame ends the input. Only then does palettegen know all the colours and give out
    // its single palette frame.
    int result = av_buffersrc_add_frame(m_paletteSource, nullptr);
    AVFrame *palette = av_frame_alloc();
    if (result >= 0)
        result = av_buffersink_get_frame(m_paletteSink, palette);
    if (result < 0) {
        av_frame_free(&palette);
        return fail(error, tr("The GIF's palette could not be made (%1).").arg(averror(result)));
    }

    // The frames again, through the palette, into the file.
    AVFilterGraph *graph = avfilter_graph_alloc();
    // The same source description as in openPaletteGathering(), but for any size, as the palette
    // is a small picture with dimensions of its own.
    const auto sourceArguments = [this](QSize size) {
        return QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=1/%4:pixel_aspect=1/1")
            .arg(size.width())
            .arg(size.height())
            .arg(int(kScreenFormat))
            .arg(m_options.framesPerSecond)
            .toLatin1();
    };
    const QByteArray framesArguments = sourceArguments(m_outputSize);
    const QByteArray paletteArguments = sourceArguments(QSize(palette->width, palette->height));
    AVFilterContext *frames = nullptr;
    AVFilterContext *paletteIn = nullptr;
    AVFilterContext *paletteuse = nullptr;
    AVFilterContext *sink = nullptr;
    // Two sources feed paletteuse: the pictures on input 0 and the palette on input 1. Swapping
    // the links would treat the palette as the video.
    const bool built = avfilter_graph_create_filter(
                           &frames, avfilter_get_by_name("buffer"), "in", framesArguments.constData(), nullptr, graph)
            >= 0
        && avfilter_graph_create_filter(
               &paletteIn, avfilter_get_by_name("buffer"), "palette", paletteArguments.constData(), nullptr, graph)
            >= 0
        && avfilter_graph_create_filter(&paletteuse, avfilter_get_by_name("paletteuse"), "use", nullptr, nullptr, graph)
            >= 0
        && avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) >= 0
        && avfilter_link(frames, 0, paletteuse, 0) >= 0 && avfilter_link(paletteIn, 0, paletteuse, 1) >= 0
        && avfilter_link(paletteuse, 0, sink, 0) >= 0 && avfilter_graph_config(graph, nullptr) >= 0;
    if (!built) {
        av_frame_free(&palette);
        avfilter_graph_free(&graph);
        return fail(error, tr("FFmpeg's palette filters (palettegen, paletteuse) are missing, which GIFs need."));
    }
    // The palette holds from time 0, and ending its input right after it says that no other
    // follows, so it applies to the whole recording.
    palette->pts = 0;
    result = av_buffersrc_add_frame(paletteIn, palette);
    av_frame_free(&palette);
    if (result >= 0)
        result = av_buffersrc_add_frame(paletteIn, nullptr);

    // Writing left the position at the end of the file.
    m_pending->seek(0);
    const qsizetype rowBytes = qsizetype(m_outputSize.width()) * 4;
    AVFrame *out = av_frame_alloc();
    bool ok = result >= 0;
    QString problem;
    // Encodes what the graph has ready and returns when it wants more input. It shares `ok` and
    // `problem` with the loop below, so a failure on either side stops both.
    const auto drain = [&] {
        while (ok) {
            const int got = av_buffersink_get_frame(sink, out);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            if (got < 0) {
                ok = false;
                problem = tr("The GIF's palette could not be applied (%1).").arg(averror(got));
                return;
            }
            ok = encode(out, &problem);
            av_frame_unref(out);
        }
    };
    // One raw picture is read, filtered and encoded per round, so memory use does not grow with
    // the length of the recording.
    for (qint64 index = 0; ok && index < m_pendingFrames; ++index) {
        AVFrame *in = av_frame_alloc();
        in->format = kScreenFormat;
        in->width = m_outputSize.width();
        in->height = m_outputSize.height();
        qint64 frameIndex = 0;
        // Both reads have to return the full length; a short read counts as a failure, as the
        // records after it would be out of step.
        ok = av_frame_get_buffer(in, 0) >= 0
            && m_pending->read(reinterpret_cast<char *>(&frameIndex), sizeof frameIndex) == qint64(sizeof frameIndex);
        for (int y = 0; ok && y < m_outputSize.height(); ++y)
            ok = m_pending->read(reinterpret_cast<char *>(in->data[0] + y * in->linesize[0]), rowBytes) == rowBytes;
        if (!ok)
            problem = tr("The GIF's frames could not be read back: %1.").arg(m_pending->errorString());
        in->pts = frameIndex;
        if (ok && av_buffersrc_add_frame(frames, in) < 0) {
            ok = false;
            problem = tr("The GIF's palette could not be applied.");
        }
        av_frame_free(&in);
        drain();
    }
    // Ending the input releases any picture the filters still hold back.
    if (ok && av_buffersrc_add_frame(frames, nullptr) >= 0)
        drain();
    av_frame_free(&out);
    avfilter_graph_free(&graph);
    if (!ok)
        return fail(error, problem);
    return true;
}

bool FfmpegEncoder::finish(QString *error)
{
    // open() was not called, did not get as far as the encoder, or finish() has already run.
    if (!m_codec) {
        close();
        return fail(error, tr("The recording is not open."));
    }
    QString problem;
    bool ok = true;
    if (m_options.format == RecordingFormat::Gif)
        ok = writeGif(&problem);
    // Whatever went wrong before, the codec's last frames and the file's end are still written
    // where they can be, so that what was recorded plays.
    QString flushProblem;
    const bool flushed = encode(nullptr, &flushProblem);
    // The first problem is the one reported; a later one is often just its consequence.
    if (ok && !flushed) {
        ok = false;
        problem = flushProblem;
    }
    if (m_headerWritten) {
        const int result = av_write_trailer(m_format);
        if (ok && (result < 0 || (m_format->pb && m_format->pb->error < 0))) {
            ok = false;
            problem = tr("Could not finish %1: %2.")
                          .arg(QDir::toNativeSeparators(m_options.path),
                              averror(result < 0 ? result : m_format->pb->error));
        }
    }
    // Pushes out the last buffered bytes, so that a full disk is noticed here; close() does not
    // look at the result of closing the file.
    if (m_format && m_format->pb) {
        avio_flush(m_format->pb);
        if (ok && m_format->pb->error < 0) {
            ok = false;
            problem = tr("Could not finish %1: %2.")
                          .arg(QDir::toNativeSeparators(m_options.path), averror(m_format->pb->error));
        }
    }
    // Runs on failure too. It clears m_codec, so a later write() or finish() reports that the
    // recording is not open.
    close();
    if (!ok)
        return fail(error, problem);
    return true;
}

} // namespace ivoreld
