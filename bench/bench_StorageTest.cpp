// One storage connection test against the local signature-checking S3 server: upload, public
// fetch and delete of the small test object, from run() to finished().
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>

#include "upload/StorageClient.h"
#include "upload/StorageTest.h"
#include <benchmark/benchmark.h>

using namespace ivoreld;

namespace
{

void connectionTest(benchmark::State &state)
{
    StorageConfig config;
    const quint16 port = qEnvironmentVariable("S3_GATE_PORT").toUShort();
    if (port == 0) {
        state.SkipWithError("no S3 test server (run inside scripts/with-services)");
        return;
    }
    config.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(port);
    config.region = QStringLiteral("us-east-1");
    config.bucket = qEnvironmentVariable("S3_TEST_BUCKET");
    config.accessKeyId = qEnvironmentVariable("S3_TEST_ACCESS_KEY");
    config.secretAccessKey = qEnvironmentVariable("S3_TEST_SECRET_KEY");
    QNetworkAccessManager network;
    StorageClient client(&network);
    StorageTest test(&client);
    for (auto _ : state) {
        bool done = false;
        bool ok = false;
        const auto connection = QObject::connect(
            &test, &StorageTest::finished, [&](const StorageTest::Result &result) { done = true, ok = result.ok; });
        QElapsedTimer timer;
        timer.start();
        test.run(config);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        QObject::disconnect(connection);
        if (!ok) {
            state.SkipWithError("the connection test failed");
            return;
        }
    }
}
BENCHMARK(connectionTest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
