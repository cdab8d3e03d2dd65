#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

#include "settings/AppSettings.h"
#include "support/FakeLinksService.h"
#include "support/FaultProxy.h"
#include "support/LocalHttpServer.h"
#include "support/RequireStore.h"
#include "upload/HttpExchange.h"
#include "upload/LinksClient.h"
#include "upload/RandomId.h"
#include "upload/StorageClient.h"
#include "upload/UploadHistory.h"
#include "upload/UploadManager.h"

using namespace ivoreld;
using ivoreld::test::FakeLinksService;
using ivoreld::test::FaultProxy;

namespace
{

// Sent with status 503, this S3 error body must lead to the message about slowing down. An answer
// without a body is reported by its status alone.
const QByteArray kSlowDown = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message></Error>";

// File scope because a Qt message handler is a plain function and cannot carry state of its own.
QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;

// Passes each message on to the handler that was there before, so the test output stays complete
// while secretsNeverLeave() collects it. The category may be null, and then an empty one is noted.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log << QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ') + message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// The same pixels on each call, opaque. At the default size the largest values are 63 * 4 = 252
// and 47 * 5 = 235, so no channel wraps around.
QImage testImage(int width = 64, int height = 48)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 4, y * 5, (x ^ y) & 0xff, 255));
    }
    return image;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_UploadManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    // Names
    void objectKey_data();
    void objectKey();
    void idsUseTheAlphabet();
    void configureBuildsBothConnections_data();
    void configureBuildsBothConnections();

    // Uploading
    void announcedLinkServesTheImage_data();
    void announcedLinkServesTheImage();
    void encodingIsLeftForTheSave_data();
    void encodingIsLeftForTheSave();
    void slugConflictsReplaceTheSlug();
    void refusedLinkEndsWithTheDirectLink();
    void missingFolderIsDroppedQuietly();
    void waitsForTheStorageConfiguration();
    void missingSecretFailsAfterAnAttempt();
    void unreadableFileFailsWithTheReason_data();
    void unreadableFileFailsWithTheReason();

    // Failures and retries
    void transientStorageFailuresAreRetried_data();
    void transientStorageFailuresAreRetried();
    void transientLinkFailureRetriesOnlyTheLink();
    void rejectedSignatureFailsAtOnceAndRetryReuploads();
    void retryWhileATimerIsPendingDoesNothing();
    void resumeInterruptedUploads();
    void resumeSendsOnlyTheHistorysOwnCopies_data();
    void resumeSendsOnlyTheHistorysOwnCopies();
    void successBeforeTheBodyKeepsThePendingCopy();

    // Deleting
    void deleteDuringSlowUploadRemovesObjectAndLink();
    void deleteWhileTheLinkIsBeingCreatedRemovesIt();
    void deleteRemovesObjectAndLinkAndToleratesMissingOnes();
    void deleteRefusals_data();
    void deleteRefusals();
    void deleteWithNothingRemoteIsImmediate();
    void refusedDeleteLeavesTheUploadRunning();

    // Secrets
    void secretsNeverLeave();

private:
    StorageConfig storageConfig(quint16 port) const;
    LinksConfig linksConfig() const;
    HistoryEntry entry(const QString &id) const;
    // GET on the store itself (past the proxy), without credentials.
    std::pair<int, QByteArray> fetch(const QString &url);
    QString directUrl(const QString &key) const;
    bool waitForUploaded(const QString &id, int timeoutMs = 20000);

    quint16 m_gatePort = 0;
    QString m_bucket;
    QString m_accessKey;
    QString m_secret;
    QString m_template;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<UploadHistory> m_history;
    std::unique_ptr<FakeLinksService> m_links;
    std::unique_ptr<FaultProxy> m_proxy;
    std::unique_ptr<UploadManager> m_manager;
    // The delays in milliseconds that the manager asked for, in order. They are only noted, so a
    // test with a 30 second pause does not wait for it.
    QList<int> m_delays;
    // Retry callbacks held back while m_holdTimers is set; a test runs one with takeFirst()().
    QList<std::function<void()>> m_timers;
    bool m_holdTimers = false;
};

// Runs once before the first test. An incomplete set of variables counts as no store at all, which
// is marked by port 0.
void tst_UploadManager::initTestCase()
{
    m_gatePort = qEnvironmentVariable("S3_GATE_PORT").toUShort();
    m_bucket = qEnvironmentVariable("S3_TEST_BUCKET");
    m_accessKey = qEnvironmentVariable("S3_TEST_ACCESS_KEY");
    m_secret = qEnvironmentVariable("S3_TEST_SECRET_KEY");
    if (m_bucket.isEmpty() || m_accessKey.isEmpty() || m_secret.isEmpty())
        m_gatePort = 0;
    // Every run works under its own folder, so runs never see each other's objects.
    m_template = QStringLiteral("run-%1/%Y/%m/").arg(QRandomGenerator::global()->generate64(), 0, 36);
}

void tst_UploadManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_network = std::make_unique<QNetworkAccessManager>();
    // History and network are built before the manager, which gets plain pointers to both and does
    // not own them.
    m_history = std::make_unique<UploadHistory>(m_dir->path() + QStringLiteral("/history"));
    m_links = std::make_unique<FakeLinksService>();
    QVERIFY(m_links->listen());
    m_links->addDomain(QStringLiteral("go.test"));
    m_links->addFolder(7, QStringLiteral("Screenshots"));
    m_proxy = std::make_unique<FaultProxy>(m_gatePort);
    QVERIFY(m_proxy->listen());
    m_manager = std::make_unique<UploadManager>(m_history.get(), m_network.get());
    m_delays.clear();
    m_timers.clear();
    m_holdTimers = false;
    // Even the quick path goes through the event loop. Calling the callback right here would start
    // the next attempt inside the manager's handling of the last failure. The flag is read at each
    // call, so a test can change it after init().
    m_manager->setRetryTimer([this](int delayMs, std::function<void()> fire) {
        m_delays << delayMs;
        if (m_holdTimers)
            m_timers << fire;
        else
            QTimer::singleShot(0, this, fire);
    });
    // Storage points at the proxy and not at the store, so that requests can be counted, held or
    // failed. Links stay off until a test calls setLinks().
    m_manager->setStorage(storageConfig(m_proxy->port()));
}

// The manager goes first, as it points to the history and the network. The temporary folder goes
// last, when no object that writes into it is left. Qt Test also calls this after a test that
// failed.
void tst_UploadManager::cleanup()
{
    m_manager.reset();
    m_proxy.reset();
    m_links.reset();
    m_history.reset();
    m_network.reset();
    m_dir.reset();
}

// Region and credentials are those of the store in both uses; the port decides whether requests
// meet the proxy, a closed port or another server.
StorageConfig tst_UploadManager::storageConfig(quint16 port) const
{
    StorageConfig config;
    config.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(port);
    config.region = QStringLiteral("us-east-1");
    config.bucket = m_bucket;
    config.accessKeyId = m_accessKey;
    config.secretAccessKey = m_secret;
    return config;
}

// The domain must be the one init() registers with the fake service. The key is the one that
// service accepts; refusedLinkEndsWithTheDirectLink() replaces it to be turned away.
LinksConfig tst_UploadManager::linksConfig() const
{
    LinksConfig config;
    config.apiBaseUrl = m_links->apiBaseUrl();
    config.apiKey = QStringLiteral("links-test-key");
    config.domain = QStringLiteral("go.test");
    return config;
}

// Returns a copy, which a test can keep while the history goes on changing. An unknown id gives a
// default entry, so callers need no null check.
HistoryEntry tst_UploadManager::entry(const QString &id) const
{
    const HistoryEntry *found = m_history->find(id);
    return found ? *found : HistoryEntry();
}

// Built with the store's own port. The publicUrl of an entry names the proxy's port instead, so
// the two differ even for the same object.
QString tst_UploadManager::directUrl(const QString &key) const
{
    return QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(m_gatePort).arg(m_bucket, key);
}

std::pair<int, QByteArray> tst_UploadManager::fetch(const QString &url)
{
    QNetworkRequest request { QUrl(url) };
    // A cached answer could still show an object that has just been deleted, so the cache is
    // bypassed.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    std::unique_ptr<QNetworkReply> reply(m_network->get(request));
    (void)QTest::qWaitFor([&] { return reply->isFinished(); }, 10000);
    // If the wait ran out, there is no status attribute and the result is 0, which no test
    // expects.
    return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
}

// Ends early when the upload fails for good, since the status then leaves Uploading. Between
// automatic retries it stays Uploading, so one call covers all attempts. An unknown id also reads
// as Uploading and runs into the timeout.
bool tst_UploadManager::waitForUploaded(const QString &id, int timeoutMs)
{
    return QTest::qWaitFor([&] { return entry(id).status != HistoryEntry::Status::Uploading; }, timeoutMs)
        && entry(id).status == HistoryEntry::Status::Uploaded;
}

void tst_UploadManager::objectKey_data()
{
    QTest::addColumn<QString>("keyTemplate");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default") << "%Y/%m/"
                             << "2025/03/abcdefghijkm.png";
    // "%Y %m" becomes "2025 03" and then "2025-03". The template has no slash at its end, yet the
    // file name is still set off by one.
    QTest::newRow("space becomes a dash") << "screens/%Y %m"
                                          << "screens/2025-03/abcdefghijkm.png";
    QTest::newRow("empty") << ""
                           << "abcdefghijkm.png";
    // A parent step is dropped, so a key cannot climb out of its prefix.
    QTest::newRow("climbing out") << "../%Y"
                                  << "2025/abcdefghijkm.png";
    // Empty, "." and ".." parts are removed, not resolved: the ".." after b does not take b away.
    // What stays is a, b and the day 07.
    QTest::newRow("dots and slashes") << "/./a//./b/../%d"
                                      << "a/b/07/abcdefghijkm.png";
    // The plus and the euro sign each become one dash, and %H gives the hour 09 with its leading
    // zero.
    QTest::newRow("odd characters") << "my+shots/€%H"
                                    << "my-shots/-09/abcdefghijkm.png";
}

void tst_UploadManager::objectKey()
{
    QFETCH(QString, keyTemplate);
    QFETCH(QString, expected);
    const QDateTime when(QDate(2025, 3, 7), QTime(9, 5, 2));
    // The time is passed in, so the expected keys do not depend on the clock.
    QCOMPARE(
        UploadManager::objectKey(keyTemplate, QStringLiteral("abcdefghijkm"), QStringLiteral("png"), when), expected);
}

void tst_UploadManager::idsUseTheAlphabet()
{
    QSet<QString> ids;
    QSet<QChar> used;
    for (int i = 0; i < 1000; ++i) {
        const QString id = UploadManager::randomId();
        // Twelve characters from 32 symbols give 2^60 possible ids, so a repeat among 1000 would
        // point at the generator and not at chance.
        QCOMPARE(id.size(), 12);
        for (QChar c : id) {
            QVERIFY(QString::fromLatin1(kIdAlphabet).contains(c));
            used.insert(c);
        }
        ids.insert(id);
    }
    QCOMPARE(ids.size(), 1000);
    // 12000 characters were drawn, so a symbol that never appears means that part of the alphabet
    // cannot be reached.
    QCOMPARE(used.size(), 32);
}

void tst_UploadManager::configureBuildsBothConnections_data()
{
    QTest::addColumn<QString>("addressing");
    QTest::addColumn<QString>("publicBaseUrl");
    QTest::addColumn<bool>("linksEnabled");
    QTest::addColumn<QString>("linksKey");
    QTest::addColumn<QString>("expectedBase"); // the direct link up to the key
    QTest::addColumn<bool>("expectShortLink");

    QTest::newRow("path") << "path"
                          << "" << true << "key"
                          << "https://s3.invalid:9000/shots/" << true;
    // The bucket moves from the path into the host name, and the port stays.
    QTest::newRow("virtual host") << "virtual-host"
                                  << "" << true << "key"
                                  << "https://shots.s3.invalid:9000/" << true;
    // The custom address replaces host and bucket, and its two slashes at the end shrink to one.
    QTest::newRow("custom domain") << "path"
                                   << "https://img.invalid//" << true << "key"
                                   << "https://img.invalid/" << true;
    QTest::newRow("links off") << "path"
                               << "" << false << "key"
                               << "https://s3.invalid:9000/shots/" << false;
    // Links are switched on but cannot be created without a key, so the direct link is announced
    // from the start.
    QTest::newRow("no links key") << "path"
                                  << "" << true << ""
                                  << "https://s3.invalid:9000/shots/" << false;
}

void tst_UploadManager::configureBuildsBothConnections()
{
    QFETCH(QString, addressing);
    QFETCH(QString, publicBaseUrl);
    QFETCH(bool, linksEnabled);
    QFETCH(QString, linksKey);
    QFETCH(QString, expectedBase);
    QFETCH(bool, expectShortLink);

    AppSettings settings;
    // The slash at the end is kept in the recorded endpoint but must not appear twice in the link.
    settings.storageEndpoint = QStringLiteral("https://s3.invalid:9000/");
    settings.storageRegion = QStringLiteral("eu-central-1");
    settings.storageBucket = QStringLiteral("shots");
    settings.storageAccessKeyId = QStringLiteral("AKID");
    settings.storagePublicBaseUrl = publicBaseUrl;
    settings.storageAddressing = addressing;
    settings.linksEnabled = linksEnabled;
    settings.linksApiBaseUrl = m_links->apiBaseUrl();
    settings.linksDomain = QStringLiteral("go.test");
    // Configured with an empty secret: an upload can be started, named and announced before the
    // secret is known.
    m_manager->configure(settings, QString(), linksKey);
    QVERIFY(m_manager->isConfigured()); // the secret is not part of it

    // The entry is complete when start() returns, so everything below is compared without waiting
    // for the event loop.
    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Jpg, 80, QStringLiteral("%Y/"), QString());
    const HistoryEntry recorded = entry(id);
    QCOMPARE(recorded.endpoint, settings.storageEndpoint);
    QCOMPARE(recorded.region, settings.storageRegion);
    QCOMPARE(recorded.bucket, settings.storageBucket);
    QCOMPARE(recorded.contentType, QStringLiteral("image/jpeg"));
    QVERIFY(recorded.objectKey.endsWith(id + QStringLiteral(".jpg")));
    QCOMPARE(recorded.publicUrl, expectedBase + recorded.objectKey);
    if (expectShortLink) {
        QVERIFY(link.startsWith(QStringLiteral("https://go.test/")));
        QCOMPARE(recorded.shortUrl, link);
    } else {
        QCOMPARE(link, recorded.publicUrl);
        QVERIFY(recorded.shortUrl.isEmpty());
    }

    // The reverse case: the secret is given but the access key id is not, and without the id the
    // storage does not count as configured.
    settings.storageAccessKeyId.clear();
    m_manager->configure(settings, QStringLiteral("secret"), linksKey);
    QVERIFY(!m_manager->isConfigured());
}

void tst_UploadManager::announcedLinkServesTheImage_data()
{
    QTest::addColumn<bool>("withLinks");
    QTest::newRow("short link") << true;
    QTest::newRow("direct link") << false;
}

void tst_UploadManager::announcedLinkServesTheImage()
{
    REQUIRE_STORE();
    QFETCH(bool, withLinks);
    m_manager->setLinks(linksConfig(), withLinks);
    QSignalSpy uploaded(m_manager.get(), &UploadManager::uploaded);
    QSignalSpy changed(m_manager.get(), &UploadManager::shareUrlChanged);

    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    // The pending copy as the history first records it: a small upload may be over before a poll.
    QString pendingPath;
    QByteArray pending;
    qint64 pendingBytes = 0;
    // Keeps the first copy that is recorded. Later changes of the entry clear the path and delete
    // the file, so the bytes are read inside the slot while the file still exists.
    connect(m_history.get(), &UploadHistory::entryChanged, this, [&, id = id](const QString &changedId) {
        const HistoryEntry current = entry(id);
        if (changedId == id && pendingPath.isEmpty() && !current.pendingPath.isEmpty()) {
            pendingPath = current.pendingPath;
            pending = readFile(pendingPath);
            pendingBytes = current.bytes;
        }
    });

    // Recorded at once, before anything was encoded or sent.
    HistoryEntry recorded = entry(id);
    QCOMPARE(recorded.status, HistoryEntry::Status::Uploading);
    QCOMPARE(recorded.shareUrl(), link);
    QCOMPARE(recorded.size, QSize(64, 48));
    QCOMPARE(recorded.contentType, QStringLiteral("image/png"));
    QVERIFY(recorded.objectKey.endsWith(QLatin1Char('/') + id + QStringLiteral(".png")));
    QCOMPARE(recorded.publicUrl, StorageClient::publicUrl(storageConfig(m_proxy->port()), recorded.objectKey));
    QCOMPARE(m_proxy->requests().size(), 0);
    QCOMPARE(m_links->requestCount(), 0);
    if (withLinks) {
        QVERIFY(link.startsWith(QStringLiteral("https://go.test/")));
        // The slug has eight characters and is chosen here, not by the service, which has not been
        // asked yet.
        QCOMPARE(link.size(), QStringLiteral("https://go.test/").size() + 8);
    } else {
        QCOMPARE(link, recorded.publicUrl);
    }

    // The pending copy exists while the upload runs.
    QTRY_VERIFY(!pendingPath.isEmpty());
    QVERIFY(pending.startsWith("\x89PNG"));
    QCOMPARE(pendingBytes, pending.size());

    QVERIFY(waitForUploaded(id));
    QCOMPARE(uploaded.size(), 1);
    // The announced link held, so nobody is told of a change.
    QCOMPARE(changed.size(), 0);
    const HistoryEntry done = entry(id);
    QCOMPARE(done.shareUrl(), link);
    QVERIFY(done.error.isEmpty());
    QVERIFY(done.pendingPath.isEmpty());
    // Checked through the path saved earlier, because the entry has already forgotten it. Copy and
    // path must go together.
    QVERIFY(!QFileInfo::exists(pendingPath));
    QVERIFY(QFileInfo::exists(m_history->thumbnailPath(id)));

    // The store serves exactly the encoded image at the announced object.
    const auto [status, body] = fetch(directUrl(done.objectKey));
    QCOMPARE(status, 200);
    // Comparing with the saved copy shows that its very bytes were sent, not a second encoding of
    // the image.
    QCOMPARE(body, pending);
    QCOMPARE(m_proxy->requests("PUT").size(), 1);

    if (withLinks) {
        const FakeLinksService::Link *created = m_links->linkWithSlug(link.mid(link.lastIndexOf(QLatin1Char('/')) + 1));
        QVERIFY(created);
        QCOMPARE(created->target, done.publicUrl);
        QCOMPARE(created->title, id + QStringLiteral(".png"));
        // The id given by the service is kept in the entry, since deleting the link later needs
        // it.
        QCOMPARE(done.linkId, created->id);
    } else {
        QCOMPARE(m_links->requestCount(), 0);
        QCOMPARE(done.linkId, qint64(0));
    }
}

void tst_UploadManager::encodingIsLeftForTheSave_data()
{
    QTest::addColumn<int>("saveFormat");
    QTest::addColumn<bool>("shared");
    QTest::newRow("saved as uploaded") << int(ImageFormat::Png) << true;
    QTest::newRow("saved in another format") << int(ImageFormat::Jpg) << false;
}

// The upload leaves the very bytes it stored for the save of the same capture, and only where the
// save wants the same format.
void tst_UploadManager::encodingIsLeftForTheSave()
{
    REQUIRE_STORE();
    QFETCH(int, saveFormat);
    QFETCH(bool, shared);
    // States what the save will want, format and quality, with the bytes still empty. Quality is
    // 90 in both rows, as in the upload, so the format alone decides.
    const auto share = std::make_shared<SharedEncoding>(SharedEncoding { ImageFormat(saveFormat), 90, QByteArray() });
    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString(), share);
    QVERIFY(waitForUploaded(id));
    if (!shared) {
        // Left empty, so the save knows that it has to encode the image itself.
        QVERIFY(share->bytes.isEmpty());
        return;
    }
    const auto [status, body] = fetch(directUrl(entry(id).objectKey));
    QCOMPARE(status, 200);
    QVERIFY(body.startsWith("\x89PNG"));
    QCOMPARE(share->bytes, body);
}

void tst_UploadManager::slugConflictsReplaceTheSlug()
{
    REQUIRE_STORE();
    m_manager->setLinks(linksConfig(), true);
    const QByteArray taken = R"({"error":{"code":"slug_taken","message":"This slug is already in use."}})";
    // Two refusals force the whole sequence: first the announced slug, then a new one made here,
    // and at last a request without a slug, where the service chooses.
    m_links->failNext(2, 422, taken);
    QSignalSpy changed(m_manager.get(), &UploadManager::shareUrlChanged);

    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QVERIFY(waitForUploaded(id));

    const QList<FakeLinksService::Request> requests = m_links->requests();
    QCOMPARE(requests.size(), 3);
    QStringList slugs;
    for (const FakeLinksService::Request &request : requests)
        slugs << QJsonDocument::fromJson(request.body).object().value(QLatin1String("slug")).toString();
    // The first request must use the slug that was already handed out, as the user may have pasted
    // that link.
    QCOMPARE(QStringLiteral("https://go.test/") + slugs.at(0), link);
    QCOMPARE(slugs.at(1).size(), 8);
    QVERIFY(slugs.at(1) != slugs.at(0));
    QVERIFY(!QJsonDocument::fromJson(requests.at(2).body).object().contains(QLatin1String("slug")));

    QCOMPARE(entry(id).shortUrl, QStringLiteral("https://go.test/chosen42"));
    QCOMPARE(changed.size(), 1);
    // The arguments are the id, the new link and the reason shown to the user. The signal comes
    // once, for the final link, and not for the slug that failed in between.
    QCOMPARE(changed.at(0).at(1).toString(), QStringLiteral("https://go.test/chosen42"));
    QCOMPARE(changed.at(0).at(2).toString(), QStringLiteral("The short link changed."));
    // The object does not depend on the slug, so it is sent just once.
    QCOMPARE(m_proxy->requests("PUT").size(), 1);
}

void tst_UploadManager::refusedLinkEndsWithTheDirectLink()
{
    REQUIRE_STORE();
    LinksConfig config = linksConfig();
    config.apiKey = QStringLiteral("revoked-key");
    m_manager->setLinks(config, true);
    QSignalSpy changed(m_manager.get(), &UploadManager::shareUrlChanged);
    QSignalSpy failed(m_manager.get(), &UploadManager::failed);

    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QVERIFY(link.startsWith(QStringLiteral("https://go.test/")));
    QVERIFY(waitForUploaded(id));

    const QString refusal
        = QStringLiteral("Tarvona Links rejected the API key. It may be missing, mistyped or revoked.");
    const HistoryEntry done = entry(id);
    // With the short link cleared, the entry shares its direct link. The upload itself counts as
    // done, and the error only records why there is no short link.
    QVERIFY(done.shortUrl.isEmpty());
    QCOMPARE(done.error, refusal);
    // A refused key is not tried again, in contrast to the 503 in
    // transientLinkFailureRetriesOnlyTheLink().
    QCOMPARE(m_links->requestCount(), 1);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(1).toString(), done.publicUrl);
    QCOMPARE(
        changed.at(0).at(2).toString(), QStringLiteral("No short link (%1); this is the direct link.").arg(refusal));
    QCOMPARE(fetch(directUrl(done.objectKey)).first, 200);
}

void tst_UploadManager::missingFolderIsDroppedQuietly()
{
    REQUIRE_STORE();
    LinksConfig config = linksConfig();
    // init() creates folder 7 only, so the service does not know 99.
    config.folderId = 99;
    m_manager->setLinks(config, true);
    QSignalSpy changed(m_manager.get(), &UploadManager::shareUrlChanged);
    QTest::ignoreMessage(QtWarningMsg, "Links group 99 not found; creating the link without it");

    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QVERIFY(waitForUploaded(id));

    const QList<FakeLinksService::Request> requests = m_links->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(QJsonDocument::fromJson(requests.at(0).body).object().value(QLatin1String("folder_id")).toInteger(), 99);
    // The same link is asked for again without the folder: a link outside its folder is better
    // than none. The user hears nothing of it, neither by a signal nor by an error; there is only
    // the warning in the log.
    QVERIFY(!QJsonDocument::fromJson(requests.at(1).body).object().contains(QLatin1String("folder_id")));
    QCOMPARE(entry(id).shortUrl, link);
    QVERIFY(entry(id).error.isEmpty());
    QCOMPARE(changed.size(), 0);
}

void tst_UploadManager::waitsForTheStorageConfiguration()
{
    REQUIRE_STORE();
    StorageConfig config = storageConfig(m_proxy->port());
    // The state at program start, before the secret has been read: enough to announce a link, not
    // enough to sign a request.
    StorageConfig withoutSecret = config;
    withoutSecret.secretAccessKey.clear();
    m_manager->setStorage(withoutSecret);
    QVERIFY(m_manager->isConfigured());
    QSignalSpy failed(m_manager.get(), &UploadManager::failed);

    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    // The pending copy is written even though nothing can be sent yet, so the image would survive
    // an end of the program during the wait.
    QTRY_VERIFY(!entry(id).pendingPath.isEmpty());
    // Gives a request that should not happen time to reach the proxy before the count is read.
    QTest::qWait(200);
    QCOMPARE(m_proxy->requests().size(), 0);
    QCOMPARE(entry(id).status, HistoryEntry::Status::Uploading);
    QCOMPARE(failed.size(), 0);

    // The keychain answers: the upload goes out, to the place it was announced for.
    m_manager->setStorage(config);
    QVERIFY(waitForUploaded(id));
    QCOMPARE(link, entry(id).publicUrl);
    QCOMPARE(m_proxy->requests("PUT").size(), 1);
}

void tst_UploadManager::missingSecretFailsAfterAnAttempt()
{
    REQUIRE_STORE();
    // Holding the timer stops the upload between its first and second attempt, so the secret can
    // be taken away in that gap.
    m_holdTimers = true;
    m_proxy->failNext(1, 503, kSlowDown, "PUT");
    QSignalSpy failed(m_manager.get(), &UploadManager::failed);
    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QTRY_COMPARE(failed.size(), 1);

    StorageConfig withoutSecret = storageConfig(m_proxy->port());
    withoutSecret.secretAccessKey.clear();
    m_manager->setStorage(withoutSecret);
    // Runs the held retry directly, so the second failure has already been reported when the next
    // check runs. An upload that was never tried would wait for the secret instead.
    m_timers.takeFirst()();

    const QString missing = QStringLiteral("The Cellarium secret access key is missing. Add it in Settings.");
    QCOMPARE(failed.size(), 2);
    QCOMPARE(failed.at(1).at(1).toString(), missing);
    // The third argument says whether the manager will try again by itself. False here, because
    // only the user can supply the secret.
    QCOMPARE(failed.at(1).at(2).toBool(), false);
    QCOMPARE(entry(id).status, HistoryEntry::Status::Failed);
    QCOMPARE(entry(id).error, missing);
    QVERIFY(QFileInfo::exists(entry(id).pendingPath));
}

void tst_UploadManager::unreadableFileFailsWithTheReason_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QByteArray() << false << "Could not read";
    QTest::newRow("empty") << QByteArray() << true << "Nothing to upload";
}

// A recording's file that is gone or empty by the time it is read fails the upload, and the
// history says why.
void tst_UploadManager::unreadableFileFailsWithTheReason()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QFETCH(QString, reason);
    const QString path = m_dir->path() + QStringLiteral("/recording.mp4");
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QSignalSpy failed(m_manager.get(), &UploadManager::failed);
    const auto reserved = m_manager->startFile(path, QStringLiteral("mp4"), QStringLiteral("video/mp4"),
        QSize(640, 480), QImage(), m_template, QString(), false);
    QTRY_COMPARE(failed.size(), 1);
    const QString message = failed.at(0).at(1).toString();
    QVERIFY2(message.startsWith(reason) && message.contains(QStringLiteral("recording.mp4")), qPrintable(message));
    QCOMPARE(entry(reserved.first).status, HistoryEntry::Status::Failed);
    QCOMPARE(entry(reserved.first).error, message);
}

void tst_UploadManager::transientStorageFailuresAreRetried_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("count"); // requests that meet the fault
    QTest::addColumn<int>("attempts"); // attempts the upload makes
    QTest::addColumn<QString>("message");

    // Three requests fail and the fourth is stored, the last attempt that is allowed.
    QTest::newRow("slow down, then stored") << "slowdown" << 3 << 4 << "Cellarium asked us to slow down.";
    QTest::newRow("slow down four times") << "slowdown" << 4 << 4 << "Cellarium asked us to slow down.";
    QTest::newRow("server error without body") << "500" << 2 << 3 << "Cellarium answered HTTP 500.";
    // Every dropped connection is one failed attempt: nothing below the upload manager retries.
    QTest::newRow("connection cut") << "close" << 2 << 3 << "Could not reach Cellarium: ";
    QTest::newRow("no answer") << "hang" << 1 << 2 << "Could not reach Cellarium: ";
    // Here the port stays closed for the whole test, so all four attempts fail.
    QTest::newRow("connection refused") << "refused" << 4 << 4 << "Could not reach Cellarium: ";
}

void tst_UploadManager::transientStorageFailuresAreRetried()
{
    REQUIRE_STORE();
    QFETCH(QString, fault);
    QFETCH(int, count);
    QFETCH(int, attempts);
    QFETCH(QString, message);

    if (fault == QLatin1String("slowdown"))
        m_proxy->failNext(count, 503, kSlowDown, "PUT");
    else if (fault == QLatin1String("500"))
        m_proxy->failNext(count, 500, QByteArray(), "PUT");
    else if (fault == QLatin1String("close"))
        m_proxy->closeNext(count, "PUT");
    else if (fault == QLatin1String("hang"))
        m_proxy->hangNext(count, "PUT");
    // Listening and closing again gives a port number that was just free, so connecting to it is
    // refused at once.
    QTcpServer closed; // a port that nothing listens on any more
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    if (fault == QLatin1String("refused"))
        m_manager->setStorage(storageConfig(closedPort));
    // Without short timeouts the row in which the proxy never answers would wait for the normal
    // ones.
    m_manager->storageClient()->setTransferTimeouts(500, 500);
    QSignalSpy failed(m_manager.get(), &UploadManager::failed);
    QSignalSpy uploaded(m_manager.get(), &UploadManager::uploaded);

    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QVERIFY(QTest::qWaitFor([&] { return entry(id).status != HistoryEntry::Status::Uploading; }, 20000));

    // The limit is four attempts: the first and three retries. Four faults use them up, and fewer
    // leave one that succeeds.
    const bool gaveUp = count >= 4;
    // With the refused port the requests never pass the proxy. Otherwise three faults mean 3 + 1 =
    // 4 PUTs, while four faults mean 4, as no fifth is sent.
    if (fault != QLatin1String("refused"))
        QCOMPARE(m_proxy->requests("PUT").size(), gaveUp ? count : count + 1);
    // One delay before each retry: 2 attempts give 2000, 3 give 2000 and 8000, and 4 give all
    // three values.
    QCOMPARE(m_delays, QList<int>({ 2000, 8000, 30000 }).mid(0, attempts - 1));
    QCOMPARE(failed.size(), gaveUp ? 4 : attempts - 1);
    for (int i = 0; i < failed.size(); ++i) {
        QCOMPARE(failed.at(i).at(0).toString(), id);
        QVERIFY2(failed.at(i).at(1).toString().startsWith(message), qPrintable(failed.at(i).at(1).toString()));
        // Each failure promises another attempt, except the fourth, at index 3.
        QCOMPARE(failed.at(i).at(2).toBool(), !(gaveUp && i == 3));
    }
    if (gaveUp) {
        QCOMPARE(entry(id).status, HistoryEntry::Status::Failed);
        QVERIFY(entry(id).error.startsWith(message));
        QVERIFY(QFileInfo::exists(entry(id).pendingPath)); // kept for a later retry
        QCOMPARE(uploaded.size(), 0);
        // The store is asked directly, so this also shows that no failed attempt left an object
        // behind.
        QCOMPARE(fetch(directUrl(entry(id).objectKey)).first, 404);
    } else {
        QCOMPARE(entry(id).status, HistoryEntry::Status::Uploaded);
        QCOMPARE(uploaded.size(), 1);
        QCOMPARE(fetch(directUrl(entry(id).objectKey)).first, 200);
    }
}

void tst_UploadManager::transientLinkFailureRetriesOnlyTheLink()
{
    REQUIRE_STORE();
    m_manager->setLinks(linksConfig(), true);
    // The body is HTML and not the service's JSON, so the message can only be built from the
    // status.
    m_links->failNext(1, 503, "<html>Service Unavailable</html>");
    QSignalSpy failed(m_manager.get(), &UploadManager::failed);

    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QVERIFY(waitForUploaded(id));

    QCOMPARE(m_delays, QList<int> { 2000 });
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("Tarvona Links answered HTTP 503."));
    QCOMPARE(failed.at(0).at(2).toBool(), true);
    QCOMPARE(m_proxy->requests("PUT").size(), 1); // the stored object is not sent again
    QCOMPARE(m_links->requestCount(), 2);
    // The second request used the same slug, so the link the user already has stays right.
    QCOMPARE(entry(id).shortUrl, link);
    QVERIFY(m_links->linkWithSlug(link.mid(16)));
}

void tst_UploadManager::rejectedSignatureFailsAtOnceAndRetryReuploads()
{
    REQUIRE_STORE();
    StorageConfig wrong = storageConfig(m_proxy->port());
    // The store answers with a signature error. Sending the same request again cannot help, so
    // there must be one PUT, no delay and a final failure.
    wrong.secretAccessKey = QStringLiteral("not-the-secret");
    m_manager->setStorage(wrong);
    QSignalSpy failed(m_manager.get(), &UploadManager::failed);

    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QTRY_COMPARE(failed.size(), 1);
    const QString rejected = QStringLiteral(
        "Cellarium rejected the secret access key. Check the secret, and that the region matches the endpoint.");
    QCOMPARE(failed.at(0).at(1).toString(), rejected);
    QCOMPARE(failed.at(0).at(2).toBool(), false);
    QCOMPARE(entry(id).status, HistoryEntry::Status::Failed);
    QCOMPARE(entry(id).error, rejected);
    QCOMPARE(m_proxy->requests("PUT").size(), 1);
    QVERIFY(m_delays.isEmpty());
    // Kept to compare with the stored object, which shows that the retry used this copy, as the
    // manager no longer gets the image.
    const QByteArray pending = readFile(entry(id).pendingPath);
    QVERIFY(!pending.isEmpty());

    m_manager->setStorage(storageConfig(m_proxy->port()));
    m_manager->retry(id);
    // retry() resets status and error before it returns, so the old failure is not shown while the
    // new attempt runs.
    QCOMPARE(entry(id).status, HistoryEntry::Status::Uploading);
    QVERIFY(entry(id).error.isEmpty());
    QVERIFY(waitForUploaded(id));
    QCOMPARE(fetch(directUrl(entry(id).objectKey)).second, pending);
    const QList<FaultProxy::Request> puts = m_proxy->requests("PUT");
    QCOMPARE(puts.size(), 2);
    // The key must not change between attempts, since the announced link was built from it.
    QCOMPARE(puts.at(0).path, puts.at(1).path);
}

void tst_UploadManager::retryWhileATimerIsPendingDoesNothing()
{
    REQUIRE_STORE();
    m_holdTimers = true;
    m_proxy->failNext(1, 503, kSlowDown, "PUT");
    QSignalSpy failed(m_manager.get(), &UploadManager::failed);
    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QTRY_COMPARE(failed.size(), 1);
    // The failure has asked for its timer, but the callback is held here, so the upload is between
    // two attempts.
    QCOMPARE(m_timers.size(), 1);

    // Both calls find an upload that is still Uploading. If they ignored the pending timer, a
    // second attempt would run beside the scheduled one and the object would be sent twice.
    m_manager->retry(id);
    m_manager->resumeInterrupted();
    QTest::qWait(200);
    QCOMPARE(m_proxy->requests("PUT").size(), 1);

    // The scheduled retry is still the one to go on, and it brings the count to two.
    m_timers.takeFirst()();
    QVERIFY(waitForUploaded(id));
    QCOMPARE(m_proxy->requests("PUT").size(), 2);
}

void tst_UploadManager::resumeInterruptedUploads()
{
    REQUIRE_STORE();
    // What an earlier run left behind: two uploads cut off, one of them without its pending copy.
    const QByteArray png = [] {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        testImage().save(&buffer, "png");
        return data;
    }();
    QStringList ids;
    for (int i = 0; i < 2; ++i) {
        // The status is not set: a new entry is Uploading, which is just what an interrupted one
        // looks like.
        HistoryEntry left;
        left.id = UploadManager::randomId();
        left.created = QDateTime::currentDateTime();
        left.endpoint = storageConfig(m_proxy->port()).endpoint;
        left.region = QStringLiteral("us-east-1");
        left.bucket = m_bucket;
        left.objectKey = UploadManager::objectKey(m_template, left.id, QStringLiteral("png"), left.created);
        left.contentType = QStringLiteral("image/png");
        left.publicUrl = StorageClient::publicUrl(storageConfig(m_proxy->port()), left.objectKey);
        left.pendingPath = m_history->pendingDirectory() + QLatin1Char('/') + left.id + QStringLiteral(".png");
        // The first entry gets its file; the second has only the path, as if the copy had been
        // lost.
        if (i == 0) {
            QDir().mkpath(m_history->pendingDirectory());
            QFile file(left.pendingPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(png);
        }
        m_history->add(left);
        ids << left.id;
    }
    QSignalSpy failed(m_manager.get(), &UploadManager::failed);
    m_manager->resumeInterrupted();

    QVERIFY(waitForUploaded(ids.at(0)));
    QCOMPARE(fetch(directUrl(entry(ids.at(0)).objectKey)).second, png);
    QVERIFY(!QFileInfo::exists(m_history->pendingDirectory() + QLatin1Char('/') + ids.at(0) + QStringLiteral(".png")));
    // No extra wait is needed: a missing copy is noticed without any request, before the other
    // upload is done.
    QCOMPARE(entry(ids.at(1)).status, HistoryEntry::Status::Failed);
    QCOMPARE(entry(ids.at(1)).error,
        QStringLiteral("The image waiting to be uploaded is gone, so it cannot be uploaded again."));
    QCOMPARE(m_proxy->requests("PUT").size(), 1);
}

void tst_UploadManager::resumeSendsOnlyTheHistorysOwnCopies_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("a link planted in the pending folder") << QStringLiteral("link in pending");
    QTest::newRow("the pending folder is a link") << QStringLiteral("pending is a link");
    QTest::newRow("another entry's pending copy") << QStringLiteral("claims another's copy");
}

// A history file and links planted beside it must not make the program upload, and then
// delete, a file that is not its own pending copy of that upload.
void tst_UploadManager::resumeSendsOnlyTheHistorysOwnCopies()
{
    REQUIRE_STORE();
    QFETCH(QString, layout);
    const QString outside = m_dir->path() + QStringLiteral("/outside");
    const QString pending = m_history->pendingDirectory();
    const QString id = UploadManager::randomId();
    const QString other = UploadManager::randomId();
    // Builds an entry as a stopped run would leave it, correct in everything except the path,
    // which the caller chooses. So a refusal can only be due to that path.
    auto interrupted = [this](const QString &entryId, const QString &pendingPath) {
        HistoryEntry left;
        left.id = entryId;
        left.created = QDateTime::currentDateTime();
        left.status = HistoryEntry::Status::Uploading;
        left.endpoint = storageConfig(m_proxy->port()).endpoint;
        left.region = QStringLiteral("us-east-1");
        left.bucket = m_bucket;
        left.objectKey = UploadManager::objectKey(m_template, entryId, QStringLiteral("png"), left.created);
        left.contentType = QStringLiteral("image/png");
        left.publicUrl = StorageClient::publicUrl(storageConfig(m_proxy->port()), left.objectKey);
        left.pendingPath = pendingPath;
        return left;
    };
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // This file also creates the folder that the planted link will point to.
    QVERIFY(write(outside + QStringLiteral("/sub/keep.txt"), "keep"));
    QVERIFY(write(outside + QLatin1Char('/') + id + QStringLiteral(".png"), "private outside file"));

    QString pendingPath = pending + QLatin1Char('/') + id + QStringLiteral(".png");
    const QString othersCopy = pending + QLatin1Char('/') + other + QStringLiteral(".png");
    if (layout == QLatin1String("link in pending")) {
        QVERIFY(QDir().mkpath(pending));
        QVERIFY(QFile::link(outside + QStringLiteral("/sub"), pending + QStringLiteral("/link")));
        // As text this is the proper path in the pending folder. Followed by the system, link
        // leads to outside/sub and the step back ends in outside, where a file with the right name
        // waits.
        pendingPath = pending + QStringLiteral("/link/../") + id + QStringLiteral(".png");
    } else if (layout == QLatin1String("pending is a link")) {
        // Just the parent is made, because the link itself takes the name of the pending folder.
        QVERIFY(QDir().mkpath(QFileInfo(pending).absolutePath()));
        QVERIFY(QFile::link(outside, pending));
    } else {
        // A failed upload keeps its copy for a retry by hand; another entry names that copy.
        QVERIFY(write(othersCopy, "the other upload's image"));
        HistoryEntry failedOne = interrupted(other, othersCopy);
        // Failed and not Uploading, so resumeInterrupted() leaves this entry alone. The count of
        // zero PUTs below depends on that as well.
        failedOne.status = HistoryEntry::Status::Failed;
        m_history->add(failedOne);
        pendingPath = othersCopy;
    }
    m_history->add(interrupted(id, pendingPath));

    m_manager->resumeInterrupted();
    QTRY_COMPARE(entry(id).status, HistoryEntry::Status::Failed);
    QCOMPARE(
        entry(id).error, QStringLiteral("The image waiting to be uploaded is gone, so it cannot be uploaded again."));
    // Leaves time for a late request or a late delete to show before the files are compared.
    QTest::qWait(200);
    QCOMPARE(m_proxy->requests("PUT").size(), 0);
    QCOMPARE(readFile(outside + QLatin1Char('/') + id + QStringLiteral(".png")), QByteArray("private outside file"));
    QCOMPARE(readFile(outside + QStringLiteral("/sub/keep.txt")), QByteArray("keep"));
    if (layout == QLatin1String("claims another's copy"))
        QCOMPARE(readFile(othersCopy), QByteArray("the other upload's image"));
}

// A server that says "stored" before it has the body (answering the head of a request that
// waits for leave to send it) has stored nothing: the upload is retried from its pending copy.
void tst_UploadManager::successBeforeTheBodyKeepsThePendingCopy()
{
    // A plain local server is enough, as the answer does not depend on what is stored; so this
    // test does not ask for the store.
    test::LocalHttpServer server;
    QVERIFY(server.listen());
    server.setExpectation(test::LocalHttpServer::Expectation::AnswerEarly);
    StorageConfig config = storageConfig(server.port());
    config.bucket = QStringLiteral("shots");
    config.accessKeyId = QStringLiteral("AKTEST");
    config.secretAccessKey = QStringLiteral("secret");
    m_manager->setStorage(config);
    // Held so that the state right after the first failure can be examined; a retry would meet the
    // same server and change it.
    m_holdTimers = true;
    QSignalSpy failed(m_manager.get(), &UploadManager::failed);
    QSignalSpy uploaded(m_manager.get(), &UploadManager::uploaded);

    // Noise does not compress: the image is sent with the expectation.
    QImage noise(900, 700, QImage::Format_RGB32);
    // The fixed seed gives the same picture on each run. 900 * 700 pixels with 3 random bytes each
    // are about 1.9 MB, which PNG cannot make much smaller.
    QRandomGenerator generator(3);
    for (int y = 0; y < noise.height(); ++y)
        generator.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.width());
    const auto [id, link] = m_manager->start(noise, ImageFormat::Png, 90, m_template, QString());
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    // One connection means that nothing below the manager repeated the request by itself.
    QCOMPARE(server.connectionCount(), 1);
    QCOMPARE(failed.first().at(0).toString(), id);
    QVERIFY2(failed.first().at(1).toString().contains(QStringLiteral("before it had the whole upload")),
        qPrintable(failed.first().at(1).toString()));
    QCOMPARE(failed.first().at(2).toBool(), true);
    QCOMPARE(m_delays, QList<int>({ 2000 }));
    QCOMPARE(uploaded.size(), 0);
    const HistoryEntry stored = entry(id);
    // Confirms the premise: a smaller body would be sent without waiting for leave, and the test
    // would then check something else.
    QVERIFY(stored.bytes >= HttpExchange::kExpectContinueFrom);
    QCOMPARE(stored.status, HistoryEntry::Status::Uploading);
    // Status and copy together make the retry possible: still Uploading, and the file is complete.
    QVERIFY(QFileInfo(stored.pendingPath).size() == stored.bytes);
}

void tst_UploadManager::deleteDuringSlowUploadRemovesObjectAndLink()
{
    REQUIRE_STORE();
    m_manager->setLinks(linksConfig(), true);
    // The PUT is held in the proxy and the link's answer is delayed, so the delete comes while
    // both requests are open.
    m_proxy->holdNext(1, "PUT");
    m_links->setAnswerDelay(300);
    QSignalSpy deleted(m_manager.get(), &UploadManager::deleted);
    QSignalSpy uploaded(m_manager.get(), &UploadManager::uploaded);

    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QTRY_COMPARE(m_proxy->heldCount(), 1);
    QTRY_COMPARE(m_links->requestCount(), 1);
    QVERIFY(m_links->links().size() == 1); // created at the service, its id not yet known here
    m_manager->deleteRemote(id);

    // Nothing is deleted while the upload's own requests are still out.
    QTest::qWait(600);
    QCOMPARE(m_proxy->requests("DELETE").size(), 0);
    QCOMPARE(deleted.size(), 0);

    m_proxy->release();
    QTRY_COMPARE(deleted.size(), 1);
    QCOMPARE(uploaded.size(), 0);
    const QList<FaultProxy::Request> requests = m_proxy->requests();
    // The order is the proof: the PUT ends with 200 first, and then the DELETE follows. Between
    // them no success is reported, since the upload is already meant to go.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).method, QByteArray("PUT"));
    QCOMPARE(requests.at(0).status, 200);
    QCOMPARE(requests.at(1).method, QByteArray("DELETE"));

    const HistoryEntry gone = entry(id);
    QCOMPARE(gone.status, HistoryEntry::Status::Deleted);
    QVERIFY(gone.pendingPath.isEmpty());
    QVERIFY(QDir(m_history->pendingDirectory()).isEmpty());
    QCOMPARE(fetch(directUrl(gone.objectKey)).first, 404);
    QVERIFY(m_links->links().isEmpty());
    // A late answer of the upload must not turn the entry back into an uploaded one.
    QTest::qWait(200);
    QCOMPARE(entry(id).status, HistoryEntry::Status::Deleted);
}

void tst_UploadManager::deleteWhileTheLinkIsBeingCreatedRemovesIt()
{
    REQUIRE_STORE();
    m_manager->setLinks(linksConfig(), true);
    // The opposite order to the test before: the object is stored quickly and the link's answer is
    // what is still missing.
    m_links->setAnswerDelay(800);
    QSignalSpy deleted(m_manager.get(), &UploadManager::deleted);

    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    // Waits for the store's 200 as seen by the proxy, not only for the request, so that the object
    // exists when the delete is asked for.
    QTRY_VERIFY(!m_proxy->requests("PUT").isEmpty() && m_proxy->requests("PUT").first().status == 200);
    QCOMPARE(m_links->links().size(), 1); // made at the service; its id is still on the way
    m_manager->deleteRemote(id);
    QTRY_COMPARE_WITH_TIMEOUT(deleted.size(), 1, 10000);

    QVERIFY(m_links->links().isEmpty());
    // The link could be deleted only after the answer to its creation had brought the id. Dropping
    // that answer would leave a link that leads nowhere.
    QCOMPARE(m_links->requests().last().method, QByteArray("DELETE"));
    QCOMPARE(fetch(directUrl(entry(id).objectKey)).first, 404);
    QCOMPARE(entry(id).status, HistoryEntry::Status::Deleted);
}

void tst_UploadManager::deleteRemovesObjectAndLinkAndToleratesMissingOnes()
{
    REQUIRE_STORE();
    m_manager->setLinks(linksConfig(), true);
    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QVERIFY(waitForUploaded(id));
    QCOMPARE(fetch(directUrl(entry(id).objectKey)).first, 200);
    // Without a stored link id the delete below would skip the link, and the test would show less
    // than it seems to.
    QVERIFY(entry(id).linkId != 0);

    QSignalSpy deleted(m_manager.get(), &UploadManager::deleted);
    QSignalSpy deleteFailed(m_manager.get(), &UploadManager::deleteFailed);
    m_manager->deleteRemote(id);
    QTRY_COMPARE(deleted.size(), 1);
    QCOMPARE(entry(id).status, HistoryEntry::Status::Deleted);
    QCOMPARE(fetch(directUrl(entry(id).objectKey)).first, 404);
    QVERIFY(m_links->links().isEmpty());
    // Deleting at the services keeps the entry and its thumbnail in the history; only
    // UploadHistory::remove() drops those.
    QVERIFY(QFileInfo::exists(m_history->thumbnailPath(id)));

    // Both already gone: still a success.
    m_manager->deleteRemote(id);
    QTRY_COMPARE(deleted.size(), 2);
    QCOMPARE(deleteFailed.size(), 0);
    QCOMPARE(m_links->requests().last().method, QByteArray("DELETE"));
}

void tst_UploadManager::deleteRefusals_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::newRow("no storage") << "no storage"
                                << "Set up Cellarium in Settings to delete uploads.";
    QTest::newRow("upload-only key")
        << "upload-only"
        << "This Cellarium access key may only upload, so Ivoreld can't delete the image. Delete it in the "
           "Tarvona dashboard, or use a key with delete permission.";
    QTest::newRow("no links key") << "no links key"
                                  << "Add your Links API key in Settings to delete the short link.";
    QTest::newRow("service refuses") << "refuses"
                                     << "Tarvona Links answered HTTP 500.";
}

void tst_UploadManager::deleteRefusals()
{
    REQUIRE_STORE();
    QFETCH(QString, situation);
    QFETCH(QString, message);
    m_manager->setLinks(linksConfig(), true);
    // The upload is made with a complete configuration; the refusal is set up only afterwards, so
    // it meets the delete alone.
    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QVERIFY(waitForUploaded(id));
    const HistoryEntry before = entry(id);

    StorageConfig storage = storageConfig(m_proxy->port());
    LinksConfig links = linksConfig();
    if (situation == QLatin1String("no storage"))
        storage = StorageConfig();
    else if (situation == QLatin1String("upload-only"))
        storage.canDelete = false;
    else if (situation == QLatin1String("no links key"))
        links.apiKey.clear();
    else
        m_links->failNext(1, 500);
    m_manager->setStorage(storage);
    m_manager->setLinks(links, true);

    QSignalSpy deleted(m_manager.get(), &UploadManager::deleted);
    QSignalSpy deleteFailed(m_manager.get(), &UploadManager::deleteFailed);
    m_manager->deleteRemote(id);
    QTRY_COMPARE(deleteFailed.size(), 1);
    QCOMPARE(deleteFailed.at(0).at(1).toString(), message);
    QCOMPARE(deleted.size(), 0);
    // After a refusal the entry keeps its status and its link id, so the user can try the delete
    // again.
    QCOMPARE(entry(id).status, HistoryEntry::Status::Uploaded);
    QCOMPARE(entry(id).linkId, before.linkId);
    // The object stays unless the store itself was asked.
    QCOMPARE(fetch(directUrl(before.objectKey)).first, situation == QLatin1String("refuses") ? 404 : 200);
    QCOMPARE(m_links->links().size(), 1);
}

void tst_UploadManager::deleteWithNothingRemoteIsImmediate()
{
    // No object key and no link id: there is nothing to ask a service for, so even an empty
    // storage configuration is no reason to refuse.
    HistoryEntry local;
    local.id = UploadManager::randomId();
    m_history->add(local);
    m_manager->setStorage(StorageConfig());
    QSignalSpy deleted(m_manager.get(), &UploadManager::deleted);
    m_manager->deleteRemote(local.id);
    // Checked without waiting, because the signal must come before deleteRemote() returns.
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(entry(local.id).status, HistoryEntry::Status::Deleted);
}

void tst_UploadManager::refusedDeleteLeavesTheUploadRunning()
{
    REQUIRE_STORE();
    StorageConfig uploadOnly = storageConfig(m_proxy->port());
    uploadOnly.canDelete = false;
    m_manager->setStorage(uploadOnly);
    // Holding the PUT makes sure that the delete is asked for while the upload is really under
    // way.
    m_proxy->holdNext(1, "PUT");
    QSignalSpy deleteFailed(m_manager.get(), &UploadManager::deleteFailed);
    QSignalSpy uploaded(m_manager.get(), &UploadManager::uploaded);

    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QTRY_COMPARE(m_proxy->heldCount(), 1);
    m_manager->deleteRemote(id);
    // The refusal comes at once and must have no effect on the upload. If it were marked for
    // deletion first, it would end without the uploaded signal checked below.
    QCOMPARE(deleteFailed.size(), 1);

    m_proxy->release();
    QVERIFY(waitForUploaded(id));
    QCOMPARE(uploaded.size(), 1);
    QVERIFY(entry(id).pendingPath.isEmpty());
    QCOMPARE(fetch(directUrl(entry(id).objectKey)).first, 200);
}

void tst_UploadManager::secretsNeverLeave()
{
    REQUIRE_STORE();
    g_log.clear();
    g_previousHandler = qInstallMessageHandler(recordMessage);
    const QString linksKey = QStringLiteral("links-test-key");
    m_manager->setLinks(linksConfig(), true);
    // The two faults lead through the code that builds messages: a storage failure with a retry,
    // and a refused link whose answer repeats the key. Passing on the service's text would show
    // the key to the user.
    m_proxy->failNext(1, 503, kSlowDown, "PUT");
    m_links->failNext(1, 401, R"({"error":{"code":"unauthorized","message":"Bad key links-test-key"}})");
    QStringList messages;
    connect(m_manager.get(), &UploadManager::failed, this,
        [&](const QString &, const QString &error) { messages << error; });
    // Link and reason are both collected, since the reason contains the error text.
    connect(m_manager.get(), &UploadManager::shareUrlChanged, this,
        [&](const QString &, const QString &url, const QString &reason) { messages << url << reason; });

    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QVERIFY(waitForUploaded(id));
    m_manager->deleteRemote(id);
    QTRY_COMPARE(entry(id).status, HistoryEntry::Status::Deleted);
    // Put back before the checks, because a failing check leaves the function and would keep the
    // recording handler for the tests that follow.
    qInstallMessageHandler(g_previousHandler);

    // Empty lists would contain no secret either, so these two checks first make sure that
    // something was reported and logged.
    QVERIFY(!messages.isEmpty());
    QVERIFY(g_log.join(QLatin1Char('\n')).contains(QStringLiteral("Upload of")));
    const QByteArray history = readFile(m_history->directory() + QStringLiteral("/history.json"));
    // Both secrets are looked for in all three places where text can leave the program: the
    // history file, the log and the messages for the user.
    for (const QString &secret : { m_secret, linksKey }) {
        QVERIFY(!history.contains(secret.toUtf8()));
        QVERIFY2(!g_log.join(QLatin1Char('\n')).contains(secret), qPrintable(secret));
        QVERIFY(!messages.join(QLatin1Char('\n')).contains(secret));
    }
}

// The manager needs an event loop but no window, so a QCoreApplication is enough and the tests run
// without a display.
QTEST_GUILESS_MAIN(tst_UploadManager)
#include "tst_UploadManager.moc"
