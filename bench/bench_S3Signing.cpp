// Signing one storage request the way the storage client does (host, amz headers, Authorization),
// with the payload hash already known: the cost every upload and delete pays on top of hashing.
#include <QDateTime>

#include "upload/S3Signer.h"
#include <benchmark/benchmark.h>

using namespace ivoreld;

static void BM_SignRequest(benchmark::State &state)
{
    const QByteArray payloadHash = s3::sha256Hex(QByteArrayLiteral("screenshot bytes"));
    s3::Credentials credentials;
    credentials.accessKeyId = QStringLiteral("AKIAIOSFODNN7EXAMPLE");
    credentials.secretAccessKey = QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto _ : state) {
        s3::Request request;
        request.method = QByteArrayLiteral("PUT");
        request.path = QStringLiteral("/bucket/2025/03/Screenshot 2025-03-07 at 09.05.02 k3m9x2p7q4ab.png");
        request.headers.insert(QByteArrayLiteral("host"), QByteArrayLiteral("us-east-1.example.test"));
        request.payloadHash = payloadHash;
        s3::addAmzHeaders(request, now);
        benchmark::DoNotOptimize(s3::authorization(request, now, credentials));
    }
}
BENCHMARK(BM_SignRequest)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
