/*
 * Tests how the updater orders versions, picks the download key for a processor and turns manifest
 * bytes into an UpdateInfo. The cases are tables: a _data method fills the rows and the method of
 * the same name runs once for each. The parsing rows follow one split: bad JSON or a bad version
 * rejects the whole manifest, while an unusable download or page only empties its own fields and
 * the new version is still reported. Two small builders write the JSON around the one value that a
 * row varies.
 */
#include <QSysInfo>
#include <QTest>

#include "update/UpdateManifest.h"

using namespace ivoreld;

class tst_UpdateManifest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isNewer_data();
    void isNewer();
    void platformKey_data();
    void platformKey();
    void buildArchitectureChoosesTheKey();
    void parse_data();
    void parse();
    void otherArchitecturesDownloadsAreIgnored();
};

// The answer is strict, so equal versions give false. A text that is no version gives false on
// either side, so it neither counts as an update nor gets one offered over it.
void tst_UpdateManifest::isNewer_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("newer");

    // The first segment that differs decides: 2 is over 1, and the 0 against 7 after it no longer
    // matters.
    QTest::newRow("minor over patch") << "0.2.0"
                                      << "0.1.7" << true;
    // Compared as text, "10" would sort before "9" and this update would be missed.
    QTest::newRow("10 over 9, as numbers") << "0.1.10"
                                           << "0.1.9" << true;
    QTest::newRow("9 under 10") << "0.1.9"
                                << "0.1.10" << false;
    // The v is dropped and missing segments count as zero, so v0.2 is the same version as 0.2.0.
    QTest::newRow("v prefix, trailing zero") << "v0.2"
                                             << "0.2.0" << false;
    QTest::newRow("capital V") << "V2"
                               << "1.9.9" << true;
    QTest::newRow("white space around") << "  v1.2 \n"
                                        << "1.1" << true;
    // With equal numbers, a version without a label ranks above one with a label.
    QTest::newRow("release over pre-release") << "1.0.0"
                                              << "1.0.0-beta" << true;
    QTest::newRow("pre-release under release") << "1.0.0-beta"
                                               << "1.0.0" << false;
    QTest::newRow("rc2 over rc1") << "1.0.0-rc2"
                                  << "1.0.0-rc1" << true;
    // The labels are "beta.10" and "beta.9". As text the first difference is 1 against 9, so
    // beta.10 ranks lower, unlike under Semantic Versioning, where such parts compare as numbers.
    QTest::newRow("labels compare as text") << "1.0.0-beta.10"
                                            << "1.0.0-beta.9" << false;
    // The label may start without a hyphen: 1.2rc1 is 1.2 with the label rc1, so plain 1.2 is
    // newer.
    QTest::newRow("letters straight after the digits") << "1.2"
                                                       << "1.2rc1" << true;
    // What follows the plus sign plays no part, so these two are equal.
    QTest::newRow("build metadata ignored") << "1.0.0+build7"
                                            << "1.0.0" << false;
    QTest::newRow("build metadata on both") << "1.0.0+b2"
                                            << "1.0.0+b1" << false;
    // A hyphen with nothing after it must not make 1.0.0 a pre-release.
    QTest::newRow("empty label is no label") << "1.0.0-"
                                             << "1.0.0" << false;
    QTest::newRow("equal") << "0.1.7"
                           << "0.1.7" << false;
    // The number of segments has no fixed limit. The missing fifth segment counts as 0, and 5 is
    // over it; in the next row 0 meets 0 and the versions are equal.
    QTest::newRow("five segments") << "1.2.3.4.5"
                                   << "1.2.3.4" << true;
    QTest::newRow("five segments equal with zeros") << "1.2.3.4.0"
                                                    << "1.2.3.4" << false;
    QTest::newRow("leading zero is the same number") << "01.2"
                                                     << "1.2" << false;
    QTest::newRow("leading zero still compares") << "01.3"
                                                 << "1.2" << true;
    QTest::newRow("negative is no version") << "-1"
                                            << "0.1" << false;
    // Read as a number, -1 would be below 0.1 and the answer would be true. It is false because -1
    // is no version at all.
    QTest::newRow("over a negative") << "0.1"
                                     << "-1" << false;
    QTest::newRow("over a word") << "1.0"
                                 << "latest" << false;
    QTest::newRow("a word") << "latest"
                            << "0.1" << false;
    QTest::newRow("empty") << ""
                           << "0.1" << false;
    QTest::newRow("only v") << "v"
                            << "0.1" << false;
    // These are Arabic-Indic digits for 1.2. A check that took any Unicode digit would find 1.2
    // over 0.1, so false shows that only the digits 0 to 9 count.
    QTest::newRow("digits of another script") << QString::fromUtf8("\u0661.\u0662") << "0.1" << false;
    // Numbers past any machine word compare exactly: wrapping round would make them small.
    QTest::newRow("2^64 over 2^64-1") << "18446744073709551616"
                                      << "18446744073709551615" << true;
    QTest::newRow("2^64-1 under 2^64") << "18446744073709551615"
                                       << "18446744073709551616" << false;
    // The second segment decides here, and it has far more digits than 64 bits can hold.
    QTest::newRow("huge over small") << "1.99999999999999999999999999999"
                                     << "1.2" << true;
    QTest::newRow("small under huge") << "1.2"
                                      << "99999999999999999999999999999" << false;
    // The four leading zeros must be dropped before lengths are compared, or the longer text would
    // look like the larger number.
    QTest::newRow("huge with leading zeros equal") << "000099999999999999999999"
                                                   << "99999999999999999999" << false;
}

void tst_UpdateManifest::isNewer()
{
    QFETCH(QString, candidate);
    QFETCH(QString, current);
    QFETCH(bool, newer);
    QCOMPARE(update::isNewer(candidate, current), newer);
}

// The left column holds processor names as Qt reports them, the right one the keys that manifests
// use. An empty key means that there is no download for that processor.
void tst_UpdateManifest::platformKey_data()
{
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<QString>("key");
    QTest::newRow("x86-64") << "x86_64"
                            << "linux-x86_64";
    // The two names differ for this processor: Qt says arm64, the manifest says aarch64, so the
    // name can't simply be put after "linux-".
    QTest::newRow("arm64") << "arm64"
                           << "linux-aarch64";
    // No release is built for these: an x86-64 file would pass its checksum and then not start.
    QTest::newRow("32-bit arm") << "arm"
                                << "";
    QTest::newRow("riscv") << "riscv64"
                           << "";
    QTest::newRow("32-bit x86") << "i386"
                                << "";
    QTest::newRow("power") << "power64"
                           << "";
    QTest::newRow("unknown") << ""
                             << "";
}

void tst_UpdateManifest::platformKey()
{
    QFETCH(QString, architecture);
    QFETCH(QString, key);
    QCOMPARE(update::platformKeyFor(architecture), key);
}

void tst_UpdateManifest::buildArchitectureChoosesTheKey()
{
    // The key follows the processor that the program was built for, not the one it happens to run
    // on. On processors other than the two below, this is the only check.
    QCOMPARE(update::platformKey(), update::platformKeyFor(QSysInfo::buildCpuArchitecture()));
#if defined(__x86_64__)
    QCOMPARE(update::platformKey(), QStringLiteral("linux-x86_64"));
#elif defined(__aarch64__)
    QCOMPARE(update::platformKey(), QStringLiteral("linux-aarch64"));
#endif
}

namespace
{

// 64 lower-case hexadecimal digits, the written form of the 32 bytes of a SHA-256 sum.
const QByteArray kSum = QByteArray(64, 'a');

// The entry is put in as raw JSON, so a row can pass something other than an object. It stands
// under linux-x86_64, the key that parse() asks for.
QByteArray manifest(const QByteArray &file, const QByteArray &rest = QByteArray())
{
    return "{\"version\": \"0.2.0\", \"released\": \"2025-03-07\", \"notes\": \"* fixes\", "
           "\"page\": \"https://tarvona.example/releases/0.2.0\""
        + rest + ", \"files\": {\"linux-x86_64\": " + file + "}}";
}

// The arguments are raw JSON values and texts must bring their own quotes. That lets a row pass 42
// as an address or "1234" in quotes as a size.
QByteArray file(const QByteArray &url, const QByteArray &sha256, const QByteArray &size)
{
    return "{\"url\": " + url + ", \"sha256\": " + sha256 + ", \"size\": " + size + "}";
}

} // namespace

// Rows with an error leave the remaining columns blank, since parse() stops before it reads them.
// Rows with an empty address also expect an empty checksum and size 0: one bad field removes the
// whole download.
void tst_UpdateManifest::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // True refuses plain http for downloads and pages; false lets it through, as a server on
    // loopback needs.
    QTest::addColumn<bool>("requireHttps");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("url"); // empty: no download
    QTest::addColumn<QByteArray>("sha256");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("page");

    const QString noJson = QStringLiteral("The update information is not valid JSON.");
    const QString noVersion = QStringLiteral("The update information has no valid version.");
    const QString page = QStringLiteral("https://tarvona.example/releases/0.2.0");
    const QString url = QStringLiteral("https://cdn.tarvona.example/Ivoreld-0.2.0.AppImage");
    const QByteArray quotedUrl = "\"" + url.toUtf8() + "\"";
    const QByteArray quotedSum = "\"" + kSum + "\"";

    QTest::newRow("complete") << manifest(file(quotedUrl, quotedSum, "1234")) << true << QString() << "0.2.0" << url
                              << kSum << qint64(1234) << page;
    QTest::newRow("not JSON") << QByteArray("version: 0.2.0") << true << noJson << ""
                              << "" << QByteArray() << qint64(0) << "";
    QTest::newRow("empty") << QByteArray() << true << noJson << ""
                           << "" << QByteArray() << qint64(0) << "";
    // This and the next row are valid JSON, but the top level is no object, which is reported with
    // the same message.
    QTest::newRow("array") << QByteArray("[{\"version\": \"0.2.0\"}]") << true << noJson << ""
                           << "" << QByteArray() << qint64(0) << "";
    QTest::newRow("string document") << QByteArray("\"0.2.0\"") << true << noJson << ""
                                     << "" << QByteArray() << qint64(0) << "";
    QTest::newRow("no version") << QByteArray("{\"files\": {}}") << true << noVersion << ""
                                << "" << QByteArray() << qint64(0) << "";
    QTest::newRow("version latest") << QByteArray("{\"version\": \"latest\"}") << true << noVersion << ""
                                    << "" << QByteArray() << qint64(0) << "";
    QTest::newRow("version -1") << QByteArray("{\"version\": \"-1\"}") << true << noVersion << ""
                                << "" << QByteArray() << qint64(0) << "";
    // The version must be a JSON text. A number is refused even though 0.2 would read as a
    // version.
    QTest::newRow("version as number") << QByteArray("{\"version\": 0.2}") << true << noVersion << ""
                                       << "" << QByteArray() << qint64(0) << "";
    QTest::newRow("version as object") << QByteArray("{\"version\": {\"major\": 1}}") << true << noVersion << ""
                                       << "" << QByteArray() << qint64(0) << "";
    QTest::newRow("version null") << QByteArray("{\"version\": null}") << true << noVersion << ""
                                  << "" << QByteArray() << qint64(0) << "";
    // Nothing but the version is required. The spaces around it are removed before it is stored.
    QTest::newRow("version only") << QByteArray("{\"version\": \" 1.2.3.4.5 \"}") << true << QString() << "1.2.3.4.5"
                                  << "" << QByteArray() << qint64(0) << "";
    // The text is kept, not rebuilt from the parsed numbers, so 01.2 doesn't turn into 1.2.
    QTest::newRow("version with leading zero kept as written")
        << QByteArray("{\"version\": \"01.2\"}") << true << QString() << "01.2"
        << "" << QByteArray() << qint64(0) << "";
    QTest::newRow("huge version") << QByteArray("{\"version\": \"99999999999999999999999999.1\"}") << true << QString()
                                  << "99999999999999999999999999.1"
                                  << "" << QByteArray() << qint64(0) << "";
    // Only the download is lost. The version and the page survive, so the user can still be sent
    // to the page.
    QTest::newRow("http download refused")
        << manifest(file("\"http://cdn.tarvona.example/a\"", quotedSum, "1")) << true << QString() << "0.2.0"
        << "" << QByteArray() << qint64(0) << page;
    QTest::newRow("http download on loopback")
        << manifest(file("\"http://127.0.0.1:8080/a\"", quotedSum, "1")) << false << QString() << "0.2.0"
        << "http://127.0.0.1:8080/a" << kSum << qint64(1) << page;
    // Not requiring https admits http and nothing more: ftp and file addresses are refused here
    // although the flag is false.
    QTest::newRow("ftp download") << manifest(file("\"ftp://cdn.tarvona.example/a\"", quotedSum, "1")) << false
                                  << QString() << "0.2.0"
                                  << "" << QByteArray() << qint64(0) << page;
    QTest::newRow("file download") << manifest(file("\"file:///etc/passwd\"", quotedSum, "1")) << false << QString()
                                   << "0.2.0"
                                   << "" << QByteArray() << qint64(0) << page;
    // The scheme is right, but three slashes leave the host empty.
    QTest::newRow("download without host")
        << manifest(file("\"https:///a\"", quotedSum, "1")) << true << QString() << "0.2.0"
        << "" << QByteArray() << qint64(0) << page;
    QTest::newRow("url as number") << manifest(file("42", quotedSum, "1")) << true << QString() << "0.2.0"
                                   << "" << QByteArray() << qint64(0) << page;
    // The sum is trimmed and turned to lower case, so it can be compared with a computed one as it
    // is: 64 capital As and a space become kSum.
    QTest::newRow("checksum upper case with space") << manifest(file(quotedUrl, "\"" + kSum.toUpper() + " \"", "5"))
                                                    << true << QString() << "0.2.0" << url << kSum << qint64(5) << page;
    QTest::newRow("checksum of 63 digits")
        << manifest(file(quotedUrl, "\"" + kSum.left(63) + "\"", "5")) << true << QString() << "0.2.0"
        << "" << QByteArray() << qint64(0) << page;
    QTest::newRow("checksum of 65 digits")
        << manifest(file(quotedUrl, "\"" + kSum + "a\"", "5")) << true << QString() << "0.2.0"
        << "" << QByteArray() << qint64(0) << page;
    // The length is right, 63 digits and a g, so only a look at the characters themselves can
    // refuse it.
    QTest::newRow("checksum not hexadecimal")
        << manifest(file(quotedUrl, "\"" + kSum.left(63) + "g\"", "5")) << true << QString() << "0.2.0"
        << "" << QByteArray() << qint64(0) << page;
    // 32 digits, a space and 31 digits make 64 characters. The length fits, and trimming doesn't
    // reach a space in the middle.
    QTest::newRow("checksum with space inside")
        << manifest(file(quotedUrl, "\"" + kSum.left(32) + " " + kSum.left(31) + "\"", "5")) << true << QString()
        << "0.2.0"
        << "" << QByteArray() << qint64(0) << page;
    QTest::newRow("checksum as number") << manifest(file(quotedUrl, "1234", "5")) << true << QString() << "0.2.0"
                                        << "" << QByteArray() << qint64(0) << page;
    QTest::newRow("checksum missing") << manifest("{\"url\": " + quotedUrl + "}") << true << QString() << "0.2.0"
                                      << "" << QByteArray() << qint64(0) << page;
    // The size is what bounds a download: without a usable one the release page is offered instead.
    QTest::newRow("size missing") << manifest("{\"url\": " + quotedUrl + ", \"sha256\": " + quotedSum + "}") << true
                                  << QString() << "0.2.0"
                                  << "" << QByteArray() << qint64(0) << page;
    QTest::newRow("size 0") << manifest(file(quotedUrl, quotedSum, "0")) << true << QString() << "0.2.0"
                            << "" << QByteArray() << qint64(0) << page;
    // 1073741824 is 1024 * 1024 * 1024, or 1 GiB. The limit itself is accepted, and the next row,
    // one byte more, is refused.
    QTest::newRow("size of the largest release") << manifest(file(quotedUrl, quotedSum, "1073741824")) << true
                                                 << QString() << "0.2.0" << url << kSum << qint64(1073741824) << page;
    QTest::newRow("size past the largest release")
        << manifest(file(quotedUrl, quotedSum, "1073741825")) << true << QString() << "0.2.0"
        << "" << QByteArray() << qint64(0) << page;
    QTest::newRow("size 10 GB") << manifest(file(quotedUrl, quotedSum, "10737418240")) << true << QString() << "0.2.0"
                                << "" << QByteArray() << qint64(0) << page;
    QTest::newRow("size negative") << manifest(file(quotedUrl, quotedSum, "-5")) << true << QString() << "0.2.0"
                                   << "" << QByteArray() << qint64(0) << page;
    QTest::newRow("size as text") << manifest(file(quotedUrl, quotedSum, "\"1234\"")) << true << QString() << "0.2.0"
                                  << "" << QByteArray() << qint64(0) << page;
    // A size must be a whole number; it isn't rounded to 12.
    QTest::newRow("size fractional") << manifest(file(quotedUrl, quotedSum, "12.5")) << true << QString() << "0.2.0"
                                     << "" << QByteArray() << qint64(0) << page;
    // The value has to be checked while it is still a double: converting 1e300 to a 64-bit integer
    // is undefined in C++.
    QTest::newRow("size beyond 64 bits") << manifest(file(quotedUrl, quotedSum, "1e300")) << true << QString()
                                         << "0.2.0"
                                         << "" << QByteArray() << qint64(0) << page;
    // The address alone, where an object is expected, has no checksum or size to go with it.
    QTest::newRow("file entry not an object") << manifest("\"" + url.toUtf8() + "\"") << true << QString() << "0.2.0"
                                              << "" << QByteArray() << qint64(0) << page;
    QTest::newRow("files not an object") << QByteArray("{\"version\": \"0.2.0\", \"files\": [1, 2]}") << true
                                         << QString() << "0.2.0"
                                         << "" << QByteArray() << qint64(0) << "";
    QTest::newRow("ftp page") << manifest(file(quotedUrl, quotedSum, "1")).replace("https://tarvona", "ftp://tarvona")
                              << false << QString() << "0.2.0" << url << kSum << qint64(1) << "";
    QTest::newRow("http page refused")
        << manifest(file(quotedUrl, quotedSum, "1")).replace("https://tarvona", "http://tarvona") << true << QString()
        << "0.2.0" << url << kSum << qint64(1) << "";
    // The page is meant to be opened, so a scheme other than http or https is refused even without
    // the https requirement.
    QTest::newRow("javascript page") << QByteArray("{\"version\": \"0.2.0\", \"page\": \"javascript:alert(1)\"}")
                                     << false << QString() << "0.2.0"
                                     << "" << QByteArray() << qint64(0) << "";
    QTest::newRow("page as number") << QByteArray("{\"version\": \"0.2.0\", \"page\": 7}") << false << QString()
                                    << "0.2.0"
                                    << "" << QByteArray() << qint64(0) << "";
}

void tst_UpdateManifest::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, requireHttps);
    QFETCH(QString, error);
    QFETCH(QString, version);
    QFETCH(QString, url);
    QFETCH(QByteArray, sha256);
    QFETCH(qint64, size);
    QFETCH(QString, page);

    // A value that no row expects, so a rejection that forgot to write its reason would be
    // noticed.
    QString reported = QStringLiteral("unchanged");
    // The key is given outright instead of taken from platformKey(), so the rows give the same
    // results on every processor.
    const std::optional<UpdateInfo> info
        = update::parseManifest(bytes, QStringLiteral("linux-x86_64"), &reported, requireHttps);
    if (!error.isEmpty()) {
        QVERIFY(!info);
        QCOMPARE(reported, error);
        // The caller may not want the reason.
        QVERIFY(!update::parseManifest(bytes, QStringLiteral("linux-x86_64"), nullptr, requireHttps));
        return;
    }
    QVERIFY(info);
    QCOMPARE(info->version, version);
    // An empty QUrl turns into an empty text, which equals the blank column of the rows without a
    // download.
    QCOMPARE(info->url.toString(), url);
    QCOMPARE(info->sha256, sha256);
    QCOMPARE(info->size, size);
    QCOMPARE(info->page.toString(), page);
    // url and checksum come together or not at all.
    QCOMPARE(info->url.isEmpty(), info->sha256.isEmpty());
}

void tst_UpdateManifest::otherArchitecturesDownloadsAreIgnored()
{
    // Both entries are complete and would be accepted under their own key, so only the key can be
    // the reason to ignore them. Notes given as a number are a harmless mistake that leaves the
    // notes empty.
    const QByteArray bytes = "{\"version\": \"v0.2.0\", \"released\": \"2025-03-07\", \"notes\": 5, \"files\": {"
                             "\"linux-aarch64\": {\"url\": \"https://x.example/arm\", \"sha256\": \""
        + kSum
        + "\", \"size\": 3},"
          "\"windows-x86_64\": {\"url\": \"https://x.example/win\", \"sha256\": \""
        + kSum + "\", \"size\": 3}}}";
    std::optional<UpdateInfo> info = update::parseManifest(bytes, QStringLiteral("linux-x86_64"), nullptr, true);
    QVERIFY(info);
    // The v is ignored when comparing but kept in the stored version.
    QCOMPARE(info->version, QStringLiteral("v0.2.0"));
    QCOMPARE(info->released, QDate(2025, 3, 7));
    QVERIFY(info->notes.isEmpty());
    QVERIFY(info->url.isEmpty());
    // The same bytes with the other key now give a download, which shows that the entry itself was
    // usable.
    info = update::parseManifest(bytes, QStringLiteral("linux-aarch64"), nullptr, true);
    QVERIFY(info);
    QCOMPARE(info->url, QUrl(QStringLiteral("https://x.example/arm")));
    // A build for a processor without releases gets no download from any entry.
    info = update::parseManifest(bytes, QString(), nullptr, true);
    QVERIFY(info);
    QVERIFY(info->url.isEmpty());
    // Month 13 leaves the date invalid, but the manifest is still accepted; the result is used
    // without a check, so a rejection here would break the test. The dialog drops its "Released"
    // sentence for such a date.
    QVERIFY(!update::parseManifest(
        "{\"version\": \"0.2\", \"released\": \"2025-13-40\"}", QStringLiteral("linux-x86_64"), nullptr, true)
                 ->released.isValid());
}

// Parsing and comparing need no windows, so this runs with a core application and no display.
QTEST_GUILESS_MAIN(tst_UpdateManifest)
#include "tst_UpdateManifest.moc"
