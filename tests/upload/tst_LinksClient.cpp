/*
 * Runs LinksClient against a local FakeLinksService and checks both sides: what the client sends
 * and what its callbacks report. init() builds a fresh network manager, service and client for
 * each test, and createAndWait() turns the asynchronous create() into a plain call for the tests
 * that need one link. Answers the service would not give by itself are queued on it before the
 * request is made. Other tests put a closed port, an endless server or a counting proxy in its
 * place, to check time-outs, size limits and where the API key may travel.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <optional>

#include "settings/FieldChecks.h"
#include "support/EndlessHttpServer.h"
#include "support/FakeLinksService.h"
#include "upload/LinksClient.h"
#include "upload/RandomId.h"

using namespace ivoreld;
using ivoreld::test::FakeLinksService;

class tst_LinksClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    // Creating links
    void createSendsTheWireFormat_data();
    void createSendsTheWireFormat();
    void createWithoutDomainAndSlugInTheAnswerHasNoShortUrl();
    void failures_data();
    void failures();
    void redirectIsNotFollowed();
    void unreachableService();
    void hangingServiceTimesOut();
    void endlessAnswersAreCutShort_data();
    void endlessAnswersAreCutShort();

    // Deleting, listing
    void removeTreatsMissingAsDeleted();
    void removeFailureIsReported();
    void domainsKeepTheServiceOrder();
    void foldersAreSortedForTheUser();
    void listsAreEmptyOnFailure();

    // Lifetime and slugs
    void destroyedClientDropsItsCallbacks();
    void keyTravelsOnlyOverHttpsOrToThisComputer_data();
    void keyTravelsOnlyOverHttpsOrToThisComputer();
    void randomSlugsUseTheAlphabet();

private:
    LinkResult createAndWait(
        const LinksConfig &config, const QString &slug = QString(), const QString &title = QString());

    // The client uses the network manager through a plain pointer, so the manager must outlive it.
    // Members are destroyed in reverse order, which keeps to that even without cleanup().
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<FakeLinksService> m_service;
    std::unique_ptr<LinksClient> m_client;
    LinksConfig m_config;
};

// QTest calls this before each test function and again before each data row, so queued answers,
// recorded requests and changed time-outs do not leak from one case into the next.
void tst_LinksClient::init()
{
    m_network = std::make_unique<QNetworkAccessManager>();
    m_service = std::make_unique<FakeLinksService>();
    QVERIFY(m_service->listen());
    m_service->addDomain(QStringLiteral("go.test"));
    m_service->addFolder(7, QStringLiteral("Screenshots"));
    m_client = std::make_unique<LinksClient>(m_network.get());
    m_config.apiBaseUrl = m_service->apiBaseUrl();
    m_config.apiKey = QStringLiteral("links-test-key");
    m_config.domain = QStringLiteral("go.test");
    // Zero stands for no folder: the request then carries no folder_id.
    m_config.folderId = 0;
}

void tst_LinksClient::cleanup()
{
    // The client goes first, while the service and the network manager it works with still exist.
    m_client.reset();
    m_service.reset();
    m_network.reset();
}

// Waits for the callback in the event loop, for up to 10 seconds. If it does not come, the test is
// marked as failed and an empty LinkResult is returned, so the caller's own checks run on default
// values.
LinkResult tst_LinksClient::createAndWait(const LinksConfig &config, const QString &slug, const QString &title)
{
    std::optional<LinkResult> result;
    int calls = 0;
    m_client->create(
        config, QStringLiteral("https://store.test/b/2025/03/abc.png"), slug, title, [&](const LinkResult &r) {
            result = r;
            ++calls;
        });
    // QTRY_VERIFY and QCOMPARE leave the function with a plain return on failure, which does not
    // compile in one that returns a value. The lambda takes that return instead.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000); }();
    // Gives a mistaken second callback time to arrive before the calls are counted.
    QTest::qWait(20);
    [&] { QCOMPARE(calls, 1); }();
    return result.value_or(LinkResult());
}

void tst_LinksClient::createSendsTheWireFormat_data()
{
    QTest::addColumn<QString>("baseSuffix");
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QString>("title");
    QTest::addColumn<qint64>("folderId");
    QTest::addColumn<QByteArray>("expectedBody");
    QTest::addColumn<QString>("expectedShortUrl");

    // Empty slug and title and folder 0 are left out of the body, not sent as empty values. The
    // service then picks the slug chosen42, and the short URL has to be built from its answer.
    QTest::newRow("bare") << QString() << QString() << QString() << qint64(0)
                          << QByteArray(R"({"domain":"go.test","target":"https://store.test/b/2025/03/abc.png"})")
                          << QStringLiteral("https://go.test/chosen42");
    // The path must still be /api/links and not /api///links. A negative folder id counts as no
    // folder, just like 0.
    QTest::newRow("trailing slashes on the base")
        << QStringLiteral("//") << QString() << QString() << qint64(-3)
        << QByteArray(R"({"domain":"go.test","target":"https://store.test/b/2025/03/abc.png"})")
        << QStringLiteral("https://go.test/chosen42");
    // The body is compared byte for byte: keys in alphabetical order, no white space, and é as
    // plain UTF-8 rather than an escape.
    QTest::newRow("everything")
        << QString() << QStringLiteral("k3mn8pqr") << QStringLiteral("Shot é.png") << qint64(7)
        << QByteArray(
               R"({"domain":"go.test","folder_id":7,"slug":"k3mn8pqr","target":"https://store.test/b/2025/03/abc.png","title":"Shot é.png"})")
        << QStringLiteral("https://go.test/k3mn8pqr");
}

void tst_LinksClient::createSendsTheWireFormat()
{
    QFETCH(QString, baseSuffix);
    QFETCH(QString, slug);
    QFETCH(QString, title);
    QFETCH(qint64, folderId);
    QFETCH(QByteArray, expectedBody);
    QFETCH(QString, expectedShortUrl);

    LinksConfig config = m_config;
    config.apiBaseUrl += baseSuffix;
    config.folderId = folderId;
    const LinkResult result = createAndWait(config, slug, title);

    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(result.httpStatus, 201);
    QCOMPARE(result.id, qint64(1));
    QCOMPARE(result.shortUrl, expectedShortUrl);
    QVERIFY(result.message.isEmpty());

    QCOMPARE(m_service->requestCount(), 1);
    const FakeLinksService::Request request = m_service->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/api/links"));
    QCOMPARE(request.body, expectedBody);
    QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer links-test-key"));
    QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(m_service->links().size(), 1);
    // For the row with folder -3 the stored link shows 0, because the request had no folder_id.
    QCOMPARE(m_service->links().first().folderId, folderId > 0 ? folderId : 0);
}

void tst_LinksClient::createWithoutDomainAndSlugInTheAnswerHasNoShortUrl()
{
    // Despite its name, failNext() is used here to queue a successful answer, one that lacks
    // domain and slug. The client must not fill the gap from the slug and domain it sent, so the
    // link has an id but no short URL.
    m_service->failNext(1, 201, R"({"id": 42})");
    const LinkResult result = createAndWait(m_config, QStringLiteral("abcdefgh"));
    QVERIFY(result.ok);
    QCOMPARE(result.id, qint64(42));
    QVERIFY(result.shortUrl.isEmpty());
}

// Each row pairs one kind of failure with the code, message and retry advice expected. Of the
// statuses here, 408, 429, 500 and 503 are worth another try; 401, 403 and 404 are not, since the
// same request would fail again.
void tst_LinksClient::failures_data()
{
    QTest::addColumn<QString>("apiKey");
    QTest::addColumn<int>("status"); // 0: the service itself answers
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("folderId");
    QTest::addColumn<int>("expectedStatus");
    QTest::addColumn<QString>("expectedCode");
    QTest::addColumn<QString>("expectedMessage");
    QTest::addColumn<bool>("retryable");

    const QString key = QStringLiteral("links-test-key");
    QTest::newRow("wrong key") << QStringLiteral("wrong") << 0 << QByteArray() << qint64(0) << 401
                               << QStringLiteral("unauthorized")
                               << QStringLiteral(
                                      "Tarvona Links rejected the API key. It may be missing, mistyped or revoked.")
                               << false;
    QTest::newRow("no key") << QString() << 0 << QByteArray() << qint64(0) << 401 << QStringLiteral("unauthorized")
                            << QStringLiteral(
                                   "Tarvona Links rejected the API key. It may be missing, mistyped or revoked.")
                            << false;
    // The body has a code but no message, so the text comes from the client itself.
    QTest::newRow("rate limited") << key << 429 << QByteArray(R"({"error":{"code":"rate_limited"}})") << qint64(0)
                                  << 429 << QStringLiteral("rate_limited")
                                  << QStringLiteral("Tarvona Links is rate limiting this key (600 requests a minute).")
                                  << true;
    // A message from the service is passed on behind the product's name, in place of the general
    // HTTP text.
    QTest::newRow("unavailable with message")
        << key << 503 << QByteArray(R"({"error":{"code":"down","message":"Back soon."}})") << qint64(0) << 503
        << QStringLiteral("down") << QStringLiteral("Tarvona Links: Back soon.") << true;
    QTest::newRow("forbidden without body") << key << 403 << QByteArray() << qint64(0) << 403 << QString()
                                            << QStringLiteral("Tarvona Links answered HTTP 403.") << false;
    // A body that is not JSON gives no code, and the message falls back to the bare status.
    QTest::newRow("server error page") << key << 500 << QByteArray("<html>Internal error</html>") << qint64(0) << 500
                                       << QString() << QStringLiteral("Tarvona Links answered HTTP 500.") << true;
    // Valid JSON, but error is a string where an object is expected. It has to be ignored like an
    // unreadable body.
    QTest::newRow("timeout answer") << key << 408 << QByteArray(R"({"error":"not an object"})") << qint64(0) << 408
                                    << QString() << QStringLiteral("Tarvona Links answered HTTP 408.") << true;
    // Only folder 7 was added in init(), so the service itself refuses folder 99.
    QTest::newRow("folder gone") << key << 0 << QByteArray() << qint64(99) << 404 << QStringLiteral("folder_not_found")
                                 << QStringLiteral("Tarvona Links: Folder not found.") << false;
}

void tst_LinksClient::failures()
{
    QFETCH(QString, apiKey);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(qint64, folderId);
    QFETCH(int, expectedStatus);
    QFETCH(QString, expectedCode);
    QFETCH(QString, expectedMessage);
    QFETCH(bool, retryable);

    // With status 0 nothing is queued, and the service judges the key and the folder of the
    // request itself.
    if (status != 0)
        m_service->failNext(1, status, body);
    LinksConfig config = m_config;
    config.apiKey = apiKey;
    config.folderId = folderId;
    const LinkResult result = createAndWait(config, QStringLiteral("abcdefgh"));

    QVERIFY(!result.ok);
    QCOMPARE(result.httpStatus, expectedStatus);
    QCOMPARE(result.code, expectedCode);
    QCOMPARE(result.message, expectedMessage);
    QCOMPARE(result.retryable, retryable);
    QCOMPARE(result.id, qint64(0));
    QVERIFY(m_service->links().isEmpty());
    // The service reads header values without surrounding white space: an empty key reads "Bearer".
    const QByteArray sentKey = QByteArray("Bearer ") + apiKey.toUtf8();
    QCOMPARE(m_service->requests().first().headers.value("authorization"), sentKey.trimmed());
}

void tst_LinksClient::redirectIsNotFollowed()
{
    // The redirect points at another server that would see the bearer key if it were followed.
    FakeLinksService elsewhere;
    QVERIFY(elsewhere.listen());
    elsewhere.addDomain(QStringLiteral("go.test"));
    const QByteArray location = elsewhere.apiBaseUrl().toUtf8() + "/links";
    // HTTP clients that follow a 301 often turn POST into GET, while 307 and 308 keep the method
    // and body. None of the three may be followed.
    for (int status : { 301, 307, 308 }) {
        m_service->redirectNext(status, location);
        const LinkResult result = createAndWait(m_config);
        QVERIFY(!result.ok);
        QCOMPARE(result.httpStatus, status);
        QVERIFY(!result.retryable);
        // The message names the target and the status, because a wrong API address in the settings
        // is the likely cause and a retry would not cure it.
        QCOMPARE(result.message,
            QStringLiteral("Tarvona Links redirected the request to %1 (HTTP %2). Check the Links API address.")
                .arg(QString::fromUtf8(location))
                .arg(status));
    }
    QCOMPARE(elsewhere.requestCount(), 0);
    QVERIFY(elsewhere.links().isEmpty());
}

void tst_LinksClient::unreachableService()
{
    // Listening and closing again yields a port that was free a moment ago, so a connection to it
    // should be refused at once.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    LinksConfig config = m_config;
    config.apiBaseUrl = QStringLiteral("http://127.0.0.1:%1/api").arg(port);
    const LinkResult result = createAndWait(config);
    QVERIFY(!result.ok);
    // Status 0 means that no usable HTTP answer came, and such failures may be retried.
    QCOMPARE(result.httpStatus, 0);
    QVERIFY(result.retryable);
    QVERIFY2(result.message.startsWith(QStringLiteral("Could not reach Tarvona Links: ")), qPrintable(result.message));
    // Some reason must follow the prefix. Its wording is not compared because it depends on the
    // platform.
    QVERIFY(result.message.size() > QStringLiteral("Could not reach Tarvona Links: ").size());
}

void tst_LinksClient::hangingServiceTimesOut()
{
    // Pins the default, since the test then shortens the time-out to 300 ms to avoid waiting half
    // a minute.
    QCOMPARE(LinksClient::kTransferTimeoutMs, 30000);
    m_client->setTransferTimeout(300);
    m_service->hangNext();
    const LinkResult result = createAndWait(m_config);
    QVERIFY(!result.ok);
    QCOMPARE(result.httpStatus, 0);
    QVERIFY(result.retryable);
    QVERIFY(result.message.startsWith(QStringLiteral("Could not reach Tarvona Links: ")));
}

void tst_LinksClient::endlessAnswersAreCutShort_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<int>("intervalMs");
    // The first row would need about 10000 seconds to deliver its 100000 bytes at one every 100
    // ms, so the deadline has to end it. The second sends 65536 bytes per chunk, hexadecimal
    // 10000, and must hit the size limit before the deadline.
    QTest::addColumn<QString>("reason");
    // Each byte comes well within the transfer time-out, which starts again with every byte.
    QTest::newRow("a byte at a time") << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 100000\r\n\r\n{")
                                      << QByteArray(" ") << 100
                                      << QStringLiteral("The server took too long to answer.");
    QTest::newRow("chunks without end") << QByteArray("HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n")
                                        << QByteArray("10000\r\n") + QByteArray(0x10000, ' ') + "\r\n"
                                        << 1 << QStringLiteral("The server's answer is too large.");
}

void tst_LinksClient::endlessAnswersAreCutShort()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, piece);
    QFETCH(int, intervalMs);
    QFETCH(QString, reason);
    test::EndlessHttpServer server(head, piece, intervalMs);
    QVERIFY(server.listen());
    LinksConfig config = m_config;
    config.apiBaseUrl = server.url(QStringLiteral("/api")).toString();
    // The time-out of 1000 ms is far above the 100 ms between bytes, so it does not fire in the
    // slow row. That leaves the 1500 ms deadline to stop it, and the expected reason tells the two
    // apart.
    m_client->setTransferTimeout(1000);
    m_client->setDeadline(1500);
    const LinkResult result = createAndWait(config);
    QVERIFY(!result.ok);
    // A 201 had already arrived in the headers, but an answer that was cut off counts as none, so
    // the status is 0.
    QCOMPARE(result.httpStatus, 0);
    QVERIFY(result.retryable);
    QCOMPARE(result.message, QStringLiteral("Could not reach Tarvona Links: ") + reason);
    // Reporting the failure is not enough: the client must also drop the connection. The server
    // notices this through the event loop, hence the wait.
    QTRY_VERIFY(!server.hasOpenConnection());
}

void tst_LinksClient::removeTreatsMissingAsDeleted()
{
    const LinkResult created = createAndWait(m_config, QStringLiteral("abcdefgh"));
    QVERIFY(m_service->hasLink(created.id));

    // The first round deletes the link and gets 204. The second asks for the same id and gets 404,
    // which still counts as success, so a deletion can be repeated without harm. Status and code
    // keep the difference visible.
    for (int round = 0; round < 2; ++round) {
        std::optional<LinkResult> removed;
        m_client->remove(m_config, created.id, [&](const LinkResult &r) { removed = r; });
        QTRY_VERIFY(removed.has_value());
        QVERIFY(removed->ok);
        QVERIFY(removed->message.isEmpty());
        QCOMPARE(removed->httpStatus, round == 0 ? 204 : 404);
        QCOMPARE(removed->code, round == 0 ? QString() : QStringLiteral("not_found"));
        QVERIFY(!m_service->hasLink(created.id));
    }
    // A DELETE carries the key but neither a body nor a content type.
    const FakeLinksService::Request request = m_service->requests().last();
    QCOMPARE(request.method, QByteArray("DELETE"));
    QCOMPARE(request.path, "/api/links/" + QByteArray::number(created.id));
    QVERIFY(request.body.isEmpty());
    QVERIFY(!request.headers.contains("content-type"));
    QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer links-test-key"));
}

void tst_LinksClient::removeFailureIsReported()
{
    // Unlike 404, a 502 says nothing about whether the link is gone, so it must stay a failure
    // that can be retried.
    m_service->failNext(1, 502, QByteArray("Bad gateway"));
    std::optional<LinkResult> removed;
    m_client->remove(m_config, 5, [&](const LinkResult &r) { removed = r; });
    QTRY_VERIFY(removed.has_value());
    QVERIFY(!removed->ok);
    QVERIFY(removed->retryable);
    QCOMPARE(removed->message, QStringLiteral("Tarvona Links answered HTTP 502."));
}

void tst_LinksClient::domainsKeepTheServiceOrder()
{
    // Of five items, the one without a domain and the one with an empty domain are dropped. The
    // rest keep their order, and the repeated b.test is not merged.
    m_service->setListBody("/api/domains", R"({"items": [{"domain": "b.test"}, {"name": "no domain"},
        {"domain": ""}, {"domain": "a.test"}, {"domain": "b.test"}]})");
    std::optional<QStringList> domains;
    std::optional<LinkResult> result;
    m_client->domains(m_config, [&](const LinkResult &r, const QStringList &list) {
        result = r;
        domains = list;
    });
    QTRY_VERIFY(domains.has_value());
    QVERIFY(result->ok);
    QCOMPARE(*domains, QStringList({ QStringLiteral("b.test"), QStringLiteral("a.test"), QStringLiteral("b.test") }));
    QCOMPARE(m_service->requests().first().method, QByteArray("GET"));
    QCOMPARE(m_service->requests().first().path, QByteArray("/api/domains"));
}

void tst_LinksClient::foldersAreSortedForTheUser()
{
    // Sorting names for a user depends on the locale, so a fixed one makes the result the same on
    // every machine. The setting lasts for the rest of the process.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Ids 0 and -1 and the missing id are dropped, as a usable folder id is above zero. That
    // leaves beta and Alpha, which must change places.
    m_service->setListBody("/api/folders", R"({"items": [{"id": 3, "name": "beta"}, {"id": 0, "name": "zero"},
        {"id": -1, "name": "negative"}, {"id": 9, "name": "Alpha"}, {"name": "no id"}]})");
    std::optional<QList<LinkFolder>> folders;
    m_client->folders(m_config, [&](const LinkResult &r, const QList<LinkFolder> &list) {
        // On failure this leaves just the lambda. The list then stays unset, and the wait below
        // fails as well.
        QVERIFY(r.ok);
        folders = list;
    });
    QTRY_VERIFY(folders.has_value());
    QCOMPARE(folders->size(), 2);
    QCOMPARE(folders->at(0).id, qint64(9));
    QCOMPARE(folders->at(0).name, QStringLiteral("Alpha"));
    QCOMPARE(folders->at(1).id, qint64(3));
    QCOMPARE(folders->at(1).name, QStringLiteral("beta"));
}

void tst_LinksClient::listsAreEmptyOnFailure()
{
    // Two answers are queued, one for each call below. The item has all the fields both lists
    // need, so they are empty because of the status 500 and not because nothing could be read.
    m_service->failNext(2, 500, R"({"items": [{"domain": "x.test", "id": 4, "name": "x"}]})");
    std::optional<QStringList> domains;
    std::optional<QList<LinkFolder>> folders;
    m_client->domains(m_config, [&](const LinkResult &r, const QStringList &list) {
        QVERIFY(!r.ok);
        domains = list;
    });
    m_client->folders(m_config, [&](const LinkResult &r, const QList<LinkFolder> &list) {
        QVERIFY(!r.ok);
        folders = list;
    });
    // Both requests are under way together, so neither order of arrival is assumed.
    QTRY_VERIFY(domains.has_value() && folders.has_value());
    QVERIFY(domains->isEmpty());
    QVERIFY(folders->isEmpty());
}

void tst_LinksClient::destroyedClientDropsItsCallbacks()
{
    // The delay leaves time to destroy the client after its request has reached the service but
    // before the answer comes.
    m_service->setAnswerDelay(200);
    bool called = false;
    m_client->create(m_config, QStringLiteral("https://store.test/x.png"), QString(), QString(),
        [&](const LinkResult &) { called = true; });
    QTRY_COMPARE(m_service->requestCount(), 1);
    m_client.reset();
    // Longer than the 200 ms delay. The network manager is still alive, so the late answer could
    // call back into a destroyed client if the client did not prevent it.
    QTest::qWait(500);
    QVERIFY(!called);
}

void tst_LinksClient::keyTravelsOnlyOverHttpsOrToThisComputer_data()
{
    QTest::addColumn<QString>("address"); // %1: the local service's port
    QTest::addColumn<bool>("throughProxy"); // other hosts are reached through a proxy that counts connections
    QTest::addColumn<bool>("sent");

    QTest::newRow("http to another host") << "http://links.example.test/api" << true << false;
    QTest::newRow("http to another host, port given") << "http://links.example.test:%1/api" << true << false;
    QTest::newRow("http to a LAN address") << "http://192.0.2.2:%1/api" << true << false;
    // Here localhost is the user name and the host is links.example.test. A check that just looked
    // at how the address begins would let the key out.
    QTest::newRow("http with localhost as user") << "http://localhost@links.example.test/api" << true << false;
    QTest::newRow("no scheme") << "links.example.test/api" << true << false;
    // The same proxy sees an https request: a refusal above is the client's, not the set-up's.
    QTest::newRow("https to another host") << "https://links.example.test/api" << true << true;
    // Plain http is allowed to this computer, by number or by name, and here the real fake service
    // answers.
    QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:%1/api" << false << true;
    QTest::newRow("http to localhost") << "http://localhost:%1/api" << false << true;
}

void tst_LinksClient::keyTravelsOnlyOverHttpsOrToThisComputer()
{
    QFETCH(QString, address);
    QFETCH(bool, throughProxy);
    QFETCH(bool, sent);

    // This proxy accepts connections and counts them but does not reply. That is enough to see
    // whether a request left the client, without needing a real host.
    QTcpServer proxy;
    QVERIFY(proxy.listen(QHostAddress::LocalHost));
    int proxyConnections = 0;
    QList<QTcpSocket *> held;
    connect(&proxy, &QTcpServer::newConnection, &proxy, [&] {
        while (QTcpSocket *socket = proxy.nextPendingConnection()) {
            ++proxyConnections;
            held << socket;
        }
    });
    if (throughProxy)
        m_network->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort()));
    // The https row gets no reply from the proxy, so this time-out is what brings its callback.
    m_client->setTransferTimeout(1000);

    LinksConfig config = m_config;
    // Rows without a placeholder are used as they stand, because QString::arg() warns when there
    // is nothing to replace.
    config.apiBaseUrl = address.contains(QLatin1String("%1")) ? address.arg(m_service->port()) : address;
    int calls = 0;
    LinkResult result;
    QStringList domains;
    m_client->domains(config, [&](const LinkResult &r, const QStringList &d) {
        ++calls;
        result = r;
        domains = d;
    });
    // A refused address is known at once, yet it too must be reported later through the event
    // loop, so callers can finish their own set-up first.
    QCOMPARE(calls, 0); // never from inside the call
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
    QTest::qWait(50);
    QCOMPARE(calls, 1);

    // Adds both ways out, so a refused request that slipped past the proxy to the local service
    // would be noticed as well.
    const int reached = proxyConnections + m_service->requestCount();
    if (!sent) {
        QCOMPARE(reached, 0);
        QVERIFY(!result.ok);
        // Trying again cannot help while the address stays the same.
        QVERIFY(!result.retryable);
        QCOMPARE(result.httpStatus, 0);
        // The text must equal what the field check gives for this address, so the two cannot drift
        // apart.
        QCOMPARE(result.message, fieldcheck::linksAddressProblem(config.apiBaseUrl));
        QVERIFY(domains.isEmpty());
        return;
    }
    // The https row ends here: one connection to the proxy proves the attempt, and its result is a
    // failure because no tunnel was opened.
    QCOMPARE(reached, 1);
    if (!throughProxy) {
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(domains, QStringList { QStringLiteral("go.test") });
        QCOMPARE(m_service->requests().first().headers.value("authorization"), QByteArray("Bearer links-test-key"));
    }
}

void tst_LinksClient::randomSlugsUseTheAlphabet()
{
    const QString alphabet = QString::fromLatin1(kIdAlphabet);
    // Written out so that a change to the alphabet is noticed. It has 24 letters, without l and o,
    // and the digits 2 to 9: 32 characters, thus 5 bits each and 40 for a slug of 8.
    QCOMPARE(alphabet, QStringLiteral("abcdefghijkmnpqrstuvwxyz23456789"));
    QSet<QString> slugs;
    QSet<QChar> used;
    for (int i = 0; i < 2000; ++i) {
        const QString slug = LinksClient::randomSlug();
        QCOMPARE(slug.size(), 8);
        for (QChar c : slug) {
            QVERIFY2(alphabet.contains(c), qPrintable(slug));
            used.insert(c);
        }
        slugs.insert(slug);
    }
    // About two million pairs among 2^40 possible slugs make the chance of an accidental repeat
    // roughly two in a million.
    QCOMPARE(slugs.size(), 2000); // 40 bits each: a repeat here would mean a broken source
    // The 16000 characters drawn give each of the 32 about 500 appearances, so one missing would
    // point to a fault in the choice and not to bad luck.
    QCOMPARE(used.size(), 32); // every character is reachable
}

// Needs an event loop for the network but no display, which QCoreApplication provides.
QTEST_GUILESS_MAIN(tst_LinksClient)
#include "tst_LinksClient.moc"
