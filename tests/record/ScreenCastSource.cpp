// A screen for the tests' stand-in screen-sharing desktop: a PipeWire video source that drives
// itself at 30 pictures a second and shows the test's frame counter (the number of frame times
// since it started) on the desktop colour, as a compositor would share an output.
//   ScreenCastSource WIDTHxHEIGHT FORMAT [PAUSE_FROM_S PAUSE_FOR_S | moving]
// FORMAT is BGRx or RGBx. Between the pause's start and end no picture is sent at all, as a
// compositor sends none while nothing changes. "moving" fills the whole screen with bars that
// move every frame, for the benchmark: a video encoder has the whole picture to encode anew.
// Prints "node ID WIDTHxHEIGHT" once PipeWire has given the stream its node.
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "support/VideoFiles.h"
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

namespace
{

// The timer's interval, the counter's value and the maximum rate offered to consumers all come
// from this, so they change together.
constexpr int kFramesPerSecond = 30;
constexpr int kBlock = 32;
// Ten bits hold 0 to 1023, so at 30 a second the counter starts again from 0 after about 34
// seconds.
constexpr int kBits = 10;
const QPoint kCounterAt(64, 64);

// The state that main() fills in and each callback gets back as its data pointer. It lives on
// main()'s stack, which outlasts the loop that runs the callbacks.
struct Source {
    pw_main_loop *loop = nullptr;
    pw_stream *stream = nullptr;
    spa_source *timer = nullptr;
    spa_hook listener {};
    int width = 0;
    int height = 0;
    spa_video_format format = SPA_VIDEO_FORMAT_BGRx;
    // Negative means no pause: onProcess() then skips the time check.
    double pauseFrom = -1;
    double pauseFor = 0;
    bool moving = false;
    bool printed = false;
    QElapsedTimer clock;
};

// The node ID is not known when the stream is made, so each state change looks for it and the
// first valid one is printed, once.
void onState(void *data, pw_stream_state, pw_stream_state state, const char *)
{
    auto *source = static_cast<Source *>(data);
    const uint32_t node = pw_stream_get_node_id(source->stream);
    if (!source->printed && node != SPA_ID_INVALID) {
        source->printed = true;
        std::printf("node %u %dx%d\n", node, source->width, source->height);
        // Standard output into a pipe is buffered in blocks: without the flush, a reader waiting
        // for this line would not get it while the loop runs.
        std::fflush(stdout);
    }
    if (state == PW_STREAM_STATE_STREAMING) {
        // One nanosecond rather than zero, because a zero first expiry disarms a timer. Later
        // ticks come every 33,333,333 ns.
        timespec first { 0, 1 };
        timespec interval { 0, 1000000000L / kFramesPerSecond };
        pw_loop_update_timer(pw_main_loop_get_loop(source->loop), source->timer, &first, &interval, false);
    }
}

// Answers the agreed format with the buffers it needs. A null param means the format was cleared.
// The size need not be parsed from it, since main() offers exactly one.
void onParamChanged(void *data, uint32_t id, const spa_pod *param)
{
    auto *source = static_cast<Source *>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    // Both formats take four bytes a pixel: 1280x800 gives a stride of 5120 and buffers of
    // 4,096,000 bytes.
    const int stride = source->width * 4;
    const spa_pod *params[1];
    params[0] = static_cast<const spa_pod *>(
        spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(stride * source->height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    pw_stream_update_params(source->stream, params, 1);
}

// Paints one picture per graph cycle. Once dequeued, a buffer has to be queued again on every
// path, or the stream runs out of them.
void onProcess(void *data)
{
    auto *source = static_cast<Source *>(data);
    const double seconds = source->clock.elapsed() / 1000.0;
    // Checked before dequeuing, so a pause holds no buffer. The clock runs on: with "2 1" the
    // counter stops near 59 and resumes near 90.
    if (source->pauseFrom >= 0 && seconds >= source->pauseFrom && seconds < source->pauseFrom + source->pauseFor)
        return;
    pw_buffer *buffer = pw_stream_dequeue_buffer(source->stream);
    if (!buffer)
        return;
    spa_data &plane = buffer->buffer->datas[0];
    if (!plane.data) {
        pw_stream_queue_buffer(source->stream, buffer);
        return;
    }
    const int stride = source->width * 4;
    // RGBx in memory is what QImage calls RGBX8888; BGRx is its RGB32 on a little-endian machine.
    QImage picture(static_cast<uchar *>(plane.data), source->width, source->height, stride,
        source->format == SPA_VIDEO_FORMAT_RGBx ? QImage::Format_RGBX8888 : QImage::Format_RGB32);
    // Taken from the clock, not from a count of calls, so a late tick skips values instead of
    // falling behind: 1000 ms gives 30, 1050 ms gives 31.
    const int value = int(source->clock.elapsed() * kFramesPerSecond / 1000) % (1 << kBits);
    picture.fill(QColor(0x33, 0x66, 0xcc));
    if (source->moving) {
        QPainter painter(&picture);
        // Starts one step left of the screen so that bars slide in from the edge. They move 7
        // pixels a frame: value 10 shifts them by 70 % 64 = 6.
        for (int x = -64; x < source->width; x += 64) {
            const int at = x + (value * 7) % 64;
            painter.fillRect(at, 0, 24, source->height, QColor::fromHsv((x / 64 * 37 + value) % 360, 200, 230));
        }
        for (int y = 0; y < source->height; y += 48)
            painter.fillRect(
                0, y + (value * 3) % 48, source->width, 8, QColor::fromHsv((y + value * 5) % 360, 120, 90));
    }
    // Drawn after the bars, which would otherwise cover its blocks.
    ivoreld::test::drawCounter(picture, kCounterAt, kBlock, kBits, value);
    plane.chunk->offset = 0;
    plane.chunk->stride = stride;
    plane.chunk->size = uint32_t(stride * source->height);
    // The picture is laid over the buffer's own memory, so all painting has to be done before this
    // hands it over.
    pw_stream_queue_buffer(source->stream, buffer);
}

// The stream drives the graph itself: each tick starts a cycle, which leads to onProcess().
void onTimer(void *data, uint64_t)
{
    pw_stream_trigger_process(static_cast<Source *>(data)->stream);
}

} // namespace

int main(int argc, char *argv[])
{
    Source source;
    if (argc < 3 || std::sscanf(argv[1], "%dx%d", &source.width, &source.height) != 2) {
        std::fprintf(stderr, "usage: %s WIDTHxHEIGHT BGRx|RGBx [PAUSE_FROM_S PAUSE_FOR_S]\n", argv[0]);
        return 2;
    }
    // Anything other than "RGBx" selects BGRx.
    source.format = std::strcmp(argv[2], "RGBx") == 0 ? SPA_VIDEO_FORMAT_RGBx : SPA_VIDEO_FORMAT_BGRx;
    source.moving = argc >= 4 && std::strcmp(argv[3], "moving") == 0;
    if (argc >= 5) {
        source.pauseFrom = std::atof(argv[3]);
        source.pauseFor = std::atof(argv[4]);
    }
    pw_init(&argc, &argv);
    source.loop = pw_main_loop_new(nullptr);
    // Made unarmed, and before the stream connects, because onState() arms it when streaming
    // begins.
    source.timer = pw_loop_add_timer(pw_main_loop_get_loop(source.loop), onTimer, &source);
    pw_stream_events events {};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onState;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    source.stream = pw_stream_new_simple(pw_main_loop_get_loop(source.loop), "Ivoreld test screen",
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr), &events, &source);

    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_rectangle size { uint32_t(source.width), uint32_t(source.height) };
    // A rate of 0/1 declares a variable frame rate, which lets pictures stop during a pause; the
    // maximum below gives the upper bound.
    spa_fraction rate { 0, 1 };
    spa_fraction maximumRate { kFramesPerSecond, 1 };
    const spa_pod *params[1];
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format,
        SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(source.format), SPA_FORMAT_VIDEO_size,
        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_Fraction(&maximumRate)));
    // Started before connecting, as onProcess() reads it. Pause times therefore count from here,
    // not from the first picture.
    source.clock.start();
    // The driver flag lets onTimer() trigger cycles; mapping the buffers provides the data pointer
    // that onProcess() paints through.
    if (pw_stream_connect(source.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1)
        < 0) {
        std::fprintf(stderr, "could not connect the stream\n");
        return 1;
    }
    pw_main_loop_run(source.loop);
    // The stream goes before the loop it was created on.
    pw_stream_destroy(source.stream);
    pw_main_loop_destroy(source.loop);
    pw_deinit();
    return 0;
}
#pragma GCC diagnostic pop
