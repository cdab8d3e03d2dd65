/*
 * Sends signed uploads and deletes through StorageClient to a local HTTP server and checks the
 * bytes that arrive. send() runs one request from start to end and hands back what the server
 * recorded; authorizationFromWire() then signs that recording again with the same key, so a header
 * or path altered after signing shows up as a mismatch. Log lines written meanwhile collect in the
 * global g_logLines, which send() clears first and putOnTheWire() reads afterwards. The proxy test
 * builds its own client instead, because there the local server plays the proxy and not the store.
 */
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTest>
#include <optional>

#include "support/LocalHttpServer.h"
#include "upload/S3Signer.h"
#include "upload/StorageClient.h"

using namespace ivoreld;
using ivoreld::test::LocalHttpServer;
using ivoreld::test::RecordedRequest;
using ivoreld::test::ScriptedResponse;

namespace
{

const QString kSecret = QStringLiteral("wire-secret/+=");
// SHA-256 of zero bytes in hex, which a request without a body has to carry as its payload hash.
const QByteArray kEmptyHash = QByteArrayLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// Bucket "shots" in eu-west-3 at the endpoint, with the test's key.
StorageConfig wireConfig(const QString &endpoint)
{
    StorageConfig config;
    config.endpoint = endpoint;
    config.region = QStringLiteral("eu-west-3");
    config.bucket = QStringLiteral("shots");
    config.accessKeyId = QStringLiteral("AKWIRE");
    config.secretAccessKey = kSecret;
    return config;
}

// Every diagnostic written while a request runs, to check that the secret never reaches the log.
QStringList g_logLines;
// A Qt message handler is a plain function pointer and cannot capture anything, which is why the
// collected lines live in a global. Lines caught here are not passed on to the previous handler.
void recordLogLine(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_logLines.append(message);
}

// Offers one proxy for every request, as a desktop's proxy settings might.
class FixedProxyFactory : public QNetworkProxyFactory
{
public:
    explicit FixedProxyFactory(const QNetworkProxy &proxy)
        : m_proxy(proxy)
    {
    }
    // The list has one entry and no direct connection after it, so a request that fails at the
    // proxy cannot quietly reach its target another way.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override { return { m_proxy }; }

private:
    QNetworkProxy m_proxy;
};

} // namespace

// The bytes a signed request carries on the wire, as a local server records them.
class tst_StorageClientRequests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void putOnTheWire_data();
    void putOnTheWire();
    void deleteOnTheWire();
    void proxiesKeepCarryingRequests_data();
    void proxiesKeepCarryingRequests();

private:
    static RecordedRequest send(const QHostAddress &address, const QByteArray &method, const QString &key,
        const QByteArray &body, const QString &contentType, StorageResult *result, quint16 *port = nullptr);
    // Recomputes the Authorization value from what arrived: method, target, Host and the amz headers.
    static QByteArray authorizationFromWire(const RecordedRequest &request);
};

// Starts a fresh server on the address, runs one PUT or DELETE against it and returns the recorded
// request. If the server cannot listen, it returns an empty request and leaves *result and *port
// untouched, so callers initialise both. The result pointer must not be null; port may be. Body
// and content type are used for PUT alone.
RecordedRequest tst_StorageClientRequests::send(const QHostAddress &address, const QByteArray &method,
    const QString &key, const QByteArray &body, const QString &contentType, StorageResult *result, quint16 *port)
{
    LocalHttpServer server;
    if (!server.listen(address))
        return RecordedRequest();
    // The server is gone once this function returns, so a caller that wants to check the Host
    // header needs the port copied out now.
    if (port)
        *port = server.port();
    server.setDefaultResponse(ScriptedResponse::answer(method == "PUT" ? 200 : 204));
    QNetworkAccessManager network;
    StorageClient client(&network);

    const StorageConfig config = wireConfig(server.url().toString(QUrl::FullyEncoded));

    // An empty optional means the callback has not run yet, which a default StorageResult could
    // not be told apart from a failed request.
    std::optional<StorageResult> outcome;
    const auto done = [&outcome](const StorageResult &r) { outcome = r; };
    g_logLines.clear();
    // The handler is swapped just around the request and put back before the caller's checks run,
    // so g_logLines holds this request's messages and test output goes to its usual place.
    const QtMessageHandler previous = qInstallMessageHandler(recordLogLine);
    if (method == "PUT")
        client.put(config, key, body, contentType, done);
    else
        client.remove(config, key, done);
    (void)QTest::qWaitFor([&] { return outcome.has_value(); }, 20000);
    // After a timeout the outcome is still empty and the caller gets a default StorageResult,
    // whose ok is false, so its first check fails.
    qInstallMessageHandler(previous);
    *result = outcome.value_or(StorageResult());
    return server.lastRequest();
}

// Rebuilds the signature from the recorded request alone. A header of the wrong shape comes back
// with "malformed: " in front, which cannot equal the header it is compared with and puts the bad
// value in the failure output.
QByteArray tst_StorageClientRequests::authorizationFromWire(const RecordedRequest &request)
{
    // The second capture is the list of signed header names:
    // "host;x-amz-content-sha256;x-amz-date" splits into three names below. The anchors reject
    // extra text before or after the expected fields.
    const QRegularExpression pattern(QStringLiteral(
        "^AWS4-HMAC-SHA256 "
        "Credential=AKWIRE/(\\d{8})/eu-west-3/s3/aws4_request,SignedHeaders=([^,]+),Signature=[0-9a-f]{64}$"));
    const auto match = pattern.match(QString::fromLatin1(request.header("Authorization")));
    if (!match.hasMatch())
        return QByteArrayLiteral("malformed: ") + request.header("Authorization");

    s3::Request wire;
    wire.method = request.method;
    // The signer is given the decoded path: "/shots/a%20b%2B%C3%A9.png" arrives and "/shots/a
    // b+é.png" is signed. A literal plus in the target would stay a plus here and not turn into a
    // space.
    wire.path = QUrl::fromPercentEncoding(request.target);
    // Only headers the request names as signed take part, with the values the server received. A
    // Host rewritten on its way out would therefore change the recomputed signature.
    for (const QString &name : match.captured(2).split(QLatin1Char(';')))
        wire.headers.insert(name.toLatin1(), request.header(name.toLatin1()));
    // The hash is taken as it arrived and not computed from the body, so a match of signatures
    // says nothing about the body. putOnTheWire() and deleteOnTheWire() compare this header
    // separately.
    wire.payloadHash = request.header("x-amz-content-sha256");
    s3::Credentials credentials;
    credentials.accessKeyId = QStringLiteral("AKWIRE");
    credentials.secretAccessKey = kSecret;
    credentials.region = QStringLiteral("eu-west-3");
    // The quoted T and Z are matched as plain letters, so the parsed value counts as local time.
    // The return line relabels its date and time as UTC without converting: 20250304T050607Z stays
    // 05:06:07 in whatever zone the test runs.
    const QDateTime time = QDateTime::fromString(
        QString::fromLatin1(request.header("x-amz-date")), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    return s3::authorization(wire, QDateTime(time.date(), time.time(), Qt::UTC), credentials);
}

void tst_StorageClientRequests::putOnTheWire_data()
{
    QTest::addColumn<QHostAddress>("address");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("expectedTarget");

    QTest::newRow("IPv4 with port") << QHostAddress(QHostAddress::LocalHost) << QStringLiteral("2025/03/k.png")
                                    << QByteArrayLiteral("/shots/2025/03/k.png");
    QTest::newRow("IPv6 literal with port")
        << QHostAddress(QHostAddress::LocalHostIPv6) << QStringLiteral("k.png") << QByteArrayLiteral("/shots/k.png");
    // The space must become %20 and the plus %2B, while the accented letter becomes its two UTF-8
    // bytes, %C3%A9.
    QTest::newRow("key with a space, a plus and an accent")
        << QHostAddress(QHostAddress::LocalHost) << QStringLiteral("a b+é.png")
        << QByteArrayLiteral("/shots/a%20b%2B%C3%A9.png");
}

void tst_StorageClientRequests::putOnTheWire()
{
    QFETCH(QHostAddress, address);
    QFETCH(QString, key);
    QFETCH(QByteArray, expectedTarget);

    // A byte above 0x7F, CR LF pairs and a control byte would show damage if the body were handled
    // as text along the way.
    const QByteArray body = QByteArrayLiteral("\x89PNG\r\n\x1a\n image bytes");
    StorageResult result;
    quint16 port = 0;
    const RecordedRequest request = send(address, "PUT", key, body, QStringLiteral("image/png"), &result, &port);
    // An empty method means nothing was recorded. For IPv6 that counts as a missing loopback and
    // skips the row; for IPv4 the test goes on and fails on result.ok.
    if (request.method.isEmpty() && address.protocol() == QAbstractSocket::IPv6Protocol)
        QSKIP("This machine has no IPv6 loopback.");
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(result.httpStatus, 200);

    QCOMPARE(request.method, QByteArrayLiteral("PUT"));
    QCOMPARE(request.target, expectedTarget);
    QCOMPARE(request.body, body);
    QCOMPARE(request.header("Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(request.header("Content-Type"), QByteArrayLiteral("image/png"));
    QCOMPARE(request.header("Cache-Control"), QByteArrayLiteral("public, max-age=31536000, immutable"));
    QCOMPARE(request.header("x-amz-content-sha256"), s3::sha256Hex(body));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{8}T\\d{6}Z$"))
                .match(QString::fromLatin1(request.header("x-amz-date")))
                .hasMatch());
    // The port belongs in Host because it is not the default one, and an IPv6 literal keeps its
    // brackets: port 49152 gives "[::1]:49152".
    const QByteArray expectedHost = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QByteArray("[::1]:" + QByteArray::number(port))
        : QByteArray("127.0.0.1:" + QByteArray::number(port));
    QCOMPARE(request.header("Host"), expectedHost);

    // Signed over exactly these three headers, and over the Host as it was sent.
    QVERIFY(request.header("Authorization").contains(",SignedHeaders=host;x-amz-content-sha256;x-amz-date,"));
    QCOMPARE(request.header("Authorization"), authorizationFromWire(request));

    for (const auto &header : request.headers)
        QVERIFY2(!header.second.contains(kSecret.toUtf8()), header.first.constData());
    // Without at least one recorded line the search for the secret below would pass without having
    // looked at anything.
    QVERIFY(!g_logLines.isEmpty());
    for (const QString &line : std::as_const(g_logLines))
        QVERIFY2(!line.contains(kSecret), qPrintable(line));
}

void tst_StorageClientRequests::deleteOnTheWire()
{
    StorageResult result;
    const RecordedRequest request = send(QHostAddress(QHostAddress::LocalHost), "DELETE", QStringLiteral("2025/k.png"),
        QByteArray(), QString(), &result);
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(result.httpStatus, 204);

    QCOMPARE(request.method, QByteArrayLiteral("DELETE"));
    QCOMPARE(request.target, QByteArrayLiteral("/shots/2025/k.png"));
    QVERIFY(request.body.isEmpty());
    QVERIFY(!request.hasHeader("Content-Type"));
    QVERIFY(!request.hasHeader("Cache-Control"));
    // No body is sent, yet the hash header must still be there, since it is one of the three
    // signed headers.
    QCOMPARE(request.header("x-amz-content-sha256"), kEmptyHash);
    QVERIFY(request.header("Authorization").contains(",SignedHeaders=host;x-amz-content-sha256;x-amz-date,"));
    QCOMPARE(request.header("Authorization"), authorizationFromWire(request));
}

void tst_StorageClientRequests::proxiesKeepCarryingRequests_data()
{
    QTest::addColumn<QString>("setting");
    QTest::newRow("the network manager's proxy") << QStringLiteral("manager");
    QTest::newRow("the network manager's proxy factory") << QStringLiteral("factory");
    QTest::newRow("the application's proxy") << QStringLiteral("application");
}

// Signed requests go straight to the server only where the network access manager would have
// sent them straight too; wherever a proxy is set, it carries them as before. (The application's
// proxy is never used for loopback addresses, so the store is given a name only the proxy knows.)
void tst_StorageClientRequests::proxiesKeepCarryingRequests()
{
    QFETCH(QString, setting);

    // This server stands in the proxy's place and answers 200 itself, so nothing is forwarded and
    // no store is needed.
    LocalHttpServer proxy;
    QVERIFY(proxy.listen());
    proxy.setDefaultResponse(ScriptedResponse::answer(200));
    const QNetworkProxy httpProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port());

    const QNetworkProxy previousApplicationProxy = QNetworkProxy::applicationProxy();
    // The application proxy is shared by the whole process. The guard puts it back on every way
    // out, including the early return of a failed check, so later tests are not sent through a
    // dead proxy.
    auto restore = qScopeGuard([&] { QNetworkProxy::setApplicationProxy(previousApplicationProxy); });
    QNetworkAccessManager network;
    // Exactly one of the three settings is made per row. The network manager takes ownership of
    // the factory passed to it.
    if (setting == QLatin1String("manager"))
        network.setProxy(httpProxy);
    else if (setting == QLatin1String("factory"))
        network.setProxyFactory(new FixedProxyFactory(httpProxy));
    else
        QNetworkProxy::setApplicationProxy(httpProxy);
    StorageClient client(&network);
    // Names under .test are reserved and do not resolve in public DNS, so a client that bypassed
    // the proxy would fail to connect.
    const StorageConfig config = wireConfig(QStringLiteral("http://storage.example.test:9000"));

    std::optional<StorageResult> result;
    client.put(config, QStringLiteral("k.png"), QByteArrayLiteral("bytes"), QStringLiteral("image/png"),
        [&result](const StorageResult &r) { result = r; });
    QTRY_VERIFY(result.has_value());
    QVERIFY2(result->ok, qPrintable(result->message));

    QCOMPARE(proxy.requestCount(), 1);
    const RecordedRequest request = proxy.lastRequest();
    QCOMPARE(request.method, QByteArrayLiteral("PUT"));
    // A proxy for plain HTTP receives the full address as the target; a direct request would carry
    // just "/shots/k.png". This is what shows that the request was sent as a proxy request.
    QCOMPARE(request.target, QByteArrayLiteral("http://storage.example.test:9000/shots/k.png"));
    QCOMPARE(request.header("Host"), QByteArrayLiteral("storage.example.test:9000"));
    QCOMPARE(request.body, QByteArrayLiteral("bytes"));
}

QTEST_GUILESS_MAIN(tst_StorageClientRequests)
#include "tst_StorageClientRequests.moc"
