// A process that does nothing but upload, for tests that must end it mid-upload and start it
// again: "start DIR" begins one upload into the history in DIR, prints its id and link and keeps
// running; "resume DIR" resumes whatever is left unfinished there and exits when all of it has
// settled (0: every upload stored). The storage is named by IVORELD_TEST_ENDPOINT and the
// S3_TEST_* variables.

#include <QGuiApplication>
#include <QImage>
#include <QNetworkAccessManager>
#include <cstdio>

#include "export/ImageFormat.h"
#include "upload/HistoryEntry.h"
#include "upload/UploadHistory.h"
#include "upload/UploadManager.h"

using namespace ivoreld;

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return 2;
    const QString mode = arguments.at(1);

    UploadHistory history(arguments.at(2));
    QNetworkAccessManager network;
    UploadManager manager(&history, &network);

    StorageConfig storage;
    storage.endpoint = qEnvironmentVariable("IVORELD_TEST_ENDPOINT");
    storage.region = QStringLiteral("us-east-1");
    storage.bucket = qEnvironmentVariable("S3_TEST_BUCKET");
    storage.accessKeyId = qEnvironmentVariable("S3_TEST_ACCESS_KEY");
    storage.secretAccessKey = qEnvironmentVariable("S3_TEST_SECRET_KEY");
    manager.setStorage(storage);

    if (mode == QLatin1String("start")) {
        QImage image(320, 200, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x & 0xff, y, (x * y) & 0xff));
        }
        const auto [id, link] = manager.start(image, ImageFormat::Png, 90, QStringLiteral("crash/%Y/"), QString());
        std::printf("%s %s\n", qPrintable(id), qPrintable(link));
        std::fflush(stdout);
        return app.exec();
    }
    if (mode != QLatin1String("resume"))
        return 2;

    int failures = 0;
    const auto settleIfDone = [&] {
        for (const HistoryEntry &entry : history.entries()) {
            if (entry.status == HistoryEntry::Status::Uploading)
                return;
        }
        app.exit(failures == 0 ? 0 : 1);
    };
    QObject::connect(&manager, &UploadManager::uploaded, &app, settleIfDone);
    QObject::connect(&manager, &UploadManager::failed, &app, [&](const QString &, const QString &, bool willRetry) {
        if (!willRetry) {
            ++failures;
            settleIfDone();
        }
    });
    manager.resumeInterrupted();
    return app.exec();
}
