// Uploading a 5 MB body with a plain object key to the local S3 server behind its signature gate:
// StorageClient::put (hashing, signing and sending, timed from the call to the callback) against
// curl with its own Signature V4 signing (its reported total time). curl cannot hash a body it
// streams from a file, so its payload hash is handed to it; BM_BodyHash times that hash, which
// our upload computes itself. Run inside scripts/with-services; bench/upload-vs-curl.sh prints
// the medians and the ratios.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include "upload/S3Signer.h"
#include "upload/StorageClient.h"
#include <benchmark/benchmark.h>

using namespace ivoreld;

namespace
{

constexpr qsizetype kBodySize = 5 * 1000 * 1000;

struct Service {
    QString gate;
    QString bucket;
    QString accessKey;
    QString secret;
    bool valid() const { return !gate.isEmpty() && !bucket.isEmpty() && !accessKey.isEmpty() && !secret.isEmpty(); }
};

Service service()
{
    const quint16 port = qEnvironmentVariable("S3_GATE_PORT").toUShort();
    return { port ? QStringLiteral("http://127.0.0.1:%1").arg(port) : QString(), qEnvironmentVariable("S3_TEST_BUCKET"),
        qEnvironmentVariable("S3_TEST_ACCESS_KEY"), qEnvironmentVariable("S3_TEST_SECRET_KEY") };
}

// Before each timed upload, untimed: the servers finish what an earlier upload left them (writing
// the object, collecting garbage). curl gets such a pause anyway while its process starts, so
// without it the uploads from this process would meet a busier server.
void settle()
{
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < 50)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50 - int(pause.elapsed()));
}

const QByteArray &body()
{
    static const QByteArray bytes = [] {
        QByteArray data(kBodySize, Qt::Uninitialized);
        QRandomGenerator generator(42);
        generator.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        return data;
    }();
    return bytes;
}

void BM_StorageClientPut(benchmark::State &state)
{
    const Service s3 = service();
    if (!s3.valid()) {
        state.SkipWithError("no S3 test server (run inside scripts/with-services)");
        return;
    }
    StorageConfig config;
    config.endpoint = s3.gate;
    config.region = QStringLiteral("us-east-1");
    config.bucket = s3.bucket;
    config.accessKeyId = s3.accessKey;
    config.secretAccessKey = s3.secret;
    const QByteArray &data = body();

    // One network access manager for every upload, as in the program.
    QNetworkAccessManager network;
    StorageClient client(&network);
    for (auto _ : state) {
        state.PauseTiming();
        settle();
        state.ResumeTiming();
        QEventLoop loop;
        StorageResult result;
        QElapsedTimer timer;
        timer.start();
        client.put(config, QStringLiteral("bench/client.bin"), data, QStringLiteral("application/octet-stream"),
            [&](const StorageResult &r) {
                result = r;
                loop.quit();
            });
        loop.exec();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (!result.ok) {
            state.SkipWithError(result.message.toUtf8().constData());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_CurlPut(benchmark::State &state)
{
    const Service s3 = service();
    if (!s3.valid()) {
        state.SkipWithError("no S3 test server (run inside scripts/with-services)");
        return;
    }
    QTemporaryFile file;
    if (!file.open() || file.write(body()) != body().size() || !file.flush()) {
        state.SkipWithError("cannot write the body file");
        return;
    }
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(body(), QCryptographicHash::Sha256).toHex());
    const QStringList arguments = { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
        QStringLiteral("-w"), QStringLiteral("%{http_code} %{time_total}"), QStringLiteral("--aws-sigv4"),
        QStringLiteral("aws:amz:us-east-1:s3"), QStringLiteral("--user"), s3.accessKey + QLatin1Char(':') + s3.secret,
        QStringLiteral("-H"), QStringLiteral("x-amz-content-sha256: ") + hash, QStringLiteral("-H"),
        QStringLiteral("Content-Type: application/octet-stream"), QStringLiteral("-T"), file.fileName(),
        s3.gate + QLatin1Char('/') + s3.bucket + QStringLiteral("/bench/curl.bin") };

    for (auto _ : state) {
        state.PauseTiming();
        settle();
        state.ResumeTiming();
        QProcess curl;
        curl.start(QStringLiteral("curl"), arguments);
        if (!curl.waitForFinished(60000)) {
            state.SkipWithError("curl did not finish");
            return;
        }
        const QList<QByteArray> output = curl.readAllStandardOutput().split(' ');
        if (output.value(0) != "200") {
            state.SkipWithError("curl's upload failed");
            return;
        }
        state.SetIterationTime(output.value(1).toDouble());
    }
    state.SetBytesProcessed(state.iterations() * body().size());
}

void BM_BodyHash(benchmark::State &state)
{
    const QByteArray &data = body();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(s3::sha256Hex(data));
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}

} // namespace

BENCHMARK(BM_StorageClientPut)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(9);
BENCHMARK(BM_CurlPut)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(9);
BENCHMARK(BM_BodyHash)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(9);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
