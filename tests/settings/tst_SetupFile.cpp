/*
 * Feeds setup documents, built in memory, to the setup parser and checks what it accepts, what it
 * refuses and the exact sentence it gives. The helpers start from a valid storage and a valid
 * Links section, and the data rows change one detail at a time. The tests go from whole files to
 * single sections, then to the list of hosts outside the maker's domain, and end with reading from
 * disk and applying a result to settings. A broken section is tested beside a valid one, because
 * the parser gives an error for the whole file when no section is usable.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "settings/AppSettings.h"
#include "settings/SecretKeys.h"
#include "settings/SetupFile.h"

using namespace ivoreld;

namespace
{

// The prefix is joined on exactly as given, so a subdomain must bring its own dot: "s." gives a
// host below the domain, while "evil" would give a different domain.
QString maker(const QString &prefix)
{
    return prefix + setup::makerDomain();
}

// An https address on a host below the maker's domain, e.g. makerUrl("s3.").
QString makerUrl(const char *subdomain, const char *path = "")
{
    // The outer QString() settles the type. With QStringBuilder enabled, + yields a temporary
    // builder object, which would not convert to the variants and JSON values that callers need.
    return QString(QStringLiteral("https://") + QLatin1String(subdomain) + setup::makerDomain() + QLatin1String(path));
}

// Holds just the keys a storage section cannot do without. The optional ones, such as addressing
// and permissions, are added by the rows that test them. The slash and plus in the secret show
// that such characters are allowed.
QJsonObject validStorage()
{
    return QJsonObject {
        { QStringLiteral("endpoint"), makerUrl("eu-2.cellarium.") },
        { QStringLiteral("region"), QStringLiteral("eu-2") },
        { QStringLiteral("bucket"), QStringLiteral("team-shots") },
        { QStringLiteral("accessKeyId"), QStringLiteral("AKIDEXAMPLE") },
        { QStringLiteral("secretAccessKey"), QStringLiteral("s3cr3t/Key+value") },
    };
}

// Without an "api" key the parser falls back to the program's default Links address, which
// linksSection_data() expects for most accepted rows.
QJsonObject validLinks()
{
    return QJsonObject {
        { QStringLiteral("token"), QStringLiteral("links-token-123") },
        { QStringLiteral("domain"), QStringLiteral("go.example.org") },
    };
}

// An empty object leaves its section out altogether, so fileWith({}, {}) is a proper header with
// nothing in it.
QJsonObject fileWith(const QJsonObject &storage, const QJsonObject &links)
{
    QJsonObject top { { QStringLiteral("type"), QStringLiteral("ivoreld.setup") }, { QStringLiteral("version"), 1 } };
    if (!storage.isEmpty())
        top.insert(QStringLiteral("storage"), storage);
    if (!links.isEmpty())
        top.insert(QStringLiteral("links"), links);
    return top;
}

// Compact output has no blank after a colon. The rows that replace "version":1 in the bytes depend
// on that.
QByteArray bytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Works on a copy and returns it, so calls can be nested and the original stays valid. An
// undefined value removes the key, whereas JSON null is stored as a value, and the parser's
// handling of both is tested.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// A document of exactly `size` bytes: the padding goes into an ignored key.
QByteArray paddedTo(qsizetype size)
{
    QJsonObject top = fileWith(validStorage(), {});
    top.insert(QStringLiteral("padding"), QString());
    // Measured with the padding key already present but empty, so the remainder is exactly the
    // number of characters to add. Each 'x' is one byte in the output: with a base of 300 bytes,
    // 65236 of them make 65536. The requested size must not be below the base.
    const qsizetype base = bytes(top).size();
    top.insert(QStringLiteral("padding"), QString(size - base, QLatin1Char('x')));
    return bytes(top);
}

} // namespace

// Most tests come as a pair, in which the _data function fills a table and the function of the
// same name runs once per row.
class tst_SetupFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusesWholeFiles_data();
    void refusesWholeFiles();
    void storageSection_data();
    void storageSection();
    void linksSection_data();
    void linksSection();
    void partlyUsableFile();
    void foreignHosts_data();
    void foreignHosts();
    void readsFromDisk();
    void reviewRowsAndApply();
};

// Covers faults that concern the document as a whole. The flag "newer" is true in a single row,
// where updating the program would help.
void tst_SetupFile::refusesWholeFiles_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<bool>("newer");

    const QString tooLarge = QStringLiteral("This file is too large to be an Ivoreld setup file.");
    const QString notSetup = QStringLiteral("This isn't an Ivoreld setup file.");
    const QString damaged = QStringLiteral("This setup file is damaged: it has no valid version.");
    const QJsonObject good = fileWith(validStorage(), {});

    // The limit itself is still accepted, and one byte more is not.
    QTest::newRow("exactly 65536 bytes") << paddedTo(65536) << QString() << false;
    QTest::newRow("65537 bytes") << paddedTo(65537) << tooLarge << false;
    // Blanks are not a JSON document either, but the size is what gets reported, so it is checked
    // before the content is parsed.
    QTest::newRow("50 MB") << QByteArray(50 * 1024 * 1024, ' ') << tooLarge << false;
    QTest::newRow("not JSON") << QByteArray("type=ivoreld.setup") << notSetup << false;
    QTest::newRow("empty") << QByteArray() << notSetup << false;
    // The right type is in there, but inside an array. The top level has to be an object.
    QTest::newRow("top level array") << QByteArray("[{\"type\":\"ivoreld.setup\"}]") << notSetup << false;
    // From here on an otherwise good file has one header value changed, so the refusal is due to
    // that value.
    QTest::newRow("wrong type") << bytes(with(good, QStringLiteral("type"), QStringLiteral("ivoreld.theme")))
                                << notSetup << false;
    // The type is compared with regard to case.
    QTest::newRow("type in capitals") << bytes(with(good, QStringLiteral("type"), QStringLiteral("Ivoreld.Setup")))
                                      << notSetup << false;
    QTest::newRow("type not text") << bytes(with(good, QStringLiteral("type"), 1)) << notSetup << false;
    // Edited in the bytes because the JSON writer would print this number as 1. A version is
    // judged by its value, so 1.0 counts as 1, while 1.5 below does not name a version.
    QTest::newRow("version 1.0") << QByteArray(bytes(good)).replace("\"version\":1", "\"version\":1.0") << QString()
                                 << false;
    QTest::newRow("version 1.5") << bytes(with(good, QStringLiteral("version"), 1.5)) << damaged << false;
    // A version in quotes is refused and not converted.
    QTest::newRow("version as text") << bytes(with(good, QStringLiteral("version"), QStringLiteral("1"))) << damaged
                                     << false;
    QTest::newRow("version 0") << bytes(with(good, QStringLiteral("version"), 0)) << damaged << false;
    QTest::newRow("version missing") << bytes(with(good, QStringLiteral("version"), QJsonValue::Undefined)) << damaged
                                     << false;
    // A higher whole number is not damage: it gets a message of its own and sets newerVersion, so
    // that callers can tell the two apart.
    QTest::newRow("version 2") << bytes(with(good, QStringLiteral("version"), 2))
                               << QStringLiteral("This setup file was made for a newer version of Ivoreld. Update "
                                                 "Ivoreld, then open the file again.")
                               << true;
    // 1e400 is more than a double can hold, which ends at about 1.8e308. The document then counts
    // as unreadable and not as one with a bad version.
    QTest::newRow("huge version") << QByteArray(bytes(good)).replace("\"version\":1", "\"version\":1e400") << notSetup
                                  << false;
    // A valid header alone is not enough.
    QTest::newRow("no sections") << bytes(fileWith({}, {})) << QStringLiteral("This setup file contains no settings.")
                                 << false;
    // Storage is a number here and Links has lost its token. With no usable section left, the
    // problems move into the error text, one per line and storage first.
    QTest::newRow("both sections broken")
        << bytes(with(with(good, QStringLiteral("storage"), 5), QStringLiteral("links"),
               with(validLinks(), QStringLiteral("token"), QJsonValue::Undefined)))
        << QStringLiteral("Nothing in this setup file can be used:\nCellarium: the section is not valid.\nLinks: "
                          "\"token\" is missing.")
        << false;
    // The explicit length keeps the NUL byte. Without it the array would end at that byte and
    // repeat the "empty" row.
    QTest::newRow("embedded NUL before the document") << QByteArray("\0{}", 3) << notSetup << false;
}

void tst_SetupFile::refusesWholeFiles()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    QFETCH(bool, newer);
    const setup::Result result = setup::parse(input);
    QCOMPARE(result.error, error);
    // A result has either an error or a file, never both and never neither.
    QCOMPARE(result.file.has_value(), error.isEmpty());
    QCOMPARE(result.newerVersion, newer);
}

void tst_SetupFile::storageSection_data()
{
    QTest::addColumn<QJsonObject>("storage");
    QTest::addColumn<QString>("reason"); // empty: accepted
    QTest::addColumn<bool>("canDelete");

    const QJsonObject good = validStorage();
    // Most rows leave canDelete at true, which is also what the parser assumes when the file lists
    // no permissions.
    const auto row = [](const char *name, const QJsonObject &storage, const QString &reason, bool canDelete = true) {
        QTest::newRow(name) << storage << reason << canDelete;
    };
    // Changes one key of the valid section. Capturing by reference works because the lambda is
    // used only while "good" exists.
    const auto set
        = [&good](const char *key, const QJsonValue &value) { return with(good, QString::fromLatin1(key), value); };
    const QString endpoint = makerUrl("s.");

    row("valid", good, QString());
    // Bucket names must be in lower case. The name is refused and not converted, since a different
    // name could be a different bucket.
    row("bucket in capitals", set("bucket", QStringLiteral("Team-Shots")), QStringLiteral("\"bucket\" is not valid."));
    // Two faults but one message: the region is checked before the bucket, and a section reports
    // the first fault it meets.
    row("first error wins",
        with(
            with(good, QStringLiteral("region"), QJsonValue::Undefined), QStringLiteral("bucket"), QStringLiteral("B")),
        QStringLiteral("\"region\" is missing."));
    // Blanks around a secret are easily picked up when copying and are trimmed. One inside it, as
    // in the next row, makes it invalid.
    row("secret with blanks", set("secretAccessKey", QStringLiteral("  abc  ")), QString());
    row("secret with a space inside", set("secretAccessKey", QStringLiteral("ab c")),
        QStringLiteral("\"secretAccessKey\" is not valid."));
    // The length of 4 carries the NUL into the string. The secret must be refused and not
    // shortened to "ab".
    row("secret with NUL", set("secretAccessKey", QString::fromUtf8("ab\0c", 4)),
        QStringLiteral("\"secretAccessKey\" is not valid."));
    // The limit is 1024 characters, tested from both sides.
    row("secret of 1025 characters", set("secretAccessKey", QString(1025, QLatin1Char('k'))),
        QStringLiteral("\"secretAccessKey\" is not valid."));
    row("secret of 1024 characters", set("secretAccessKey", QString(1024, QLatin1Char('k'))), QString());
    // Four answers are kept apart in these rows: a number or an object is "must be text", null is
    // "missing" and blanks are "empty".
    row("key not text", set("accessKeyId", 42), QStringLiteral("\"accessKeyId\" must be text."));
    row("key as object", set("accessKeyId", QJsonObject()), QStringLiteral("\"accessKeyId\" must be text."));
    row("key null", set("accessKeyId", QJsonValue::Null), QStringLiteral("\"accessKeyId\" is missing."));
    row("key blank", set("accessKeyId", QStringLiteral("   ")), QStringLiteral("\"accessKeyId\" is empty."));
    row("region with a line feed", set("region", QStringLiteral("eu-2\nx")),
        QStringLiteral("\"region\" is not valid."));
    // The scheme gets its own message because it is easy to correct. The rows after it share the
    // general one for addresses.
    row("http endpoint", set("endpoint", QString(QStringLiteral("http://") + maker(QStringLiteral("s.")))),
        QStringLiteral("\"endpoint\" must start with https://."));
    row("endpoint with query", set("endpoint", QString(endpoint + QStringLiteral("/?x=1"))),
        QStringLiteral("\"endpoint\" is not a valid address."));
    row("endpoint with fragment", set("endpoint", QString(endpoint + QStringLiteral("/#x"))),
        QStringLiteral("\"endpoint\" is not a valid address."));
    // A user name in front of the host is refused although the host itself belongs to the maker.
    row("endpoint with user", set("endpoint", QString(QStringLiteral("https://me@") + maker(QStringLiteral("s.")))),
        QStringLiteral("\"endpoint\" is not a valid address."));
    // Three slashes make "bucket" the path and leave the host empty.
    row("endpoint without host", set("endpoint", QStringLiteral("https:///bucket")),
        QStringLiteral("\"endpoint\" is not a valid address."));
    // Up to the NUL this is a good address of the maker. The whole text is judged, so what follows
    // the NUL cannot slip past.
    row("endpoint with NUL", set("endpoint", QString(endpoint + QString::fromUtf8("\0.evil", 6))),
        QStringLiteral("\"endpoint\" is not a valid address."));
    row("endpoint of 2049 characters",
        set("endpoint", QString(endpoint + QLatin1Char('/') + QString(2048, QLatin1Char('p')))),
        QStringLiteral("\"endpoint\" is not valid."));
    row("endpoint not text", set("endpoint", QJsonArray { endpoint }), QStringLiteral("\"endpoint\" must be text."));
    row("public address over http", set("publicUrl", QStringLiteral("http://cdn.example.org")),
        QStringLiteral("\"publicUrl\" must start with https://."));
    row("unknown addressing", set("addressing", QStringLiteral("dns")), QStringLiteral("\"addressing\" is not valid."));
    // A virtual-host address puts the bucket in front of the host, as in a.b.c.s3.example. A
    // wildcard certificate covers a single label, so https would fail for such a name.
    row("virtual host with dotted bucket",
        with(set("addressing", QStringLiteral("virtual-host")), QStringLiteral("bucket"), QStringLiteral("a.b.c")),
        QStringLiteral("a bucket with dots in its name can't use virtual-host addresses over https."));
    // The same bucket is fine here, because in path addressing it comes after the host.
    row("path with dotted bucket",
        with(set("addressing", QStringLiteral("path")), QStringLiteral("bucket"), QStringLiteral("a.b.c")), QString());
    // A list that names upload but not delete is accepted and turns canDelete off. The order of
    // the names does not matter, as the next row shows.
    row("upload only", set("permissions", QJsonArray { QStringLiteral("upload") }), QString(), false);
    row("upload and delete", set("permissions", QJsonArray { QStringLiteral("delete"), QStringLiteral("upload") }),
        QString(), true);
    // A key that cannot upload is of no use to the program, so the section is refused.
    row("delete only", set("permissions", QJsonArray { QStringLiteral("delete") }),
        QStringLiteral("the access key may not upload."));
    // Names are compared with regard to case, so this list grants nothing the parser knows.
    row("Upload capitalised", set("permissions", QJsonArray { QStringLiteral("Upload") }),
        QStringLiteral("the access key may not upload."));
    row("permissions not a list", set("permissions", QStringLiteral("upload")),
        QStringLiteral("\"permissions\" must be a list."));
    // One entry of the wrong kind makes the list invalid, even though "upload" is in it.
    row("permissions with a number", set("permissions", QJsonArray { QStringLiteral("upload"), 3 }),
        QStringLiteral("\"permissions\" must be a list of names."));
    row("maker's dashboard", set("manageUrl", makerUrl("dash.")), QString());
    // The dashboard address must lie in the maker's domain and is refused otherwise. A foreign
    // endpoint is merely listed, as foreignHosts() shows.
    row("dashboard elsewhere", set("manageUrl", QStringLiteral("https://dash.evil.example.net/login")),
        QStringLiteral("\"manageUrl\" must be an address of %1, not dash.evil.example.net.").arg(setup::makerDomain()));
    // The host ends in the maker's domain but has no dot before it, so it is another domain. A
    // plain comparison of endings would let it through. The %1 stands twice in the sentence, and
    // arg() fills both.
    row("dashboard on a lookalike", set("manageUrl", QString(QStringLiteral("https://evil") + setup::makerDomain())),
        QStringLiteral("\"manageUrl\" must be an address of %1, not evil%1.").arg(setup::makerDomain()));
}

void tst_SetupFile::storageSection()
{
    QFETCH(QJsonObject, storage);
    QFETCH(QString, reason);
    QFETCH(bool, canDelete);
    // A valid Links section beside it, so that a broken storage section shows as a problems line.
    const setup::Result result = setup::parse(bytes(fileWith(storage, validLinks())));
    // There must be a file even when storage is broken, because the Links section beside it is
    // usable.
    QVERIFY2(result.file, qPrintable(result.error));
    if (!reason.isEmpty()) {
        QVERIFY(!result.file->storage);
        // The section's name is put in front of the reason, and the list must hold this one entry.
        QCOMPARE(result.file->problems, QStringList { QStringLiteral("Cellarium: ") + reason });
        return;
    }
    QVERIFY(result.file->problems.isEmpty());
    QVERIFY(result.file->storage);
    const setup::Storage &read = *result.file->storage;
    QCOMPARE(read.canDelete, canDelete);
    // Expects the trimmed text, which matters for the row with blanks around the secret.
    QCOMPARE(read.secretAccessKey, storage.value(QStringLiteral("secretAccessKey")).toString().trimmed());
    QCOMPARE(read.bucket, storage.value(QStringLiteral("bucket")).toString());
    // A file that does not say how buckets are addressed is read as "path".
    QCOMPARE(read.addressing, storage.value(QStringLiteral("addressing")).toString(QStringLiteral("path")));
}

void tst_SetupFile::linksSection_data()
{
    QTest::addColumn<QJsonObject>("links");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("api");

    const QJsonObject good = validLinks();
    const QString defaultApi = AppSettings::defaultLinksApiBaseUrl();
    const auto set
        = [&good](const char *key, const QJsonValue &value) { return with(good, QString::fromLatin1(key), value); };
    QTest::newRow("valid") << good << QString() << QStringLiteral("go.example.org") << defaultApi;
    // Host names do not depend on case, so the domain is stored in lower case and can be compared
    // directly.
    QTest::newRow("domain in capitals") << set("domain", QStringLiteral("Go.Example.ORG")) << QString()
                                        << QStringLiteral("go.example.org") << defaultApi;
    // Refused as typed, not converted to its xn-- form. The endpoint is treated differently:
    // foreignHosts_data() has an IDN host that is accepted.
    QTest::newRow("IDN domain") << set("domain", QStringLiteral("gö.example.org"))
                                << QStringLiteral("\"domain\" is not valid.") << QString() << QString();
    QTest::newRow("IP as domain") << set("domain", QStringLiteral("192.168.1.2"))
                                  << QStringLiteral("\"domain\" is not valid.") << QString() << QString();
    QTest::newRow("domain with path") << set("domain", QStringLiteral("go.example.org/x"))
                                      << QStringLiteral("\"domain\" is not valid.") << QString() << QString();
    // The path belongs to the address and must survive unchanged.
    QTest::newRow("own api") << set("api", makerUrl("l.", "/v2")) << QString() << QStringLiteral("go.example.org")
                             << makerUrl("l.", "/v2");
    // A scheme in capitals is the same address; the program keeps it as "https://".
    QTest::newRow("api scheme in capitals") << set("api", makerUrl("l.", "/v2").replace(0, 5, QStringLiteral("hTtPs")))
                                            << QString() << QStringLiteral("go.example.org") << makerUrl("l.", "/v2");
    QTest::newRow("api over http") << set("api", QStringLiteral("http://links.example.org"))
                                   << QStringLiteral("\"api\" must start with https://.") << QString() << QString();
    QTest::newRow("token missing") << set("token", QJsonValue::Undefined) << QStringLiteral("\"token\" is missing.")
                                   << QString() << QString();
    // 60000 characters still fit in the 65536 bytes allowed for a file, so it is the token's own
    // limit that answers here.
    QTest::newRow("token huge") << set("token", QString(60000, QLatin1Char('t')))
                                << QStringLiteral("\"token\" is not valid.") << QString() << QString();
    // The rule for dashboard addresses holds for this section as well, and an IP address never
    // lies in the maker's domain.
    QTest::newRow("dashboard elsewhere")
        << set("manageUrl", QStringLiteral("https://192.0.2.7/"))
        << QStringLiteral("\"manageUrl\" must be an address of %1, not 192.0.2.7.").arg(setup::makerDomain())
        << QString() << QString();
}

void tst_SetupFile::linksSection()
{
    QFETCH(QJsonObject, links);
    QFETCH(QString, reason);
    QFETCH(QString, domain);
    QFETCH(QString, api);
    // The valid storage section keeps the file usable, so a fault in Links shows up as a problem
    // line and not as an error.
    const setup::Result result = setup::parse(bytes(fileWith(validStorage(), links)));
    QVERIFY2(result.file, qPrintable(result.error));
    if (!reason.isEmpty()) {
        QVERIFY(!result.file->links);
        QCOMPARE(result.file->problems, QStringList { QStringLiteral("Links: ") + reason });
        return;
    }
    QVERIFY(result.file->links);
    QCOMPARE(result.file->links->domain, domain);
    QCOMPARE(result.file->links->api, api);
}

void tst_SetupFile::partlyUsableFile()
{
    // The capital B makes the storage section invalid while Links stays good.
    QJsonObject top = fileWith(with(validStorage(), QStringLiteral("bucket"), QStringLiteral("Bad")), validLinks());
    // The name is trimmed, and the issuer of 500 characters is cut to 200. These are descriptive
    // texts, so they are tidied and not refused.
    top.insert(QStringLiteral("name"), QStringLiteral("  Team setup  "));
    top.insert(QStringLiteral("issuer"), QString(500, QLatin1Char('i')));
    top.insert(QStringLiteral("created"), QStringLiteral("2026-11-02T09:30:00Z"));
    const setup::Result result = setup::parse(bytes(top));
    QVERIFY(result.file);
    QVERIFY(!result.file->storage);
    QVERIFY(result.file->links);
    QCOMPARE(result.file->problems, QStringList { QStringLiteral("Cellarium: \"bucket\" is not valid.") });
    QCOMPARE(result.file->name, QStringLiteral("Team setup"));
    QCOMPARE(result.file->issuer.size(), 200);
    // The Z in the file means UTC, so the expected time must be UTC too.
    QCOMPARE(result.file->created, QDateTime(QDate(2026, 11, 2), QTime(9, 30), Qt::UTC));

    // A date that cannot be read and a name that is a number are dropped without a word. The file
    // is still usable, since no setting depends on them.
    top.insert(QStringLiteral("created"), QStringLiteral("yesterday"));
    top.insert(QStringLiteral("name"), 7);
    const setup::Result loose = setup::parse(bytes(top));
    QVERIFY(loose.file);
    QVERIFY(!loose.file->created.isValid());
    QVERIFY(loose.file->name.isEmpty());
}

// Lists the hosts outside the maker's domain that an import would make the program use. They are
// not errors: these rows all parse without problems.
void tst_SetupFile::foreignHosts_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("publicUrl");
    QTest::addColumn<QString>("api");
    QTest::addColumn<QStringList>("foreign");
    QTest::addColumn<QString>("domain"); // of the short links; empty: one of the maker's

    const QString domain = setup::makerDomain();
    const QString own = makerUrl("s3.");
    QTest::newRow("maker's own") << own << QString() << QString() << QStringList() << QString();
    // The bare domain counts as the maker's own, not just the hosts below it.
    QTest::newRow("the domain itself") << QStringLiteral("https://") + domain << QString() << QString() << QStringList()
                                       << QString();
    // Without a dot in front of the domain this is somebody else's host, so it has to be listed.
    QTest::newRow("lookalike") << QStringLiteral("https://evil") + domain << QString() << QString()
                               << QStringList { QStringLiteral("evil") + domain } << QString();
    // Here the maker's domain is merely the beginning of the name. The end of a host name decides
    // whom it belongs to.
    QTest::newRow("maker's name inside") << QStringLiteral("https://") + domain + QStringLiteral(".evil.net")
                                         << QString() << QString()
                                         << QStringList { domain + QStringLiteral(".evil.net") } << QString();
    // The host is listed without its port.
    QTest::newRow("IP endpoint") << QStringLiteral("https://203.0.113.9:9000") << QString() << QString()
                                 << QStringList { QStringLiteral("203.0.113.9") } << QString();
    QTest::newRow("IDN endpoint") << QStringLiteral("https://bücher.example") << QString() << QString()
                                  << QStringList { QStringLiteral("xn--bcher-kva.example") }
                                  // shown as it is spelt on the wire
                                  << QString();
    QTest::newRow("capitals") << QStringLiteral("https://S3.Other.Example") << QString() << QString()
                              << QStringList { QStringLiteral("s3.other.example") } << QString();
    QTest::newRow("custom domain elsewhere") << own << QStringLiteral("https://cdn.example.org") << QString()
                                             << QStringList { QStringLiteral("cdn.example.org") } << QString();
    // x.example.org occurs in the endpoint and in the API address but is listed once. The order is
    // that of first use: endpoint, public address, API.
    QTest::newRow("all three, deduplicated")
        << QStringLiteral("https://x.example.org") << QStringLiteral("https://cdn.example.org")
        << QStringLiteral("https://x.example.org/api")
        << QStringList { QStringLiteral("x.example.org"), QStringLiteral("cdn.example.org") } << QString();
    // Short links on it go to the clipboard and out to whoever opens them.
    QTest::newRow("links domain elsewhere")
        << own << QString() << QString() << QStringList { QStringLiteral("go.example.org") }
        << QStringLiteral("go.example.org");
    QTest::newRow("links domain in capitals")
        << own << QString() << QString() << QStringList { QStringLiteral("go.example.org") }
        << QStringLiteral("Go.Example.ORG");
    // "go" joined on without a dot, so it is a lookalike again, this time as the domain of the
    // short links.
    QTest::newRow("links domain lookalike")
        << own << QString() << QString() << QStringList { QStringLiteral("go") + domain }
        << QString(QStringLiteral("go") + domain);
    QTest::newRow("links domain of the maker")
        << own << QString() << QString() << QStringList() << QString(QStringLiteral("s.") + domain);
    // A host already listed for the endpoint is not repeated for the links domain.
    QTest::newRow("links domain on the endpoint's host")
        << QStringLiteral("https://x.example.org") << QString() << QString()
        << QStringList { QStringLiteral("x.example.org") } << QStringLiteral("x.example.org");
}

void tst_SetupFile::foreignHosts()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, publicUrl);
    QFETCH(QString, api);
    QFETCH(QStringList, foreign);
    QFETCH(QString, domain);
    QJsonObject storage = with(validStorage(), QStringLiteral("endpoint"), endpoint);
    if (!publicUrl.isEmpty())
        storage.insert(QStringLiteral("publicUrl"), publicUrl);
    // Without an address in the row, the default Links API applies, and its host is not expected
    // in the list.
    QJsonObject links = api.isEmpty() ? validLinks() : with(validLinks(), QStringLiteral("api"), api);
    // The domain in validLinks() is itself foreign, so rows that are not about it get one below
    // the maker's domain. Otherwise it would appear in every expected list.
    links.insert(QStringLiteral("domain"), domain.isEmpty() ? QStringLiteral("go.") + setup::makerDomain() : domain);
    const setup::Result result = setup::parse(bytes(fileWith(storage, links)));
    QVERIFY2(result.file, qPrintable(result.error));
    // Reporting a foreign host must not turn its section into a broken one.
    QVERIFY(result.file->problems.isEmpty());
    QCOMPARE(result.file->foreignHosts, foreign);
}

void tst_SetupFile::readsFromDisk()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("team.ivoreld"));
    // The file does not exist yet. Just the fixed first 29 characters are compared, because the
    // system's own reason follows the colon.
    QCOMPARE(setup::readFile(path).error.left(29), QStringLiteral("The file could not be opened:"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes(fileWith(validStorage(), {})));
    file.close();
    QVERIFY(setup::readFile(path).file);

    // Opening with WriteOnly cuts the file to zero length, so nothing of the valid document
    // remains.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Over the limit of 65536 and not valid JSON either. As in parse(), the size is what gets
    // reported.
    file.write(QByteArray(70000, '{'));
    file.close();
    QCOMPARE(setup::readFile(path).error, QStringLiteral("This file is too large to be an Ivoreld setup file."));
}

void tst_SetupFile::reviewRowsAndApply()
{
    QJsonObject storage = validStorage();
    // Upload alone turns deleting off, which gives the "Deleting uploads" row a value to check
    // below.
    storage.insert(QStringLiteral("permissions"), QJsonArray { QStringLiteral("upload") });
    storage.insert(QStringLiteral("manageUrl"), makerUrl("dash."));
    const setup::Result result = setup::parse(bytes(fileWith(storage, validLinks())));
    QVERIFY(result.file);

    AppSettings fresh;
    // A group chosen earlier, so that the list has a group to show and apply() has one to reset.
    fresh.linksFolderId = 12;
    // Compares the file with the current settings and returns the rows to show before anything is
    // changed.
    const QList<setup::Change> rows = setup::changes(*result.file, fresh);
    QStringList settings;
    for (const setup::Change &row : rows)
        settings << row.section + QLatin1Char('/') + row.setting;
    // The order is part of the check, and the tests by index below rely on it: 0 is the bucket, 5
    // the addresses, 8 deleting and 15, the last, the group.
    QCOMPARE(settings,
        QStringLiteral("Cellarium/Bucket,Cellarium/Endpoint,Cellarium/Region,Cellarium/Access key ID,"
                       "Cellarium/Secret access key,Cellarium/Addresses,Cellarium/Public address,"
                       "Cellarium/Dashboard address,Cellarium/Deleting uploads,Cellarium/Upload after capture,"
                       "Links/Short links,Links/Domain,Links/API key,Links/API address,Links/Dashboard address,"
                       "Links/Group")
            .split(QLatin1Char(',')));
    for (const setup::Change &row : rows) {
        // The secrets never appear in the review.
        QVERIFY(!row.now.contains(QLatin1String("s3cr3t")) && !row.after.contains(QLatin1String("s3cr3t")));
        QVERIFY(!row.after.contains(QLatin1String("links-token")));
        // A secret row has both texts empty. It follows that other rows must say something, which
        // is why an unset value reads "Not set".
        QCOMPARE(row.isSecret, row.now.isEmpty() && row.after.isEmpty());
    }
    QCOMPARE(rows.at(0).now, QStringLiteral("Not set"));
    QCOMPARE(rows.at(5).after, QStringLiteral("Path (endpoint/bucket)"));
    QCOMPARE(rows.at(8).after, QStringLiteral("Not allowed"));
    QCOMPARE(rows.at(15).now, QStringLiteral("ID 12"));

    AppSettings configured = fresh;
    // An existing bucket marks a user who has already set up uploads.
    configured.storageBucket = QStringLiteral("old");
    configured.uploadAfterCapture = false;
    // One row fewer, 15 instead of 16. This goes with apply() below, which leaves such a user's
    // choice about uploading after a capture alone.
    QCOMPARE(setup::changes(*result.file, configured).size(), rows.size() - 1);

    QMap<QString, QString> secrets;
    AppSettings applied = configured;
    // Changes the settings in place and puts the secrets in a separate map, keyed by their
    // keychain names, so the caller can store them apart from the settings.
    setup::apply(*result.file, applied, secrets);
    QCOMPARE(applied.uploadAfterCapture, false); // a user with a bucket keeps their choice
    QCOMPARE(applied.storageBucket, QStringLiteral("team-shots"));
    QCOMPARE(applied.storageCanDelete, false);
    QCOMPARE(applied.storageManageUrl, makerUrl("dash."));
    QCOMPARE(applied.linksDomain, QStringLiteral("go.example.org"));
    // Group 12 was chosen under the previous Links setup. The file names no group, so the choice
    // goes back to none.
    QCOMPARE(applied.linksFolderId, 0);
    QVERIFY(applied.linksEnabled);
    // Settings that the file has no say in stay as they were.
    QCOMPARE(applied.saveDirectory, configured.saveDirectory);
    // The real value arrives here although the review rows never showed it.
    QCOMPARE(secrets.value(QLatin1String(secret::kStorageSecretKey)), QStringLiteral("s3cr3t/Key+value"));
    QCOMPARE(secrets.value(QLatin1String(secret::kLinksApiKey)), QStringLiteral("links-token-123"));

    AppSettings empty;
    // Default settings have no bucket, so the import counts as the first setup and turns uploading
    // after a capture on.
    setup::apply(*result.file, empty, secrets);
    QVERIFY(empty.uploadAfterCapture);
}

// Runs with a QCoreApplication, since nothing here needs a window. Unlike the dialog tests, these
// run without a display.
QTEST_GUILESS_MAIN(tst_SetupFile)
#include "tst_SetupFile.moc"
