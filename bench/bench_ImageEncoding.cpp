// encodeImage against a bare QImageWriter with the same settings, and saveImage against
// encodeImage, for screenshot-like images at 1920×1080 and 3840×2160 in PNG, JPEG q90 and WebP q90.
// Each run reports the encoded size in the "bytes" counter; the paired runs report the median
// ratio of the two candidates' times (CPU and wall clock) as "cpu_ratio" and "wall_ratio".
// pngWriterOverFramework compares the program's PNG writer with the framework's on opaque, binary
// alpha and soft alpha 3840×2160 screenshots and on a two-monitor desktop with a transparent gap.
#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include "export/ImageEncoding.h"
#include "export/ImageSaving.h"
#include <benchmark/benchmark.h>

using namespace ivoreld;

namespace
{

constexpr int kQuality = 90;
// The writer value the program passes for PNG (zlib level 6).
constexpr int kPngCompression = 67;

// A desktop: a dark panel, a sidebar, windows with lines of text, flat areas and a photo.
QImage screenshot(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(236, 239, 244));
    QPainter painter(&image);
    const int scale = width / 1920;
    painter.fillRect(0, 0, width, 32 * scale, QColor(36, 40, 48));
    painter.fillRect(0, 32 * scale, 280 * scale, height, QColor(250, 250, 252));
    QFont font = painter.font();
    font.setPixelSize(13 * scale);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 36));
    int line = 0;
    for (int y = 60 * scale; y < height - 10; y += 18 * scale, ++line) {
        painter.drawText(12 * scale, y, QStringLiteral("Folder %1").arg(line));
        if (y < height / 2 || line % 3)
            painter.drawText(300 * scale, y,
                QStringLiteral("%1  void Application::deliver(const QImage &image, OutputAction action) { // %2")
                    .arg(line, 4)
                    .arg(line * 7919));
    }
    painter.fillRect(width / 2, 80 * scale, width / 3, height / 6, QColor(66, 133, 244));
    painter.end();

    // A photo: smooth gradients with sensor-like noise.
    QRandomGenerator random(2160);
    const int left = width / 2, top = height / 2, right = width - 40 * scale, bottom = height - 40 * scale;
    for (int y = top; y < bottom; ++y) {
        auto *pixels = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = left; x < right; ++x) {
            const double u = double(x - left) / (right - left), v = double(y - top) / (bottom - top);
            const int noise = int(random.bounded(13)) - 6;
            pixels[x] = qRgb(qBound(0, int(120 + 100 * std::sin(u * 5) * v) + noise, 255),
                qBound(0, int(90 + 80 * u + 40 * std::cos(v * 7)) + noise, 255),
                qBound(0, int(60 + 150 * v * (1 - u)) + noise, 255));
        }
    }
    return image;
}

// Two screens side by side, 1920×1080 and 1280×1024, on a busy photographic background; the
// strip under the smaller screen is not on any screen and stays transparent.
QImage twoMonitors()
{
    QImage image(3200, 1080, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QRandomGenerator random(3200);
    for (int y = 0; y < 1080; ++y) {
        auto *pixels = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < (y < 1024 ? 3200 : 1920); ++x) {
            const double u = x / 3200.0, v = y / 1080.0;
            const int noise = int(random.bounded(25)) - 12;
            pixels[x] = qRgb(qBound(0, int(128 + 90 * std::sin(u * 31 + v * 7)) + noise, 255),
                qBound(0, int(100 + 80 * std::cos(v * 23 - u * 5)) + noise, 255),
                qBound(0, int(90 + 70 * std::sin((u + v) * 17)) + noise, 255));
        }
    }
    QPainter painter(&image);
    const QImage window = screenshot(1920, 1080).copy(0, 0, 1200, 700);
    painter.drawImage(200, 150, window);
    painter.drawImage(2100, 200, window.copy(0, 0, 900, 600));
    painter.end();
    return image;
}

enum class PngCase { Opaque, BinaryAlpha, SoftAlpha, TwoMonitors };

const QImage &pngCase(PngCase which)
{
    static const QImage opaque = screenshot(3840, 2160);
    static const QImage binary = [] {
        // A screen with its corner off the desktop.
        QImage image = opaque.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(2560, 1440, 1280, 720, Qt::transparent);
        return image;
    }();
    static const QImage soft = [] {
        // A window with its shadow on nothing, as a window capture with transparency gives it.
        QImage image = opaque.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(3640, 0, 200, 2160, Qt::transparent);
        painter.fillRect(0, 1960, 3840, 200, Qt::transparent);
        for (int step = 0; step < 40; ++step)
            painter.fillRect(3640 + 5 * step, 0, 5, 1960 + 5 * step, QColor(0, 0, 0, 120 - 3 * step));
        return image;
    }();
    static const QImage monitors = twoMonitors();
    switch (which) {
    case PngCase::Opaque:
        return opaque;
    case PngCase::BinaryAlpha:
        return binary;
    case PngCase::SoftAlpha:
        return soft;
    case PngCase::TwoMonitors:
        break;
    }
    return monitors;
}

const char *pngCaseName(PngCase which)
{
    static const char *const names[]
        = { "opaque 3840x2160", "binary alpha 3840x2160", "soft alpha 3840x2160", "two monitors 3200x1080" };
    return names[int(which)];
}

const QImage &screenshotOfSize(int height)
{
    static const QImage fullHd = screenshot(1920, 1080);
    static const QImage ultraHd = screenshot(3840, 2160);
    return height == 2160 ? ultraHd : fullHd;
}

ImageFormat formatOf(int64_t index)
{
    return static_cast<ImageFormat>(index);
}

QByteArray bareEncode(const QImage &image, ImageFormat format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    static const char *const names[] = { "png", "jpeg", "webp" };
    QImageWriter writer(&buffer, names[int(format)]);
    if (format == ImageFormat::Png)
        writer.setCompression(kPngCompression);
    else
        writer.setQuality(kQuality);
    writer.write(image);
    return bytes;
}

void encodeImageBenchmark(benchmark::State &state)
{
    const QImage &image = screenshotOfSize(int(state.range(1)));
    const ImageFormat format = formatOf(state.range(0));
    qsizetype size = 0;
    for (auto _ : state) {
        const QByteArray bytes = encodeImage(image, format, kQuality);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.constData());
    }
    state.counters["bytes"] = double(size);
    state.SetLabel(imageFormatName(format).toStdString());
}

void bareWriterBenchmark(benchmark::State &state)
{
    const QImage &image = screenshotOfSize(int(state.range(1)));
    const ImageFormat format = formatOf(state.range(0));
    qsizetype size = 0;
    for (auto _ : state) {
        const QByteArray bytes = bareEncode(image, format);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.constData());
    }
    state.counters["bytes"] = double(size);
    state.SetLabel(imageFormatName(format).toStdString());
}

void saveImageBenchmark(benchmark::State &state)
{
    const QImage &image = screenshotOfSize(int(state.range(1)));
    const ImageFormat format = formatOf(state.range(0));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("shot.") + imageFormatName(format));
    for (auto _ : state) {
        const SaveResult result = saveImage(image, path, format, kQuality);
        if (!result.ok()) {
            state.SkipWithError(result.error.toStdString().c_str());
            break;
        }
    }
    state.counters["bytes"] = double(QFileInfo(path).size());
    state.SetLabel(imageFormatName(format).toStdString());
}

// The whole process's: the writer may use a second thread.
double cpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Runs the two candidates alternately, in changing order, and reports the median ratio of their
// times pair by pair: on a busy machine that cancels most of the drift that separate runs suffer.
template <typename First, typename Second> void paired(benchmark::State &state, First first, Second second)
{
    std::vector<double> cpuRatios, wallRatios;
    bool firstLeads = true;
    for (auto _ : state) {
        double cpu[2] = {}, wall[2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const bool runFirst = (turn == 0) == firstLeads;
            const double cpuStart = cpuSeconds();
            const auto wallStart = std::chrono::steady_clock::now();
            runFirst ? first() : second();
            wall[runFirst ? 0 : 1]
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            cpu[runFirst ? 0 : 1] = cpuSeconds() - cpuStart;
        }
        firstLeads = !firstLeads;
        cpuRatios.push_back(cpu[0] / cpu[1]);
        wallRatios.push_back(wall[0] / wall[1]);
    }
    state.counters["cpu_ratio"] = median(cpuRatios);
    state.counters["wall_ratio"] = median(wallRatios);
}

// encodeImage over the bare writer.
void encodeOverBareWriter(benchmark::State &state)
{
    const QImage &image = screenshotOfSize(int(state.range(1)));
    const ImageFormat format = formatOf(state.range(0));
    paired(
        state, [&] { benchmark::DoNotOptimize(encodeImage(image, format, kQuality).size()); },
        [&] { benchmark::DoNotOptimize(bareEncode(image, format).size()); });
    state.SetLabel(imageFormatName(format).toStdString());
}

// saveImage (temporary file, write, flush to disk, rename) over encodeImage.
void saveOverEncode(benchmark::State &state)
{
    const QImage &image = screenshotOfSize(int(state.range(1)));
    const ImageFormat format = formatOf(state.range(0));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("shot.") + imageFormatName(format));
    paired(
        state, [&] { benchmark::DoNotOptimize(saveImage(image, path, format, kQuality).path.size()); },
        [&] { benchmark::DoNotOptimize(encodeImage(image, format, kQuality).size()); });
    state.SetLabel(imageFormatName(format).toStdString());
}

// The program's PNG writer (through encodeImage) over the framework's at zlib level 6. The ratios
// are ours / framework's: below 1/3 is at least three times as fast.
void pngWriterOverFramework(benchmark::State &state)
{
    const PngCase which = PngCase(state.range(0));
    const QImage &image = pngCase(which);
    const qsizetype ours = encodeImage(image, ImageFormat::Png, kQuality).size();
    const qsizetype framework = bareEncode(image, ImageFormat::Png).size();
    paired(
        state, [&] { benchmark::DoNotOptimize(encodeImage(image, ImageFormat::Png, kQuality).size()); },
        [&] { benchmark::DoNotOptimize(bareEncode(image, ImageFormat::Png).size()); });
    state.counters["bytes_ours"] = double(ours);
    state.counters["bytes_framework"] = double(framework);
    state.counters["size_ratio"] = double(ours) / double(framework);
    state.SetLabel(pngCaseName(which));
}

void arguments(benchmark::internal::Benchmark *benchmark)
{
    benchmark->ArgNames({ "format", "height" });
    for (int height : { 1080, 2160 }) {
        for (ImageFormat format : { ImageFormat::Png, ImageFormat::Jpg, ImageFormat::Webp })
            benchmark->Args({ int64_t(format), height });
    }
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(encodeImageBenchmark)->Apply(arguments);
BENCHMARK(bareWriterBenchmark)->Apply(arguments);
BENCHMARK(saveImageBenchmark)->Apply(arguments);
BENCHMARK(encodeOverBareWriter)->Apply(arguments);
BENCHMARK(saveOverEncode)->Apply(arguments);
BENCHMARK(pngWriterOverFramework)
    ->ArgName("case")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(11);

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
