#include <QNetworkAccessManager>
#include <QTest>
#include <memory>

#include "support/FakeLinksService.h"
#include "support/LocalHttpServer.h"
#include "upload/HistoryEntry.h"
#include "upload/LinkResult.h"
#include "upload/LinksClient.h"
#include "upload/LinksConfig.h"
#include "upload/StorageClient.h"
#include "upload/StorageConfig.h"
#include "upload/UploadTransfer.h"

using namespace ivoreld;
using ivoreld::test::FakeLinksService;

// One upload's requests on their own, against a stand-in Links service and a local store, with
// the owner's side played by the test: what no run of the whole upload can easily reach.
class tst_UploadTransfer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void followUpsEndWithTheUpload_data();
    void followUpsEndWithTheUpload();

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<test::LocalHttpServer> m_store;
    std::unique_ptr<FakeLinksService> m_service;
    std::unique_ptr<StorageClient> m_storage;
    std::unique_ptr<LinksClient> m_links;
};

void tst_UploadTransfer::init()
{
    m_network = std::make_unique<QNetworkAccessManager>();
    m_store = std::make_unique<test::LocalHttpServer>();
    QVERIFY(m_store->listen());
    m_service = std::make_unique<FakeLinksService>();
    QVERIFY(m_service->listen());
    m_service->addDomain(QStringLiteral("go.test"));
    m_storage = std::make_unique<StorageClient>(m_network.get());
    m_links = std::make_unique<LinksClient>(m_network.get());
}

void tst_UploadTransfer::cleanup()
{
    m_links.reset();
    m_storage.reset();
    m_service.reset();
    m_store.reset();
    m_network.reset();
}

// When the Links service asks for another try (its slug is taken, its group is gone) after the
// upload was deleted or has left the history, the link is not asked for again: made now, it would
// be a public link that nothing knows the id of, so nothing could ever take it down.
void tst_UploadTransfer::followUpsEndWithTheUpload_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("ending"); // what befalls the upload while its first link request is out

    for (const char *answer : { "slug taken", "group gone" }) {
        for (const char *ending : { "none", "deleted", "left the history" })
            QTest::addRow("%s, %s", answer, ending) << QString::fromLatin1(answer) << QString::fromLatin1(ending);
    }
}

void tst_UploadTransfer::followUpsEndWithTheUpload()
{
    QFETCH(QString, answer);
    QFETCH(QString, ending);

    LinksConfig links;
    links.apiBaseUrl = m_service->apiBaseUrl();
    links.apiKey = QStringLiteral("links-test-key");
    links.domain = QStringLiteral("go.test");
    const QString slug = QStringLiteral("taken123");
    if (answer == QLatin1String("slug taken"))
        m_service->takeSlug(slug);
    else
        links.folderId = 99; // no such group at the service

    HistoryEntry entry;
    entry.id = QStringLiteral("upload000001");
    entry.objectKey = QStringLiteral("2027/01/upload000001.png");
    entry.contentType = QStringLiteral("image/png");
    entry.publicUrl = QStringLiteral("https://shots.example/2027/01/upload000001.png");
    bool listed = true;
    int created = 0;
    int returned = 0;
    QStringList shortUrls;
    UploadTransfer::Host host;
    host.entry = [&]() { return listed ? &entry : nullptr; };
    host.linkCreated = [&](const LinkResult &) { ++created; };
    host.shortUrlChanged = [&](const QString &shortUrl) { shortUrls << shortUrl; };
    host.returned = [&] { ++returned; };
    const auto transfer = std::make_shared<UploadTransfer>(entry.id, m_storage.get(), m_links.get(), links, host);
    transfer->setBody(QByteArrayLiteral("image bytes"), QByteArray());
    transfer->requestLink(slug);

    connect(m_service.get(), &FakeLinksService::requestReceived, this, [&] {
        if (m_service->requestCount() != 1)
            return;
        if (ending == QLatin1String("deleted"))
            transfer->stop();
        else if (ending == QLatin1String("left the history"))
            listed = false;
    });

    StorageConfig storage;
    storage.endpoint = m_store->url().toString();
    storage.region = QStringLiteral("us-east-1");
    storage.bucket = QStringLiteral("shots");
    storage.accessKeyId = QStringLiteral("AKTEST");
    storage.secretAccessKey = QStringLiteral("secret");
    transfer->send(storage, entry);
    QTRY_COMPARE(returned, 1);
    QTest::qWait(200); // a follow-up request would be on its way by now
    QCOMPARE(returned, 1);
    QCOMPARE(m_store->requestCount(), 1);

    if (ending == QLatin1String("none")) {
        QCOMPARE(m_service->requestCount(), 2);
        QCOMPARE(m_service->links().size(), 1);
        QCOMPARE(created, 1);
        QCOMPARE(shortUrls.size(), answer == QLatin1String("slug taken") ? 1 : 0);
        QVERIFY(transfer->complete());
    } else {
        QCOMPARE(m_service->requestCount(), 1);
        QVERIFY(m_service->links().isEmpty());
        QCOMPARE(created, 0);
        QVERIFY(shortUrls.isEmpty());
        QVERIFY(!transfer->complete());
    }
}

QTEST_GUILESS_MAIN(tst_UploadTransfer)
#include "tst_UploadTransfer.moc"
