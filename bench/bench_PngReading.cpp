// Reading the desktop portal's screenshot: a 5120×2160 PNG, the combined image of a 1920×1080
// output at scale 1 beside a 1280×1024 output at scale 2 (a transparent band under the second),
// read by the framework's reader and by libspng, and then cut into the two screens.
//   bench_PngReading [--png=FILE]   FILE: a real portal screenshot to read instead of the drawn one
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstring>

#include "capture/DesktopSnapshot.h"
#include "export/PngReader.h"
#include <benchmark/benchmark.h>

using namespace ivoreld;

namespace
{

QString g_path;

const QList<ScreenImage> kLayout { { QStringLiteral("HEADLESS-1"), QRect(0, 0, 1920, 1080), 1.0, {} },
    { QStringLiteral("HEADLESS-2"), QRect(1920, 0, 640, 512), 2.0, {} } };

// What a desktop looks like to a compressor: flat window backgrounds, lines of text, gradients
// and a photograph's worth of noise.
QImage desktopLike()
{
    QImage image(5120, 2160, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 3840, 2160);
    sky.setColorAt(0, QColor(0x22, 0x44, 0x88));
    sky.setColorAt(1, QColor(0x88, 0x44, 0x22));
    painter.fillRect(QRect(0, 0, 3840, 2160), sky);
    painter.fillRect(QRect(3840, 0, 1280, 2048), QColor(0x33, 0x66, 0xcc));
    QRandomGenerator random(5120);
    for (int window = 0; window < 12; ++window) {
        const QRect frame(
            random.bounded(4400), random.bounded(1500), 600 + random.bounded(600), 400 + random.bounded(400));
        painter.fillRect(frame, QColor(0xf4, 0xf4, 0xf4));
        painter.fillRect(frame.adjusted(0, 0, 0, 36 - frame.height()), QColor(0x30, 0x30, 0x38));
        painter.setPen(Qt::black);
        for (int line = 60; line < frame.height() - 20; line += 22)
            painter.drawText(frame.left() + 12, frame.top() + line,
                QStringLiteral("Line %1 of a document in window %2, with some words in it").arg(line).arg(window));
    }
    QImage photo(900, 600, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x)
            row[x] = qRgb((x + random.bounded(40)) % 256, (y + random.bounded(40)) % 256, random.bounded(256));
    }
    painter.drawImage(2200, 1300, photo);
    return image;
}

void frameworkReader(benchmark::State &state)
{
    for (auto _ : state) {
        QImage image(g_path);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(frameworkReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void spngReader(benchmark::State &state)
{
    for (auto _ : state) {
        QImage image = png::readPng(g_path, png::Alpha::Drop);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(spngReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void spngReaderKeepingAlpha(benchmark::State &state)
{
    for (auto _ : state) {
        QImage image = png::readPng(g_path, png::Alpha::Keep);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(spngReaderKeepingAlpha)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole step from the file to the screens, before (the framework's reader) and now.
void fileToScreens(benchmark::State &state)
{
    const bool fast = state.range(0) != 0;
    for (auto _ : state) {
        const QImage image = fast ? png::readPng(g_path, png::Alpha::Drop) : QImage(g_path);
        DesktopSnapshot snapshot = DesktopSnapshot::fromCombinedImage(image, kLayout);
        benchmark::DoNotOptimize(snapshot.screens().constFirst().image.constBits());
    }
    state.SetLabel(fast ? "libspng" : "framework");
}
BENCHMARK(fileToScreens)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cut alone, from an image already read.
void cutIntoScreens(benchmark::State &state)
{
    const QImage image = png::readPng(g_path, png::Alpha::Drop);
    for (auto _ : state) {
        DesktopSnapshot snapshot = DesktopSnapshot::fromCombinedImage(image, kLayout);
        benchmark::DoNotOptimize(snapshot.screens().constFirst().image.constBits());
    }
}
BENCHMARK(cutIntoScreens)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QTemporaryDir dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--png=", 6) == 0)
            g_path = QString::fromLocal8Bit(argv[i] + 6);
    }
    if (g_path.isEmpty()) {
        g_path = dir.filePath(QStringLiteral("desktop.png"));
        if (!desktopLike().save(g_path))
            return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
