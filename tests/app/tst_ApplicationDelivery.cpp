// Drives the real executable as a resident instance on the test X server: captures sent to it from
// the command line end up on the X clipboard, on disk, in the storage service and in the desktop's
// notification service, as the after-capture settings say.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <memory>

#include "settings/AppSettings.h"
#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "support/DesktopTools.h"
#include "support/FakeLinksService.h"
#include "support/FaultProxy.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;
using ivoreld::test::FakeLinksService;
using ivoreld::test::FaultProxy;

namespace
{

// Title of the notices about an upload that was not attempted; the two constants after it are
// bodies. waitForNotification compares title and body whole, so they have to match the program's
// wording to the letter.
const QString kNotUploaded = QStringLiteral("Not uploaded");
const QString kNotConfigured
    = QStringLiteral("Set up Tarvona Cellarium in Settings to upload. The image was copied to the clipboard instead.");
const QString kNoSecret = QStringLiteral(
    "Add your Cellarium secret access key in Settings to upload. The image was copied to the clipboard instead.");

} // namespace

// Each test gets its own home folder, program object and storage proxy from init, while the X
// server, clipboard, notification service and keychain are shared and outlive it. A test writes
// the settings, starts the program, sends it commands and then looks only at what the program left
// behind: files, history, clipboard, notices and log.
class tst_ApplicationDelivery : public QObject
{
    Q_OBJECT

private:
    // The program object is built from this environment, so the environment has to outlive it.
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_program;
    // Stands between the program and the storage server. Tests use it to hold a request, to answer
    // one with an error, or to see that none was made.
    std::unique_ptr<FaultProxy> m_proxy;
    QString m_secret;
    // The last notification id before the test began; notifications() leaves out what earlier
    // tests caused.
    int m_seenNotifications = 0;
    // Key prefix shared by the uploads of one run.
    QString m_keyTemplate;

    QString captureFolder() const { return m_home->home() + QStringLiteral("/Captures"); }
    // The history is read from the program's own file, so what historyEntry returns has really
    // been written to disk.
    QString historyPath() const { return m_home->dataHome() + QStringLiteral("/Tarvona/Ivoreld/history/history.json"); }

    // Settings that deliver nowhere, with a storage connection through the fault proxy.
    AppSettings settings() const
    {
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.saveToDisk = false;
        settings.copyImageToClipboard = false;
        settings.uploadAfterCapture = false;
        settings.saveDirectory = captureFolder();
        // The proxy's port is known only once it listens, so settings() may be called only after
        // init has set up the proxy. Links to stored objects start with this address too, which is
        // why the tests can fetch them.
        settings.storageEndpoint = QStringLiteral("http://127.0.0.1:%1").arg(m_proxy->port());
        settings.storageRegion = QStringLiteral("us-east-1");
        settings.storageBucket = qEnvironmentVariable("S3_TEST_BUCKET");
        settings.storageAccessKeyId = qEnvironmentVariable("S3_TEST_ACCESS_KEY");
        settings.storagePathTemplate = m_keyTemplate;
        settings.linksEnabled = false;
        return settings;
    }

    // Writes the storage secret as the program itself does (an empty value deletes it).
    static bool setSecret(const QString &value)
    {
        // The one-argument form is for the storage key; the links key goes through the overload
        // below.
        return setSecret(QString::fromLatin1(secret::kStorageSecretKey), value);
    }
    static bool setSecret(const QString &key, const QString &value)
    {
        SecretStore store(QStringLiteral("Ivoreld"));
        bool done = false;
        QString error;
        // The store answers through the callback, so the function has to run the event loop until
        // done is set. It returns false when no answer comes within 10 seconds or when the answer
        // carries an error text.
        store.write(key, value, [&](const QString &failure) {
            error = failure;
            done = true;
        });
        return QTest::qWaitFor([&] { return done; }, 10000) && error.isEmpty();
    }

    // Sends a capture command to the resident instance. An empty action leaves out --action, and
    // the after-capture settings then decide what happens.
    bool capture(const QString &mode, const QString &action) const
    {
        QStringList arguments { QStringLiteral("capture"), mode };
        if (!action.isEmpty())
            arguments << QStringLiteral("--action") << action;
        return m_program->send(arguments);
    }

    // Reads the X clipboard through xclip, as another program would paste it. Without a type xclip
    // asks for text; with one, such as image/png, it asks for that format.
    static QByteArray clipboard(const QString &type = QString())
    {
        QStringList arguments { QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o") };
        if (!type.isEmpty())
            arguments << QStringLiteral("-t") << type;
        return test::toolOutput(QStringLiteral("xclip"), arguments);
    }
    // Puts the word "cleared" on the clipboard, so a test can tell that the program left it alone.
    // With -l 1 xclip serves a single paste and then exits, so the word can be read back only once
    // per test.
    static void clearClipboard()
    {
        test::runTool(QStringLiteral("xclip"),
            { QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"), QStringLiteral("-l"),
                QStringLiteral("1") },
            "cleared");
    }
    // Gives a null image when the clipboard holds no PNG, and isScreenSize then turns its size
    // down.
    static QImage clipboardImage() { return QImage::fromData(clipboard(QStringLiteral("image/png")), "PNG"); }

    // What the notification daemon has been shown since the test began, as "summary|body" lines.
    QStringList notifications() const { return test::notificationsSince(m_seenNotifications); }
    // Waits up to 15 seconds for a notice whose title and body both match whole; part of a body is
    // not enough. Each round asks for the list again.
    bool waitForNotification(const QString &summary, const QString &body) const
    {
        return QTest::qWaitFor([&] { return notifications().contains(summary + QLatin1Char('|') + body); }, 15000);
    }

    // The first entry of the history, read anew from disk on each call. A missing file, unreadable
    // JSON or an empty list gives an empty object, so tests can poll this before anything is
    // written and can take an empty result as "no upload recorded".
    QJsonObject historyEntry() const
    {
        QFile file(historyPath());
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        const QJsonArray entries
            = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("entries")).toArray();
        return entries.isEmpty() ? QJsonObject() : entries.first().toObject();
    }

    // Sorted by name, and empty while the folder does not exist yet.
    QStringList capturedFiles() const { return QDir(captureFolder()).entryList(QDir::Files, QDir::Name); }

    // The tests do not place the pointer, so a capture of one screen may come from either of the
    // two.
    static bool isScreenSize(const QSize &size) { return size == QSize(1280, 800) || size == QSize(1024, 768); }

private Q_SLOTS:
    // A skip here skips the whole class, so a machine without the tools or servers reports skipped
    // tests and not failures.
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X server: run inside scripts/with-services");
        for (const char *program : { "xclip", "dunstctl" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program))));
        }
        if (qEnvironmentVariableIsEmpty("S3_GATE_PORT") || qEnvironmentVariableIsEmpty("S3_TEST_SECRET_KEY"))
            QSKIP("No S3 server: run inside scripts/with-services with tests/s3 installed");
        m_secret = qEnvironmentVariable("S3_TEST_SECRET_KEY");
        // A random 64-bit number written in base 36 keeps the objects of one run apart from those
        // of other runs in the same bucket.
        m_keyTemplate = QStringLiteral("delivery-%1/").arg(QRandomGenerator::global()->generate64(), 0, 36);
    }

    // The order counts: the program needs the home, settings() needs a listening proxy, and the
    // last notification id has to be noted before the program can show anything. The secret is
    // written again for each test because one of them deletes it.
    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
        m_program = std::make_unique<test::ResidentProgram>(*m_home);
        m_proxy = std::make_unique<FaultProxy>(quint16(qEnvironmentVariableIntValue("S3_GATE_PORT")));
        QVERIFY(m_proxy->listen());
        m_seenNotifications = test::lastNotificationId();
        clearClipboard();
        QVERIFY(setSecret(m_secret));
    }

    // The program is released first, while the proxy and the home it works with still exist.
    void cleanup()
    {
        m_program.reset();
        m_proxy.reset();
        m_home.reset();
    }

    // Holds the upload half way to show that the link is already on the clipboard and in the
    // history while the object is not stored yet, then lets it go on and fetches the link.
    void uploadPutsTheLinkOnTheClipboardBeforeTheUploadEnds()
    {
        m_home->writeSettings(settings());
        QVERIFY(m_program->start());
        // Has to be set before the capture is sent, or the PUT could pass before the proxy knows
        // that it should hold it.
        m_proxy->holdNext(1, "PUT");

        QVERIFY(capture(QStringLiteral("all-screens"), QStringLiteral("upload")));
        QTRY_VERIFY_WITH_TIMEOUT(m_proxy->heldCount() == 1, 15000);
        const QString link = QString::fromUtf8(clipboard());
        QVERIFY2(link.startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(m_proxy->port())), qPrintable(link));
        // The entry is written before the upload ends, with the same link and the status
        // "uploading"; the status changes only after the release below.
        QCOMPARE(historyEntry().value(QLatin1String("publicUrl")).toString(), link);
        QCOMPARE(historyEntry().value(QLatin1String("status")).toString(), QStringLiteral("uploading"));

        m_proxy->release();
        QVERIFY(
            waitForNotification(QStringLiteral("Screenshot uploaded"), link + QStringLiteral(" is on the clipboard.")));
        QCOMPARE(historyEntry().value(QLatin1String("status")).toString(), QStringLiteral("uploaded"));

        // Anyone with the link gets the capture of both screens.
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(link))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 15000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // The screens stand side by side: 1280 + 1024 = 2304 pixels wide, and as high as the
        // taller one, 800.
        QCOMPARE(QImage::fromData(reply->readAll(), "PNG").size(), QSize(2304, 800));
        // The end of the upload must not change the clipboard.
        QCOMPARE(QString::fromUtf8(clipboard()), link);
    }

    // The links service is a fake inside this process. Its key and domain have to match on both
    // sides: the key goes through the keychain, the address and domain through the settings.
    void uploadWithTheLinksServiceHandsOutTheShortLink()
    {
        FakeLinksService links;
        QVERIFY(links.listen());
        links.setApiKey(QStringLiteral("links-test-key"));
        links.addDomain(QStringLiteral("go.test"));
        QVERIFY(setSecret(QString::fromLatin1(secret::kLinksApiKey), QStringLiteral("links-test-key")));
        AppSettings configured = settings();
        configured.linksEnabled = true;
        configured.linksApiBaseUrl = links.apiBaseUrl();
        configured.linksDomain = QStringLiteral("go.test");
        m_home->writeSettings(configured);
        QVERIFY(m_program->start());

        QVERIFY(capture(QStringLiteral("all-screens"), QStringLiteral("upload")));
        // Waits only for an entry to appear, so the first one written has to carry the short link
        // already.
        QTRY_VERIFY_WITH_TIMEOUT(!historyEntry().isEmpty(), 15000);
        const QString shortLink = historyEntry().value(QLatin1String("shortUrl")).toString();
        QVERIFY2(shortLink.startsWith(QStringLiteral("https://go.test/")), qPrintable(shortLink));
        QCOMPARE(QString::fromUtf8(clipboard()), shortLink);
        QVERIFY(waitForNotification(
            QStringLiteral("Screenshot uploaded"), shortLink + QStringLiteral(" is on the clipboard.")));

        // The short link leads to the stored object.
        const FakeLinksService::Link *created
            = links.linkWithSlug(shortLink.mid(shortLink.lastIndexOf(QLatin1Char('/')) + 1));
        QVERIFY(created);
        QCOMPARE(created->target, historyEntry().value(QLatin1String("publicUrl")).toString());
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(created->target))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 15000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // The keychain outlives the test and init sets only the storage secret, so the links key
        // is taken out here.
        QVERIFY(setSecret(QString::fromLatin1(secret::kLinksApiKey), QString()));
    }

    // With a tray host running, the program shows its notices as tray messages. They do not reach
    // the notification service, so the program's log is where the test reads them.
    void withATrayTheUploadNoticeIsATrayMessage()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            QSKIP("trayer is not installed");
        QProcess trayHost;
        trayHost.start(QStringLiteral("trayer"),
            { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right") });
        QVERIFY(trayHost.waitForStarted());
        // Gives the tray host time to take over the tray before the program starts and looks for
        // one.
        QTest::qWait(1000);
        m_home->writeSettings(settings());
        // The results are kept and checked only after the tray host has been stopped, because a
        // failing QVERIFY returns at once and would skip the stop. Each step runs only if the one
        // before it worked, so a failed start does not cost the later waits.
        const bool started = m_program->start();
        const bool withTray = !m_program->log().contains("No system tray available");
        const bool captured = started && withTray && capture(QStringLiteral("all-screens"), QStringLiteral("upload"));
        const bool noticed = captured && m_program->waitForLog("Screenshot uploaded - http://127.0.0.1:");
        // Leaves time for a stray notice to reach the notification service, so that the empty list
        // checked at the end means something.
        QTest::qWait(500);
        const QStringList daemon = notifications();
        m_program->stop();
        trayHost.terminate();
        trayHost.waitForFinished(5000);

        QVERIFY(started);
        QVERIFY(withTray);
        QVERIFY(captured);
        QVERIFY(noticed);
        // The program has stopped by now; its history file is still in the test's home.
        const QString link = historyEntry().value(QLatin1String("publicUrl")).toString();
        QVERIFY(m_program->log().contains(
            QStringLiteral("Screenshot uploaded - %1 is on the clipboard.").arg(link).toUtf8()));
        QCOMPARE(historyEntry().value(QLatin1String("status")).toString(), QStringLiteral("uploaded"));
        // The tray showed it: the notification service was not asked.
        QCOMPARE(daemon, QStringList());
    }

    void saveWritesATemplatedUniqueFile_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("readerFormat");
        // The second name is the one QImageReader reports, which differs from the file suffix for
        // jpg: there it says "jpeg".
        QTest::newRow("png") << QStringLiteral("png") << QByteArray("png");
        QTest::newRow("jpg") << QStringLiteral("jpg") << QByteArray("jpeg");
        QTest::newRow("webp") << QStringLiteral("webp") << QByteArray("webp");
    }
    // A file with the wanted name is in the folder before the capture, so the program has to
    // choose another name and must leave the first file alone.
    void saveWritesATemplatedUniqueFile()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, readerFormat);
        AppSettings configured = settings();
        // Only the year varies, so the test can work out the name beforehand.
        configured.fileNameTemplate = QStringLiteral("Shot_%Y");
        configured.imageFormat = imageFormatFromName(format, ImageFormat::Png);
        m_home->writeSettings(configured);
        // With png in the year 2030 the taken name is "Shot_2030.png", and the capture has to
        // become "Shot_2030 (2).png".
        const QString taken = QStringLiteral("Shot_%1.%2").arg(QDate::currentDate().year()).arg(format);
        QVERIFY(QDir().mkpath(captureFolder()));
        QFile existing(captureFolder() + QLatin1Char('/') + taken);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("an earlier capture");
        existing.close();
        QVERIFY(m_program->start());

        // The explicit action saves although saveToDisk is off in settings().
        QVERIFY(capture(QStringLiteral("screen"), QStringLiteral("save")));
        const QString expected = QStringLiteral("Shot_%1 (2).%2").arg(QDate::currentDate().year()).arg(format);
        QVERIFY(
            waitForNotification(QStringLiteral("Screenshot captured"), QStringLiteral("Saved as %1.").arg(expected)));
        // " (2)" sorts before "."
        QCOMPARE(capturedFiles(), QStringList({ expected, taken }));
        QImageReader reader(captureFolder() + QLatin1Char('/') + expected);
        QCOMPARE(reader.format(), readerFormat);
        QVERIFY(isScreenSize(reader.read().size()));
        // A save alone leaves the clipboard as it was.
        QCOMPARE(clipboard(), QByteArray("cleared"));
    }

    void copyPutsAPngOnTheClipboard()
    {
        // These settings neither save nor copy, so the image gets to the clipboard only because
        // the command asks for it.
        m_home->writeSettings(settings());
        QVERIFY(m_program->start());
        QVERIFY(capture(QStringLiteral("screen"), QStringLiteral("copy")));
        QVERIFY(waitForNotification(QStringLiteral("Screenshot captured"), QStringLiteral("Copied to the clipboard.")));
        QVERIFY(isScreenSize(clipboardImage().size()));
        QVERIFY(capturedFiles().isEmpty());
    }

    // The countdown of a delayed capture is the program's own notice, in the tray's balloon or
    // from the notification service: it counts down in words, one notice updated each second,
    // and it is gone from the screen before the grab.
    void countdownIsNotInThePicture_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<QString>("delay");
        // The countdown column lists the notices as "title|body", in the order they should appear.
        // Its last item is the only one that should still be found in the notification service.
        QTest::addColumn<QStringList>("countdown");
        QTest::newRow("service, one second")
            << false << QStringLiteral("1") << QStringList { QStringLiteral("Capturing in 1 second|All screens") };
        QTest::newRow("service, three seconds") << false << QStringLiteral("3")
                                                << QStringList { QStringLiteral("Capturing in 3 seconds|All screens"),
                                                       QStringLiteral("Capturing in 2 seconds|All screens"),
                                                       QStringLiteral("Capturing in 1 second|All screens") };
        QTest::newRow("tray, two seconds") << true << QStringLiteral("2")
                                           << QStringList { QStringLiteral("Capturing in 2 seconds|All screens"),
                                                  QStringLiteral("Capturing in 1 second|All screens") };
    }
    // Takes the whole desktop twice, once after a countdown and once without, and compares the
    // pictures: anything left of the countdown on the screen would make them differ.
    void countdownIsNotInThePicture()
    {
        QFETCH(bool, tray);
        QFETCH(QString, delay);
        QFETCH(QStringList, countdown);
        QProcess trayHost;
        if (tray) {
            if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
                QSKIP("trayer is not installed");
            trayHost.start(QStringLiteral("trayer"),
                { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                    QStringLiteral("right") });
            QVERIFY(trayHost.waitForStarted());
            QTest::qWait(1000);
        }
        // A failing check returns from the middle of the test, so the guard stops the tray host on
        // each way out from here. In the cases without a tray the process was never started and
        // both calls do nothing.
        const auto stopTrayHost = qScopeGuard([&trayHost] {
            trayHost.terminate();
            trayHost.waitForFinished(5000);
        });
        m_home->writeSettings(settings());
        QVERIFY(m_program->start());
        // Makes sure the case really runs with or without a tray as its row says; otherwise the
        // wrong kind of notice would be tested.
        QCOMPARE(m_program->log().contains("No system tray available"), !tray);

        QVERIFY(m_program->send({ QStringLiteral("capture"), QStringLiteral("all-screens"), QStringLiteral("--delay"),
            delay, QStringLiteral("--action"), QStringLiteral("save") }));
        // Not a look at the daemon before the file is there: looking closes what it shows.
        QTRY_COMPARE_WITH_TIMEOUT(capturedFiles().size(), 1, 15000);
        const QString saved = capturedFiles().constFirst();
        if (tray) {
            // A tray message is not in the notification service, so its text is looked for in the
            // log.
            QVERIFY(m_program->waitForLog(QStringLiteral("Screenshot captured - Saved as %1.").arg(saved).toUtf8()));
        } else {
            QVERIFY(
                waitForNotification(QStringLiteral("Screenshot captured"), QStringLiteral("Saved as %1.").arg(saved)));
            // One notice, updated in place: the service holds only its last words.
            QStringList countdowns;
            for (const QString &notice : notifications()) {
                if (notice.startsWith(QLatin1String("Capturing in")))
                    countdowns << notice;
            }
            QCOMPARE(countdowns, QStringList { countdown.constLast() });
        }
        // Each second's words, in order, as the log has them.
        const QByteArray log = m_program->log();
        // Each search starts where the last step was found, so the steps have to come in order.
        // "Capturing in 2 seconds|All screens" is looked for as "Capturing in 2 seconds - All
        // screens", the log's way of writing title and body. A missing step gives -1 and ends the
        // test.
        qsizetype at = 0;
        for (const QString &step : std::as_const(countdown)) {
            at = log.indexOf(QString(step).replace(QLatin1Char('|'), QLatin1String(" - ")).toUtf8(), at);
            QVERIFY2(at >= 0, qPrintable(step));
        }
        const QImage delayed(captureFolder() + QLatin1Char('/') + saved);

        // The same desktop with no notice on it: the next capture closes the one about the first.
        QVERIFY(capture(QStringLiteral("all-screens"), QStringLiteral("save")));
        QTRY_COMPARE_WITH_TIMEOUT(capturedFiles().size(), 2, 15000);
        const QImage plain(captureFolder() + QLatin1Char('/') + capturedFiles().constLast());
        QCOMPARE(delayed.size(), QSize(2304, 800));
        QCOMPARE(plain.size(), delayed.size());
        // Compares the pictures pixel by pixel, so even a small remnant of a notice counts. The
        // sizes are compared first to give a clearer message when they are the cause.
        QVERIFY(delayed == plain);
        // The program ends here, while the tray host is still running; the guard stops that one
        // only on return.
        QVERIFY(m_program->send({ QStringLiteral("quit") }));
        QVERIFY(m_program->process()->waitForFinished(10000));
    }

    // A failed save is told together with what did happen to the capture, so that no later
    // notice of the same capture replaces it.
    void failedSaveStaysInSight_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("save and copy") << false;
        QTest::newRow("save and upload") << true;
    }
    void failedSaveStaysInSight()
    {
        QFETCH(bool, upload);
        // A plain file stands where the parent of the capture folder should be. No folder can be
        // made under a file, whatever rights the user has, so the save fails each time.
        QFile blocker(m_home->root() + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AppSettings configured = settings();
        configured.saveToDisk = true;
        configured.copyImageToClipboard = true;
        configured.uploadAfterCapture = upload;
        configured.saveDirectory = blocker.fileName() + QStringLiteral("/Captures");
        m_home->writeSettings(configured);
        QVERIFY(m_program->start());

        // No action is given, so the save, copy and upload switches set above all count.
        QVERIFY(capture(QStringLiteral("screen"), QString()));
        const QString error
            = QStringLiteral("Could not create the folder %1.").arg(QDir::toNativeSeparators(configured.saveDirectory));
        if (!upload) {
            QVERIFY(
                waitForNotification(QStringLiteral("Ivoreld"), error + QStringLiteral(" Copied to the clipboard.")));
            QVERIFY(isScreenSize(clipboardImage().size()));
            // Waits a little longer to see that no second notice follows: the error and the copy
            // have to share one.
            QTest::qWait(500);
            QCOMPARE(notifications().size(), 1);
            return;
        }
        // The link is read from the history only once the log says that the upload is done.
        QVERIFY(m_program->waitForLog("Screenshot uploaded - "));
        const QString link = historyEntry().value(QLatin1String("publicUrl")).toString();
        // With an upload the error is told twice: in a notice of its own and again at the end of
        // the upload's notice. The later one is awaited first, so the earlier one has to be in the
        // list by then.
        QVERIFY(waitForNotification(
            QStringLiteral("Screenshot uploaded"), link + QStringLiteral(" is on the clipboard. ") + error));
        QVERIFY(notifications().contains(QStringLiteral("Ivoreld|") + error));
    }

    // Under a file-size limit (a shell's `ulimit -f`) a capture larger than the limit cannot be
    // saved: the user is told why, and the program, which such a write would otherwise end on the
    // spot, goes on.
    void saveUnderAFileSizeLimitIsReported()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("display")).isEmpty())
            QSKIP("ImageMagick's display is not installed");
        // Noise on the screen, which no image format makes small.
        QImage noise(1280, 800, QImage::Format_RGB32);
        // Format_RGB32 has four bytes per pixel, so each row holds exactly width() values of 32
        // bits. Random colours hardly compress: 1280 × 800 pixels with three bytes of colour come
        // to about 3 MB, several times the limit set below.
        for (int y = 0; y < noise.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
            QRandomGenerator::global()->fillRange(line, noise.width());
        }
        const QString noisePath = m_home->root() + QStringLiteral("/noise.png");
        QVERIFY(noise.save(noisePath));
        QProcess viewer;
        viewer.start(QStringLiteral("display"),
            { QStringLiteral("-geometry"), QStringLiteral("+0+0"), QStringLiteral("-title"), QStringLiteral("noise"),
                noisePath });
        // The viewer would otherwise stay on the screen and be in the captures of later tests.
        const auto closeViewer = qScopeGuard([&viewer] {
            viewer.kill();
            viewer.waitForFinished();
        });
        // The capture has to wait until the noise is really on the screen, or it would be of a
        // plain desktop that could fit under the limit. The window is found by the title given
        // above.
        QTRY_VERIFY_WITH_TIMEOUT(!test::visibleWindow(QStringLiteral("^noise$")).isEmpty(), 15000);

        AppSettings configured = settings();
        configured.saveToDisk = true;
        m_home->writeSettings(configured);
        // 512 blocks: 256 KiB (dash) or 512 KiB (bash), above the log and far below the capture.
        m_program->setShellPrelude(QStringLiteral("ulimit -f 512"));
        QVERIFY(m_program->start());
        QVERIFY(capture(QStringLiteral("screen"), QStringLiteral("save")));

        // A write past the limit raises SIGXFSZ, which ends a process by default. Where the signal
        // is ignored, the write fails with an error instead, and that error is what the program
        // has to report.
        QVERIFY(m_program->waitForLog("Could not write "));
        const QByteArray log = m_program->log();
        // The message is cut from here to the end of its line. The same text is then expected as
        // the body of the notice, so log and notice have to agree.
        const qsizetype line = log.indexOf("Could not write ");
        // "File too large" is the system's own wording for this error, which shows that the real
        // reason is passed on.
        QVERIFY2(log.mid(line, log.indexOf('\n', line) - line).contains("File too large"), log.mid(line).constData());
        QVERIFY(waitForNotification(
            QStringLiteral("Ivoreld"), QString::fromUtf8(log.mid(line, log.indexOf('\n', line) - line))));
        // The part written before the failure must not stay behind as a broken file.
        QCOMPARE(capturedFiles(), QStringList());
        // Still there, and still answering.
        QVERIFY(m_program->send({ QStringLiteral("history") }));
        // The line comes from the first instance, which shows that it took the command and that no
        // new one started in its place.
        QVERIFY(m_program->waitForLog("Received from another start: {\"kind\":\"history\"}"));
        QCOMPARE(m_program->process()->state(), QProcess::Running);
    }

    // What the system or a server says ends as a sentence before the next one begins.
    void reasonsEndTheirSentences()
    {
        m_home->writeSettings(settings());
        QVERIFY(m_program->start());
        // The proxy answers the next PUT itself. The server's message, "No uploads today", has no
        // full stop, so the program has to end the sentence after "(HTTP 403)" before it goes on
        // about the link.
        m_proxy->failNext(1, 403,
            "<?xml version=\"1.0\"?><Error><Code>Closed</Code><Message>No uploads today</Message></Error>", "PUT");
        QVERIFY(capture(QStringLiteral("screen"), QStringLiteral("upload")));
        QVERIFY(waitForNotification(QStringLiteral("Upload failed"),
            QStringLiteral("Cellarium: No uploads today (HTTP 403). The link on the clipboard will not work until it "
                           "is uploaded; retry from Upload History.")));

        // The name says PNG but the content is text, so opening fails while the image is being
        // read and not because the file is missing.
        const QString notAnImage = m_home->root() + QStringLiteral("/notes.png");
        QFile file(notAnImage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("shopping list\n");
        file.close();
        QVERIFY(m_program->send({ QStringLiteral("edit"), notAnImage }));
        // The reason after the colon comes from the image reader and its wording is not fixed, so
        // only the start and the end of the notice are checked.
        const QString start = QStringLiteral("Ivoreld|Ivoreld could not open %1: ").arg(notAnImage);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList shown = notifications();
                return std::any_of(
                    shown.cbegin(), shown.cend(), [&](const QString &line) { return line.startsWith(start); });
            },
            15000));
        const QStringList shown = notifications();
        // The wait above has already ended the test if there is no such line, so the search finds
        // one.
        const QString notice
            = *std::find_if(shown.cbegin(), shown.cend(), [&](const QString &line) { return line.startsWith(start); });
        // There has to be a reason between the start and the full stop, and exactly one full stop
        // at the end: a reason that already has its own must not get a second.
        QVERIFY2(notice.size() > start.size() + 1 && notice.endsWith(QLatin1Char('.'))
                && !notice.endsWith(QLatin1String("..")),
            qPrintable(notice));
    }

    void copiedDesktopPastesAsRgbWithATransparentGap()
    {
        // The two screens leave a strip under the smaller one that no screen covers. The PNG that
        // other programs paste keeps it transparent with a colour key instead of a whole alpha channel.
        m_home->writeSettings(settings());
        QVERIFY(m_program->start());
        QVERIFY(capture(QStringLiteral("all-screens"), QStringLiteral("copy")));
        QVERIFY(waitForNotification(QStringLiteral("Screenshot captured"), QStringLiteral("Copied to the clipboard.")));
        const QByteArray png = clipboard(QStringLiteral("image/png"));
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        // A PNG starts with 8 bytes of signature and 4 of chunk length, so the name of the first
        // chunk is at 12 and its data begin at 16. Width and height take 8 bytes, the bit depth is
        // at 24 and the colour type at 25.
        QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
        QCOMPARE(int(png.at(25)), 2); // RGB
        // In an RGB image this chunk names the one colour that counts as transparent.
        QVERIFY(png.contains("tRNS"));
        const QImage pasted = QImage::fromData(png, "PNG");
        QCOMPARE(pasted.size(), QSize(2304, 800));
        // The smaller screen covers x from 1280 to 2303 and y up to 767. So (1800, 790) is in the
        // gap below it and (1800, 700) is on it, while (100, 790) is on the larger screen, which
        // is 800 high.
        QCOMPARE(qAlpha(pasted.pixel(1800, 790)), 0);
        QCOMPARE(qAlpha(pasted.pixel(1800, 700)), 255);
        QCOMPARE(qAlpha(pasted.pixel(100, 790)), 255);
    }

    void defaultActionFollowsTheSettings_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("notice"); // %1: the saved file, %2: the link

        // The columns are save, copy and upload. An empty notice means that nothing may be shown.
        QTest::newRow("copy") << false << true << false << QStringLiteral("Copied to the clipboard.");
        QTest::newRow("save") << true << false << false << QStringLiteral("Saved as %1.");
        QTest::newRow("save and copy") << true << true << false
                                       << QStringLiteral("Saved as %1 and copied to the clipboard.");
        QTest::newRow("nothing") << false << false << false << QString();
        // The link takes the clipboard's place: the copy setting is not consulted.
        QTest::newRow("upload and save") << true << true << true
                                         << QStringLiteral("%2 is on the clipboard. Saved as %1.");
        QTest::newRow("upload") << false << false << true << QStringLiteral("%2 is on the clipboard.");
    }
    // Sends a capture without an action and checks each place it could go to, those that should
    // stay untouched included.
    void defaultActionFollowsTheSettings()
    {
        QFETCH(bool, save);
        QFETCH(bool, copy);
        QFETCH(bool, upload);
        QFETCH(QString, notice);
        AppSettings configured = settings();
        // Replaces the markers by name and does not use arg(), which fills the lowest number
        // present: in "%2 is on the clipboard." it would put the file name where the link belongs.
        const auto expand = [&notice](const QString &saved, const QString &link) {
            return QString(notice).replace(QLatin1String("%1"), saved).replace(QLatin1String("%2"), link);
        };
        configured.saveToDisk = save;
        configured.copyImageToClipboard = copy;
        configured.uploadAfterCapture = upload;
        m_home->writeSettings(configured);
        QVERIFY(m_program->start());

        QVERIFY(capture(QStringLiteral("screen"), QString()));
        // With all three switches off this log line is the only sign that the capture has been
        // made.
        QVERIFY(m_program->waitForLog("Captured "));
        if (save)
            QTRY_COMPARE_WITH_TIMEOUT(capturedFiles().size(), 1, 10000);
        // value(0) gives an empty string when nothing was saved, where first() would need a file
        // to be there.
        const QString saved = capturedFiles().value(0);
        const QString link = historyEntry().value(QLatin1String("publicUrl")).toString();
        if (upload) {
            QVERIFY(!link.isEmpty());
            QCOMPARE(QString::fromUtf8(clipboard()), link);
            QVERIFY(waitForNotification(QStringLiteral("Screenshot uploaded"), expand(saved, link)));
            // The history names the saved file. Without a save both sides are empty, so the
            // comparison holds for that row too.
            QCOMPARE(QFileInfo(historyEntry().value(QLatin1String("localPath")).toString()).fileName(), saved);
        } else {
            QVERIFY(link.isEmpty());
            if (copy)
                QVERIFY(isScreenSize(clipboardImage().size()));
            else
                QCOMPARE(clipboard(), QByteArray("cleared"));
            if (notice.isEmpty()) {
                // That nothing comes cannot be waited for, so the test gives a notice half a
                // second to turn up.
                QTest::qWait(500);
                QCOMPARE(notifications(), QStringList());
            } else {
                QVERIFY(waitForNotification(QStringLiteral("Screenshot captured"), expand(saved, QString())));
            }
        }
        // Checked last, so a file written late or by mistake is counted as well.
        QCOMPARE(capturedFiles().size(), save ? 1 : 0);
    }

    void uploadProblemsCopyTheImageAndSayWhy_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("secret");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("problem");
        // The columns say whether the storage is set up and whether its secret is present. In the
        // last row no action is given, and the upload comes from the settings.
        QTest::newRow("not configured") << false << true << QStringLiteral("upload") << kNotConfigured;
        QTest::newRow("no secret") << true << false << QStringLiteral("upload") << kNoSecret;
        QTest::newRow("no secret, default action") << true << false << QString() << kNoSecret;
    }
    // An upload that cannot begin must not lose the capture: the image goes to the clipboard, the
    // notice says what is missing, and neither the history nor the storage hears of it.
    void uploadProblemsCopyTheImageAndSayWhy()
    {
        QFETCH(bool, configured);
        QFETCH(bool, secret);
        QFETCH(QString, action);
        QFETCH(QString, problem);
        AppSettings changed = settings();
        changed.uploadAfterCapture = true;
        changed.saveToDisk = false;
        if (!configured)
            changed.storageBucket.clear();
        m_home->writeSettings(changed);
        // init has stored the secret, so it has to be deleted before the program starts and reads
        // it.
        if (!secret)
            QVERIFY(setSecret(QString()));
        QVERIFY(m_program->start());

        QVERIFY(capture(QStringLiteral("screen"), action));
        QVERIFY(waitForNotification(kNotUploaded, problem));
        QVERIFY(isScreenSize(clipboardImage().size()));
        QVERIFY(historyEntry().isEmpty());
        // The proxy saw no request at all, so the program found the problem before it turned to
        // the storage.
        QVERIFY(m_proxy->requests().isEmpty());
    }

    void keychainErrorIsExplained()
    {
        // A keychain that cannot be reached: on a bus of the instance's own nobody owns the Secret
        // Service name and nothing starts on demand, so both reads fail.
        test::PrivateBus bus;
        QVERIFY2(bus.isValid(), qPrintable(bus.errorString()));
        m_home->writeSettings(settings());

        // Only this instance gets the private bus; the test process keeps its own, where the
        // keychain still works.
        QVERIFY(m_program->start(bus.processEnvironment(m_program->environment()), "Keychain read failed"));
        QVERIFY(capture(QStringLiteral("screen"), QStringLiteral("upload")));
        // That bus has no notification service either: the instance's log tells what it showed.
        QVERIFY(m_program->waitForLog(
            "Not uploaded - The Cellarium secret access key could not be read from the system keychain ("));
        // The text in the brackets is the system's and can vary, so the message is checked by the
        // parts before and after it.
        QVERIFY(m_program->log().contains("). The image was copied to the clipboard instead."));
        QVERIFY(isScreenSize(clipboardImage().size()));
        QVERIFY(m_program->log().contains("The notification could not be shown"));

        // The bus ends when this function returns, and cleanup comes only after that, so the
        // program is told to quit while its bus is still there.
        QVERIFY(m_program->send({ QStringLiteral("quit") }));
        QVERIFY(m_program->process()->waitForFinished(10000));
    }

    // Makes two captures that succeed and two that fail with notices switched off; in the end only
    // the two failures may have been shown.
    void withNotificationsOffOnlyErrorsAreShown()
    {
        AppSettings quiet = settings();
        quiet.showNotifications = false;
        quiet.saveToDisk = true;
        m_home->writeSettings(quiet);
        QVERIFY(m_program->start());

        QVERIFY(capture(QStringLiteral("screen"), QStringLiteral("save")));
        QTRY_COMPARE_WITH_TIMEOUT(capturedFiles().size(), 1, 10000);
        QVERIFY(capture(QStringLiteral("screen"), QStringLiteral("copy")));
        // The save has already logged one "Captured " line, so the count has to reach two before
        // the copy is known to be done.
        QVERIFY(m_program->waitForLog("Captured ")
            && QTest::qWaitFor([&] { return m_program->log().count("Captured ") == 2; }, 10000));

        // A storage that refuses the upload for good.
        m_proxy->failNext(1, 403,
            "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>", "PUT");
        QVERIFY(capture(QStringLiteral("screen"), QStringLiteral("upload")));
        QVERIFY(QTest::qWaitFor(
            [this] {
                const QStringList shown = notifications();
                // The server's part in the middle is left open; title and closing advice are
                // fixed.
                return std::any_of(shown.cbegin(), shown.cend(), [](const QString &line) {
                    return line.startsWith(QLatin1String("Upload failed|"))
                        && line.endsWith(QLatin1String(" The link on the clipboard will not work until it is uploaded; "
                                                       "retry from Upload History."));
                });
            },
            15000));

        // A capture folder that cannot be made.
        QFile blocker(m_home->root() + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        quiet.saveDirectory = blocker.fileName() + QStringLiteral("/Captures");
        // The new folder is written to the settings between two runs. The first instance has to be
        // gone before the next start, because a start that finds one running hands its command
        // over to it.
        QVERIFY(m_program->send({ QStringLiteral("quit") }));
        QVERIFY(m_program->process()->waitForFinished(10000));
        m_home->writeSettings(quiet);
        QVERIFY(m_program->start());
        QVERIFY(capture(QStringLiteral("screen"), QStringLiteral("save")));
        QVERIFY(QTest::qWaitFor(
            [this] {
                const QStringList shown = notifications();
                // Notices about a failed save carry the program's name as their title.
                return std::any_of(shown.cbegin(), shown.cend(),
                    [](const QString &line) { return line.startsWith(QLatin1String("Ivoreld|")); });
            },
            15000));

        const QStringList shown = notifications();
        // Exactly the refused upload and the folder that could not be made: the save and the copy
        // at the start added nothing.
        QCOMPARE(shown.size(), 2);
        QVERIFY(std::none_of(shown.cbegin(), shown.cend(),
            [](const QString &line) { return line.startsWith(QLatin1String("Screenshot captured")); }));
    }
};

// The test needs an event loop but no window of its own: the program runs in its own process, and
// the clipboard is read through xclip.
QTEST_GUILESS_MAIN(tst_ApplicationDelivery)
#include "tst_ApplicationDelivery.moc"
