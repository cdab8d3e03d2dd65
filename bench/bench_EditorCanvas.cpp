// The editor canvas with a 3840 × 2160 image: what reading such a PNG costs, and one frame of a
// Ctrl+wheel zoom step (the new zoom set, then the visible part of a 1200 × 800 view painted) at
// every step of 1.25 between 5 % and 1600 %.
// Run with QT_QPA_PLATFORM=offscreen (the default here).
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cmath>

#include "annotate/BoxAnnotation.h"
#include "annotate/Document.h"
#include "annotate/ToolController.h"
#include "editor/EditorCanvas.h"
#include "editor/ImageFile.h"
#include "export/PngWriter.h"
#include <benchmark/benchmark.h>

using namespace ivoreld;

namespace
{

// Something like a desktop: flat areas, gradients, and text-like detail.
QImage desktopLike()
{
    QImage image(3840, 2160, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 3840, 2160);
    gradient.setColorAt(0, QColor(40, 60, 90));
    gradient.setColorAt(1, QColor(200, 120, 60));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font;
    font.setPixelSize(14);
    painter.setFont(font);
    for (int y = 100; y < 2100; y += 18)
        painter.drawText(200, y, QStringLiteral("The quick brown fox jumps over the lazy dog %1 — 0123456789").arg(y));
    painter.fillRect(2000, 200, 1600, 1200, QColor(250, 250, 250));
    return image;
}

// The file IVORELD_BENCH_IMAGE names (bench/editor-open.py sets it to the image it opens in the
// program), read the way the program reads a file to edit; without it, the desktop-like image as a PNG.
QString imageFilePath()
{
    static QTemporaryDir folder;
    const QString named = qEnvironmentVariable("IVORELD_BENCH_IMAGE");
    if (!named.isEmpty())
        return named;
    const QString path = folder.filePath(QStringLiteral("desktop.png"));
    if (!QFile::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(png::writePng(desktopLike()));
    }
    return path;
}

void readImageFile(benchmark::State &state)
{
    const QString path = imageFilePath();
    for (auto _ : state) {
        const ivoreld::ImageFileContent content = ivoreld::readImageFile(path);
        if (content.editable.image.isNull()) {
            state.SkipWithError(qPrintable(content.error));
            break;
        }
        benchmark::DoNotOptimize(content.editable.image.constBits());
    }
    state.counters["bytes"] = double(QFileInfo(path).size());
}
BENCHMARK(readImageFile)->Unit(benchmark::kMillisecond);

// One Ctrl+wheel step: from the previous zoom (one step below) to zoom = 1.25^step, then a frame
// of the view. The image holds a few annotations, as an edited capture does.
void zoomStepFrame(benchmark::State &state)
{
    const qreal zoom
        = std::clamp(std::pow(1.25, double(state.range(0))), EditorCanvas::kMinZoom, EditorCanvas::kMaxZoom);
    annotate::Document document;
    document.setImage(desktopLike(), 1);
    for (int i = 0; i < 5; ++i)
        document.add(std::make_shared<annotate::BoxAnnotation>(
            annotate::Annotation::Kind::Rectangle, annotate::Style(), QRectF(300 + i * 500, 300, 400, 300)));
    annotate::ToolController tools(&document);
    QScrollArea area;
    auto *canvas = new EditorCanvas(&tools);
    area.setWidget(canvas);
    area.setAlignment(Qt::AlignCenter);
    area.resize(1200, 800);
    area.show();
    QImage frame(area.viewport()->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        state.PauseTiming();
        canvas->setZoom(zoom / 1.25);
        state.ResumeTiming();
        canvas->setZoom(zoom);
        // What the window system asks to be painted: the viewport, never the whole canvas.
        QPainter painter(&frame);
        area.viewport()->render(&painter);
        painter.end();
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["zoom%"] = std::round(zoom * 100);
    state.counters["canvas_w"] = canvas->width();
}
// 1.25^-14 ≈ 4.4 % (held at 5 %) … 1.25^13 ≈ 1819 % (held at 1600 %).
BENCHMARK(zoomStepFrame)->DenseRange(-14, 13)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
