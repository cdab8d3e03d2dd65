#include <QTest>
#include <QTimeZone>

#include "upload/S3Signer.h"

using namespace ivoreld;

using Headers = QMap<QByteArray, QByteArray>;
using Query = QList<QPair<QString, QString>>;

namespace
{

const QByteArray kEmptyHash = QByteArrayLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

QDateTime utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

s3::Credentials credentials(const QString &secret, const QString &region, const QString &service)
{
    s3::Credentials result;
    result.accessKeyId = QStringLiteral("AKIAIOSFODNN7EXAMPLE");
    result.secretAccessKey = secret;
    result.region = region;
    result.service = service;
    return result;
}

bool isLowerHex64(const QByteArray &text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

class tst_S3Signer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void publishedExamples_data();
    void publishedExamples();
    void sha256Hex_data();
    void sha256Hex();
    void uriEncode_data();
    void uriEncode();
    void dates_data();
    void dates();
    void canonicalRequestShape_data();
    void canonicalRequestShape();
    void addAmzHeadersReplacesEarlierValues();
    void storageClientHeadersSignInByteOrder();
    void signatureDependsOnEverySignedPart();
};

// The signing examples published for S3 and for the general scheme, with their keys, dates and
// expected results. A swapped HMAC key and message, a wrong encoding or a wrong sort order would
// change every signature below.
void tst_S3Signer::publishedExamples_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Query>("query");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("payloadHash");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<s3::Credentials>("credentials");
    QTest::addColumn<QByteArray>("canonicalRequestHash");
    QTest::addColumn<QByteArray>("expectedSignature");

    const QString s3Secret = QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
    const s3::Credentials s3Example = credentials(s3Secret, QStringLiteral("us-east-1"), QStringLiteral("s3"));
    const QDateTime s3Time = utc("2013-05-24T00:00:00Z");
    const QByteArray host = QByteArrayLiteral("examplebucket.s3.amazonaws.com");

    QTest::newRow("s3 GET object with range")
        << QByteArrayLiteral("GET") << QStringLiteral("/test.txt") << Query()
        << Headers { { "host", host }, { "range", "bytes=0-9" } } << kEmptyHash << s3Time << s3Example
        << QByteArrayLiteral("7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972")
        << QByteArrayLiteral("f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");

    QTest::newRow("s3 PUT object, $ in the key")
        << QByteArrayLiteral("PUT") << QStringLiteral("/test$file.text") << Query()
        << Headers { { "date", "Fri, 24 May 2013 00:00:00 GMT" }, { "host", host },
               { "x-amz-storage-class", "REDUCED_REDUNDANCY" } }
        << QByteArrayLiteral("44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072") << s3Time << s3Example
        << QByteArrayLiteral("9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d")
        << QByteArrayLiteral("98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");

    QTest::newRow("s3 GET bucket lifecycle, parameter without value")
        << QByteArrayLiteral("GET") << QStringLiteral("/") << Query { { QStringLiteral("lifecycle"), QString() } }
        << Headers { { "host", host } } << kEmptyHash << s3Time << s3Example
        << QByteArrayLiteral("9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca")
        << QByteArrayLiteral("fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");

    QTest::newRow("s3 GET bucket listing, query given out of order")
        << QByteArrayLiteral("GET") << QStringLiteral("/")
        << Query { { QStringLiteral("prefix"), QStringLiteral("J") },
               { QStringLiteral("max-keys"), QStringLiteral("2") } }
        << Headers { { "host", host } } << kEmptyHash << s3Time << s3Example
        << QByteArrayLiteral("df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7")
        << QByteArrayLiteral("34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");

    QTest::newRow("general example, another service and an empty path")
        << QByteArrayLiteral("GET") << QString()
        << Query { { QStringLiteral("Version"), QStringLiteral("2010-05-08") },
               { QStringLiteral("Action"), QStringLiteral("ListUsers") } }
        << Headers { { "content-type", "application/x-www-form-urlencoded; charset=utf-8" },
               { "host", "iam.amazonaws.com" } }
        << kEmptyHash << utc("2015-08-30T12:36:00Z")
        << credentials(QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"), QStringLiteral("us-east-1"),
               QStringLiteral("iam"))
        << QByteArrayLiteral("f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59")
        << QByteArrayLiteral("5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

void tst_S3Signer::publishedExamples()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(Query, query);
    QFETCH(Headers, headers);
    QFETCH(QByteArray, payloadHash);
    QFETCH(QDateTime, time);
    QFETCH(s3::Credentials, credentials);
    QFETCH(QByteArray, canonicalRequestHash);
    QFETCH(QByteArray, expectedSignature);

    s3::Request request;
    request.method = method;
    request.path = path;
    request.query = query;
    request.headers = headers;
    request.payloadHash = payloadHash;
    // The general example signs no x-amz-content-sha256; the S3 ones sign both.
    if (credentials.service == QLatin1String("s3"))
        s3::addAmzHeaders(request, time);
    else
        request.headers.insert("x-amz-date", s3::amzDate(time));

    QCOMPARE(s3::sha256Hex(s3::canonicalRequest(request)), canonicalRequestHash);
    const QByteArray scope = time.toUTC().toString(QStringLiteral("yyyyMMdd")).toLatin1() + '/'
        + credentials.region.toLatin1() + '/' + credentials.service.toLatin1() + "/aws4_request";
    QCOMPARE(s3::stringToSign(request, time, credentials),
        "AWS4-HMAC-SHA256\n" + s3::amzDate(time) + '\n' + scope + '\n' + canonicalRequestHash);
    QCOMPARE(s3::signature(request, time, credentials), expectedSignature);
    QCOMPARE(s3::authorization(request, time, credentials),
        "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/" + scope
            + ",SignedHeaders=" + request.headers.keys().join(';') + ",Signature=" + expectedSignature);
}

void tst_S3Signer::sha256Hex_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << QByteArray() << kEmptyHash;
    QTest::newRow("text") << QByteArrayLiteral("Welcome to Amazon S3.")
                          << QByteArrayLiteral("44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
}

void tst_S3Signer::sha256Hex()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    QCOMPARE(s3::sha256Hex(data), expected);
}

void tst_S3Signer::uriEncode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("encodeSlash");
    QTest::addColumn<QString>("expected");

    QTest::newRow("slash kept") << QStringLiteral("a b/c~") << false << QStringLiteral("a%20b/c~");
    QTest::newRow("slash encoded") << QStringLiteral("a b/c~") << true << QStringLiteral("a%20b%2Fc~");
    QTest::newRow("two-byte letter") << QStringLiteral("é") << false << QStringLiteral("%C3%A9");
    QTest::newRow("four-byte emoji") << QString::fromUtf8("\xF0\x9F\x93\xB7") << false
                                     << QStringLiteral("%F0%9F%93%B7");
    QTest::newRow("plus is not a space") << QStringLiteral("+") << false << QStringLiteral("%2B");
    QTest::newRow("asterisk") << QStringLiteral("*") << false << QStringLiteral("%2A");
    QTest::newRow("sub-delimiters") << QStringLiteral("'()!$&,;=:@") << true
                                    << QStringLiteral("%27%28%29%21%24%26%2C%3B%3D%3A%40");
    QTest::newRow("unreserved untouched") << QStringLiteral("AZaz09-._~") << true << QStringLiteral("AZaz09-._~");
    QTest::newRow("percent sign itself") << QStringLiteral("100%") << false << QStringLiteral("100%25");
    QTest::newRow("control and delete bytes") << QStringLiteral("\t\x7f") << false << QStringLiteral("%09%7F");
    QTest::newRow("empty") << QString() << false << QString();
}

void tst_S3Signer::uriEncode()
{
    QFETCH(QString, text);
    QFETCH(bool, encodeSlash);
    QFETCH(QString, expected);
    QCOMPARE(s3::uriEncode(text, encodeSlash), expected);
}

void tst_S3Signer::dates_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("expectedAmzDate");
    QTest::addColumn<QByteArray>("expectedScopeDate");

    QTest::newRow("utc") << utc("2025-03-07T09:05:02Z") << QByteArrayLiteral("20250307T090502Z")
                         << QByteArrayLiteral("20250307");
    QTest::newRow("ahead of utc") << QDateTime(QDate(2025, 3, 7), QTime(10, 5), QTimeZone(2 * 3600))
                                  << QByteArrayLiteral("20250307T080500Z") << QByteArrayLiteral("20250307");
    QTest::newRow("behind utc, next day there")
        << QDateTime(QDate(2025, 3, 7), QTime(23, 30), QTimeZone(-5 * 3600)) << QByteArrayLiteral("20250308T043000Z")
        << QByteArrayLiteral("20250308");
}

void tst_S3Signer::dates()
{
    QFETCH(QDateTime, time);
    QFETCH(QByteArray, expectedAmzDate);
    QFETCH(QByteArray, expectedScopeDate);

    QCOMPARE(s3::amzDate(time), expectedAmzDate);
    s3::Request request;
    request.method = "PUT";
    request.payloadHash = kEmptyHash;
    s3::addAmzHeaders(request, time);
    QCOMPARE(request.headers.value("x-amz-date"), expectedAmzDate);
    s3::Credentials keys = credentials(QStringLiteral("secret"), QStringLiteral("eu-west-1"), QStringLiteral("s3"));
    QVERIFY(s3::authorization(request, time, keys)
                .contains(QByteArray("/" + expectedScopeDate + "/eu-west-1/s3/aws4_request,")));
}

void tst_S3Signer::canonicalRequestShape_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Query>("query");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty path, no query: root and an empty query line")
        << QString() << Query() << Headers { { "host", "h" } } << QByteArrayLiteral("PUT\n/\n\nhost:h\n\nhost\nHASH");
    QTest::newRow("path encoded once, not normalised")
        << QStringLiteral("/b/./a b//%41/../k+") << Query() << Headers { { "host", "h" } }
        << QByteArrayLiteral("PUT\n/b/./a%20b//%2541/../k%2B\n\nhost:h\n\nhost\nHASH");
    QTest::newRow("equal names sort by encoded value, empty value keeps its =")
        << QStringLiteral("/")
        << Query { { QStringLiteral("b"), QStringLiteral("z") }, { QStringLiteral("a"), QStringLiteral("y") },
               { QStringLiteral("a"), QStringLiteral("X") }, { QStringLiteral("a/b"), QString() } }
        << Headers { { "host", "h" } } << QByteArrayLiteral("PUT\n/\na=X&a=y&a%2Fb=&b=z\nhost:h\n\nhost\nHASH");
    QTest::newRow("header white space collapsed")
        << QStringLiteral("/k") << Query()
        << Headers { { "host", "h" }, { "x-amz-meta-a", "  a   b  " }, { "x-amz-meta-b", "\tc\r\n\v\fd " } }
        << QByteArrayLiteral(
               "PUT\n/k\n\nhost:h\nx-amz-meta-a:a b\nx-amz-meta-b:c d\n\nhost;x-amz-meta-a;x-amz-meta-b\nHASH");
}

void tst_S3Signer::canonicalRequestShape()
{
    QFETCH(QString, path);
    QFETCH(Query, query);
    QFETCH(Headers, headers);
    QFETCH(QByteArray, expected);

    s3::Request request;
    request.method = "PUT";
    request.path = path;
    request.query = query;
    request.headers = headers;
    request.payloadHash = "HASH";
    QCOMPARE(s3::canonicalRequest(request), expected);
}

void tst_S3Signer::addAmzHeadersReplacesEarlierValues()
{
    s3::Request request;
    request.payloadHash = kEmptyHash;
    request.headers.insert("x-amz-date", "19990101T000000Z");
    request.headers.insert("x-amz-content-sha256", "stale");
    s3::addAmzHeaders(request, utc("2025-03-07T09:05:02Z"));
    QCOMPARE(request.headers.size(), 2);
    QCOMPARE(request.headers.value("x-amz-date"), QByteArrayLiteral("20250307T090502Z"));
    QCOMPARE(request.headers.value("x-amz-content-sha256"), kEmptyHash);
}

void tst_S3Signer::storageClientHeadersSignInByteOrder()
{
    s3::Request request;
    request.method = "PUT";
    request.path = QStringLiteral("/bucket/key.png");
    request.payloadHash = s3::sha256Hex("body");
    request.headers.insert("host", "127.0.0.1:9000");
    const QDateTime time = utc("2025-03-07T09:05:02Z");
    s3::addAmzHeaders(request, time);

    const s3::Credentials keys
        = credentials(QStringLiteral("secret"), QStringLiteral("us-east-1"), QStringLiteral("s3"));
    const QByteArray value = s3::authorization(request, time, keys);
    QVERIFY(value.contains(",SignedHeaders=host;x-amz-content-sha256;x-amz-date,Signature="));
    QVERIFY(isLowerHex64(s3::signature(request, time, keys)));
    QVERIFY(isLowerHex64(request.payloadHash));
    QVERIFY(!value.contains("secret"));
}

// Each signed ingredient must move the signature; a signer that ignored one would still pass
// the published examples only by luck, and would accept tampered requests.
void tst_S3Signer::signatureDependsOnEverySignedPart()
{
    s3::Request base;
    base.method = "PUT";
    base.path = QStringLiteral("/bucket/key");
    base.payloadHash = s3::sha256Hex("body");
    base.headers.insert("host", "example.test");
    const QDateTime time = utc("2025-03-07T09:05:02Z");
    s3::addAmzHeaders(base, time);
    const s3::Credentials keys
        = credentials(QStringLiteral("secret"), QStringLiteral("us-east-1"), QStringLiteral("s3"));
    const QByteArray reference = s3::signature(base, time, keys);

    s3::Request changed = base;
    changed.method = "DELETE";
    QVERIFY(s3::signature(changed, time, keys) != reference);
    changed = base;
    changed.path = QStringLiteral("/bucket/key2");
    QVERIFY(s3::signature(changed, time, keys) != reference);
    changed = base;
    changed.headers.insert("host", "example.test:8080");
    QVERIFY(s3::signature(changed, time, keys) != reference);
    changed = base;
    changed.payloadHash = s3::sha256Hex("other");
    changed.headers.insert("x-amz-content-sha256", changed.payloadHash);
    QVERIFY(s3::signature(changed, time, keys) != reference);
    QVERIFY(s3::signature(base, time.addSecs(1), keys) != reference);
    s3::Credentials other = keys;
    other.secretAccessKey = QStringLiteral("secreT");
    QVERIFY(s3::signature(base, time, other) != reference);
    other = keys;
    other.region = QStringLiteral("eu-west-1");
    QVERIFY(s3::signature(base, time, other) != reference);
}

QTEST_GUILESS_MAIN(tst_S3Signer)
#include "tst_S3Signer.moc"
