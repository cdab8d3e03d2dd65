// The history window with a full history (1000 entries, each with a thumbnail): the time from
// creating it to its first complete paint, and the time of one scroll step with its repaint.
// Thumbnails are read only for rows that are painted, so neither grows with the history's length.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QScrollBar>
#include <QTemporaryDir>
#include <memory>

#include "upload/HistoryEntry.h"
#include "upload/HistoryWindow.h"
#include "upload/UploadHistory.h"
#include "upload/UploadManager.h"
#include <benchmark/benchmark.h>

using namespace ivoreld;

namespace
{

// Members are destroyed in reverse order: uploads goes before the history and network it was given
// pointers to, and the temporary folder goes last.
struct Fixture {
    QTemporaryDir dir;
    QNetworkAccessManager network;
    std::unique_ptr<UploadHistory> history;
    std::unique_ptr<UploadManager> uploads;

    Fixture()
    {
        const QString folder = dir.filePath(QStringLiteral("history"));
        {
            // Scoped so that this instance is gone before a second one opens the same folder; the
            // measured history starts from what was left on disk.
            UploadHistory filling(folder);
            QImage shot(1920, 1080, QImage::Format_RGB32);
            for (int i = 0; i < UploadHistory::kMaxEntries; ++i) {
                HistoryEntry entry;
                entry.id = UploadManager::randomId();
                // The first entry is the newest and each further one is a minute older.
                entry.created = QDateTime::currentDateTime().addSecs(-i * 60);
                // Cycles through the status values 0 to 3, so rows of each kind are mixed
                // throughout the list.
                entry.status = HistoryEntry::Status(i % 4);
                entry.error = entry.status == HistoryEntry::Status::Failed ? QStringLiteral("HTTP 503") : QString();
                entry.objectKey = QStringLiteral("2026/12/") + entry.id + QStringLiteral(".png");
                entry.publicUrl = QStringLiteral("https://s.example/b/") + entry.objectKey;
                entry.shortUrl = QStringLiteral("https://go.example/") + entry.id.left(8);
                entry.bytes = 400000 + i;
                entry.size = shot.size();
                filling.add(entry);
                // One image is refilled for each entry; the hue moves by one degree and repeats
                // after 360 entries.
                shot.fill(QColor::fromHsv(i % 360, 160, 220));
                filling.saveThumbnail(entry.id, shot);
            }
        }
        history = std::make_unique<UploadHistory>(folder);
        uploads = std::make_unique<UploadManager>(history.get(), &network);
    }
};

// Built on the first call, which comes from a benchmark and so after main has created the
// application. Both benchmarks share it, and the slow filling stays outside the timed spans.
Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

void openAndPaint(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto *window = new HistoryWindow(f.history.get(), f.uploads.get());
        window->show();
        // Paints at once instead of waiting for the event loop, so the first paint falls inside
        // the timed span.
        window->repaint();
        // The manual time is given in seconds. Deleting the window and draining its leftover
        // events come after this, so they aren't counted.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        delete window;
        QCoreApplication::processEvents();
    }
}
BENCHMARK(openAndPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);

void scrollOneStep(benchmark::State &state)
{
    Fixture &f = fixture();
    HistoryWindow window(f.history.get(), f.uploads.get());
    window.show();
    // Gets the first full paint done before the loop, leaving only scroll steps to be timed.
    window.repaint();
    auto *list = window.findChild<QListWidget *>();
    QScrollBar *bar = list->verticalScrollBar();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // One wheel notch: three lines, wrapping round at the end.
        bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + 3 * bar->singleStep());
        // Setting the bar's value may only schedule an update; this forces the paint before the
        // clock is read.
        list->viewport()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(scrollOneStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300)->Repetitions(3);

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
