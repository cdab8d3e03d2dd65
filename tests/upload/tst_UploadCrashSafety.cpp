/*
 * Runs the upload runner program twice on one history folder, with a proxy between it and an S3
 * test server. The first process is killed while its PUT hangs in the proxy, and the second must
 * finish the job from what is left on disk. history.json is read directly as JSON, so the checks
 * see what survived the kill. The id and link printed by the first run are the reference for both
 * stages. Without the server's environment variables the test is skipped.
 */
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/FaultProxy.h"

using ivoreld::test::FaultProxy;

namespace
{

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives an empty object unless there is exactly one entry, so a lost or a doubled upload makes the
// field comparisons in the test fail.
QJsonObject onlyEntry(const QString &directory)
{
    const QJsonArray entries = QJsonDocument::fromJson(readFile(directory + QStringLiteral("/history.json")))
                                   .object()
                                   .value(QLatin1String("entries"))
                                   .toArray();
    return entries.size() == 1 ? entries.first().toObject() : QJsonObject();
}

} // namespace

// An upload cut off by the process being killed is neither lost nor sent twice: the next run
// finds it in the history with its pending copy and finishes it under the same key.
class tst_UploadCrashSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedUploadIsResumed();
};

void tst_UploadCrashSafety::killedUploadIsResumed()
{
    const quint16 gatePort = qEnvironmentVariable("S3_GATE_PORT").toUShort();
    const QString bucket = qEnvironmentVariable("S3_TEST_BUCKET");
    if (gatePort == 0 || bucket.isEmpty())
        QSKIP("No S3 test server: run the tests through scripts/with-services after npm ci in tests/s3.");
    const QString runner = qEnvironmentVariable("IVORELD_UPLOAD_RUNNER");
    QVERIFY2(QFileInfo(runner).isExecutable(), qPrintable(runner));

    QTemporaryDir dir;
    const QString historyDir = dir.path() + QStringLiteral("/history");
    FaultProxy proxy(gatePort);
    QVERIFY(proxy.listen());
    // One PUT hangs, the one of the first run; the PUT of the second run goes through to the
    // store.
    proxy.hangNext(1, "PUT");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
        QStringLiteral("IVORELD_TEST_ENDPOINT"), QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // First run: the upload is under way, the storage does not answer, and the process dies.
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(runner, { QStringLiteral("start"), historyDir });
    QVERIFY(first.waitForStarted());
    // Killing only after the proxy has seen the PUT puts the kill in the middle of the upload. The
    // runner must have printed its line by then, because its output is read next without a further
    // wait.
    QTRY_COMPARE_WITH_TIMEOUT(proxy.requests("PUT").size(), 1, 20000);
    const QList<QByteArray> announced = first.readAllStandardOutput().trimmed().split(' ');
    QCOMPARE(announced.size(), 2);
    const QString id = QString::fromUtf8(announced.at(0));
    const QString link = QString::fromUtf8(announced.at(1));
    first.kill(); // SIGKILL: no chance to tidy up
    QVERIFY(first.waitForFinished());
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);

    QJsonObject left = onlyEntry(historyDir);
    QCOMPARE(left.value(QLatin1String("id")).toString(), id);
    QCOMPARE(left.value(QLatin1String("status")).toString(), QStringLiteral("uploading"));
    QCOMPARE(left.value(QLatin1String("publicUrl")).toString(), link);
    // Remembered here because the finished entry no longer names the copy, and its removal is
    // checked at the end.
    const QString pendingPath = left.value(QLatin1String("pendingPath")).toString();
    const QByteArray pending = readFile(pendingPath);
    QVERIFY(pending.startsWith("\x89PNG"));
    QCOMPARE(left.value(QLatin1String("bytes")).toInteger(), pending.size());

    // Second run: the interrupted upload is finished from its pending copy.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(runner, { QStringLiteral("resume"), historyDir });
    QVERIFY(second.waitForStarted());
    // QTRY keeps the event loop of this process running, which waitForFinished() would block; the
    // proxy that the runner talks to is in this same process.
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    const QJsonObject finished = onlyEntry(historyDir);
    QCOMPARE(finished.value(QLatin1String("status")).toString(), QStringLiteral("uploaded"));
    QCOMPARE(finished.value(QLatin1String("publicUrl")).toString(), link);
    QVERIFY(!finished.contains(QLatin1String("pendingPath")));
    QVERIFY(!QFileInfo::exists(pendingPath));

    // Both runs sent the one object key, and the store serves the kept bytes there.
    const QList<FaultProxy::Request> puts = proxy.requests("PUT");
    QCOMPARE(puts.size(), 2);
    QCOMPARE(puts.at(0).path, puts.at(1).path);
    const QString objectKey = finished.value(QLatin1String("objectKey")).toString();
    QCOMPARE(QString::fromUtf8(puts.at(1).path), QStringLiteral("/%1/%2").arg(bucket, objectKey));
    QNetworkAccessManager network;
    // The GET goes to the store's own port and carries no signature, so it shows that the link's
    // object is publicly readable and adds nothing to the proxy's requests.
    std::unique_ptr<QNetworkReply> reply(network.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(gatePort).arg(bucket, objectKey)))));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(reply->readAll(), pending);
}

QTEST_GUILESS_MAIN(tst_UploadCrashSafety)
#include "tst_UploadCrashSafety.moc"
