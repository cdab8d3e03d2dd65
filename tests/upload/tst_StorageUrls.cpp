/*
 * Checks the addresses StorageClient builds for objects and the links it hands out, together with
 * the defaults of the configuration and result types. It is all computed locally and no request is
 * sent. objectUrl() is the escaped address that requests use, and publicUrl() falls back to it
 * when no custom domain is set. The tables therefore pin both the path and virtual host forms and
 * the one place where a key stays unescaped.
 */
#include <QTest>

#include "BuildConfig.h"
#include "upload/StorageClient.h"

using namespace ivoreld;

// Where objects live and which link is handed out for them.
class tst_StorageUrls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void objectUrl_data();
    void objectUrl();
    void publicUrl_data();
    void publicUrl();
    void defaultEndpointMatchesDefaultRegion();
    void completeness();
};

void tst_StorageUrls::objectUrl_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("virtualHost");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // The path with its escapes undone, which shows that the key survives the trip into the URL
    // unchanged.
    QTest::addColumn<QString>("expectedDecodedPath");

    QTest::newRow("path, trailing slash never doubles")
        << QStringLiteral("https://us-east-1.example.test/") << false << QStringLiteral("k")
        << QStringLiteral("https://us-east-1.example.test/b/k") << QStringLiteral("/b/k");
    // All trailing slashes go, but the prefix stays in front of the bucket: /store, then /b, then
    // the key with its own slashes kept.
    QTest::newRow("path, several trailing slashes and a prefix")
        << QStringLiteral("https://example.test/store///") << false << QStringLiteral("2025/03/k.png")
        << QStringLiteral("https://example.test/store/b/2025/03/k.png") << QStringLiteral("/store/b/2025/03/k.png");
    // In this style the bucket moves out of the path and in front of the host, so "b" appears in
    // b.example.test and the path is just the prefix and the key.
    QTest::newRow("virtual host, prefix kept")
        << QStringLiteral("https://example.test/s3/") << true << QStringLiteral("k")
        << QStringLiteral("https://b.example.test/s3/k") << QStringLiteral("/s3/k");
    QTest::newRow("port kept") << QStringLiteral("http://127.0.0.1:9000") << false << QStringLiteral("k")
                               << QStringLiteral("http://127.0.0.1:9000/b/k") << QStringLiteral("/b/k");
    QTest::newRow("IPv6 literal") << QStringLiteral("http://[::1]:9000") << false << QStringLiteral("k")
                                  << QStringLiteral("http://[::1]:9000/b/k") << QStringLiteral("/b/k");
    // The bucket label is added to the host and the non-ASCII label is written in Punycode, the
    // form that goes into DNS and the Host header.
    QTest::newRow("international host in its ASCII form")
        << QStringLiteral("https://s3.bücher.test") << true << QStringLiteral("k")
        << QStringLiteral("https://b.s3.xn--bcher-kva.test/k") << QStringLiteral("/k");
    // Star, brackets and apostrophe are legal in a URL path and often left alone, but S3 signing
    // escapes them. If the URL kept them plain, the path sent would differ from the path signed.
    // The tilde and the dot stay as they are.
    QTest::newRow("key escaped as it is signed")
        << QStringLiteral("https://example.test") << false << QStringLiteral("a b+c*(1)'é~.png")
        << QStringLiteral("https://example.test/b/a%20b%2Bc%2A%281%29%27%C3%A9~.png")
        << QStringLiteral("/b/a b+c*(1)'é~.png");
    // An unescaped question mark would cut the key off at "100%" and start a query, and a bare
    // percent sign could be read as the start of an escape.
    QTest::newRow("percent sign and question mark stay part of the key")
        << QStringLiteral("https://example.test") << false << QStringLiteral("100%?.png")
        << QStringLiteral("https://example.test/b/100%25%3F.png") << QStringLiteral("/b/100%?.png");
}

void tst_StorageUrls::objectUrl()
{
    QFETCH(QString, endpoint);
    QFETCH(bool, virtualHost);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QFETCH(QString, expectedDecodedPath);

    // Region and keys are left empty, since the address does not depend on them.
    StorageConfig config;
    config.endpoint = endpoint;
    config.bucket = QStringLiteral("b");
    config.virtualHostStyle = virtualHost;
    const QUrl url = StorageClient::objectUrl(config, key);
    QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    QCOMPARE(url.path(QUrl::FullyDecoded), expectedDecodedPath);
    // Catches a key whose question mark leaked out of the path.
    QVERIFY(url.query().isEmpty());
}

void tst_StorageUrls::publicUrl_data()
{
    QTest::addColumn<QString>("publicBaseUrl");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // Both trailing slashes collapse into the one that separates the key, whose space and plus are
    // kept as typed.
    QTest::newRow("custom domain, trailing slashes, key unescaped")
        << QStringLiteral("https://i.example.test//") << QStringLiteral("2025/a b+.png")
        << QStringLiteral("https://i.example.test/2025/a b+.png");
    QTest::newRow("custom domain with a path")
        << QStringLiteral("https://example.test/shots") << QStringLiteral("k.png")
        << QStringLiteral("https://example.test/shots/k.png");
    // The same key comes out escaped here, because the fallback is the object address: space as
    // %20 and plus as %2B.
    QTest::newRow("no custom domain: the object address")
        << QString() << QStringLiteral("2025/a b+.png")
        << QStringLiteral("https://b.example.test/s3/2025/a%20b%2B.png");
}

void tst_StorageUrls::publicUrl()
{
    QFETCH(QString, publicBaseUrl);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    StorageConfig config;
    // A prefix together with virtual host style makes the fallback link easy to tell from one
    // built on a custom domain.
    config.endpoint = QStringLiteral("https://example.test/s3");
    config.bucket = QStringLiteral("b");
    config.virtualHostStyle = true;
    config.publicBaseUrl = publicBaseUrl;
    QCOMPARE(StorageClient::publicUrl(config, key), expected);
}

// The default endpoint and default region are defined apart from each other, so changing one
// without the other would break signing for new users; this test ties them together.
void tst_StorageUrls::defaultEndpointMatchesDefaultRegion()
{
    const QUrl endpoint(defaultStorageEndpoint());
    QCOMPARE(endpoint.scheme(), QStringLiteral("https"));
    // Takes the text before the first dot, so "us-east-1.example.test" gives "us-east-1".
    QCOMPARE(endpoint.host().section(QLatin1Char('.'), 0, 0), QLatin1String(kDefaultStorageRegion));
    // The dot in front makes the domain match on a whole label and not on the tail of a longer
    // name.
    QVERIFY(endpoint.host().endsWith(QLatin1Char('.') + QLatin1String(build::kMakerDomain)));
}

void tst_StorageUrls::completeness()
{
    StorageConfig config;
    config.endpoint = QStringLiteral("https://example.test");
    config.region = QStringLiteral("us-east-1");
    config.bucket = QStringLiteral("b");
    config.accessKeyId = QStringLiteral("AK");
    config.secretAccessKey = QStringLiteral("SK");
    QVERIFY(config.isComplete());
    QVERIFY(config.canDelete);
    QVERIFY(!config.virtualHostStyle);
    // Goes through the five required fields by pointer to member and clears one at a time on a
    // fresh copy, so each is shown to be required on its own. A new required field has to be added
    // to this list and to the complete configuration above.
    for (QString StorageConfig::*field : { &StorageConfig::endpoint, &StorageConfig::region, &StorageConfig::bucket,
             &StorageConfig::accessKeyId, &StorageConfig::secretAccessKey }) {
        StorageConfig missing = config;
        (missing.*field).clear();
        QVERIFY(!missing.isComplete());
    }
    // A result nobody filled in must read as a failure without an HTTP status that is not worth
    // retrying, so that a forgotten assignment cannot pass for success.
    StorageResult result;
    QVERIFY(!result.ok);
    QCOMPARE(result.httpStatus, 0);
    QVERIFY(!result.retryable);
}

QTEST_GUILESS_MAIN(tst_StorageUrls)
#include "tst_StorageUrls.moc"
