/*
 * Runs StorageClient against local servers that answer with scripted errors, redirect, hang up or
 * stay silent, and pins down the result the caller sees: status, code, message and whether a retry
 * is offered. Signed PUT and DELETE requests go through run(), which waits for the callback,
 * counts the calls and notes one that came too early. Public fetches use callbacks of their own. A
 * server must be listening before its URL is used, and queued responses are served before the
 * default one, which answers whatever comes after them. Status 0 stands for failures in which no
 * HTTP answer was received.
 */
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTest>
#include <optional>

#include "support/LocalHttpServer.h"
#include "support/TestCertificate.h"
#include "upload/StorageClient.h"

using namespace ivoreld;
using ivoreld::test::LocalHttpServer;
using ivoreld::test::ScriptedResponse;

// Lets QTest::addColumn and QFETCH carry the type in a QVariant. The macro has to stand at global
// scope with the full type name, ahead of the first use.
Q_DECLARE_METATYPE(ivoreld::test::ScriptedResponse)

namespace
{

// A text that would not turn up in a message by chance, so that searching for it shows whether the
// secret leaked.
const QString kSecret = QStringLiteral("very-secret-value");

// Leaves virtualHostStyle at its default. The targets expected below, such as "/bucket/k.png",
// depend on that default keeping the bucket in the path.
StorageConfig configFor(const QUrl &endpoint)
{
    StorageConfig config;
    config.endpoint = endpoint.toString(QUrl::FullyEncoded);
    config.region = QStringLiteral("us-east-1");
    config.bucket = QStringLiteral("bucket");
    config.accessKeyId = QStringLiteral("AKTEST");
    config.secretAccessKey = kSecret;
    return config;
}

} // namespace

// How every kind of failure reaches the caller, against a local server that misbehaves on demand.
class tst_StorageClientFailures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void errorAnswers_data();
    void errorAnswers();
    void noAnswer_data();
    void noAnswer();
    void failuresThatWaitingCannotMend_data();
    void failuresThatWaitingCannotMend();
    void signedRequestsDoNotFollowRedirects_data();
    void signedRequestsDoNotFollowRedirects();
    void publicFetch_data();
    void publicFetch();
    void publicFetchFollowsRedirects();
    void publicFetchDoesNotLeaveHttpsForHttp();
    void destroyedClientCallsNothing();
    void dotFoldersAreRefusedBeforeSending_data();
    void dotFoldersAreRefusedBeforeSending();

private:
    // What one signed request led to. The result means something only if calls is at least 1, so
    // the tests check calls first.
    struct Outcome {
        StorageResult result;
        int calls = 0;
        // True if the callback fired before put() or remove() had returned. Callers may rely on
        // that not happening, even for requests that are refused without being sent.
        bool calledDuringCall = false;
    };
    static Outcome run(StorageClient &client, const QByteArray &method, const StorageConfig &config,
        const QString &key = QStringLiteral("k.png"));
};

// Sends a PUT for the method "PUT" and a DELETE for any other value. If no callback comes within
// 20 seconds, calls stays 0 and the caller's check on it fails.
tst_StorageClientFailures::Outcome tst_StorageClientFailures::run(
    StorageClient &client, const QByteArray &method, const StorageConfig &config, const QString &key)
{
    Outcome outcome;
    auto record = [&outcome](const StorageResult &result) {
        outcome.result = result;
        ++outcome.calls;
    };
    if (method == "PUT")
        client.put(config, key, QByteArrayLiteral("png bytes"), QStringLiteral("image/png"), record);
    else
        client.remove(config, key, record);
    // Read before the event loop gets a turn, so a count above 0 can only come from a callback
    // made inside the call itself.
    outcome.calledDuringCall = outcome.calls > 0;
    (void)QTest::qWaitFor([&] { return outcome.calls > 0; }, 20000);
    // A second call would arrive on a later turn of the event loop.
    QTest::qWait(50);
    return outcome;
}

// Recognised codes get a fixed text of the client's own, other codes pass on the server's Message,
// and without either the text names just the status. 408, 429, the 5xx statuses here and the code
// SlowDown are retryable.
void tst_StorageClientFailures::errorAnswers_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<ScriptedResponse>("response");
    QTest::addColumn<int>("expectedStatus");
    QTest::addColumn<QString>("expectedCode");
    QTest::addColumn<QString>("expectedMessage");
    QTest::addColumn<bool>("expectedRetryable");

    const QString secretText = QStringLiteral(
        "Cellarium rejected the secret access key. Check the secret, and that the region matches the endpoint.");
    const QString accessDenied = QStringLiteral("The access key may not write to this bucket. Use a key for this "
                                                "bucket with Write only or Read and write permission.");
    // The expectations do not depend on the method, so each case is added twice, for example as
    // "PUT 503 SlowDown" and "DELETE 503 SlowDown".
    for (const QByteArray &method : { QByteArrayLiteral("PUT"), QByteArrayLiteral("DELETE") }) {
        // The return type is spelled out because a lambda would otherwise return QTestData by
        // value, and the type cannot be copied. The values must be streamed into the row that
        // QTest owns.
        const auto row
            = [&](const char *name) -> QTestData & { return QTest::addRow("%s %s", method.constData(), name); };
        row("403 SignatureDoesNotMatch") << method
                                         << ScriptedResponse::xmlError(
                                                403, "SignatureDoesNotMatch", "The signature does not match.")
                                         << 403 << QStringLiteral("SignatureDoesNotMatch") << secretText << false;
        row("403 InvalidAccessKeyId") << method << ScriptedResponse::xmlError(403, "InvalidAccessKeyId") << 403
                                      << QStringLiteral("InvalidAccessKeyId")
                                      << QStringLiteral("Cellarium does not know this access key ID. It may be "
                                                        "revoked, expired or copied incompletely.")
                                      << false;
        // The server's own "Access Denied" is replaced by advice on which permission the key
        // needs.
        row("403 AccessDenied") << method << ScriptedResponse::xmlError(403, "AccessDenied", "Access Denied") << 403
                                << QStringLiteral("AccessDenied") << accessDenied << false;
        row("404 NoSuchBucket") << method << ScriptedResponse::xmlError(404, "NoSuchBucket", "No such bucket") << 404
                                << QStringLiteral("NoSuchBucket")
                                << QStringLiteral("The bucket does not exist in this region.") << false;
        // NoSuchKey has no text of its own here, so the server's Message is framed as "Cellarium:
        // … (HTTP 404)."
        row("404 another code with a Message")
            << method << ScriptedResponse::xmlError(404, "NoSuchKey", "The specified key does not exist.") << 404
            << QStringLiteral("NoSuchKey") << QStringLiteral("Cellarium: The specified key does not exist. (HTTP 404).")
            << false;
        // With no XML to read, the code stays empty and the status alone decides both the message
        // and the retry.
        row("500 without a body") << method << ScriptedResponse::answer(500) << 500 << QString()
                                  << QStringLiteral("Cellarium answered HTTP 500.") << true;
        row("503 SlowDown") << method << ScriptedResponse::xmlError(503, "SlowDown", "Reduce your request rate.") << 503
                            << QStringLiteral("SlowDown") << QStringLiteral("Cellarium asked us to slow down.") << true;
        // The code outweighs the status here: a 400 is otherwise final, as the wrong region test
        // shows, but SlowDown asks for a later attempt whatever status it comes with.
        row("400 SlowDown is still retryable")
            << method << ScriptedResponse::xmlError(400, "SlowDown") << 400 << QStringLiteral("SlowDown")
            << QStringLiteral("Cellarium asked us to slow down.") << true;
        // A 4xx status that is still worth repeating, because the request was too slow and not
        // wrong.
        row("408") << method << ScriptedResponse::xmlError(408, "RequestTimeout", "Your socket connection timed out.")
                   << 408 << QStringLiteral("RequestTimeout")
                   << QStringLiteral("Cellarium: Your socket connection timed out. (HTTP 408).") << true;
        row("429 without a body") << method << ScriptedResponse::answer(429) << 429 << QString()
                                  << QStringLiteral("Cellarium answered HTTP 429.") << true;
        // "accessdenied" is not taken for AccessDenied. It is passed on as received, and without a
        // Message the text falls back to the status.
        row("codes compare with letter case")
            << method << ScriptedResponse::xmlError(403, "accessdenied") << 403 << QStringLiteral("accessdenied")
            << QStringLiteral("Cellarium answered HTTP 403.") << false;
        // The end tag "Messag" does not match, so parsing fails there. The code was complete by
        // then and still selects the text for AccessDenied.
        row("malformed XML, code read before the fault")
            << method
            << ScriptedResponse::answer(
                   403, "<Error><Code>AccessDenied</Code><Message>x</Messag></Error>", "application/xml")
            << 403 << QStringLiteral("AccessDenied") << accessDenied << false;
        // An HTML or garbled page, as a gateway in between might send, must not produce a made-up
        // code.
        row("not XML at all") << method << ScriptedResponse::answer(502, "<<<{ nope", "text/html") << 502 << QString()
                              << QStringLiteral("Cellarium answered HTTP 502.") << true;
    }
}

void tst_StorageClientFailures::errorAnswers()
{
    QFETCH(QByteArray, method);
    QFETCH(ScriptedResponse, response);
    QFETCH(int, expectedStatus);
    QFETCH(QString, expectedCode);
    QFETCH(QString, expectedMessage);
    QFETCH(bool, expectedRetryable);

    LocalHttpServer server;
    QVERIFY(server.listen());
    // Set as the default and not queued, so a request that the client repeated by itself would get
    // the same answer and show up in requestCount().
    server.setDefaultResponse(response);
    QNetworkAccessManager network;
    StorageClient client(&network);

    const Outcome outcome = run(client, method, configFor(server.url()));
    QCOMPARE(outcome.calls, 1);
    QVERIFY(!outcome.calledDuringCall);
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(server.lastRequest().method, method);
    QVERIFY(!outcome.result.ok);
    QCOMPARE(outcome.result.httpStatus, expectedStatus);
    QCOMPARE(outcome.result.code, expectedCode);
    QCOMPARE(outcome.result.message, expectedMessage);
    QCOMPARE(outcome.result.retryable, expectedRetryable);
}

// Three ways to get no HTTP answer, for both methods. The situation names are matched as text in
// noAnswer, where any name other than "refused" and "closed" means a silent server.
void tst_StorageClientFailures::noAnswer_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("situation");
    for (const QByteArray &method : { QByteArrayLiteral("PUT"), QByteArrayLiteral("DELETE") }) {
        QTest::addRow("%s connection refused", method.constData()) << method << QStringLiteral("refused");
        QTest::addRow("%s closed without an answer", method.constData()) << method << QStringLiteral("closed");
        QTest::addRow("%s server never answers", method.constData()) << method << QStringLiteral("silent");
    }
}

void tst_StorageClientFailures::noAnswer()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, situation);

    LocalHttpServer server;
    QVERIFY(server.listen());
    QUrl endpoint = server.url();
    if (situation == QLatin1String("refused")) {
        // A port that was free a moment ago and has nobody listening now.
        QTcpServer probe;
        // Listening without a port lets the system choose a free one. Closing the probe then
        // leaves that port without a listener, so the connection is refused at once.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        endpoint.setPort(probe.serverPort());
        probe.close();
    } else if (situation == QLatin1String("closed")) {
        server.setDefaultResponse(ScriptedResponse::closeConnection());
    } else {
        server.setDefaultResponse(ScriptedResponse::noAnswer());
    }

    QNetworkAccessManager network;
    StorageClient client(&network);
    // The program waits two minutes; a test need not.
    client.setTransferTimeouts(500, 500);
    // The silent server ends only through the short timeouts set above. They have to expire well
    // within the 20 seconds that run() waits, or calls would still be 0.
    const Outcome outcome = run(client, method, configFor(endpoint));
    QCOMPARE(outcome.calls, 1);
    QVERIFY(!outcome.result.ok);
    QCOMPARE(outcome.result.httpStatus, 0);
    QVERIFY(outcome.result.retryable);
    QVERIFY(outcome.result.code.isEmpty());
    QVERIFY2(outcome.result.message.startsWith(QStringLiteral("Could not reach Cellarium: ")),
        qPrintable(outcome.result.message));
    // The prefix alone is not enough: some reason has to follow it.
    QVERIFY(outcome.result.message.size() > QStringLiteral("Could not reach Cellarium: ").size());
    // Only the refused connection has its reason checked by wording. For the other two, any text
    // will do.
    if (situation == QLatin1String("refused"))
        QVERIFY2(outcome.result.message.contains(QStringLiteral("refused")), qPrintable(outcome.result.message));
    QVERIFY(!outcome.result.message.contains(kSecret));
}

// The expected messages are only beginnings, because the rest depends on the TLS library or on the
// header concerned.
void tst_StorageClientFailures::failuresThatWaitingCannotMend_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::newRow("untrusted certificate")
        << QStringLiteral("tls") << QStringLiteral("Could not reach Cellarium: TLS handshake failed: ");
    QTest::newRow("header with a line break")
        << QStringLiteral("header") << QStringLiteral("Could not reach Cellarium: The request header ");
}

// Sending the same request again later would fail the same way: no retries are offered.
void tst_StorageClientFailures::failuresThatWaitingCannotMend()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    LocalHttpServer server;
    // Stays empty in the header case, which runs over plain HTTP and needs no certificate.
    std::optional<test::TestCertificate> certificate;
    if (situation == QLatin1String("tls")) {
        certificate = test::TestCertificate::create();
        if (!certificate)
            QSKIP("No TLS backend, or openssl could not make a test certificate.");
        // Set before listen(), so that no connection can meet the server while it still speaks
        // plain HTTP.
        server.setTlsConfiguration(certificate->serverConfiguration());
    }
    QVERIFY(server.listen());
    // A request that did get through would be answered with success and fail the checks below.
    server.setDefaultResponse(ScriptedResponse::answer(200));
    StorageConfig config = configFor(server.url());
    // The access key ID is part of the Authorization header. Its CR LF would end that header and
    // start another one named X-Injected, so the client has to give up before sending.
    if (situation == QLatin1String("header"))
        config.accessKeyId = QStringLiteral("AKTEST\r\nX-Injected: 1");

    QNetworkAccessManager network;
    StorageClient client(&network);
    const Outcome outcome = run(client, "PUT", config);
    QCOMPARE(outcome.calls, 1);
    QVERIFY(!outcome.result.ok);
    QCOMPARE(outcome.result.httpStatus, 0);
    QVERIFY2(outcome.result.message.startsWith(message), qPrintable(outcome.result.message));
    QVERIFY(!outcome.result.retryable);
    // Requests are counted and not connections, because a failed TLS handshake has already opened
    // a connection.
    QCOMPARE(server.requestCount(), 0);
}

// Two methods, five statuses and two routes make 20 rows. The direct and the proxied request can
// take different paths through the client, so both are tried for each status.
void tst_StorageClientFailures::signedRequestsDoNotFollowRedirects_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("throughProxy");
    for (const QByteArray &method : { QByteArrayLiteral("PUT"), QByteArrayLiteral("DELETE") }) {
        for (const int status : { 301, 302, 303, 307, 308 }) {
            QTest::addRow("%s %d", method.constData(), status) << method << status << false;
            QTest::addRow("%s %d through a proxy", method.constData(), status) << method << status << true;
        }
    }
}

// Followed, a 301/302/303 would turn the PUT into a GET of the landing page, whose 2xx would be
// taken for a stored upload, and the signed headers would travel to the redirect's target.
void tst_StorageClientFailures::signedRequestsDoNotFollowRedirects()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(bool, throughProxy);

    LocalHttpServer server;
    QVERIFY(server.listen());
    // The target is on the same server, so following the redirect would show up here as a second
    // request. It is an absolute URL with the port, which is known only after listen().
    const QByteArray target = server.url(QStringLiteral("/elsewhere/k.png")).toEncoded();
    // Served once. A second request would get the landing page below, with the 200 that could pass
    // for a stored upload.
    server.enqueue(ScriptedResponse::redirect(status, target));
    server.setDefaultResponse(ScriptedResponse::answer(200, "landing page", "text/html"));
    QNetworkAccessManager network;
    // Through a proxy the network access manager carries the request; the server plays the proxy.
    if (throughProxy)
        network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
    StorageClient client(&network);

    const Outcome outcome = run(client, method, configFor(server.url()));
    QCOMPARE(outcome.calls, 1);
    QVERIFY(!outcome.result.ok);
    QCOMPARE(outcome.result.httpStatus, status);
    QVERIFY(!outcome.result.retryable);
    // The message names the target, so a user can see which endpoint the server would have
    // preferred.
    QCOMPARE(outcome.result.message,
        QStringLiteral("Cellarium redirected the request to %1 (HTTP %2). Check the "
                       "endpoint and the region.")
            .arg(QString::fromLatin1(target))
            .arg(status));
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(server.requestCount(), server.requests().size());
    QCOMPARE(server.lastRequest().method, method);
    QVERIFY(server.lastRequest().target.endsWith("/bucket/k.png"));
    // Shows that the proxy rows really went through the proxy and the others did not.
    QCOMPARE(server.lastRequest().target.startsWith("http://"), throughProxy);
}

// Public fetches do not turn error codes into advice: a 403 with AccessDenied reads just "HTTP
// 403". The statuses 408, 429, 500 and 503 are retryable, as they are for signed requests.
void tst_StorageClientFailures::publicFetch_data()
{
    QTest::addColumn<ScriptedResponse>("response");
    QTest::addColumn<bool>("expectedOk");
    QTest::addColumn<int>("expectedStatus");
    QTest::addColumn<QString>("expectedMessage");
    QTest::addColumn<bool>("expectedRetryable");

    QTest::newRow("200") << ScriptedResponse::answer(200, "image bytes", "image/png") << true << 200 << QString()
                         << false;
    QTest::newRow("404") << ScriptedResponse::xmlError(404, "NoSuchKey", "gone") << false << 404
                         << QStringLiteral("HTTP 404") << false;
    QTest::newRow("403") << ScriptedResponse::xmlError(403, "AccessDenied", "private") << false << 403
                         << QStringLiteral("HTTP 403") << false;
    QTest::newRow("408") << ScriptedResponse::answer(408, "slow") << false << 408 << QStringLiteral("HTTP 408") << true;
    QTest::newRow("429") << ScriptedResponse::answer(429, "busy") << false << 429 << QStringLiteral("HTTP 429") << true;
    QTest::newRow("500 without a body") << ScriptedResponse::answer(500) << false << 500 << QStringLiteral("HTTP 500")
                                        << true;
    QTest::newRow("503") << ScriptedResponse::xmlError(503, "SlowDown") << false << 503 << QStringLiteral("HTTP 503")
                         << true;
}

void tst_StorageClientFailures::publicFetch()
{
    QFETCH(ScriptedResponse, response);
    QFETCH(bool, expectedOk);
    QFETCH(int, expectedStatus);
    QFETCH(QString, expectedMessage);
    QFETCH(bool, expectedRetryable);

    LocalHttpServer server;
    QVERIFY(server.listen());
    server.setDefaultResponse(response);
    QNetworkAccessManager network;
    StorageClient client(&network);

    std::optional<StorageResult> result;
    QByteArray body;
    int calls = 0;
    client.fetchPublic(server.url(QStringLiteral("/bucket/k.png")), [&](const StorageResult &r, const QByteArray &b) {
        result = r;
        body = b;
        ++calls;
    });
    // Checked before the event loop runs, so a callback made inside fetchPublic would be caught
    // here.
    QVERIFY(!result);
    QTRY_VERIFY(result.has_value());
    // Leaves time for a wrong second callback before the calls are counted.
    QTest::qWait(50);
    QCOMPARE(calls, 1);
    QCOMPARE(result->ok, expectedOk);
    QCOMPARE(result->httpStatus, expectedStatus);
    QCOMPARE(result->message, expectedMessage);
    QCOMPARE(result->retryable, expectedRetryable);
    // Holds for the error rows too: the body is delivered along with the failure, and is empty
    // when the server sent none.
    QCOMPARE(body, response.body);

    const test::RecordedRequest request = server.lastRequest();
    QCOMPARE(request.method, QByteArrayLiteral("GET"));
    QCOMPARE(request.target, QByteArrayLiteral("/bucket/k.png"));
    // A public address has to work without credentials, so the request must not carry a signature.
    QVERIFY(!request.hasHeader("Authorization"));
}

// The opposite of the signed requests: a public GET has no signature to carry along, so the
// redirect is followed and the caller sees only the final answer.
void tst_StorageClientFailures::publicFetchFollowsRedirects()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedResponse::redirect(302, server.url(QStringLiteral("/moved.png")).toEncoded()));
    server.setDefaultResponse(ScriptedResponse::answer(200, "moved bytes", "image/png"));
    QNetworkAccessManager network;
    StorageClient client(&network);

    std::optional<StorageResult> result;
    QByteArray body;
    client.fetchPublic(server.url(QStringLiteral("/k.png")), [&](const StorageResult &r, const QByteArray &b) {
        result = r;
        body = b;
    });
    QTRY_VERIFY(result.has_value());
    QVERIFY(result->ok);
    QCOMPARE(body, QByteArrayLiteral("moved bytes"));
    // One request for "/k.png" and one for "/moved.png".
    QCOMPARE(server.requestCount(), 2);
    QCOMPARE(server.lastRequest().target, QByteArrayLiteral("/moved.png"));
}

void tst_StorageClientFailures::publicFetchDoesNotLeaveHttpsForHttp()
{
    const std::optional<test::TestCertificate> certificate = test::TestCertificate::create();
    if (!certificate)
        QSKIP("No TLS backend, or openssl could not make a test certificate.");
    LocalHttpServer secure;
    secure.setTlsConfiguration(certificate->serverConfiguration());
    QVERIFY(secure.listen());
    // A second server, so that a step down to plain http can be observed. It would answer with
    // 200, and following the redirect would therefore look like a success.
    LocalHttpServer plain;
    QVERIFY(plain.listen());
    plain.setDefaultResponse(ScriptedResponse::answer(200, "plain bytes", "image/png"));
    // The client trusts the test certificate for this test only.
    const test::TrustedCertificate trust(certificate->certificate);

    QNetworkAccessManager network;
    StorageClient client(&network);
    // Returns an empty optional if no callback came within 20 seconds, so each use checks
    // has_value() before it looks inside.
    const auto fetch = [&client](const QUrl &url) {
        std::optional<std::pair<StorageResult, QByteArray>> result;
        client.fetchPublic(url, [&result](const StorageResult &r, const QByteArray &b) { result.emplace(r, b); });
        (void)QTest::qWaitFor([&] { return result.has_value(); }, 20000);
        return result;
    };

    // Within https, redirects are followed.
    secure.enqueue(ScriptedResponse::redirect(302, secure.url(QStringLiteral("/moved.png")).toEncoded()));
    // The queue is served in order: the first request gets the redirect and the one that follows
    // it gets these bytes.
    secure.enqueue(ScriptedResponse::answer(200, "secure bytes", "image/png"));
    const auto followed = fetch(secure.url(QStringLiteral("/k.png")));
    QVERIFY(followed.has_value());
    QVERIFY2(followed->first.ok, qPrintable(followed->first.message));
    QCOMPARE(followed->second, QByteArrayLiteral("secure bytes"));

    // From https to plain http, never.
    secure.enqueue(ScriptedResponse::redirect(302, plain.url(QStringLiteral("/k.png")).toEncoded()));
    // The first fetch used up both queued responses, so this one gets the redirect to the plain
    // server.
    const auto refused = fetch(secure.url(QStringLiteral("/k.png")));
    QVERIFY(refused.has_value());
    QVERIFY(!refused->first.ok);
    QVERIFY(!refused->first.message.isEmpty());
    // Stricter than counting requests: the client may not even open a connection to the plain
    // server.
    QCOMPARE(plain.connectionCount(), 0);
    // Two requests from the followed redirect and one from the refused one.
    QCOMPARE(secure.requestCount(), 3);
}

// Deletes the client while a PUT, a DELETE and a fetch are under way. The callbacks refer to a
// local variable, as a caller's might refer to an object that has since gone, so none of them may
// run.
void tst_StorageClientFailures::destroyedClientCallsNothing()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    server.setDefaultResponse(ScriptedResponse::noAnswer());
    QNetworkAccessManager network;
    // On the heap, so that it can be deleted in the middle of the test while the network manager
    // lives on.
    auto *client = new StorageClient(&network);
    client->setTransferTimeouts(300, 300);
    int calls = 0;
    const StorageConfig config = configFor(server.url());
    client->put(config, QStringLiteral("k.png"), "bytes", QStringLiteral("image/png"),
        [&calls](const StorageResult &) { ++calls; });
    client->remove(config, QStringLiteral("k.png"), [&calls](const StorageResult &) { ++calls; });
    client->fetchPublic(
        server.url(QStringLiteral("/k.png")), [&calls](const StorageResult &, const QByteArray &) { ++calls; });
    // Waits until all three requests have reached the server. Deleting the client earlier could
    // catch requests that were never sent and would test less.
    QTRY_COMPARE(server.requestCount(), 3);
    delete client;

    // The replies time out after the client is gone; nothing may be called, and they are released.
    QTRY_VERIFY(network.findChildren<QNetworkReply *>().isEmpty());
    // A few more turns of the event loop, in case a callback was queued as the last reply was
    // released.
    QTest::qWait(100);
    QCOMPARE(calls, 0);
}

void tst_StorageClientFailures::dotFoldersAreRefusedBeforeSending_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("expectedTarget"); // empty: refused
    for (const QByteArray &method : { QByteArrayLiteral("PUT"), QByteArrayLiteral("DELETE") }) {
        // Resolved as a path, "2025/../k.png" would become "k.png", which is a different object.
        QTest::addRow("%s parent folder", method.constData())
            << method << QStringLiteral("2025/../k.png") << QByteArray();
        QTest::addRow("%s current folder", method.constData()) << method << QStringLiteral("./k.png") << QByteArray();
        // The dots count as a folder even at the end of the key, with no slash after them.
        QTest::addRow("%s trailing dot folder", method.constData()) << method << QStringLiteral("a/..") << QByteArray();
        // Only a segment that consists entirely of "." or ".." is refused. Dots within "a..b",
        // ".hidden" and "k..png" are ordinary characters.
        QTest::addRow("%s dots inside names are fine", method.constData())
            << method << QStringLiteral("a..b/.hidden/k..png") << QByteArrayLiteral("/bucket/a..b/.hidden/k..png");
        // The empty segment belongs to the object's name, so both slashes must arrive. Merged into
        // one, they would address "a/k.png".
        QTest::addRow("%s empty folders are fine", method.constData())
            << method << QStringLiteral("a//k.png") << QByteArrayLiteral("/bucket/a//k.png");
    }
}

// The HTTP layer would send "a/../k" as "k": signed for one object and sent for another.
void tst_StorageClientFailures::dotFoldersAreRefusedBeforeSending()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, key);
    QFETCH(QByteArray, expectedTarget);

    LocalHttpServer server;
    QVERIFY(server.listen());
    // The accepted DELETE rows get this 200 as well, so they also show that a deletion may succeed
    // with a status other than 204.
    server.setDefaultResponse(ScriptedResponse::answer(200));
    QNetworkAccessManager network;
    StorageClient client(&network);

    const Outcome outcome = run(client, method, configFor(server.url()), key);
    QCOMPARE(outcome.calls, 1);
    QVERIFY(!outcome.calledDuringCall);
    if (expectedTarget.isEmpty()) {
        QVERIFY(!outcome.result.ok);
        QCOMPARE(outcome.result.httpStatus, 0);
        QVERIFY(!outcome.result.retryable);
        // The message quotes the key, so the user can tell which name to change.
        QVERIFY2(outcome.result.message.contains(key), qPrintable(outcome.result.message));
        // The refusal comes before any connection is opened, yet it still arrives through the
        // callback after the call has returned, as checked above.
        QCOMPARE(server.connectionCount(), 0);
    } else {
        QVERIFY2(outcome.result.ok, qPrintable(outcome.result.message));
        QCOMPARE(server.lastRequest().target, expectedTarget);
    }
}

// The test class is declared in a .cpp file, so the output of moc has to be included after it for
// its slots to be found.
QTEST_GUILESS_MAIN(tst_StorageClientFailures)
#include "tst_StorageClientFailures.moc"
