// QtScreenGrabber::grab against the floor of the X server itself (`xwd -root -silent`), and
// the memory one grab of the whole desktop takes. Needs an X server: run bench/grab-vs-xwd.sh.
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>

#include "capture/QtScreenGrabber.h"
#include <benchmark/benchmark.h>
#include <malloc.h>

using namespace ivoreld;

namespace
{

void qtScreenGrabberGrab(benchmark::State &state)
{
    QtScreenGrabber grabber;
    for (auto _ : state) {
        grabber.grab([](ScreenGrabber::Result result) { benchmark::DoNotOptimize(result.snapshot.screens().size()); });
    }
}
BENCHMARK(qtScreenGrabberGrab)->Unit(benchmark::kMillisecond)->UseRealTime();

void xwdRoot(benchmark::State &state)
{
    for (auto _ : state) {
        if (std::system("xwd -root -silent > /dev/null") != 0) {
            state.SkipWithError("xwd failed (package x11-apps)");
            break;
        }
    }
}
BENCHMARK(xwdRoot)->Unit(benchmark::kMillisecond)->UseRealTime();

qint64 statusKb(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field + ':')))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Peak resident memory added by one grab of every screen, against the size of the raw pixels.
// The first grab of a process also leaves one screen's worth of reusable transfer buffer
// behind, so the figures are those of the last of three grabs: a peak near 1× the pixels means
// they are held once, not copied between the grabber and the snapshot.
void grabPeakMemory(benchmark::State &state)
{
    QtScreenGrabber grabber;
    double pixelBytes = 0;
    double peakBytes = 0;
    double heldBytes = 0;
    for (auto _ : state) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5"); // resets the peak to the current size
        clear.close();
        const qint64 before = statusKb("VmRSS");
        DesktopSnapshot snapshot;
        grabber.grab([&](ScreenGrabber::Result result) { snapshot = std::move(result.snapshot); });
        peakBytes = double(statusKb("VmHWM") - before) * 1024;
        // Memory the allocator keeps after a free is not held by the snapshot.
        malloc_trim(0);
        heldBytes = double(statusKb("VmRSS") - before) * 1024;
        pixelBytes = 0;
        for (const ScreenImage &screen : snapshot.screens())
            pixelBytes += double(screen.image.sizeInBytes());
    }
    state.counters["pixels_MB"] = pixelBytes / 1e6;
    state.counters["peak_rss_MB"] = peakBytes / 1e6;
    // What stays once the grab is done: the snapshot alone.
    state.counters["held_rss_MB"] = heldBytes / 1e6;
    state.counters["peak_per_pixels"] = pixelBytes > 0 ? peakBytes / pixelBytes : 0;
}
BENCHMARK(grabPeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("bench_QtScreenGrabber needs an X server; run bench/grab-vs-xwd.sh\n", stderr);
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
