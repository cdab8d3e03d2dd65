/*
 * Runs StorageTest, the check of a user's storage settings, against a real store behind a
 * fault-injecting proxy, and compares its final message with what was really sent and left in the
 * bucket. Each test gets a new proxy, client and StorageTest from init(); config() points them at
 * the proxy, which records requests and can fail, hang or hold them. objectStatus() goes around
 * the proxy to ask the store itself. Tests that leave an object behind on purpose delete it
 * themselves before they end.
 */
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "support/FaultProxy.h"
#include "support/LocalHttpServer.h"
#include "support/RequireStore.h"
#include "upload/StorageClient.h"
#include "upload/StorageTest.h"

using namespace ivoreld;
using ivoreld::test::FaultProxy;
using ivoreld::test::LocalHttpServer;
using ivoreld::test::ScriptedResponse;

namespace
{

// An S3 error body as a store would send it, so that the client has a real code and message to
// read from the injected failure.
const QByteArray kAccessDenied = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
const QByteArray kInternalError = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<Error><Code>InternalError</Code><Message>We are sorry.</Message></Error>";

} // namespace

class tst_StorageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void incompleteConfigurationSendsNothing();
    void workingBucketLeavesNothingBehind();
    void failuresNameTheStep_data();
    void failuresNameTheStep();
    void customDomainServingSomethingElse();
    void uploadOnlyKeyLeavesTheFile();
    void secondRunWhileRunningIsIgnored();
    void closedDuringTheTestSaysNothing();

private:
    StorageConfig config() const;
    StorageTest::Result runTest(const StorageConfig &config);
    int objectStatus(const QString &key);
    QString testKey() const;

    // Port of the store on this machine, or 0 when the environment does not name both a port and a
    // bucket.
    quint16 m_gatePort = 0;
    // Each of these depends on ones above it: the client uses the network manager and the test
    // uses the client. Members are destroyed in reverse order, so keep them in this one.
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<FaultProxy> m_proxy;
    std::unique_ptr<StorageClient> m_client;
    std::unique_ptr<StorageTest> m_test;
};

void tst_StorageTest::initTestCase()
{
    // toUShort() gives 0 for a variable that is unset, not a number or above 65535. A port without
    // a bucket is of no use either and is set to 0 as well.
    m_gatePort = qEnvironmentVariable("S3_GATE_PORT").toUShort();
    if (qEnvironmentVariable("S3_TEST_BUCKET").isEmpty())
        m_gatePort = 0;
}

// Runs before every test function and every data row, so queued faults, recorded requests and
// shortened timeouts do not carry over to the next one.
void tst_StorageTest::init()
{
    m_network = std::make_unique<QNetworkAccessManager>();
    m_proxy = std::make_unique<FaultProxy>(m_gatePort);
    QVERIFY(m_proxy->listen());
    m_client = std::make_unique<StorageClient>(m_network.get());
    m_test = std::make_unique<StorageTest>(m_client.get());
}

// Takes things down in the reverse of init(), because the later objects were given raw pointers to
// the earlier ones. m_test may already be empty here, which reset() accepts.
void tst_StorageTest::cleanup()
{
    m_test.reset();
    m_client.reset();
    m_proxy.reset();
    m_network.reset();
}

// The endpoint is the proxy and not the store, so init() must have the proxy listening before this
// is called.
StorageConfig tst_StorageTest::config() const
{
    StorageConfig config;
    config.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(m_proxy->port());
    config.region = QStringLiteral("us-east-1");
    config.bucket = qEnvironmentVariable("S3_TEST_BUCKET");
    config.accessKeyId = qEnvironmentVariable("S3_TEST_ACCESS_KEY");
    config.secretAccessKey = qEnvironmentVariable("S3_TEST_SECRET_KEY");
    return config;
}

// Runs one test to its end and returns the single answer. No answer, or more than one, comes back
// as a failed Result with a message in brackets, so the caller's checks fail and print the reason.
StorageTest::Result tst_StorageTest::runTest(const StorageConfig &config)
{
    QSignalSpy finished(m_test.get(), &StorageTest::finished);
    m_test->run(config);
    // wait() looks for a new signal, so it returns false if the answer was already emitted inside
    // run(). The second condition keeps such an answer from being taken for a missing one.
    if (!finished.wait(20000) && finished.isEmpty())
        return { false, QStringLiteral("(no answer)"), QString() };
    // Exactly one answer per test.
    QTest::qWait(50);
    return finished.size() == 1 ? finished.first().first().value<StorageTest::Result>()
                                : StorageTest::Result { false, QStringLiteral("(several answers)"), QString() };
}

// Learns the key from the path of the first recorded PUT. It is empty if no upload reached the
// proxy, which callers have to allow for.
QString tst_StorageTest::testKey() const
{
    const QList<FaultProxy::Request> puts = m_proxy->requests("PUT");
    if (puts.isEmpty())
        return QString();
    // The path is /<bucket>/ivoreld-test/<id>.txt (the bucket may have the same name)
    const QByteArray path = puts.first().path;
    // With a bucket also called ivoreld-test, the path /ivoreld-test/ivoreld-test/7.txt yields
    // "ivoreld-test/7.txt"; searching from the front would include the bucket name.
    return QString::fromLatin1(path.mid(path.lastIndexOf("ivoreld-test/")));
}

// Sends an unsigned GET straight to the store, so it meets no injected fault and is not counted
// among the proxy's requests. 200 means the object exists and is public, 404 that it is gone, and
// 0 that no HTTP answer came.
int tst_StorageTest::objectStatus(const QString &key)
{
    QNetworkRequest request(QUrl(
        QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(m_gatePort).arg(qEnvironmentVariable("S3_TEST_BUCKET"), key)));
    std::unique_ptr<QNetworkReply> reply(m_network->get(request));
    (void)QTest::qWaitFor([&] { return reply->isFinished(); }, 10000);
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Needs no store, since nothing may be sent. The answer is expected before run() returns, which is
// why the spy is read without waiting.
void tst_StorageTest::incompleteConfigurationSendsNothing()
{
    StorageConfig noSecret = config();
    noSecret.secretAccessKey.clear();
    QSignalSpy finished(m_test.get(), &StorageTest::finished);
    m_test->run(noSecret);
    QCOMPARE(finished.size(), 1); // at once
    const auto result = finished.first().first().value<StorageTest::Result>();
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("Fill in the endpoint, region, bucket and both keys first."));
    QVERIFY(!m_test->isRunning());
    // Gives a request sent by mistake time to reach the proxy before the list is checked for being
    // empty.
    QTest::qWait(50);
    QVERIFY(m_proxy->requests().isEmpty());
}

void tst_StorageTest::workingBucketLeavesNothingBehind()
{
    REQUIRE_STORE();
    QSignalSpy progress(m_test.get(), &StorageTest::progress);
    const StorageTest::Result result = runTest(config());
    QVERIFY2(result.ok, qPrintable(result.message));
    const QString key = testKey();
    QVERIFY(key.startsWith(QLatin1String("ivoreld-test/")) && key.endsWith(QLatin1String(".txt")));
    QCOMPARE(result.message,
        QStringLiteral("Everything works: uploads succeed and links like %1 are public.")
            .arg(StorageClient::publicUrl(config(), key)));
    QVERIFY(result.publicBaseUrl.isEmpty());
    QCOMPARE(progress.size(), 2);
    QCOMPARE(progress.at(0).at(0).toString(), QStringLiteral("Uploading a test file…"));
    QCOMPARE(progress.at(1).at(0).toString(), QStringLiteral("Uploaded. Opening it as a visitor would…"));
    // The order matters as much as the set: the file has to be fetched before it is deleted, or
    // the visitor check would find nothing.
    QStringList methods;
    for (const FaultProxy::Request &request : m_proxy->requests())
        methods << QString::fromLatin1(request.method);
    QCOMPARE(methods.join(QLatin1Char(' ')), QStringLiteral("PUT GET DELETE"));
    QCOMPARE(objectStatus(key), 404);
}

void tst_StorageTest::failuresNameTheStep_data()
{
    QTest::addColumn<QString>("fault");
    // An empty "contains" matches every message, so those rows check just the start. "deletes"
    // counts attempts seen by the proxy, refused ones included.
    QTest::addColumn<QString>("start"); // the message starts with this
    QTest::addColumn<QString>("contains");
    QTest::addColumn<int>("deletes");

    QTest::newRow("wrong secret") << "secret"
                                  << "Upload failed: "
                                  << "secret" << 0;
    QTest::newRow("wrong region") << "region"
                                  << "Upload failed: "
                                  << "" << 0;
    QTest::newRow("missing bucket") << "bucket"
                                    << "Upload failed: "
                                    << "" << 0;
    QTest::newRow("server error") << "5xx"
                                  << "Upload failed: "
                                  << "" << 0;
    QTest::newRow("server never answers") << "hang"
                                          << "Upload failed: "
                                          << "" << 0;
    // The upload worked, so the file must be cleaned up even though the test as a whole fails: one
    // DELETE.
    QTest::newRow("private bucket") << "private"
                                    << "Uploads work, but the file is not public ("
                                    << "403" << 1;
    QTest::newRow("delete refused") << "no-delete"
                                    << "Everything works: "
                                    << "could not be deleted: " << 1;
}

void tst_StorageTest::failuresNameTheStep()
{
    REQUIRE_STORE();
    QFETCH(QString, fault);
    QFETCH(QString, start);
    QFETCH(QString, contains);
    QFETCH(int, deletes);
    StorageConfig settings = config();
    // The first three faults are wrong settings that the store itself turns down; the others make
    // the proxy misbehave for one method. Ten 503 answers are queued so that a repeated PUT would
    // meet the same error and not slip through.
    if (fault == QLatin1String("secret"))
        settings.secretAccessKey = QStringLiteral("not-the-secret");
    else if (fault == QLatin1String("region"))
        settings.region = QStringLiteral("eu-west-9");
    else if (fault == QLatin1String("bucket"))
        settings.bucket = QStringLiteral("no-such-bucket-here");
    else if (fault == QLatin1String("5xx"))
        m_proxy->failNext(10, 503, kInternalError, "PUT");
    else if (fault == QLatin1String("hang"))
        m_proxy->hangNext(1, "PUT");
    else if (fault == QLatin1String("private"))
        m_proxy->failNext(1, 403, kAccessDenied, "GET");
    else if (fault == QLatin1String("no-delete"))
        m_proxy->failNext(1, 403, kAccessDenied, "DELETE");
    // The hung upload has to time out on its own before the 20 seconds in runTest() are over, or
    // the answer would be "(no answer)".
    if (fault == QLatin1String("hang"))
        m_client->setTransferTimeouts(500, 500);

    const StorageTest::Result result = runTest(settings);
    QVERIFY2(result.message.startsWith(start), qPrintable(result.message));
    QVERIFY2(result.message.contains(contains, Qt::CaseInsensitive), qPrintable(result.message));
    // A refused delete does not make the settings unusable, so it is the one fault here that still
    // counts as success.
    QCOMPARE(result.ok, fault == QLatin1String("no-delete"));
    QCOMPARE(m_proxy->requests("DELETE").size(), deletes);
    const QString key = testKey();
    // The refused file is still in the bucket, and the message must name it so that the user can
    // find it. The single queued 403 is used up by now, so the delete below reaches the store and
    // the 404 check after this block holds.
    if (fault == QLatin1String("no-delete")) {
        QVERIFY(result.message.contains(key));
        QCOMPARE(objectStatus(key), 200);
        // Tidy up with a delete that is let through.
        bool done = false;
        m_client->remove(settings, key, [&done](const StorageResult &) { done = true; });
        QTRY_VERIFY(done);
    }
    // Without a recorded upload there is no key to ask for.
    if (!key.isEmpty())
        QCOMPARE(objectStatus(key), 404);
}

void tst_StorageTest::customDomainServingSomethingElse()
{
    REQUIRE_STORE();
    LocalHttpServer cdn;
    // Answers 200 to whatever path is asked for, so the status looks fine and just the content can
    // give the wrong domain away.
    cdn.setDefaultResponse(ScriptedResponse::answer(200, "an old file", "text/plain"));
    QVERIFY(cdn.listen());
    StorageConfig settings = config();
    settings.publicBaseUrl = cdn.url(QStringLiteral("/files")).toString();
    const StorageTest::Result result = runTest(settings);
    QVERIFY(!result.ok);
    const QString link = StorageClient::publicUrl(settings, testKey());
    QCOMPARE(result.message,
        QStringLiteral("Uploads work, but %1 did not return the file (different content). Check the custom domain, "
                       "or leave it empty.")
            .arg(link));
    // The test file is removed from the bucket although the public link failed.
    QCOMPARE(objectStatus(testKey()), 404);
}

void tst_StorageTest::uploadOnlyKeyLeavesTheFile()
{
    REQUIRE_STORE();
    StorageConfig settings = config();
    settings.canDelete = false;
    const StorageTest::Result result = runTest(settings);
    QVERIFY(result.ok);
    const QString key = testKey();
    QVERIFY(result.message.endsWith(
        QStringLiteral(" This key may only upload, so the test file %1 stays in the bucket.").arg(key)));
    QVERIFY(m_proxy->requests("DELETE").isEmpty());
    QCOMPARE(objectStatus(key), 200);
    bool done = false;
    // Uses config() and not settings, because canDelete was switched off in settings and is true
    // by default.
    m_client->remove(config(), key, [&done](const StorageResult &) { done = true; });
    QTRY_VERIFY(done);
}

void tst_StorageTest::secondRunWhileRunningIsIgnored()
{
    REQUIRE_STORE();
    QSignalSpy finished(m_test.get(), &StorageTest::finished);
    m_test->run(config());
    // Called before the event loop has run, so the first test is still under way and this call
    // must change nothing.
    m_test->run(config());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    // Leaves time for a second answer or upload to appear before both are counted.
    QTest::qWait(200);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(m_proxy->requests("PUT").size(), 1);
}

void tst_StorageTest::closedDuringTheTestSaysNothing()
{
    REQUIRE_STORE();
    // Must be set before run(), so that the visitor's GET is the request that gets held.
    m_proxy->holdNext(1, "GET");
    QSignalSpy finished(m_test.get(), &StorageTest::finished);
    m_test->run(config());
    // From here the upload is complete and the test is waiting for its GET, a fixed point at which
    // to destroy it. Without this wait the reset could come before the upload.
    QTRY_COMPARE(m_proxy->heldCount(), 1);
    m_test.reset();
    m_proxy->release();
    QTest::qWait(300);
    QCOMPARE(finished.size(), 0);
    QVERIFY(m_proxy->requests("DELETE").isEmpty());
    const QString key = testKey();
    QCOMPARE(objectStatus(key), 200); // the delete had not been sent
    // Nobody else will delete the file now that the StorageTest is gone, so the test does it
    // through the client, which outlives it.
    bool done = false;
    m_client->remove(config(), key, [&done](const StorageResult &) { done = true; });
    QTRY_VERIFY(done);
}

QTEST_GUILESS_MAIN(tst_StorageTest)
#include "tst_StorageTest.moc"
