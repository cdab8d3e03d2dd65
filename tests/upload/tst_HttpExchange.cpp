/*
 * Exercises HttpExchange::send against small servers that each test sets up itself. putRequest
 * builds a PUT request, exchange sends it while running the event loop, and the returned Outcome
 * holds the answer and the number of callbacks, which the tests compare with what the server was
 * told to do. A test has to finish setting up its server and any time-outs before it calls
 * exchange, because that call returns only after the answer has come or 30 seconds have gone by.
 * Tests check that there was exactly one callback before they look into the answer, since without
 * a callback there is none. Status 0 with an error string is how a request without a usable answer
 * shows up.
 */
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>
#include <optional>

#include "support/EndlessHttpServer.h"
#include "support/LocalHttpServer.h"
#include "support/TestCertificate.h"
#include "upload/HttpExchange.h"

using namespace ivoreld;
using ivoreld::test::EndlessHttpServer;
using ivoreld::test::LocalHttpServer;
using ivoreld::test::ScriptedResponse;
using ivoreld::test::TestCertificate;

// QTest::addColumn and QFETCH pass values through the meta-type system, so both types need a
// declaration here, at global scope and ahead of the tests that use them as columns.
Q_DECLARE_METATYPE(ivoreld::test::ScriptedResponse)
Q_DECLARE_METATYPE(ivoreld::test::LocalHttpServer::Expectation)

namespace
{

// Fills whole 32-bit words, so size must be a multiple of 4; a remainder of one to three bytes
// would stay uninitialized. For 12 MiB that is 3145728 words.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

HttpExchange::Request putRequest(const QUrl &url, const QByteArray &body)
{
    HttpExchange::Request request;
    request.method = QByteArrayLiteral("PUT");
    request.url = url;
    // The host named here is not where the test servers listen. That difference lets a test tell a
    // header passed through as given from one derived from the URL.
    request.headers = { { QByteArrayLiteral("Host"), QByteArrayLiteral("signed.example:9000") },
        { QByteArrayLiteral("x-amz-content-sha256"), QByteArrayLiteral("abc") } };
    request.body = body;
    return request;
}

// What exchange saw: answer is a copy of the latest one and stays empty if no callback came. A
// failed QCOMPARE leaves the test function, so comparing calls with 1 first keeps the later uses
// of answer-> from touching an empty optional.
struct Outcome {
    std::optional<HttpAnswer> answer;
    int calls = 0;
};

// Sends the request and waits for its one callback (and a little longer, for a second one).
Outcome exchange(const HttpExchange::Request &request)
{
    // The context object for the request; it lives until exchange returns, as does the outcome
    // that the callback captures by reference.
    QObject owner;
    Outcome outcome;
    HttpExchange::send(request, &owner, [&outcome](const HttpAnswer &answer) {
        outcome.answer = answer;
        ++outcome.calls;
    });
    (void)QTest::qWaitFor([&] { return outcome.calls > 0; }, 30000);
    QTest::qWait(20);
    return outcome;
}

// A server that takes a request's bytes at a set pace (or not at all) and answers 200 once the
// whole body is in, so that a test can make an upload crawl or stall.
class PacedServer : public QObject
{
public:
    // bytesPerTick 0: never reads a byte.
    PacedServer(qsizetype bytesPerTick, int tickMs)
        : m_bytesPerTick(bytesPerTick)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Runs from the event loop of the test's own thread, so connections are taken only
            // while the test waits, as exchange does. The socket remains a child of m_server,
            // which deletes it.
            m_socket = m_server.nextPendingConnection();
            // The socket takes no more from the kernel than the test lets it read, so the
            // client's writes block once the kernel's buffers are full.
            m_socket->setReadBufferSize(qMax<qsizetype>(m_bytesPerTick, 1));
        });
        // With 0 bytes per tick the timer is never started, so take never runs and the client gets
        // neither a 100 Continue nor an answer.
        if (bytesPerTick > 0) {
            // Connecting to a member function pointer works without Q_OBJECT, which this class
            // does not declare.
            connect(&m_ticks, &QTimer::timeout, this, &PacedServer::take);
            m_ticks.start(tickMs);
        }
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/k").arg(m_server.serverPort())); }
    qint64 received() const { return m_received; }

private:
    // One tick: reads at most m_bytesPerTick bytes, then looks at the head collected so far to
    // decide whether to send 100 Continue or the final 200. Reading and counting come before the
    // early returns, so bytes are still drained while the head is incomplete and after the answer
    // has gone out.
    void take()
    {
        if (!m_socket)
            return;
        const QByteArray bytes = m_socket->read(m_bytesPerTick);
        m_received += bytes.size();
        // Only the start of the stream is kept, enough to parse the head; the rest of a large body
        // is counted and dropped.
        if (m_head.size() < 4096)
            m_head += bytes.left(4096);
        const qsizetype headEnd = m_head.indexOf("\r\n\r\n");
        if (headEnd < 0 || m_answered)
            return;
        // The search stops at the end of the head so that body bytes cannot match, and m_continued
        // makes sure the interim response goes out once.
        if (!m_continued && m_head.left(headEnd).contains("Expect: 100-continue")) {
            m_continued = true;
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        const qsizetype lengthAt = m_head.indexOf("Content-Length: ");
        // The 16 is the length of "Content-Length: ". If the header starts at 100 and its line
        // ends at 118, the number is the 118 - 100 - 16 = 2 characters from 116. The match is
        // case-sensitive, so it depends on the client writing the name this way.
        const qint64 length = m_head.mid(lengthAt + 16, m_head.indexOf('\r', lengthAt) - lengthAt - 16).toLongLong();
        // m_received counts the head too, so the target is the head, its 4-byte blank-line ending
        // and the body. A head ending at 200 with a body of 1000 bytes is complete at 1204.
        if (m_received >= headEnd + 4 + length) {
            m_answered = true;
            m_socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        }
    }

    QTcpServer m_server;
    // Null until the first connection arrives; take does nothing until then.
    QTcpSocket *m_socket = nullptr;
    QTimer m_ticks;
    qsizetype m_bytesPerTick;
    // All bytes read so far, head included.
    qint64 m_received = 0;
    QByteArray m_head;
    bool m_answered = false;
    bool m_continued = false;
};

} // namespace

// One request on a connection of its own: the whole body on the wire, every way an answer can
// end, refusals before the body is sent, TLS, and time-outs that tell a stalled upload from a
// slow one.
class tst_HttpExchange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest runs the private slots in this order, and calls a slot ending in _data beforehand to
    // supply the rows for the test of the same name.
    void largeBodyArrivesWhole_data();
    void largeBodyArrivesWhole();
    void answersThatEndWithTheConnection_data();
    void answersThatEndWithTheConnection();
    void refusalBeforeTheBodyIsRead();
    void successBeforeTheBodyIsAFailure();
    void serversThatDoNotGoAlongWithTheExpectation_data();
    void serversThatDoNotGoAlongWithTheExpectation();
    void untrustedServersAreRefused_data();
    void untrustedServersAreRefused();
    void stalledUploadTimesOut();
    void slowUploadThatMovesIsNotCutOff();
    void endlessAnswersAreCutShort_data();
    void endlessAnswersAreCutShort();
    void callbackMayDestroyTheOwner();
    void headersWithLineBreaksAreRefused();

private:
    // Made by the first secure row of largeBodyArrivesWhole and kept for later use. It stays empty
    // if it could not be made, and that row is then skipped.
    std::optional<TestCertificate> m_certificate;
};

void tst_HttpExchange::largeBodyArrivesWhole_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

void tst_HttpExchange::largeBodyArrivesWhole()
{
    QFETCH(bool, secure);
    LocalHttpServer server;
    // Filled only for the https row, and kept until the test function ends so that the trust
    // covers the whole exchange.
    std::optional<test::TrustedCertificate> trust;
    if (secure) {
        if (!m_certificate)
            m_certificate = TestCertificate::create();
        if (!m_certificate)
            QSKIP("No TLS backend, or openssl could not make a test certificate.");
        server.setTlsConfiguration(m_certificate->serverConfiguration());
        trust.emplace(m_certificate->certificate);
    }
    QVERIFY(server.listen());
    server.setDefaultResponse(ScriptedResponse::answer(200, "<ok/>", "application/xml"));

    const QByteArray body = randomBytes(12 * 1024 * 1024);
    QUrl url = server.url();
    // TolerantMode keeps the existing escapes. The default DecodedMode would treat the percent
    // signs as plain characters and turn %20 into %2520, and the target compared below would no
    // longer match.
    url.setPath(QStringLiteral("/bucket/a%20b%2B.png"), QUrl::TolerantMode);
    const Outcome outcome = exchange(putRequest(url, body));
    QCOMPARE(outcome.calls, 1);
    QVERIFY2(outcome.answer->errorString.isEmpty(), qPrintable(outcome.answer->errorString));
    QCOMPARE(outcome.answer->status, 200);
    QCOMPARE(outcome.answer->body, QByteArrayLiteral("<ok/>"));
    QCOMPARE(outcome.answer->header("content-type"), QByteArrayLiteral("application/xml"));

    QCOMPARE(server.requestCount(), 1);
    const test::RecordedRequest request = server.lastRequest();
    QCOMPARE(request.method, QByteArrayLiteral("PUT"));
    QCOMPARE(request.target, QByteArrayLiteral("/bucket/a%20b%2B.png"));
    // The Host header is the one given (the signed one), not one made from the address.
    QCOMPARE(request.header("Host"), QByteArrayLiteral("signed.example:9000"));
    QCOMPARE(request.header("Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(request.header("x-amz-content-sha256"), QByteArrayLiteral("abc"));
    QVERIFY(request.body == body);
}

void tst_HttpExchange::answersThatEndWithTheConnection_data()
{
    QTest::addColumn<ScriptedResponse>("response");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");

    // With no Content-Length the close is what ends the body, so this is a complete answer with no
    // error.
    QTest::newRow("body delimited by the close")
        << ScriptedResponse::raw("HTTP/1.1 503 Slow Down\r\nContent-Type: application/xml\r\n\r\n<Error/>") << 503
        << QByteArray("<Error/>") << QString();
    // 100 bytes are promised and 3 arrive. The status and the partial body are still reported,
    // next to an error that says they are incomplete.
    QTest::newRow("cut short after the head")
        << ScriptedResponse::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc") << 200 << QByteArray("abc")
        << QStringLiteral("The server closed the connection before its answer was complete.");
    // Bytes arrive but no status line can be read from them, so the status stays 0. The next row
    // gives a different message for a close with no bytes at all.
    QTest::newRow("not HTTP") << ScriptedResponse::raw("220 mail.example ESMTP\r\n") << 0 << QByteArray()
                              << QStringLiteral("The server's answer is not HTTP.");
    QTest::newRow("closed without a byte") << ScriptedResponse::closeConnection() << 0 << QByteArray()
                                           << QStringLiteral("The server closed the connection without answering.");
}

void tst_HttpExchange::answersThatEndWithTheConnection()
{
    QFETCH(ScriptedResponse, response);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    LocalHttpServer server;
    QVERIFY(server.listen());
    server.setDefaultResponse(response);
    const Outcome outcome = exchange(putRequest(server.url(QStringLiteral("/k")), "bytes"));
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.answer->status, status);
    QCOMPARE(outcome.answer->body, body);
    QCOMPARE(outcome.answer->errorString, error);
}

// A server may refuse a request from its headers alone (a bad signature, a missing bucket) and
// close without reading the body. The refusal is the answer, not a reset connection that reads as
// "could not reach". The server runs on a thread of its own, as a real one would be another
// process.
void tst_HttpExchange::refusalBeforeTheBodyIsRead()
{
    const QByteArray refusal = "<Error><Code>SignatureDoesNotMatch</Code></Error>";
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    // Written by the refuser thread and read by the test without a lock. That works because the
    // test reads it only after wait() has seen the thread finish.
    qint64 bodyBytesAfterRefusal = 0;
    std::unique_ptr<QThread> refuser(QThread::create([&server, refusal, &bodyBytesAfterRefusal] {
        if (!server.waitForNewConnection(20000))
            return;
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        QByteArray head;
        while (!head.contains("\r\n\r\n") && socket->waitForReadyRead(20000))
            head += socket->read(4096);
        socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: " + QByteArray::number(refusal.size())
            + "\r\nConnection: close\r\n\r\n" + refusal);
        // This thread runs no event loop, so the write leaves the socket's buffer only while a
        // waitFor call is running.
        socket->waitForBytesWritten(5000);
        // Whatever of the body still arrives after the refusal.
        while (socket->waitForReadyRead(300))
            bodyBytesAfterRefusal += socket->readAll().size();
        socket->close();
    }));
    // Has to happen before start(), from the thread that owns the server, so that the server and
    // the sockets it creates belong to the thread that waits on them. The port was read beforehand
    // for the same reason.
    server.moveToThread(refuser.get());
    refuser->start();

    const Outcome outcome
        = exchange(putRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/k").arg(port)), randomBytes(32 << 20)));
    QVERIFY(refuser->wait(20000));
    QCOMPARE(outcome.calls, 1);
    QVERIFY2(outcome.answer->errorString.isEmpty(), qPrintable(outcome.answer->errorString));
    QCOMPARE(outcome.answer->status, 403);
    QCOMPARE(outcome.answer->body, refusal);
    // Refused on its headers, the upload never sends its body.
    QCOMPARE(bodyBytesAfterRefusal, 0);
}

// A success that comes before the body has gone out cannot mean the object was stored: it is a
// failure that may go better another time.
void tst_HttpExchange::successBeforeTheBodyIsAFailure()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    server.setExpectation(LocalHttpServer::Expectation::AnswerEarly);
    const Outcome outcome = exchange(putRequest(server.url(QStringLiteral("/k")), randomBytes(4 << 20)));
    QCOMPARE(outcome.calls, 1);
    // A single connection shows that the exchange did not quietly try again; that choice is left
    // to the caller.
    QCOMPARE(server.connectionCount(), 1);
    // The server's success status is not passed on, so a caller that looks only at the status
    // cannot take this for a stored object.
    QCOMPARE(outcome.answer->status, 0);
    QCOMPARE(outcome.answer->errorString, QStringLiteral("The server answered before it had the whole upload."));
    QVERIFY(!outcome.answer->lasting);
}

void tst_HttpExchange::serversThatDoNotGoAlongWithTheExpectation_data()
{
    QTest::addColumn<LocalHttpServer::Expectation>("expectation");
    QTest::addColumn<int>("connections");
    QTest::addColumn<QByteArray>("expectHeader"); // on the request that was served
    QTest::newRow("ignored: the body follows after a while")
        << LocalHttpServer::Expectation::Ignore << 1 << QByteArray("100-continue");
    // Two connections are expected but one served request, so the rejected attempt does not count
    // in requestCount. An empty value means the request that was served carried no Expect header.
    QTest::newRow("rejected: sent again without it") << LocalHttpServer::Expectation::Reject << 2 << QByteArray();
}

void tst_HttpExchange::serversThatDoNotGoAlongWithTheExpectation()
{
    QFETCH(LocalHttpServer::Expectation, expectation);
    QFETCH(int, connections);
    QFETCH(QByteArray, expectHeader);

    LocalHttpServer server;
    server.setExpectation(expectation);
    QVERIFY(server.listen());
    server.setDefaultResponse(ScriptedResponse::answer(200));
    // Just above the size named by kExpectContinueFrom, so the request carries the expectation
    // that the first row checks for. Adding 4 rather than 1 keeps a threshold that is a multiple
    // of 4 suitable for randomBytes.
    const QByteArray body = randomBytes(HttpExchange::kExpectContinueFrom + 4);
    const Outcome outcome = exchange(putRequest(server.url(QStringLiteral("/k")), body));
    QCOMPARE(outcome.calls, 1);
    QVERIFY2(outcome.answer->errorString.isEmpty(), qPrintable(outcome.answer->errorString));
    QCOMPARE(outcome.answer->status, 200);
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(server.connectionCount(), connections);
    QCOMPARE(server.lastRequest().header("Expect"), expectHeader);
    QVERIFY(server.lastRequest().body == body);
}

void tst_HttpExchange::untrustedServersAreRefused_data()
{
    QTest::addColumn<QString>("subjectAltName");
    QTest::addColumn<bool>("trusted");
    // Each row breaks one condition only: here the name fits the address but the certificate is
    // not trusted, and in the next row it is trusted but issued for another name.
    QTest::newRow("self-signed, not trusted") << QStringLiteral("IP:127.0.0.1") << false;
    QTest::newRow("trusted, but for another name") << QStringLiteral("DNS:elsewhere.example") << true;
}

void tst_HttpExchange::untrustedServersAreRefused()
{
    QFETCH(QString, subjectAltName);
    QFETCH(bool, trusted);

    const std::optional<TestCertificate> certificate
        = TestCertificate::create(QStringLiteral("elsewhere.example"), subjectAltName);
    if (!certificate)
        QSKIP("No TLS backend, or openssl could not make a test certificate.");
    std::optional<test::TrustedCertificate> trust;
    if (trusted)
        trust.emplace(certificate->certificate);
    LocalHttpServer server;
    server.setTlsConfiguration(certificate->serverConfiguration());
    QVERIFY(server.listen());
    server.setDefaultResponse(ScriptedResponse::answer(200));

    const Outcome outcome = exchange(putRequest(server.url(QStringLiteral("/k")), "secret bytes"));
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.answer->status, 0);
    QVERIFY2(outcome.answer->errorString.startsWith(QStringLiteral("TLS handshake failed: ")),
        qPrintable(outcome.answer->errorString));
    // An untrusted certificate stays untrusted: sending again would not help.
    QVERIFY(outcome.answer->lasting);
    // The handshake fails before any HTTP is exchanged, so the server never gets to see the head
    // or the body.
    QCOMPARE(server.requestCount(), 0);
}

void tst_HttpExchange::stalledUploadTimesOut()
{
    PacedServer server(0, 0);
    // 64 MiB is meant to be far more than the socket buffers take in, so that the upload really
    // blocks against a server that reads nothing.
    HttpExchange::Request request = putRequest(server.url(), randomBytes(64 << 20));
    request.inactivityTimeoutMs = 300;
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = exchange(request);
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.answer->status, 0);
    QCOMPARE(outcome.answer->errorString, QStringLiteral("The connection timed out."));
    QVERIFY(!outcome.answer->lasting);
    // Well below the 30 seconds exchange would wait, and generous next to the 300 ms time-out so
    // that a slow machine still passes.
    QVERIFY(clock.elapsed() < 10000);
}

// The time-out counts silence, not the whole transfer: an upload that keeps moving may take far
// longer than the time-out.
void tst_HttpExchange::slowUploadThatMovesIsNotCutOff()
{
    // At most 1 MiB every 40 ms, so 48 MiB needs at least 48 ticks, or about 1.9 s. That is longer
    // than the 1000 ms time-out, while the gap between two reads stays far below it.
    PacedServer server(1 << 20, 40);
    HttpExchange::Request request = putRequest(server.url(), randomBytes(48 << 20));
    request.inactivityTimeoutMs = 1000;
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = exchange(request);
    QCOMPARE(outcome.calls, 1);
    QVERIFY2(outcome.answer->errorString.isEmpty(), qPrintable(outcome.answer->errorString));
    QCOMPARE(outcome.answer->status, 200);
    // Strictly more than the body, because the count includes the request head.
    QVERIFY(server.received() > 48 << 20);
    // Otherwise the test proves nothing about the time-out.
    QVERIFY2(clock.elapsed() > request.inactivityTimeoutMs, qPrintable(QString::number(clock.elapsed())));
}

void tst_HttpExchange::endlessAnswersAreCutShort_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<QString>("error");

    // Each byte comes well within the time-out of silence, so only the deadline ends it.
    QTest::newRow("a byte at a time") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")
                                      << QByteArray("x") << 100
                                      << QStringLiteral("The server took too long to answer.");
    // The chunk size is hexadecimal: 10000 is 65536 bytes, the same as 0x10000. A piece goes out
    // every millisecond and no zero-size chunk ever ends the body, so the size limit is reached
    // before the deadline.
    QTest::newRow("chunks without end") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                        << QByteArray("10000\r\n") + QByteArray(0x10000, 'x') + "\r\n"
                                        << 1 << QStringLiteral("The server's answer is too large.");
    // No head is sent, only 4096 line feeds at a time, so a status line never begins and the
    // client must give up on its own.
    QTest::newRow("blank lines without end")
        << QByteArray() << QByteArray(4096, '\n') << 1 << QStringLiteral("The server's answer is not HTTP.");
}

void tst_HttpExchange::endlessAnswersAreCutShort()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, piece);
    QFETCH(int, intervalMs);
    QFETCH(QString, error);
    EndlessHttpServer server(head, piece, intervalMs);
    QVERIFY(server.listen());
    HttpExchange::Request request = putRequest(server.url(QStringLiteral("/k")), "x");
    request.inactivityTimeoutMs = 1000;
    // In the first row a byte every 100 ms keeps the 1000 ms inactivity time-out from firing, and
    // after 1500 ms only about 15 of the promised 1000000 bytes have come.
    request.deadlineMs = 1500;
    const Outcome outcome = exchange(request);
    QCOMPARE(outcome.calls, 1);
    // Unlike an answer cut short by a close, which keeps its 200, an answer the client itself
    // gives up on reports no status.
    QCOMPARE(outcome.answer->status, 0);
    QCOMPARE(outcome.answer->errorString, error);
    // The server notices the close only through the event loop, so this polls instead of checking
    // once.
    QTRY_VERIFY(!server.hasOpenConnection());
}

// Deletes the context object from inside the callback, so the exchange must not use the owner once
// the callback has been entered, nor call back a second time.
void tst_HttpExchange::callbackMayDestroyTheOwner()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    server.setDefaultResponse(ScriptedResponse::answer(204));
    auto *owner = new QObject;
    QPointer<QObject> watch(owner);
    int calls = 0;
    HttpExchange::send(putRequest(server.url(QStringLiteral("/k")), "x"), owner, [&](const HttpAnswer &answer) {
        ++calls;
        // Inside a lambda a failed QCOMPARE returns from the lambda only. The owner would then
        // survive, and the isNull check below would fail as well.
        QCOMPARE(answer.status, 204);
        delete owner;
    });
    QTRY_COMPARE(calls, 1);
    QVERIFY(watch.isNull());
    // Gives a second callback time to show up before the count is compared again.
    QTest::qWait(50);
    QCOMPARE(calls, 1);
}

void tst_HttpExchange::headersWithLineBreaksAreRefused()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    server.setDefaultResponse(ScriptedResponse::answer(200));
    HttpExchange::Request request = putRequest(server.url(QStringLiteral("/k")), "x");
    // Written out as it is, this value would end its line and add X-Injected as a header of its
    // own.
    request.headers.append({ QByteArrayLiteral("Content-Type"), QByteArrayLiteral("image/png\r\nX-Injected: 1") });
    const Outcome outcome = exchange(request);
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.answer->status, 0);
    QCOMPARE(outcome.answer->errorString, QStringLiteral("The request header Content-Type holds a line break."));
    // The same headers would be refused again, so trying later cannot help.
    QVERIFY(outcome.answer->lasting);
    // The check comes before any connection is opened, so nothing of the request reaches the
    // server.
    QCOMPARE(server.connectionCount(), 0);
}

// Runs the tests under a QCoreApplication, which provides the event loop but needs no display. The
// moc file has to be included after the class because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(tst_HttpExchange)
#include "tst_HttpExchange.moc"
