// DesktopSnapshot::crop: a full 4K area at equal density (a plain copy, reported in GB/s) and
// a crop across two screens of different density (reported in ms).
#include <QGuiApplication>
#include <QImage>

#include "capture/DesktopSnapshot.h"
#include <benchmark/benchmark.h>

using namespace ivoreld;

namespace
{

QImage busyImage(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(x * 7, y * 3, x ^ y);
    }
    return image;
}

void cropFullAreaEqualDensity(benchmark::State &state)
{
    const DesktopSnapshot snapshot(
        { { QStringLiteral("4K"), QRect(0, 0, 3840, 2160), 1.0, busyImage(QSize(3840, 2160)) } });
    const QRect area(0, 0, 3840, 2160);
    for (auto _ : state) {
        QImage crop = snapshot.crop(area);
        benchmark::DoNotOptimize(crop.constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 3840 * 2160 * 4);
}
BENCHMARK(cropFullAreaEqualDensity)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 4K screen at ratio 2 (1920×1080 logical) beside a 1920×1080 screen at ratio 1: a band
// across both comes out at ratio 2, the second screen's part scaled up with smoothing.
void cropAcrossMixedDensities(benchmark::State &state)
{
    const DesktopSnapshot snapshot(
        { { QStringLiteral("dense"), QRect(0, 0, 1920, 1080), 2.0, busyImage(QSize(3840, 2160)) },
            { QStringLiteral("plain"), QRect(1920, 0, 1920, 1080), 1.0, busyImage(QSize(1920, 1080)) } });
    const QRect area(960, 0, 1920, 1080);
    for (auto _ : state) {
        QImage crop = snapshot.crop(area);
        benchmark::DoNotOptimize(crop.constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 3840 * 2160 * 4);
}
BENCHMARK(cropAcrossMixedDensities)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
