// The annotation engine on a 3840×2160 capture: the blur and pixelate effects over the whole image, painting a
// document of 500 mixed items (all of it, and a 200×200 damaged area), hit testing a point among the items,
// and undoing and redoing one step.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QUndoStack>
#include <vector>

#include "annotate/BoxAnnotation.h"
#include "annotate/Document.h"
#include "annotate/Effects.h"
#include "annotate/LineAnnotation.h"
#include "annotate/PathAnnotation.h"
#include "annotate/StepAnnotation.h"
#include "annotate/TextAnnotation.h"
#include <benchmark/benchmark.h>

using namespace ivoreld::annotate;

namespace
{

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kItems = 500;

// A desktop-like capture: flat panels, text and a noisy photo, so that the effects have real work to do.
const QImage &capture()
{
    static const QImage image = [] {
        QImage result(kWidth, kHeight, QImage::Format_RGB32);
        result.fill(QColor(236, 239, 244));
        QPainter painter(&result);
        painter.fillRect(0, 0, kWidth, 64, QColor(36, 40, 48));
        QFont font = painter.font();
        font.setPixelSize(26);
        painter.setFont(font);
        painter.setPen(QColor(30, 30, 36));
        for (int y = 120; y < kHeight / 2; y += 36)
            painter.drawText(40, y, QStringLiteral("void Application::deliver(const QImage &image) // line %1").arg(y));
        painter.end();
        QRandomGenerator random(2160);
        for (int y = kHeight / 2; y < kHeight; ++y) {
            auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
            for (int x = 0; x < kWidth; ++x)
                line[x] = qRgb(x * 255 / kWidth, y * 255 / kHeight, int(random.bounded(256)));
        }
        return result;
    }();
    return image;
}

std::shared_ptr<Annotation> mixedItem(int i, QRandomGenerator &random)
{
    Style style;
    style.size = i % 5;
    style.filled = i % 7 == 0;
    style.color = QColor::fromHsv(i * 37 % 360, 200, 230);
    const QPointF at(random.bounded(kWidth - 320), random.bounded(kHeight - 220));
    const QSizeF size(40 + random.bounded(260), 30 + random.bounded(180));
    using Kind = Annotation::Kind;
    switch (i % 10) {
    case 0:
        return std::make_shared<BoxAnnotation>(Kind::Rectangle, style, QRectF(at, size));
    case 1:
        return std::make_shared<BoxAnnotation>(Kind::Ellipse, style, QRectF(at, size));
    case 2:
        return std::make_shared<LineAnnotation>(Kind::Line, style, at, at + QPointF(size.width(), size.height()));
    case 3:
        return std::make_shared<LineAnnotation>(Kind::Arrow, style, at + QPointF(size.width(), 0), at);
    case 4:
    case 5: {
        auto path = std::make_shared<PathAnnotation>(i % 10 == 4 ? Kind::Pen : Kind::Highlighter, style, at);
        for (int p = 1; p < 40; ++p)
            path->addPoint(at + QPointF(p * size.width() / 40, size.height() / 2 * (1 + std::sin(p / 4.0))));
        return path;
    }
    case 6:
        return std::make_shared<TextAnnotation>(style, at, QStringLiteral("Click here, then Save\nstep %1").arg(i));
    case 7:
        return std::make_shared<StepAnnotation>(style, at, i / 10 + 1);
    case 8:
        return std::make_shared<BoxAnnotation>(Kind::Blur, style, QRectF(at, size));
    default:
        return std::make_shared<BoxAnnotation>(Kind::Pixelate, style, QRectF(at, size));
    }
}

// A document over the capture with 500 items, each added as an undo step.
std::unique_ptr<Document> mixedDocument()
{
    auto document = std::make_unique<Document>();
    document->setImage(capture(), 1.0);
    QRandomGenerator random(500);
    for (int i = 0; i < kItems; ++i)
        document->add(mixedItem(i, random));
    return document;
}

void BM_Pixelated(benchmark::State &state)
{
    const QImage &image = capture();
    for (auto _ : state)
        benchmark::DoNotOptimize(pixelated(image, qreal(state.range(0))));
}
BENCHMARK(BM_Pixelated)->Arg(4)->Arg(7)->Arg(22)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Blurred(benchmark::State &state)
{
    const QImage &image = capture();
    for (auto _ : state)
        benchmark::DoNotOptimize(blurred(image, qreal(state.range(0))));
}
BENCHMARK(BM_Blurred)->Arg(4)->Arg(7)->Arg(22)->Unit(benchmark::kMillisecond)->UseRealTime();

// Painting every item over the capture, as a full repaint of the overlay or the editor does: the effect
// caches are warm after the first paint.
void BM_PaintDocument(benchmark::State &state)
{
    const auto document = mixedDocument();
    QImage target = capture().copy();
    {
        QPainter warm(&target);
        document->paint(&warm, QRectF());
    }
    for (auto _ : state) {
        QPainter painter(&target);
        document->paint(&painter, QRectF());
    }
}
BENCHMARK(BM_PaintDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

// The saved image: the capture converted and every item painted, effects computed afresh.
void BM_RenderDocumentCold(benchmark::State &state)
{
    const auto document = mixedDocument();
    for (auto _ : state) {
        state.PauseTiming();
        document->setImage(capture(), 1.0); // a new revision: every effect reads its pixels again
        state.ResumeTiming();
        benchmark::DoNotOptimize(document->render());
    }
}
BENCHMARK(BM_RenderDocumentCold)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 200×200 damaged area, clipped as the overlay and the canvas clip their repaints, at places across the image.
void BM_RepaintDamagedArea(benchmark::State &state)
{
    const auto document = mixedDocument();
    QImage target = capture().copy();
    {
        QPainter warm(&target);
        document->paint(&warm, QRectF());
    }
    QRandomGenerator random(200);
    std::vector<QRectF> areas;
    for (int i = 0; i < 64; ++i)
        areas.emplace_back(random.bounded(kWidth - 200), random.bounded(kHeight - 200), 200, 200);
    std::size_t next = 0;
    for (auto _ : state) {
        const QRectF area = areas[next++ % areas.size()];
        QPainter painter(&target);
        painter.setClipRect(area);
        painter.drawImage(area, capture(), area);
        document->paint(&painter, area);
    }
}
BENCHMARK(BM_RepaintDamagedArea)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HitTest(benchmark::State &state)
{
    const auto document = mixedDocument();
    QRandomGenerator random(1);
    std::vector<QPointF> points;
    for (int i = 0; i < 1024; ++i)
        points.emplace_back(random.bounded(double(kWidth)), random.bounded(double(kHeight)));
    std::size_t next = 0;
    int hits = 0;
    for (auto _ : state)
        hits += document->itemAt(points[next++ % points.size()], 4) != nullptr;
    state.counters["hit_share"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_HitTest)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One undo and one redo of the last step: 0 adds an item on top, 1 deletes one from the middle, 2 moves one,
// 3 restyles one, 4 crops the image (every item moves with it).
void BM_UndoRedo(benchmark::State &state)
{
    const auto document = mixedDocument();
    const auto middle = document->items().at(kItems / 2);
    QRandomGenerator random(3);
    switch (state.range(0)) {
    case 0:
        document->add(mixedItem(3, random));
        break;
    case 1:
        document->remove(middle.get());
        break;
    case 2:
        document->moveItem(middle.get(), QPointF(12, -3), false);
        break;
    case 3: {
        std::shared_ptr<Annotation> restyled = middle->clone();
        restyled->style.size = 4;
        document->replace(middle.get(), restyled);
        break;
    }
    default:
        document->crop(QRectF(100, 100, 3000, 1800));
        break;
    }
    QUndoStack *stack = document->undoStack();
    for (auto _ : state) {
        stack->undo();
        stack->redo();
    }
}
BENCHMARK(BM_UndoRedo)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
