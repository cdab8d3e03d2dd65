/*
 * Runs the updater through its whole path: fetching a release over HTTPS, checking its size and
 * checksum, and putting it in place of an AppImage. initTestCase() makes the certificate and
 * release bytes once; init() then builds a fresh folder tree, environment and server for each data
 * row, and cleanup() takes them down. A test typically describes a download with release(),
 * changes a field or picks a path with a bad answer, and runs it through fetch(). It then checks
 * the error text, the download folder and the old program. The install that succeeds runs in a
 * helper process, because the new program starts only after the updating one has ended.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

#include "support/EndlessHttpServer.h"
#include "support/FileSizeLimit.h"
#include "support/LocalHttpServer.h"
#include "support/MountedAppImage.h"
#include "support/TestCertificate.h"
#include "update/UpdateManifest.h"
#include "update/Updater.h"

using namespace ivoreld;
using namespace ivoreld::test;

namespace
{

const QByteArray kOldProgram = "#!/bin/sh\necho old\n";

// The new release: a small real program that notes how it was started, beside itself. Padded so
// that a file-size limit can stop a copy of it half-way.
QByteArray newProgram()
{
    // The script is 66 bytes, the padding 65536 and the last newline 1, so a release is 65603
    // bytes. The padding sits behind "# ", which makes it one long shell comment. "$*" joins the
    // arguments into one line, and the path built from $0 puts the note beside the installed
    // program, where the restart test looks for it.
    return "#!/bin/sh\nprintf '%s\\n' \"$*\" > \"$(dirname \"$0\")/started\"\nexit 0\n# " + QByteArray(64 * 1024, 'p')
        + "\n";
}

QByteArray hexSum(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives a marker instead of an empty array, so a comparison with
    // expected content fails visibly and a missing file is not taken for an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The permission bits as the file system holds them.
int mode(const QString &path)
{
    struct stat status {
    };
    // The mask keeps the set-id and sticky bits along with the nine permission bits, so a stray
    // one would show. A failed stat gives -1, which equals no real mode.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

} // namespace

// The updater against a real HTTPS server on loopback and a real AppImage-like layout in a
// temporary folder: $APPIMAGE is a small program, $APPDIR its mounted contents (for the updater in
// this process, the folder of this test's executable, so that it counts as running from inside).
// After every failure the files on disk are checked: the program untouched, nothing partial left
// behind.
class tst_Updater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls these slots by name: initTestCase() once, init() and cleanup() around each
    // data row, and a "_data" slot before the test it feeds. Changes a row makes to files or the
    // environment therefore do not reach the next row.
    void initTestCase();
    void init();
    void cleanup();
    void downloads();
    void downloadFailures_data();
    void downloadFailures();
    void downloadIsBounded_data();
    void downloadIsBounded();
    void leftoversAreRemoved();
    void nameFromUrl_data();
    void nameFromUrl();
    void noDownloadForThisSystem();
    void folderNotWritable();
    void laterDuringSlowDownload();
    void redirectToPlainHttp();
    void verify_data();
    void verify();
    void method_data();
    void method();
    void installRefused_data();
    void installRefused();
    void installStopsWhenTheCopyCannotBeWritten();
    void installReplacesAndRestarts_data();
    void installReplacesAndRestarts();

private:
    UpdateInfo release(const QString &path, const QByteArray &bytes) const;
    // Downloads and waits for the end; true when it was downloaded.
    bool fetch(Updater &updater, const UpdateInfo &info, QString *error = nullptr);
    // A failed check inside this helper is recorded and ends the helper, but the calling test goes
    // on to its next statement.
    void checkProgramUntouched();
    QStringList folderEntries() const;

    std::optional<TestCertificate> m_certificate;
    // Made once and kept for the whole run, since the downloads in this process connect to a
    // server that uses this certificate. The helper process does not share it and gets the
    // certificate as a file.
    std::unique_ptr<TrustedCertificate> m_trust;
    std::unique_ptr<LocalHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_home;
    QNetworkAccessManager m_network;
    QString m_appImage;
    // The download folder. init() only sets the path; it is left to the updater to create the
    // folder.
    QString m_folder;
    QByteArray m_release;
};

void tst_Updater::initTestCase()
{
    m_certificate = TestCertificate::create();
    // A skip here skips all the tests of the class, so init() can use m_certificate without
    // checking it again.
    if (!m_certificate)
        QSKIP("No TLS backend or no openssl");
    m_trust = std::make_unique<TrustedCertificate>(m_certificate->certificate);
    m_release = newProgram();
}

// The order matters: the paths come from the temporary home, the environment needs the path of the
// program, and the server must be listening before release() can build an address on it.
void tst_Updater::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    const QDir home(m_home->path());
    QVERIFY(home.mkpath(QStringLiteral("Applications")));
    QVERIFY(home.mkpath(QStringLiteral(".mount_Ivoreld/usr/bin")));
    m_appImage = home.filePath(QStringLiteral("Applications/Ivoreld.AppImage"));
    QFile program(m_appImage);
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write(kOldProgram);
    program.close();
    // These flags are 0400, 0200 and 0040, together 0640. The program is deliberately not
    // executable, so a successful install has to add the owner's execute bit.
    QVERIFY(program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    m_folder = home.filePath(QStringLiteral("cache/updates"));
    test::runThisProcessAsAppImage(m_appImage);

    // A new server for each row starts its request count at zero, which the tests that expect no
    // request rely on.
    m_server = std::make_unique<LocalHttpServer>();
    m_server->setTlsConfiguration(m_certificate->serverConfiguration());
    QVERIFY(m_server->listen());
    // The handler captures its own copy, so it needs no pointer to this object.
    const QByteArray release = m_release;
    // Apart from "/missing", a path is matched by its ending, so the folder in front of it is
    // free. Any other path gets the complete release, which lets tests choose file names of their
    // own.
    m_server->setHandler([release](const RecordedRequest &request) {
        const QByteArray path = request.target;
        if (path == "/missing")
            return ScriptedResponse::answer(404, "<html>not here</html>");
        if (path.endsWith("/long"))
            return ScriptedResponse::answer(200, release + "and more");
        // With 65603 bytes announced and 32801 sent, the client can tell a broken transfer from a
        // complete but short file.
        if (path.endsWith("/cut"))
            // Announces the whole file and ends the connection half-way through it.
            return ScriptedResponse::raw("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(release.size())
                + "\r\n\r\n" + release.left(release.size() / 2));
        if (path.endsWith("/altered")) {
            QByteArray altered = release;
            // One byte changes and the length does not, so the size check passes and only the
            // checksum can catch it.
            altered[20] = 'X';
            return ScriptedResponse::answer(200, altered);
        }
        if (path.endsWith("/short"))
            return ScriptedResponse::answer(200, release.left(release.size() - 1));
        if (path.endsWith("/slow"))
            return ScriptedResponse::trickle(release, 512, 50);
        return ScriptedResponse::answer(200, release, "application/octet-stream");
    });
}

void tst_Updater::cleanup()
{
    // The environment is cleared last, so that no variable is left naming a file in the removed
    // home.
    m_server.reset();
    m_home.reset();
    test::clearAppImageVariables();
}

// Describes a correct release: the checksum and size come from the bytes given, not from what the
// server will send at that path. A test of a failure changes one of the fields afterwards or picks
// a path that answers with something else.
UpdateInfo tst_Updater::release(const QString &path, const QByteArray &bytes) const
{
    UpdateInfo info;
    info.version = QStringLiteral("0.2.0");
    info.url = m_server->url(path);
    info.sha256 = hexSum(bytes);
    info.size = bytes.size();
    info.page = QUrl(QStringLiteral("https://tarvona.example/releases/0.2.0"));
    return info;
}

// False also covers a timeout and a second outcome, and the error text is then left as it was. A
// test that expects a failure must therefore compare the text too, not just the result.
bool tst_Updater::fetch(Updater &updater, const UpdateInfo &info, QString *error)
{
    // Both spies exist before download() is called, so a refusal reported during the call itself
    // is counted as well.
    QSignalSpy downloaded(&updater, &Updater::downloaded);
    QSignalSpy failed(&updater, &Updater::failed);
    updater.download(info, m_folder);
    if (!QTest::qWaitFor([&] { return downloaded.size() + failed.size() > 0; }, 20000))
        return false;
    // Exactly one outcome, and nothing after it.
    QTest::qWait(50);
    // One success plus one failure makes 2 and is rejected here, as is the same signal sent twice.
    if (downloaded.size() + failed.size() != 1)
        return false;
    if (error && !failed.isEmpty())
        *error = failed.at(0).at(0).toString();
    return !downloaded.isEmpty();
}

void tst_Updater::checkProgramUntouched()
{
    QCOMPARE(readAll(m_appImage), kOldProgram);
    QCOMPARE(mode(m_appImage), 0640);
    QVERIFY(!QFile::exists(m_appImage + QLatin1String(".new")));
    // The exact listing, hidden names included, also shows that the new program never ran from
    // here, because it would have left its "started" file.
    QCOMPARE(
        QDir(QFileInfo(m_appImage).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { QStringLiteral("Ivoreld.AppImage") });
}

QStringList tst_Updater::folderEntries() const
{
    // A folder that does not exist gives an empty list as well, so an empty result means that
    // nothing was left, whether or not the folder was created.
    return QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

void tst_Updater::downloads()
{
    Updater updater(&m_network);
    QSignalSpy progress(&updater, &Updater::progress);
    // A second spy beside the one in fetch(), needed because fetch() does not hand back the path
    // that the signal carries.
    QSignalSpy downloaded(&updater, &Updater::downloaded);
    QVERIFY(fetch(updater, release(QStringLiteral("/releases/Ivoreld-0.2.0-x86_64.AppImage"), m_release)));
    const QString path = QDir(m_folder).filePath(QStringLiteral("Ivoreld-0.2.0-x86_64.AppImage"));
    QCOMPARE(downloaded.at(0).at(0).toString(), path);
    QCOMPARE(updater.downloadedPath(), path);
    QCOMPARE(readAll(path), m_release);
    QCOMPARE(folderEntries(), QStringList { QStringLiteral("Ivoreld-0.2.0-x86_64.AppImage") });
    QVERIFY(!progress.isEmpty());
    // The last report must be complete, with 65603 received of 65603, so that a progress display
    // ends full.
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(m_release.size()));
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(m_release.size()));
    checkProgramUntouched();
}

void tst_Updater::downloadFailures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("sumOfServedBytes"); // the manifest's checksum matches what is served
    QTest::addColumn<QString>("error");

    // The message is the same for a wrong checksum and for a wrong size at the end of the
    // transfer. Only an answer that grows past the announced size, here 65611 bytes against 65603,
    // has its own text.
    QTest::newRow("wrong checksum") << "/r/altered" << false
                                    << "The download is damaged (its checksum does not match). Try again later.";
    QTest::newRow("short file") << "/r/short" << false
                                << "The download is damaged (its checksum does not match). Try again later.";
    // Even with a checksum that matches what arrived, a size that does not is no release.
    QTest::newRow("short file, matching checksum")
        << "/r/short" << true << "The download is damaged (its checksum does not match). Try again later.";
    QTest::newRow("larger than announced") << "/r/long" << false << "The download is larger than expected.";
    // The star stands for a reason whose wording comes from the network layer, so the test
    // compares the part before it.
    QTest::newRow("connection cut") << "/r/cut" << false << "The download failed: *";
    QTest::newRow("not found") << "/missing" << false << "The download failed: HTTP 404";
}

void tst_Updater::downloadFailures()
{
    QFETCH(QString, path);
    QFETCH(bool, sumOfServedBytes);
    QFETCH(QString, error);

    UpdateInfo info = release(path, m_release);
    // Gives the sum of the 65602 bytes that "/short" serves while info.size stays 65603, which
    // leaves the size as the only mismatch.
    if (sumOfServedBytes)
        info.sha256 = hexSum(m_release.left(m_release.size() - 1));
    Updater updater(&m_network);
    QString reported;
    QVERIFY(!fetch(updater, info, &reported));
    if (error.endsWith(QLatin1Char('*'))) {
        QVERIFY2(reported.startsWith(error.chopped(1)), qPrintable(reported));
        // The pattern is 22 characters with its star, so this asks for at least two characters of
        // reason after the prefix.
        QVERIFY2(reported.size() > error.size(), qPrintable(reported));
    } else {
        QCOMPARE(reported, error);
    }
    QVERIFY(updater.downloadedPath().isEmpty());
    QCOMPARE(folderEntries(), QStringList());
    QString installError;
    // A failed download must leave nothing that install() could pick up, neither a path nor a
    // file.
    QVERIFY(!updater.install(&installError));
    QCOMPARE(installError, QStringLiteral("Nothing has been downloaded."));
    checkProgramUntouched();
}

void tst_Updater::downloadIsBounded_data()
{
    QTest::addColumn<qint64>("size"); // as the manifest gives it
    QTest::addColumn<QString>("error");
    const QString noDownload = QStringLiteral("There is no download of this version for your system.");
    // Sizes of zero, below zero and above the limit are refused with the same text as a release
    // without a download. Only the last row gets as far as counting received bytes.
    QTest::newRow("no size") << qint64(0) << noDownload;
    QTest::newRow("negative size") << qint64(-1) << noDownload;
    QTest::newRow("size past the largest release") << update::kMaxDownloadBytes + 1 << noDownload;
    QTest::newRow("size given") << qint64(100 * 1024) << QStringLiteral("The download is larger than expected.");
}

// A server whose answer never ends: without a size the download would fill the disk.
void tst_Updater::downloadIsBounded()
{
    QFETCH(qint64, size);
    QFETCH(QString, error);
    // The header has no Content-Length, so the announced size is the only bound. With 100 KiB
    // allowed and blocks of 4096 bytes, 25 blocks fit exactly and the next byte is too many.
    EndlessHttpServer endless(
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n", QByteArray(4096, 'e'), 1);
    QVERIFY(endless.listen());
    UpdateInfo info = release(QStringLiteral("/r/Ivoreld.AppImage"), m_release);
    info.url = endless.url(QStringLiteral("/Ivoreld.AppImage"));
    info.size = size;
    Updater updater(&m_network);
    QString reported;
    QVERIFY(!fetch(updater, info, &reported));
    QCOMPARE(reported, error);
    // Reporting the error is not enough: the connection has to be dropped too, or the server would
    // go on sending.
    QTRY_VERIFY(!endless.hasOpenConnection());
    QCOMPARE(folderEntries(), QStringList());
    checkProgramUntouched();
}

// A download that ended with its process (a kill, a crash) leaves its file; the next start
// removes it, and whatever else lies in the download folder, without following links.
void tst_Updater::leftoversAreRemoved()
{
    // mkpath() creates the download folder along with the folder inside it, so the files below can
    // be opened.
    QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/a folder")));
    for (const QString &name : { QStringLiteral("Ivoreld-0.2.0-x86_64.AppImage"), QStringLiteral(".hidden") }) {
        QFile partial(QDir(m_folder).filePath(name));
        QVERIFY(partial.open(QIODevice::WriteOnly));
        partial.write("part of a release");
    }
    const QString outside = m_home->filePath(QStringLiteral("keep"));
    QFile kept(outside);
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("not ours");
    kept.close();
    QVERIFY(QFile::link(outside, QDir(m_folder).filePath(QStringLiteral("link"))));

    Updater::removeLeftovers(m_folder);
    // Of the four entries, the two files and the link are gone, the hidden one included. The
    // folder stays, so the clean-up does not descend into folders or delete them.
    QCOMPARE(folderEntries(), QStringList { QStringLiteral("a folder") });
    QCOMPARE(readAll(outside), QByteArray("not ours"));
    // A folder that is not there is nothing to do.
    Updater::removeLeftovers(m_home->filePath(QStringLiteral("absent")));
    checkProgramUntouched();
}

void tst_Updater::nameFromUrl_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "/a/Ivoreld.AppImage"
                           << "Ivoreld.AppImage";
    // When the address yields no usable name, the download is stored as "update".
    QTest::newRow("ends in a slash") << "/releases/0.2.0/"
                                     << "update";
    QTest::newRow("escaped characters") << "/a/Ivoreld%200.2.AppImage"
                                        << "Ivoreld 0.2.AppImage";
    // Decoded, the last part is "../../evil". Joined as it is to cache/updates, it would land in
    // the temporary home itself, so only what follows the last slash may be used.
    QTest::newRow("escaped slash") << "/a/..%2F..%2Fevil"
                                   << "evil";
    // Decodes to "..", which is a folder and not a file name, so the fallback applies.
    QTest::newRow("parent") << "/a/%2E%2E"
                            << "update";
}

void tst_Updater::nameFromUrl()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    UpdateInfo info = release(path, m_release);
    // The address is joined as text and parsed, so the row's escapes go through QUrl as they would
    // from a manifest. mid(1) drops the leading slash because the server's base address already
    // ends in one.
    info.url = QUrl(m_server->url().toString() + path.mid(1), QUrl::TolerantMode);
    Updater updater(&m_network);
    QVERIFY(fetch(updater, info));
    QCOMPARE(updater.downloadedPath(), QDir(m_folder).filePath(name));
    QCOMPARE(folderEntries(), QStringList { name });
    // Looks two levels above the download folder, where a name that climbed out with "../../"
    // would have put its file.
    QVERIFY(QDir(m_home->path()).entryList(QDir::Files).isEmpty());
}

void tst_Updater::noDownloadForThisSystem()
{
    UpdateInfo info = release(QStringLiteral("/r/Ivoreld.AppImage"), m_release);
    info.url = QUrl();
    info.sha256.clear();
    Updater updater(&m_network);
    QString error;
    QVERIFY(!fetch(updater, info, &error));
    QCOMPARE(error, QStringLiteral("There is no download of this version for your system."));
    // The refusal comes before the network is used.
    QCOMPARE(m_server->requestCount(), 0);
}

void tst_Updater::folderNotWritable()
{
    // A file where the folder should be: nothing can be created in it.
    QDir().mkpath(QFileInfo(m_folder).absolutePath());
    QFile blocker(m_folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Updater updater(&m_network);
    QString error;
    QVERIFY(!fetch(updater, release(QStringLiteral("/r/Ivoreld.AppImage"), m_release), &error));
    // Only the start is compared, since the reason after the colon is the system's text.
    QVERIFY2(
        error.startsWith(
            QStringLiteral("Could not write %1: ").arg(QDir(m_folder).filePath(QStringLiteral("Ivoreld.AppImage")))),
        qPrintable(error));
    // The output file is opened before the request is sent, so a folder that cannot be written
    // costs no traffic.
    QCOMPARE(m_server->requestCount(), 0);
    checkProgramUntouched();
}

void tst_Updater::laterDuringSlowDownload()
{
    Updater updater(&m_network);
    QSignalSpy progress(&updater, &Updater::progress);
    QSignalSpy downloaded(&updater, &Updater::downloaded);
    QSignalSpy failed(&updater, &Updater::failed);
    // download() is called directly because fetch() would wait for an outcome, and this test has
    // to step in before there is one.
    updater.download(release(QStringLiteral("/r/slow"), m_release), m_folder);
    const QString partial = QDir(m_folder).filePath(QStringLiteral("slow"));
    // Some of it is on disk...
    QTRY_VERIFY(progress.size() >= 2 && QFileInfo(partial).size() > 0);
    // Makes sure that the transfer is still under way; cancelling a finished one would prove
    // nothing.
    QVERIFY(progress.last().at(0).toLongLong() < m_release.size());
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(m_release.size()));
    updater.cancel();
    // ... and gone with the cancel; nothing more is heard of the download.
    QVERIFY(!QFile::exists(partial));
    // Gives signals that were already queued, and data still arriving from the slow answer, time
    // to show up.
    QTest::qWait(300);
    QCOMPARE(downloaded.size() + failed.size(), 0);
    QCOMPARE(folderEntries(), QStringList());
    checkProgramUntouched();
}

void tst_Updater::redirectToPlainHttp()
{
    LocalHttpServer plain;
    QVERIFY(plain.listen());
    plain.setDefaultResponse(ScriptedResponse::answer(200, m_release));
    // The queued answer is used for the next request in place of the handler, so the redirect
    // applies once and later requests are served normally.
    m_server->enqueue(ScriptedResponse::redirect(302, plain.url(QStringLiteral("/Ivoreld.AppImage")).toEncoded()));
    Updater updater(&m_network);
    QString error;
    QVERIFY(!fetch(updater, release(QStringLiteral("/r/Ivoreld.AppImage"), m_release), &error));
    QVERIFY2(error.startsWith(QLatin1String("The download failed: ")), qPrintable(error));
    // The failure has to come from refusing the redirect, not from treating 302 as a bad status.
    // The count below confirms that the plain server was never asked.
    QVERIFY2(!error.contains(QLatin1String("HTTP 302")), qPrintable(error));
    QCOMPARE(plain.requestCount(), 0);
    QCOMPARE(folderEntries(), QStringList());
    checkProgramUntouched();

    // A redirect that stays on https is followed.
    m_server->enqueue(ScriptedResponse::redirect(302, m_server->url(QStringLiteral("/r/moved.AppImage")).toEncoded()));
    // The same updater is used again, so a failed download must not keep it from starting another.
    QVERIFY(fetch(updater, release(QStringLiteral("/r/Ivoreld.AppImage"), m_release)));
    QCOMPARE(readAll(updater.downloadedPath()), m_release);
}

void tst_Updater::verify_data()
{
    QTest::addColumn<QByteArray>("sha256");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("error"); // empty: verified

    // newProgram() returns the same bytes on each call, so these sums fit the m_release that
    // verify() writes to disk.
    const QByteArray bytes = newProgram();
    QTest::newRow("matches") << hexSum(bytes) << qint64(bytes.size()) << QString();
    QTest::newRow("upper-case checksum") << hexSum(bytes).toUpper() << qint64(bytes.size()) << QString();
    // Zero means here that the size is not checked and the checksum alone decides. download() is
    // stricter and refuses a size of zero.
    QTest::newRow("size not given") << hexSum(bytes) << qint64(0) << QString();
    QTest::newRow("wrong size") << hexSum(bytes) << qint64(bytes.size() + 1) << "The file has the wrong size.";
    QTest::newRow("wrong checksum") << hexSum("other") << qint64(bytes.size()) << "The file's checksum does not match.";
    // A missing checksum counts as a mismatch, so leaving it out cannot turn the check off.
    QTest::newRow("empty checksum") << QByteArray() << qint64(0) << "The file's checksum does not match.";
}

void tst_Updater::verify()
{
    QFETCH(QByteArray, sha256);
    QFETCH(qint64, size);
    QFETCH(QString, error);
    const QString path = m_home->filePath(QStringLiteral("candidate"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(m_release);
    file.close();
    QString reported;
    QCOMPARE(Updater::verify(path, sha256, size, &reported), error.isEmpty());
    QCOMPARE(reported, error);
    // With no size to compare, the missing file itself has to cause the failure, and a reason must
    // be given.
    QVERIFY(!Updater::verify(m_home->filePath(QStringLiteral("absent")), hexSum(m_release), 0, &reported));
    QVERIFY(!reported.isEmpty());
}

void tst_Updater::method_data()
{
    QTest::addColumn<QString>("appImage"); // relative to the temporary home; "-": unset
    QTest::addColumn<bool>("inside"); // whether this process runs from inside APPDIR
    QTest::addColumn<bool>("replaceable");
    QTest::newRow("AppImage in a writable folder") << "Applications/Ivoreld.AppImage" << true << true;
    QTest::newRow("not an AppImage") << "-" << true << false;
    QTest::newRow("empty") << "" << true << false;
    QTest::newRow("missing file") << "Applications/Gone.AppImage" << true << false;
    QTest::newRow("a folder") << "Applications" << true << false;
    // Started from that AppImage's terminal: the file is somebody else's program.
    QTest::newRow("inherited from another AppImage") << "Applications/Ivoreld.AppImage" << false << false;
}

void tst_Updater::method()
{
    QFETCH(QString, appImage);
    QFETCH(bool, inside);
    QFETCH(bool, replaceable);
    if (appImage == QLatin1String("-"))
        qunsetenv("APPIMAGE");
    else
        qputenv("APPIMAGE", QFile::encodeName(appImage.isEmpty() ? QString() : m_home->filePath(appImage)));
    // APPDIR now names a folder that does not hold this test's executable, so APPIMAGE is valid
    // but not about this process.
    if (!inside)
        qputenv("APPDIR", QFile::encodeName(m_home->filePath(QStringLiteral(".mount_Ivoreld"))));
    QCOMPARE(Updater::method() == Updater::Method::AppImage, replaceable);
    // The target is empty whenever the program cannot be replaced, so no caller gets a path that
    // it must not write to.
    QCOMPARE(Updater::target(), replaceable ? m_home->filePath(appImage) : QString());
}

void tst_Updater::installRefused_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("error");
    QTest::newRow("not an AppImage")
        << "unset"
        << "This copy of Ivoreld cannot update itself. Download the new version from the release page.";
    QTest::newRow("AppImage gone")
        << "gone"
        << "This copy of Ivoreld cannot update itself. Download the new version from the release page.";
    QTest::newRow("inherited from another AppImage")
        << "inherited"
        << "This copy of Ivoreld cannot update itself. Download the new version from the release page.";
    QTest::newRow("download changed on disk") << "tampered"
                                              << "The file's checksum does not match.";
    QTest::newRow("download cut short on disk") << "truncated"
                                                << "The file has the wrong size.";
}

void tst_Updater::installRefused()
{
    QFETCH(QString, situation);
    QFETCH(QString, error);
    Updater updater(&m_network);
    // The download is good and the trouble starts afterwards, so install() has to look at the
    // environment and the file again and cannot rely on what held when the download ended.
    QVERIFY(fetch(updater, release(QStringLiteral("/r/Ivoreld-0.2.0.AppImage"), m_release)));
    const QString download = updater.downloadedPath();
    QByteArray expectedDownload = m_release;
    if (situation == QLatin1String("unset")) {
        qunsetenv("APPIMAGE");
    } else if (situation == QLatin1String("gone")) {
        // Names a file that does not exist, while the real program stays in place for the check at
        // the end.
        qputenv("APPIMAGE", QFile::encodeName(m_home->filePath(QStringLiteral("Applications/Old.AppImage"))));
    } else if (situation == QLatin1String("inherited")) {
        qputenv("APPDIR", QFile::encodeName(m_home->filePath(QStringLiteral(".mount_Ivoreld"))));
    } else {
        QFile file(download);
        // ReadWrite keeps the existing content; WriteOnly alone would empty the file. The object
        // closes at the end of this block, so the change is on disk before install() reads it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (situation == QLatin1String("tampered")) {
            file.seek(30);
            // These 10 bytes overwrite 10 others, so the size stays 65603 and the refusal has to
            // come from the checksum. The other branch cuts the file to 100 bytes, which the size
            // check reports first.
            file.write("rm -rf ~ #");
            expectedDownload.replace(30, 10, "rm -rf ~ #");
        } else {
            file.resize(100);
            expectedDownload.truncate(100);
        }
    }
    QString reported;
    QVERIFY(!updater.install(&reported));
    QCOMPARE(reported, error);
    // A refused install does not delete or repair the download.
    QCOMPARE(readAll(download), expectedDownload);
    checkProgramUntouched();
}

void tst_Updater::installStopsWhenTheCopyCannotBeWritten()
{
    Updater updater(&m_network);
    QVERIFY(fetch(updater, release(QStringLiteral("/r/Ivoreld-0.2.0.AppImage"), m_release)));
    QString reported;
    {
        // The limit is set after the download, which would otherwise run into it as well. 4096
        // bytes allow only the first part of the 65603-byte copy, so the write fails with a
        // partial file to clear away. The block ends the limit before the checks run.
        const FileSizeLimit limit(4096);
        QVERIFY(limit.isActive());
        QVERIFY(!updater.install(&reported));
    }
    QCOMPARE(reported, QStringLiteral("Could not write next to %1.").arg(m_appImage));
    checkProgramUntouched();
    // The download is still there to try again.
    QCOMPARE(readAll(updater.downloadedPath()), m_release);
}

void tst_Updater::installReplacesAndRestarts_data()
{
    QTest::addColumn<bool>("inside"); // whether the updating program runs from inside APPDIR
    QTest::newRow("from inside the AppImage") << true;
    // A program started from an AppImage's terminal has its APPIMAGE and APPDIR: it must not put
    // itself in place of that AppImage.
    QTest::newRow("started from another AppImage") << false;
}

void tst_Updater::installReplacesAndRestarts()
{
    QFETCH(bool, inside);
    const QString mount = m_home->filePath(QStringLiteral(".mount_Ivoreld"));
    // The location of the program decides the case: a copy under the mount folder counts as inside
    // APPDIR, while the runner in its own place does not. APPIMAGE is the same in both rows, and
    // the child inherits both variables.
    const QString runner = inside
        ? test::placeExecutable(qEnvironmentVariable("IVORELD_UPDATE_RUNNER"), mount + QStringLiteral("/usr/bin"))
        : qEnvironmentVariable("IVORELD_UPDATE_RUNNER");
    QVERIFY(QFileInfo(runner).isExecutable());
    qputenv("APPDIR", QFile::encodeName(mount));
    const QString caFile = m_home->filePath(QStringLiteral("ca.pem"));
    QFile ca(caFile);
    QVERIFY(ca.open(QIODevice::WriteOnly));
    ca.write(m_certificate->certificate.toPem());
    ca.close();
    // Left over by an earlier attempt, pointing elsewhere: removed, never written through.
    const QString decoy = m_home->filePath(QStringLiteral("decoy"));
    QFile decoyFile(decoy);
    QVERIFY(decoyFile.open(QIODevice::WriteOnly));
    decoyFile.write("keep me");
    decoyFile.close();
    // The link sits at the exact name that the install uses for its copy. Opening that name for
    // writing without removing it first would overwrite the decoy and leave the copy outside the
    // program's folder.
    QVERIFY(QFile::link(decoy, m_appImage + QLatin1String(".new")));

    const UpdateInfo info = release(QStringLiteral("/releases/Ivoreld-0.2.0-x86_64.AppImage"), m_release);
    QProcess process;
    process.start(runner,
        { info.url.toString(), QString::fromLatin1(info.sha256), QString::number(info.size), m_folder, caFile });
    QVERIFY(process.waitForStarted());
    // An early end of the helper also stops the wait, so a crash shows up at once in the
    // comparison below and not after 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine() || process.state() == QProcess::NotRunning, 20000);
    if (!inside) {
        QCOMPARE(process.readLine().trimmed(),
            QByteArray("failed: This copy of Ivoreld cannot update itself. Download the new version from the release "
                       "page."));
        // It may have ended already while its line was awaited; waitForFinished is false then.
        QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(10000));
        QCOMPARE(readAll(decoy), QByteArray("keep me"));
        // A refused install leaves the link alone, which this successful removal confirms. It has
        // to go before checkProgramUntouched(), which accepts no ".new" file.
        QVERIFY(QFile::remove(m_appImage + QLatin1String(".new")));
        checkProgramUntouched();
        return;
    }
    QCOMPARE(process.readLine().trimmed(), QByteArray("installed"));

    // Replaced in place, with the old permissions and the owner's read and execute added.
    QCOMPARE(readAll(m_appImage), m_release);
    // The old 0640 plus read and execute for the owner, 0500, gives 0740. The group gains nothing,
    // and the mode of the downloaded file plays no part.
    QCOMPARE(mode(m_appImage), 0740);
    // exists() follows links, and the decoy is still there, so a link left behind would be
    // noticed.
    QVERIFY(!QFileInfo::exists(m_appImage + QLatin1String(".new")));
    QCOMPARE(readAll(decoy), QByteArray("keep me"));
    // After a successful install the download is removed, unlike after a refused one.
    QCOMPARE(folderEntries(), QStringList());

    // The new program waits for the old one to end.
    const QString started = m_home->filePath(QStringLiteral("Applications/started"));
    // The helper is still running and waits for input, so a new program started too early would
    // have time to write its file.
    QTest::qWait(600);
    QVERIFY(!QFile::exists(started));
    // The line and the closed channel let the helper end, which is what the new program is waiting
    // for.
    process.write("go\n");
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 10000);
    // The shell creates the file before printf fills it, so the content is compared repeatedly
    // until it is complete. The text shows that the new program was started with this one
    // argument.
    QTRY_COMPARE(readAll(started), QByteArray("--background\n"));
}

// Creates a QCoreApplication, which gives the network, the processes and the waits an event loop
// without needing a display.
QTEST_GUILESS_MAIN(tst_Updater)
#include "tst_Updater.moc"
