/*
 * Receives a shared screen's pictures from PipeWire and hands out the newest one on request.
 * start() connects the stream; from then on callbacks on PipeWire's loop thread agree the format,
 * take buffers as they come and turn each usable one into an RGB32 image. The getters may be
 * called from another thread, so the latest picture and the end reason sit behind one mutex, while
 * the format and the frame size belong to the loop thread alone. The destructor takes the
 * connection apart under the loop's lock and stops the thread before it frees the context.
 */
#include "record/PipeWireFrames.h"

#include <QCoreApplication>

#include <unistd.h>

#include "base/Logging.h"
#include "record/StreamArea.h"
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

namespace ivoreld
{

// The callbacks get this object's address as their data, so it must stay in place until the
// listeners are gone; the owner's destructor ends the connection before the members are destroyed.
struct PipeWireFrames::Stream {
    Options options;
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_registry *registry = nullptr;
    pw_stream *stream = nullptr;
    spa_hook coreListener {};
    spa_hook registryListener {};
    spa_hook streamListener {};
    // Set on PipeWire's thread only.
    spa_video_info_raw format {};
    // Until this is set convert() turns buffers away, since neither row length nor channel order
    // is known.
    bool formatKnown = false;
    // The size of the frames handed out, fixed by the first one.
    QSize frameSize;

    // Guards latest and ended, the two fields that cross threads.
    mutable std::mutex mutex;
    QImage latest;
    QString ended;

    // The first reason wins: one broken connection can show up as a core error, a removed node and
    // a state change, and the later ones must not replace the text already there.
    void setEnded(const QString &reason)
    {
        std::lock_guard lock(mutex);
        if (ended.isEmpty())
            ended = reason;
    }
    // The picture is converted before the lock is taken, so a waiting grab() is held up only for
    // the handover.
    void keep(QImage frame)
    {
        std::lock_guard lock(mutex);
        latest = std::move(frame);
    }
    void negotiated(const spa_pod *param);
    void newBuffer();
    QImage convert(const spa_buffer *buffer);
};

namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("Recording", text);
}

// The macros that build PipeWire's parameters are C: compound literals and statement
// expressions, which C++ takes as extensions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

const spa_pod *formatsWanted(spa_pod_builder *builder, int framesPerSecond)
{
    spa_rectangle defaultSize { 1920, 1080 };
    spa_rectangle minimumSize { 1, 1 };
    spa_rectangle maximumSize { 16384, 16384 };
    spa_fraction defaultRate { uint32_t(framesPerSecond), 1 };
    // A source that sends pictures only on change describes its rate as 0/1, so the range has to
    // reach down to that.
    spa_fraction minimumRate { 0, 1 };
    spa_fraction maximumRate { 1000, 1 };
    // In an enum choice the first value is the default and the alternatives follow, which is why
    // BGRx stands twice: five values, four formats.
    return static_cast<const spa_pod *>(spa_pod_builder_add_object(builder, SPA_TYPE_OBJECT_Format,
        SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
            SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minimumSize, &maximumSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minimumRate, &maximumRate)));
}

// Pictures in memory the stream maps for us; no DMA-BUF, which would need a GPU to read.
int buffersWanted(spa_pod_builder *builder, const spa_pod **params)
{
    params[0] = static_cast<const spa_pod *>(
        spa_pod_builder_add_object(builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Buffers carry the header only if it is asked for. convert() reads its corrupted flag and
    // manages without it when a buffer has none.
    params[1] = static_cast<const spa_pod *>(
        spa_pod_builder_add_object(builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    return 2;
}

#pragma GCC diagnostic pop

void onStateChanged(void *data, pw_stream_state old, pw_stream_state state, const char *error)
{
    auto *stream = static_cast<PipeWireFrames::Stream *>(data);
    qCInfo(lcRecord) << "Screen stream:" << pw_stream_state_as_string(old) << "->" << pw_stream_state_as_string(state)
                     << (error ? error : "");
    if (state == PW_STREAM_STATE_ERROR)
        stream->setEnded(tr("The screen's picture stream failed: %1.").arg(QString::fromUtf8(error ? error : "")));
    else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED)
        stream->setEnded(tr("The desktop ended the screen sharing."));
}

// A null param means the format was cleared; the last one parsed stays in force until another
// arrives.
void onParamChanged(void *data, uint32_t id, const spa_pod *param)
{
    if (id == SPA_PARAM_Format && param)
        static_cast<PipeWireFrames::Stream *>(data)->negotiated(param);
}

void onProcess(void *data)
{
    static_cast<PipeWireFrames::Stream *>(data)->newBuffer();
}

// Only a broken pipe on the core ends the frames here. Other errors are logged, and the stream
// goes on unless its own state says otherwise.
void onCoreError(void *data, uint32_t id, int, int res, const char *message)
{
    qCWarning(lcRecord) << "PipeWire error on" << id << res << message;
    // The connection itself broke (the desktop's side went away).
    if (id == PW_ID_CORE && res == -EPIPE)
        static_cast<PipeWireFrames::Stream *>(data)->setEnded(tr("The desktop ended the screen sharing."));
}

// The registry reports each object that goes away, so the id is compared with the node being
// recorded.
void onGlobalRemoved(void *data, uint32_t id)
{
    auto *stream = static_cast<PipeWireFrames::Stream *>(data);
    if (id == stream->options.node)
        stream->setEnded(tr("The desktop ended the screen sharing."));
}

// The table starts zeroed, so the events without a handler stay null and are skipped. The listener
// keeps a pointer to it, hence its place at namespace scope.
const pw_stream_events kStreamEvents = [] {
    pw_stream_events events {};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    return events;
}();

const pw_core_events kCoreEvents = [] {
    pw_core_events events {};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
}();

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events {};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global_remove = onGlobalRemoved;
    return events;
}();

} // namespace

// Parses into a local first, so a format that is not raw video leaves the earlier one untouched.
// It may run again in mid-stream when the screen's mode changes; frameSize is left alone then.
void PipeWireFrames::Stream::negotiated(const spa_pod *param)
{
    uint32_t mediaType = 0, mediaSubtype = 0;
    spa_video_info_raw raw {};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video
        || mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &raw) < 0)
        return;
    format = raw;
    formatKnown = true;
    qCInfo(lcRecord) << "Screen stream format" << raw.format << raw.size.width << "x" << raw.size.height << "at"
                     << raw.framerate.num << "/" << raw.framerate.denom;
    // The params point into this storage, so it must live until the update call has returned.
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod *params[2];
    const int count = buffersWanted(&builder, params);
    pw_stream_update_params(stream, params, uint32_t(count));
}

void PipeWireFrames::Stream::newBuffer()
{
    // Only the newest picture matters; older ones still queued go back at once.
    pw_buffer *newest = nullptr;
    // With three buffers waiting, the first two go back unread and the third is converted.
    while (pw_buffer *next = pw_stream_dequeue_buffer(stream)) {
        if (newest)
            pw_stream_queue_buffer(stream, newest);
        newest = next;
    }
    if (!newest)
        return;
    // The conversion must come before the buffer is queued again: PipeWire may refill that memory
    // at once. A null result leaves the previous picture in place.
    QImage frame = convert(newest->buffer);
    pw_stream_queue_buffer(stream, newest);
    if (!frame.isNull())
        keep(std::move(frame));
}

QImage PipeWireFrames::Stream::convert(const spa_buffer *buffer)
{
    if (!formatKnown || buffer->n_datas < 1)
        return {};
    const auto *header = static_cast<const spa_meta_header *>(
        spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED))
        return {};
    const spa_data &data = buffer->datas[0];
    // An empty chunk says the picture has not changed.
    if (!data.data || !data.chunk || data.chunk->size == 0 || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
        return {};
    const QSize pictureSize(int(format.size.width), int(format.size.height));
    // Without a positive stride the rows are taken as tightly packed: 1920 pixels of 4 bytes make
    // 7680.
    const int stride = data.chunk->stride > 0 ? data.chunk->stride : pictureSize.width() * 4;
    // All rows must lie inside the mapped memory, or QImage would read past its end. A 1920x1080
    // picture with stride 7680 and offset 0 needs 8294400 bytes; the sum is done in 64 bits so
    // that large values cannot overflow.
    if (stride < pictureSize.width() * 4
        || qint64(data.chunk->offset) + qint64(stride) * pictureSize.height() > qint64(data.maxsize))
        return {};
    const auto *pixels = static_cast<const uchar *>(data.data) + data.chunk->offset;

    // A shared screen is opaque: an alpha channel, where the stream has one, is read as padding.
    QImage::Format layout;
    // PipeWire's names give the order of bytes in memory. Blue first matches RGB32 on a
    // little-endian machine, red first matches RGBX8888.
    switch (format.format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        layout = QImage::Format_RGB32;
        break;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        layout = QImage::Format_RGBX8888;
        break;
    default:
        return {};
    }
    const QRect area = streamarea::inPicture(options.area, options.logicalSize, pictureSize);
    if (area.isEmpty())
        return {};
    // copy() leaves PipeWire's memory, which goes back to the stream right after.
    QImage frame = QImage(pixels, pictureSize.width(), pictureSize.height(), stride, layout).copy(area);
    // Both byte orders leave here as RGB32, so a format negotiated anew does not change what
    // grab() hands out.
    if (frame.format() != QImage::Format_RGB32)
        frame.convertTo(QImage::Format_RGB32);
    // If whole pictures are kept and the first is 1920x1080, a later one of 1280x1024 is stretched
    // to 1920x1080, whatever that does to its proportions.
    if (frameSize.isEmpty())
        frameSize = frame.size();
    // The encoder takes one size throughout: a screen whose mode changed is fitted to it.
    if (frame.size() != frameSize)
        frame = frame.scaled(frameSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return frame;
}

PipeWireFrames::PipeWireFrames()
    : m_stream(std::make_unique<Stream>())
{
}

// Holding the loop's lock keeps callbacks out while the stream and registry go, then the core they
// hang on. It must be released before the stop, which waits for the thread to leave. The context
// goes after the thread that uses it, the loop last. Each pointer is checked because start() can
// give up halfway and leaves its parts for here.
PipeWireFrames::~PipeWireFrames()
{
    Stream &s = *m_stream;
    if (s.loop) {
        pw_thread_loop_lock(s.loop);
        if (s.stream)
            pw_stream_destroy(s.stream);
        if (s.registry)
            pw_proxy_destroy(reinterpret_cast<pw_proxy *>(s.registry));
        if (s.core)
            pw_core_disconnect(s.core);
        pw_thread_loop_unlock(s.loop);
        pw_thread_loop_stop(s.loop);
        if (s.context)
            pw_context_destroy(s.context);
        pw_thread_loop_destroy(s.loop);
    }
    // Still set only if start() failed before connecting; from the connection on it is -1.
    if (s.options.remoteFd >= 0)
        ::close(s.options.remoteFd);
}

// Call it once per object. True means the connection was asked for, not that a picture is there:
// those follow on the loop's thread, and hasFrame() tells.
bool PipeWireFrames::start(const Options &options, QString *error)
{
    // The static makes this run once per process, before the first other PipeWire call.
    static const bool initialised = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    Q_UNUSED(initialised);
    Stream &s = *m_stream;
    s.options = options;
    s.loop = pw_thread_loop_new("ivoreld-screen", nullptr);
    // A missing loop gives a null context, so the next check covers both.
    s.context = s.loop ? pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0) : nullptr;
    if (!s.context || pw_thread_loop_start(s.loop) < 0) {
        *error = tr("PipeWire could not be started for the screen's pictures.");
        return false;
    }
    // The thread is already running, so the objects are touched only under its lock, which also
    // holds callbacks back until everything is set up.
    pw_thread_loop_lock(s.loop);
    // The remote's descriptor belongs to the connection from here on, whatever happens.
    s.core = pw_context_connect_fd(s.context, std::exchange(s.options.remoteFd, -1), nullptr, 0);
    if (s.core) {
        pw_core_add_listener(s.core, &s.coreListener, &kCoreEvents, &s);
        s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
        if (s.registry)
            pw_registry_add_listener(s.registry, &s.registryListener, &kRegistryEvents, &s);
        s.stream = pw_stream_new(s.core, "Ivoreld recording",
            pw_properties_new(
                PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    }
    // Stays negative when the core or the stream could not be made, so one check after unlocking
    // covers those failures too.
    int connected = -1;
    if (s.stream) {
        pw_stream_add_listener(s.stream, &s.streamListener, &kStreamEvents, &s);
        uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod *params[1] = { formatsWanted(&builder, options.framesPerSecond) };
        // MAP_BUFFERS provides the data pointer convert() reads. DONT_RECONNECT keeps the stream
        // from moving to another source when the shared one goes.
        connected = pw_stream_connect(s.stream, PW_DIRECTION_INPUT, options.node,
            pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT),
            params, 1);
    }
    pw_thread_loop_unlock(s.loop);
    if (connected < 0) {
        qCWarning(lcRecord) << "Could not connect to PipeWire node" << options.node << connected;
        *error = tr("The screen's picture stream could not be opened.");
        return false;
    }
    return true;
}

// Once true it stays true, as null pictures are not kept.
bool PipeWireFrames::hasFrame() const
{
    std::lock_guard lock(m_stream->mutex);
    return !m_stream->latest.isNull();
}

// Only records the reason: the stream runs on until destruction, and grab() still returns the last
// picture.
void PipeWireFrames::end(const QString &reason)
{
    m_stream->setEnded(reason);
}

// The returned image shares its pixels with latest, which the loop thread replaces but does not
// paint into, so it stays as it was. Null before the first picture.
QImage PipeWireFrames::grab()
{
    std::lock_guard lock(m_stream->mutex);
    return m_stream->latest;
}

QString PipeWireFrames::endedReason() const
{
    std::lock_guard lock(m_stream->mutex);
    return m_stream->ended;
}

} // namespace ivoreld
