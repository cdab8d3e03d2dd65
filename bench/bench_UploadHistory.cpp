// Loading and saving an upload history of 1000 entries (the cap: the first save after loading and
// the following ones, which reuse the texts of unchanged entries), and the time
// UploadManager::start takes to hand out the link of a 3840×2160 capture, with an empty and with
// a full history. start records the entry (one history save) and leaves encoding, hashing and the
// pending copy to the next event-loop turn, so its time is mostly that one save.
#include <QGuiApplication>
#include <QImage>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <memory>

#include "export/ImageFormat.h"
#include "upload/HistoryEntry.h"
#include "upload/UploadHistory.h"
#include "upload/UploadManager.h"
#include <benchmark/benchmark.h>

using namespace ivoreld;

namespace
{

HistoryEntry sampleEntry(int index)
{
    HistoryEntry entry;
    entry.id = UploadManager::randomId();
    entry.created = QDateTime::currentDateTime().addSecs(-index * 60);
    entry.status = HistoryEntry::Status::Uploaded;
    entry.endpoint = QStringLiteral("https://us-east-1.storage.example");
    entry.region = QStringLiteral("us-east-1");
    entry.bucket = QStringLiteral("screenshots");
    entry.objectKey = QStringLiteral("2025/03/") + entry.id + QStringLiteral(".png");
    entry.contentType = QStringLiteral("image/png");
    entry.publicUrl = QStringLiteral("https://us-east-1.storage.example/screenshots/") + entry.objectKey;
    entry.bytes = 400000 + index;
    entry.size = QSize(1920, 1080);
    entry.shortUrl = QStringLiteral("https://go.example/abcdefgh");
    entry.linkId = 100000 + index;
    entry.localPath = QStringLiteral("/home/user/Pictures/Ivoreld_2025-03-07_09-05-02.png");
    return entry;
}

// A history folder holding count entries.
void fill(const QString &directory, int count)
{
    UploadHistory history(directory);
    for (const HistoryEntry &entry : QList<HistoryEntry>(history.entries()))
        history.remove(entry.id);
    for (int i = count - 1; i >= 0; --i)
        history.add(sampleEntry(i));
}

void BM_LoadHistory1000(benchmark::State &state)
{
    QTemporaryDir dir;
    fill(dir.path(), UploadHistory::kMaxEntries);
    for (auto _ : state) {
        UploadHistory history(dir.path());
        benchmark::DoNotOptimize(history.entries().size());
    }
}
BENCHMARK(BM_LoadHistory1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SaveHistory1000(benchmark::State &state)
{
    QTemporaryDir dir;
    fill(dir.path(), UploadHistory::kMaxEntries);
    UploadHistory history(dir.path());
    HistoryEntry entry = history.entries().first();
    for (auto _ : state) {
        entry.bytes += 1;
        history.update(entry); // one atomic write of the whole file
    }
}
BENCHMARK(BM_SaveHistory1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The first save after loading writes every entry's text afresh.
void BM_FirstSaveHistory1000(benchmark::State &state)
{
    QTemporaryDir dir;
    fill(dir.path(), UploadHistory::kMaxEntries);
    for (auto _ : state) {
        state.PauseTiming();
        auto history = std::make_unique<UploadHistory>(dir.path());
        HistoryEntry entry = history->entries().first();
        entry.bytes += 1;
        state.ResumeTiming();
        history->update(entry);
    }
}
BENCHMARK(BM_FirstSaveHistory1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_StartUpload4K(benchmark::State &state)
{
    QTemporaryDir dir;
    fill(dir.path(), static_cast<int>(state.range(0)));
    UploadHistory history(dir.path());
    QNetworkAccessManager network;
    QImage image(3840, 2160, QImage::Format_RGB32);
    image.fill(QColor(236, 239, 244));
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = std::make_unique<UploadManager>(&history, &network);
        state.ResumeTiming();
        const auto started = manager->start(image, ImageFormat::Png, 90, QStringLiteral("%Y/%m/"), QString());
        benchmark::DoNotOptimize(started);
        state.PauseTiming();
        // Dropping the manager drops the queued encoding; the history keeps its size.
        manager.reset();
        history.remove(started.first);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartUpload4K)
    ->Arg(0)
    ->Arg(UploadHistory::kMaxEntries - 1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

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
