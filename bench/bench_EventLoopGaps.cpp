// How long the event loop stands still while a 4K capture is encoded, hashed and written: the
// longest gap between two turns of the loop (a zero-interval timer) from handing the image over
// until the result is back, for the three ways a capture leaves the program: saved to the capture
// folder, put on the clipboard as an image (the PNG made for pastes), and prepared for upload
// (thumbnail, encoding, pending copy, payload hash). Also the most processor time the loop's thread
// spent in one turn, which tells work done on the thread from waiting for a processor on a busy
// machine. Median and maximum over the runs, and an idle loop as the baseline.
// Usage: bench_EventLoopGaps [runs]
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "export/ClipboardImage.h"
#include "export/ImageSaving.h"
#include "export/ImageWork.h"
#include "settings/AppSettings.h"
#include "upload/HistoryEntry.h"
#include "upload/UploadHistory.h"
#include "upload/UploadManager.h"

using namespace ivoreld;

namespace
{

QImage screenshot()
{
    QImage image(3840, 2160, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(236, 239, 244));
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(26);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 36));
    for (int y = 60, line = 0; y < 2160; y += 36, ++line)
        painter.drawText(40, y,
            QStringLiteral("%1  void Application::deliver(const QImage &image) // %2").arg(line).arg(line * 7919));
    painter.end();
    QRandomGenerator random(2160);
    for (int y = 1080; y < 2100; ++y) {
        auto *pixels = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 1920; x < 3800; ++x) {
            const int noise = int(random.bounded(13));
            pixels[x] = qRgb((x / 8 + noise) & 255, (y / 5 + noise) & 255, (x + y) / 23 & 255);
        }
    }
    return image;
}

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Gap {
    // The longest time between two turns of the loop, in milliseconds.
    double wall = 0;
    // The most processor time this thread spent between two turns: what work on the thread itself
    // held the loop up, apart from waiting for a processor on a busy machine.
    double busy = 0;
};

// Runs `start`, which must call `finished` once its work is back, and measures the loop in between.
Gap longestGap(const std::function<void(std::function<void()> finished)> &start)
{
    QEventLoop loop;
    QElapsedTimer clock;
    Gap gap;
    qint64 last = 0;
    double lastCpu = threadCpuMs();
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double cpu = threadCpuMs();
        gap.wall = std::max(gap.wall, double(now - last) / 1e6);
        gap.busy = std::max(gap.busy, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    });
    ticker.start();
    clock.start();
    start([&] { QTimer::singleShot(0, &loop, &QEventLoop::quit); });
    loop.exec();
    ticker.stop();
    return gap;
}

void report(const char *what, std::vector<Gap> gaps)
{
    std::vector<double> wall, busy;
    for (const Gap &gap : gaps) {
        wall.push_back(gap.wall);
        busy.push_back(gap.busy);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(busy.begin(), busy.end());
    std::printf("%-40s longest gap: median %.1f ms, max %.1f ms; longest busy turn: median %.1f ms, max %.1f ms "
                "(%zu runs)\n",
        what, wall[wall.size() / 2], wall.back(), busy[busy.size() / 2], busy.back(), gaps.size());
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const QImage image = screenshot();
    QTemporaryDir folder;

    AppSettings settings;
    settings.saveDirectory = folder.filePath(QStringLiteral("captures"));
    settings.imageFormat = ImageFormat::Png;
    std::vector<Gap> idleGaps, saveGaps, clipboardGaps, uploadGaps;
    for (int run = 0; run < runs; ++run) {
        // The same loop with nothing to wait for: what the machine's scheduling alone costs.
        idleGaps.push_back(longestGap([](std::function<void()> finished) { QTimer::singleShot(500, finished); }));

        saveGaps.push_back(longestGap([&](std::function<void()> finished) {
            runImageWork(
                &application,
                [image, folder = settings.captureFolder()] {
                    return saveToCaptureFolder(image, folder, QDateTime::currentDateTime());
                },
                [finished](const SaveResult &) { finished(); });
        }));

        clipboardGaps.push_back(longestGap([&](std::function<void()> finished) {
            auto data = std::make_shared<ClipboardImage>(image);
            // Asks for the PNG once the encoding is surely queued behind a marker job.
            runImageWork(
                &application, [] { return 0; },
                [data, finished](int) {
                    if (data->data(QStringLiteral("image/png")).isEmpty())
                        std::printf("no PNG on the clipboard\n");
                    finished();
                });
        }));

        uploadGaps.push_back(longestGap([&](std::function<void()> finished) {
            auto history = std::make_shared<UploadHistory>(folder.filePath(QStringLiteral("history%1").arg(run)));
            auto network = std::make_shared<QNetworkAccessManager>();
            auto uploads = std::make_shared<UploadManager>(history.get(), network.get());
            const QString id = uploads->start(image, ImageFormat::Png, 90, QStringLiteral("%Y/"), QString()).first;
            // Without storage settings the upload waits once it is prepared: the entry then has its size.
            auto changed = std::make_shared<QMetaObject::Connection>();
            *changed = QObject::connect(history.get(), &UploadHistory::entryChanged, [=](const QString &which) {
                const HistoryEntry *entry = history->find(which);
                if (which == id && entry && entry->bytes > 0) {
                    QObject::disconnect(*changed);
                    QTimer::singleShot(0, [history, network, uploads, finished] { finished(); });
                }
            });
        }));
    }
    report("nothing (500 ms of an idle loop)", idleGaps);
    report("save to the capture folder", saveGaps);
    report("image on the clipboard, PNG for pastes", clipboardGaps);
    report("upload preparation", uploadGaps);
    return 0;
}
