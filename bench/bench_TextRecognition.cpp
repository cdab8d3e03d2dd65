// Text and code recognition on screen-like images: a full-HD desktop of a settings dialog beside a
// terminal, a 600×200 selection, code reading on a full-HD image, and the character accuracy per
// text size on the tests' rendered samples (as counters: fonts × themes × pixel ratios).
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

#include "support/TextSamples.h"
#include "text/CodeReader.h"
#include "text/TextRecognizer.h"
#include <benchmark/benchmark.h>

using namespace ivoreld;

namespace
{

// Draws synthetic screens in memory, hands them to readTextAndCodes or readCodes, and reports the
// time taken or how much was read correctly. desktop() is the shared input: it paints the strings
// of dialogLines() and terminalLines(), and the desktop benchmark joins the same strings as its
// reference text, so changing a line changes picture and truth together. Each text benchmark
// creates its own engine and skips itself when there is none. Drawing text needs fonts, so main
// creates the QGuiApplication before any benchmark runs.
const QStringList kEnglish { QStringLiteral("eng") };

QStringList dialogLines()
{
    return { QStringLiteral("General"), QStringLiteral("After capture"),
        QStringLiteral("Save screenshots to this folder"), QStringLiteral("File name: Ivoreld_%Y-%m-%d_%H-%M-%S"),
        QStringLiteral("Image format: PNG"), QStringLiteral("JPEG quality: 90"),
        QStringLiteral("Copy the image to the clipboard"), QStringLiteral("Upload the screenshot and copy the link"),
        QStringLiteral("Open the editor after capture"), QStringLiteral("Show notifications"),
        QStringLiteral("Hotkeys"), QStringLiteral("Region: Ctrl+Shift+4"),
        QStringLiteral("Current screen: Ctrl+Shift+3"), QStringLiteral("Check for updates once a day"),
        QStringLiteral("Cancel     Apply     OK") };
}

QStringList terminalLines()
{
    QStringList lines;
    // Three rounds of seven lines give 21 terminal lines.
    for (int i = 0; i < 3; ++i) {
        lines << QStringLiteral("user@host:~/src/ivoreld$ cmake --build build -j2")
              << QStringLiteral("[12/48] Building CXX object src/CMakeFiles/ivoreld_core.dir/text/TextImage.cpp.o")
              << QStringLiteral("[13/48] Linking CXX static library libivoreld_core.a")
              << QStringLiteral("warning: unused variable 'scale' [-Wunused-variable]")
              << QStringLiteral("user@host:~/src/ivoreld$ ls -la /etc | head -n 5")
              << QStringLiteral("drwxr-xr-x 142 root root 12288 Dec 14 09:12 .")
              << QStringLiteral("-rw-r--r--   1 root root  3040 Jun  1 10:00 adduser.conf");
    }
    return lines;
}

// A 1920×1080 desktop: a light settings dialog on the left, a dark terminal on the right.
QImage desktop()
{
    QImage screen(1920, 1080, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the fill has to come before the drawing.
    screen.fill(QColor(0x3a, 0x5f, 0x8f));
    QPainter painter(&screen);
    painter.drawImage(40, 60, test::renderLines(dialogLines(), QStringLiteral("DejaVu Sans"), 13, test::lightTheme()));
    const QImage terminal
        = test::renderLines(terminalLines(), QStringLiteral("DejaVu Sans Mono"), 13, test::darkTheme());
    // Right-aligned with a 40-pixel margin: a terminal 1000 pixels wide starts at x = 880. One
    // wider than 1880 would start left of the screen and lose its left edge.
    painter.drawImage(1920 - terminal.width() - 40, 60, terminal);
    return screen;
}

// Runs the external qrencode program and loads the PNG it writes. A program that can't start,
// crashes or exits with an error gives a null image, which the caller must check for.
QImage qrCode(const QString &content)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    if (QProcess::execute(QStringLiteral("qrencode"),
            { QStringLiteral("-s"), QStringLiteral("4"), QStringLiteral("-o"), path, content })
        != 0)
        return QImage();
    // The image is decoded into memory here, before the temporary folder is deleted on return.
    return QImage(path);
}

void BM_ReadDesktop1920x1080(benchmark::State &state)
{
    std::unique_ptr<TextEngine> engine = createTextEngine();
    if (!engine) {
        state.SkipWithError("no text engine");
        return;
    }
    const QImage image = desktop();
    // The first reading loads the language data; the running program keeps it loaded.
    readTextAndCodes(engine.get(), image, 1.0, kEnglish, nullptr);
    double accuracy = 0;
    for (auto _ : state) {
        const TextOutcome outcome = readTextAndCodes(engine.get(), image, 1.0, kEnglish, nullptr);
        // Left column first, then right: the reference has the whole dialog before the terminal.
        // Each pass overwrites the value, so the counter shows the last one.
        accuracy = test::characterAccuracy(outcome.text, (dialogLines() + terminalLines()).join(QLatin1Char('\n')));
        benchmark::DoNotOptimize(outcome.text.size());
    }
    state.counters["accuracy"] = accuracy;
}
// Real time also covers work done off the benchmark's own thread, which its CPU time would miss.
BENCHMARK(BM_ReadDesktop1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_ReadSelection600x200(benchmark::State &state)
{
    std::unique_ptr<TextEngine> engine = createTextEngine();
    if (!engine) {
        state.SkipWithError("no text engine");
        return;
    }
    // Starts at the point where desktop() draws the dialog, so the two positions must move
    // together.
    const QImage image = desktop().copy(40, 60, 600, 200);
    // Untimed first reading, for the same reason as in the desktop benchmark.
    readTextAndCodes(engine.get(), image, 1.0, kEnglish, nullptr);
    for (auto _ : state) {
        const TextOutcome outcome = readTextAndCodes(engine.get(), image, 1.0, kEnglish, nullptr);
        benchmark::DoNotOptimize(outcome.text.size());
    }
}
BENCHMARK(BM_ReadSelection600x200)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_ReadCodes1920x1080(benchmark::State &state)
{
    QImage image = desktop();
    const QImage code = qrCode(QStringLiteral("https://example.org/a/rather/long/link?with=parameters&and=more"));
    if (code.isNull()) {
        state.SkipWithError("qrencode is not installed");
        return;
    }
    // The temporary painter ends with this statement, so nothing is still painting on the image
    // when readCodes gets it.
    QPainter(&image).drawImage(900, 700, code);
    std::size_t found = 0;
    for (auto _ : state)
        found = std::size_t(readCodes(image).size());
    state.counters["codes"] = double(found);
}
BENCHMARK(BM_ReadCodes1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

// Not a timing: the character accuracy at one text size over four fonts, light and dark, at pixel
// ratios 1 and 2 (16 samples), as the counters "mean" and "worst".
void BM_AccuracyAtSize(benchmark::State &state)
{
    std::unique_ptr<TextEngine> engine = createTextEngine();
    if (!engine) {
        state.SkipWithError("no text engine");
        return;
    }
    const int size = int(state.range(0));
    const QString truth = test::sampleLines().join(QLatin1Char('\n'));
    double sum = 0;
    double worst = 1;
    int samples = 0;
    for (auto _ : state) {
        // Qt silently substitutes a family that isn't installed, so the figures depend on the
        // machine's fonts.
        for (const QString &family : { QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono"),
                 QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Serif") }) {
            for (bool dark : { false, true }) {
                for (double ratio : { 1.0, 2.0 }) {
                    // The same ratio goes to the rendering and to the reading, so the engine is
                    // told the scale the sample was drawn at.
                    const QImage image = test::renderLines(
                        test::sampleLines(), family, size, dark ? test::darkTheme() : test::lightTheme(), ratio);
                    const double accuracy = test::characterAccuracy(
                        readTextAndCodes(engine.get(), image, ratio, kEnglish, nullptr).text, truth);
                    sum += accuracy;
                    worst = std::min(worst, accuracy);
                    ++samples;
                }
            }
        }
    }
    // With 15 samples at 1.0 and one at 0.84, the mean is 0.99 while the worst is 0.84, so one bad
    // combination still shows.
    state.counters["mean"] = sum / samples;
    state.counters["worst"] = worst;
}
// Each argument is a text size with its own run and counters. One iteration is enough, as a single
// pass already covers every combination.
BENCHMARK(BM_AccuracyAtSize)
    ->Arg(10)
    ->Arg(11)
    ->Arg(12)
    ->Arg(14)
    ->Arg(16)
    ->Arg(20)
    ->Arg(28)
    ->Arg(48)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the application object is created, which is when Qt picks its platform
    // plugin. It lets the benchmarks run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
