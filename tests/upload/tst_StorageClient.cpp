/*
 * Uploads random bytes through StorageClient, reads them back and deletes them, then checks that
 * bad credentials and a wrong region come back as the right errors. initTestCase reads the port,
 * bucket and key pair from the environment and skips all tests when one is missing. Each test
 * turns those members into a StorageConfig and calls put, remove and fetch, which spin the event
 * loop until the client's callback has fired. listKeys asks the server directly, without the
 * client, so a name that the client escapes wrongly cannot pass unnoticed.
 */
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>
#include <QXmlStreamReader>
#include <optional>

#include "upload/StorageClient.h"

using namespace ivoreld;

// The storage client against a real S3 object server (s3rver) behind a gate that recomputes every
// Signature V4 with an independent signer. The gate listens on 127.0.0.1 and [::1], serves the
// bucket also under the path prefix /s3/, and acts as an HTTP proxy for named hosts, so that
// virtual-host and international endpoints are reached without any DNS.
class tst_StorageClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void uploadFetchAndDelete_data();
    void uploadFetchAndDelete();
    void rejectedCredentials_data();
    void rejectedCredentials();
    void wrongRegionIsRefused();

private:
    StorageConfig config(const QString &endpoint, bool virtualHost) const;
    StorageResult put(StorageClient &client, const StorageConfig &config, const QString &key, const QByteArray &body);
    StorageResult remove(StorageClient &client, const StorageConfig &config, const QString &key);
    std::pair<StorageResult, QByteArray> fetch(StorageClient &client, const QUrl &url);
    // Object keys under a prefix, read back from the server's own bucket listing.
    QStringList listKeys(const QString &prefix);

    // Zero doubles as "not configured".
    quint16 m_gatePort = 0;
    QString m_bucket;
    QString m_accessKey;
    QString m_secret;
    // "run-" and a random 64-bit number in base 36, at most 13 lower-case digits and letters, so
    // the prefix itself needs no escaping in a URL.
    QString m_runPrefix;
};

void tst_StorageClient::initTestCase()
{
    // toUShort gives 0 for an unset variable, for text that is no number and for values above
    // 65535, so the one comparison with 0 below covers them all.
    m_gatePort = qEnvironmentVariable("S3_GATE_PORT").toUShort();
    m_bucket = qEnvironmentVariable("S3_TEST_BUCKET");
    m_accessKey = qEnvironmentVariable("S3_TEST_ACCESS_KEY");
    m_secret = qEnvironmentVariable("S3_TEST_SECRET_KEY");
    if (m_gatePort == 0 || m_bucket.isEmpty() || m_accessKey.isEmpty() || m_secret.isEmpty())
        QSKIP("No S3 test server: run the tests through scripts/with-services after npm ci in tests/s3.");
    // Every run works under its own folder, so runs never see each other's objects.
    m_runPrefix = QStringLiteral("run-%1").arg(QRandomGenerator::global()->generate64(), 0, 36);
}

// Copies the members read by initTestCase into a config that should be accepted. The tests for
// refusals start from it and spoil one field.
StorageConfig tst_StorageClient::config(const QString &endpoint, bool virtualHost) const
{
    StorageConfig config;
    config.endpoint = endpoint;
    config.region = QStringLiteral("us-east-1");
    config.bucket = m_bucket;
    config.accessKeyId = m_accessKey;
    config.secretAccessKey = m_secret;
    config.virtualHostStyle = virtualHost;
    return config;
}

// Blocks until the callback has fired or 20 seconds have passed. Status -1 marks a failure of the
// test itself, since the client reports 0 when it got no HTTP answer.
StorageResult tst_StorageClient::put(
    StorageClient &client, const StorageConfig &config, const QString &key, const QByteArray &body)
{
    std::optional<StorageResult> result;
    int calls = 0;
    client.put(config, key, body, QStringLiteral("image/png"), [&](const StorageResult &r) {
        result = r;
        ++calls;
    });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, 20000);
    // Gives a wrong second callback time to arrive, so that it is counted below.
    QTest::qWait(10);
    if (calls > 1)
        return StorageResult { false, -1, QStringLiteral("callback called %1 times").arg(calls), QString(), false };
    return result.value_or(StorageResult { false, -1, QStringLiteral("no callback"), QString(), false });
}

StorageResult tst_StorageClient::remove(StorageClient &client, const StorageConfig &config, const QString &key)
{
    std::optional<StorageResult> result;
    client.remove(config, key, [&](const StorageResult &r) { result = r; });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, 20000);
    return result.value_or(StorageResult { false, -1, QStringLiteral("no callback"), QString(), false });
}

// Like put, but keeps the body as well, which the client hands over for failed fetches too.
std::pair<StorageResult, QByteArray> tst_StorageClient::fetch(StorageClient &client, const QUrl &url)
{
    std::optional<std::pair<StorageResult, QByteArray>> result;
    client.fetchPublic(url, [&](const StorageResult &r, const QByteArray &body) { result.emplace(r, body); });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, 20000);
    return result.value_or(
        std::make_pair(StorageResult { false, -1, QStringLiteral("no callback"), QString(), false }, QByteArray()));
}

// An unsigned GET on the bucket's root. The prefix also matches longer names, so a caller that
// compares the list with exactly one key proves that no sibling was stored beside it.
QStringList tst_StorageClient::listKeys(const QString &prefix)
{
    QNetworkAccessManager network;
    QUrl url(QStringLiteral("http://127.0.0.1/"));
    url.setPort(m_gatePort);
    url.setPath(QLatin1Char('/') + m_bucket + QLatin1Char('/'));
    QUrlQuery query;
    // QUrlQuery leaves a plus sign as it is and takes "%41" for an escape, so the prefix is
    // encoded first: "b+c" becomes "b%2Bc" and "%41" becomes "%2541". Unescaped, the server could
    // look for "b c" and "A".
    query.addQueryItem(QStringLiteral("prefix"), QString::fromLatin1(QUrl::toPercentEncoding(prefix)));
    url.setQuery(query);
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    (void)QTest::qWaitFor([&] { return reply->isFinished(); }, 20000);
    QStringList keys;
    QXmlStreamReader xml(reply->readAll());
    // atEnd() is also true after a parse error, so an empty or broken body ends the loop and the
    // keys read so far are returned.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Key"))
            keys.append(xml.readElementText());
    }
    delete reply;
    return keys;
}

void tst_StorageClient::uploadFetchAndDelete_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("virtualHost");
    QTest::addColumn<bool>("throughProxy");
    QTest::addColumn<QString>("keyName");

    const QString port = QString::number(qEnvironmentVariable("S3_GATE_PORT").toUShort());
    const QString ipv4 = QStringLiteral("http://127.0.0.1:") + port;
    // Mixes characters that URL encoders treat differently: Signature V4 leaves the tilde alone
    // but escapes the asterisk, quote and brackets. The literal "%41" turns into "A" if a layer
    // decodes once too often.
    const QString tricky = QStringLiteral("a b+c~d*e'f(g)h é € = & %41 ünï.png");

    QTest::newRow("path, plain key") << ipv4 << false << false << QStringLiteral("plain.png");
    QTest::newRow("path, tricky key") << ipv4 << false << false << tricky;
    // The extra slashes must not reach the object's name, which the listing compares exactly.
    QTest::newRow("path, trailing slashes on the endpoint")
        << ipv4 + QStringLiteral("//") << false << false << QStringLiteral("slashes.png");
    QTest::newRow("path, endpoint with a path prefix") << ipv4 + QStringLiteral("/s3/") << false << false << tricky;
    QTest::newRow("path, IPv6 loopback") << QStringLiteral("http://[::1]:") + port << false << false << tricky;
    // Virtual-host addressing puts the bucket in front of the host name. An IP address cannot
    // carry that, so these rows use names and need the proxy.
    QTest::newRow("virtual host, named host with port")
        << QStringLiteral("http://s3.ivoreld.test:") + port << true << true << tricky;
    QTest::newRow("virtual host, path prefix")
        << QStringLiteral("http://s3.ivoreld.test:") + port + QStringLiteral("/s3/") << true << true
        << QStringLiteral("prefixed.png");
    // The host is sent in its ASCII form, with "bücher" as "xn--bcher-kva". The signature covers
    // the Host header, so it must be computed over that form as well.
    QTest::newRow("virtual host, international name")
        << QStringLiteral("http://s3.bücher.test:") + port << true << true << tricky;
    // Port 80 is the default for http, so a Host header may leave it out, and the signed host has
    // to agree with what is sent. The proxy setting takes the request to the gate, so nothing has
    // to listen on port 80.
    QTest::newRow("path, international name, default port named")
        << QStringLiteral("http://s3.bücher.test:80") << false << true << QStringLiteral("idn.png");
}

void tst_StorageClient::uploadFetchAndDelete()
{
    QFETCH(QString, endpoint);
    QFETCH(bool, virtualHost);
    QFETCH(bool, throughProxy);
    QFETCH(QString, keyName);

    // Binding any free port on ::1 shows whether the machine has the address at all. The probe
    // closes at the end of this block.
    if (endpoint.contains(QLatin1String("[::1]"))) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6))
            QSKIP("This machine has no IPv6 loopback.");
    }
    // Declared before the client, which is given a pointer to it, so it is destroyed after the
    // client.
    QNetworkAccessManager network;
    if (throughProxy)
        network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_gatePort));
    StorageClient client(&network);
    const StorageConfig storage = config(endpoint, virtualHost);
    // The row's tag keeps the rows apart: "path, plain key" gives
    // "run-…/path,-plain-key/plain.png". Cut to 20 characters, the tags above still differ from
    // each other.
    const QString key = m_runPrefix + QLatin1Char('/')
        + QString::fromLatin1(QTest::currentDataTag()).left(20).replace(QLatin1Char(' '), QLatin1Char('-'))
        + QLatin1Char('/') + keyName;
    QByteArray body(64 * 1024, Qt::Uninitialized);
    // Values from 0 to 255 include NUL and bytes that are not valid UTF-8, so a detour through
    // text would change the body.
    for (char &byte : body)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));

    const StorageResult uploaded = put(client, storage, key, body);
    QVERIFY2(uploaded.ok, qPrintable(uploaded.message));
    QCOMPARE(uploaded.httpStatus, 200);
    QVERIFY(uploaded.message.isEmpty());
    QVERIFY(uploaded.code.isEmpty());

    // Stored under exactly that name, not an escaped or re-decoded one.
    QCOMPARE(listKeys(key), QStringList { key });

    // The address is parsed by QUrl here, so a key with "%41" has to appear in it as "%2541" to
    // lead back to the same object.
    const QUrl publicAddress(StorageClient::publicUrl(storage, key));
    auto [fetched, fetchedBody] = fetch(client, publicAddress);
    QVERIFY2(fetched.ok, qPrintable(fetched.message));
    QCOMPARE(fetched.httpStatus, 200);
    QCOMPARE(fetchedBody, body);

    const StorageResult removed = remove(client, storage, key);
    QVERIFY2(removed.ok, qPrintable(removed.message));
    QCOMPARE(removed.httpStatus, 204);
    // S3 answers 204 even for a key that does not exist, so the status alone does not prove the
    // deletion. The listing and the fetch below do.
    QVERIFY(listKeys(key).isEmpty());

    auto [gone, goneBody] = fetch(client, publicAddress);
    QVERIFY(!gone.ok);
    QCOMPARE(gone.httpStatus, 404);
    // A failed public fetch reports the bare status as its message, while the server's XML error
    // stays in the body.
    QCOMPARE(gone.message, QStringLiteral("HTTP 404"));
    QVERIFY(!gone.retryable);
    QVERIFY(goneBody.contains("NoSuchKey"));
}

// An empty accessKey or secret keeps the valid one, so each row spoils one half of the pair. The
// expected messages are compared whole and also appear in the failures test, so a new wording has
// to be changed in both.
void tst_StorageClient::rejectedCredentials_data()
{
    QTest::addColumn<QString>("accessKey");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("expectedCode");
    QTest::addColumn<QString>("expectedMessage");

    QTest::newRow("wrong secret") << QString() << QStringLiteral("not-the-secret")
                                  << QStringLiteral("SignatureDoesNotMatch")
                                  << QStringLiteral("Cellarium rejected the secret access key. Check the secret, and "
                                                    "that the region matches the endpoint.");
    QTest::newRow("unknown access key") << QStringLiteral("NOSUCHKEY") << QString()
                                        << QStringLiteral("InvalidAccessKeyId")
                                        << QStringLiteral("Cellarium does not know this access key ID. It may be "
                                                          "revoked, expired or copied incompletely.");
}

void tst_StorageClient::rejectedCredentials()
{
    QFETCH(QString, accessKey);
    QFETCH(QString, secret);
    QFETCH(QString, expectedCode);
    QFETCH(QString, expectedMessage);

    QNetworkAccessManager network;
    StorageClient client(&network);
    StorageConfig storage = config(QStringLiteral("http://127.0.0.1:%1").arg(m_gatePort), false);
    if (!accessKey.isEmpty())
        storage.accessKeyId = accessKey;
    if (!secret.isEmpty())
        storage.secretAccessKey = secret;
    const QString key = m_runPrefix + QStringLiteral("/rejected/") + QLatin1String(QTest::currentDataTag());

    // PUT runs first, then DELETE on the same key, and both must be refused with the same result.
    for (const bool deleting : { false, true }) {
        const StorageResult result = deleting ? remove(client, storage, key) : put(client, storage, key, "data");
        QVERIFY(!result.ok);
        QCOMPARE(result.httpStatus, 403);
        QCOMPARE(result.code, expectedCode);
        QCOMPARE(result.message, expectedMessage);
        QVERIFY(!result.retryable);
        QVERIFY(!result.message.contains(storage.secretAccessKey));
    }
    // The refused DELETE cannot have tidied up, so an empty listing means that the refused PUT
    // stored nothing.
    QVERIFY(listKeys(key).isEmpty());
}

// The region is part of the signed credential scope. Naming another one is answered as a malformed
// header with 400, not as a bad signature with 403.
void tst_StorageClient::wrongRegionIsRefused()
{
    QNetworkAccessManager network;
    StorageClient client(&network);
    StorageConfig storage = config(QStringLiteral("http://127.0.0.1:%1").arg(m_gatePort), false);
    storage.region = QStringLiteral("eu-central-1");
    const StorageResult result = put(client, storage, m_runPrefix + QStringLiteral("/region.png"), "data");
    QVERIFY(!result.ok);
    QCOMPARE(result.httpStatus, 400);
    QCOMPARE(result.code, QStringLiteral("AuthorizationHeaderMalformed"));
    // The middle of the message is the server's own wording, so only the frame that the client
    // puts around it is checked.
    QVERIFY2(result.message.startsWith(QStringLiteral("Cellarium: ")), qPrintable(result.message));
    QVERIFY(result.message.endsWith(QStringLiteral(" (HTTP 400).")));
    QVERIFY(!result.retryable);
}

// Builds a QCoreApplication, which supplies the event loop that the waits need without requiring a
// display.
QTEST_GUILESS_MAIN(tst_StorageClient)
#include "tst_StorageClient.moc"
