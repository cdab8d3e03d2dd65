// The real executable on the test desktop: a window shows a made-up access key, a token and two
// e-mail addresses, the screen is captured and uploaded to the local storage server, and what is
// stored is read back through the text engine. With "redact" none of them is in it; with "ask"
// the program asks, and Cancel leaves nothing stored and no link on the clipboard.
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "settings/AppSettings.h"
#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "support/DesktopTools.h"
#include "support/FakeSecrets.h"
#include "support/NotesWindow.h"
#include "support/ProgramRun.h"
#include "support/PublicObjects.h"
#include "support/SecretJobs.h"
#include "support/TestEnvironment.h"
#include "text/TextEngine.h"

using namespace ivoreld;

namespace
{

// Made once per run, so the text shown in the window and the strings looked for in the stored
// image are the same values.
const QString kKeyId = test::fakeAccessKeyId();
const QString kToken = test::fakeHostingToken();

} // namespace

// The window is shown once and shared by the cases; the home folder and the resident program are
// new for each. Each case starts the program itself through startWith, because the two differ only
// in the check setting.
class tst_UploadCheckProgram : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_home;
    // Built from *m_home, so it has to go first: cleanup resets it before the home, and the member
    // order does the same on destruction.
    std::unique_ptr<test::ResidentProgram> m_program;
    std::unique_ptr<QLabel> m_window;
    // The last notification id before the case; only later notifications count as the program's
    // answer.
    int m_seenNotifications = 0;

    // Succeeds only if the write reported back exactly once and without an error; no report or a
    // second one counts as a failure.
    static bool setSecret(const QString &value)
    {
        SecretStore store(QStringLiteral("Ivoreld"));
        const test::SecretJobOutcome outcome
            = test::writeSecret(store, QString::fromLatin1(secret::kStorageSecretKey), value);
        return outcome.calls == 1 && outcome.error.isEmpty();
    }

    // The settings are written before the program starts, so that it comes up with the check under
    // test already chosen.
    void startWith(SensitiveCheck check)
    {
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        // With saving and automatic uploads off, the upload comes from the "--action upload" that
        // captureScreen sends.
        settings.saveToDisk = false;
        settings.uploadAfterCapture = false;
        settings.storageEndpoint = QStringLiteral("http://127.0.0.1:%1").arg(qEnvironmentVariable("S3_GATE_PORT"));
        settings.storageRegion = QStringLiteral("us-east-1");
        settings.storageBucket = qEnvironmentVariable("S3_TEST_BUCKET");
        settings.storageAccessKeyId = qEnvironmentVariable("S3_TEST_ACCESS_KEY");
        // A random 64-bit number in base 36 (at most 13 characters) gives each start its own
        // prefix, so objects left by earlier runs cannot answer for this one.
        settings.storagePathTemplate
            = QStringLiteral("program-check-%1/").arg(QRandomGenerator::global()->generate64(), 0, 36);
        settings.linksEnabled = false;
        settings.checkSensitive = check;
        m_home->writeSettings(settings);
        QVERIFY(m_program->start());
    }

    QString historyPath() const { return m_home->dataHome() + QStringLiteral("/Tarvona/Ivoreld/history/history.json"); }
    // A file that cannot be opened, incomplete JSON and a missing "entries" all give an empty
    // array, so callers can poll while the program is still writing.
    QJsonArray historyEntries() const
    {
        QFile file(historyPath());
        if (!file.open(QIODevice::ReadOnly))
            return QJsonArray();
        return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("entries")).toArray();
    }

    static QString clipboardText()
    {
        return QString::fromUtf8(test::toolOutput(QStringLiteral("xclip"),
            { QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o") }));
    }

    // Returns once the command has been sent; the reading and the upload go on afterwards, so
    // callers wait for the history or the question.
    bool captureScreen()
    {
        // The screen under the pointer is the one captured: the window's.
        test::runTool(
            QStringLiteral("xdotool"), { QStringLiteral("mousemove"), QStringLiteral("60"), QStringLiteral("60") });
        return m_program->send({ QStringLiteral("capture"), QStringLiteral("screen"), QStringLiteral("--action"),
            QStringLiteral("upload") });
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X server: run inside scripts/with-services");
        if (qEnvironmentVariableIsEmpty("S3_GATE_PORT") || qEnvironmentVariableIsEmpty("S3_TEST_SECRET_KEY"))
            QSKIP("No S3 server: run inside scripts/with-services with tests/s3 installed");
        for (const char *program : { "xclip", "xdotool", "dunstctl" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program))));
        }
        // The engine made here is dropped at once: it only shows whether the stored image can be
        // read back later.
        if (!createTextEngine())
            QSKIP("This build has no text engine");

        m_window = test::notesWindow(
            { QStringLiteral("Deployment notes for Thursday"), QStringLiteral("Access key ID: ") + kKeyId,
                QStringLiteral("TOKEN=") + kToken, QStringLiteral("Contact jane.doe@example.org or ops@example.com") },
            QPoint(120, 120));
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
        m_program = std::make_unique<test::ResidentProgram>(*m_home);
        // Taken before the program starts, so that what an earlier case announced is not counted.
        m_seenNotifications = test::lastNotificationId();
        // The key has to be in the store before startWith, since the settings file carries only
        // the access key ID.
        QVERIFY(setSecret(qEnvironmentVariable("S3_TEST_SECRET_KEY")));
        m_window->raise();
    }

    void cleanup()
    {
        // The program ends before its home folder goes and before the stored key is overwritten.
        m_program.reset();
        m_home.reset();
        QVERIFY(setSecret(QString()));
    }

    void redactStoresTheScreenWithoutTheSecrets()
    {
        startWith(SensitiveCheck::Redact);
        QVERIFY(captureScreen());
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The entry may appear before its upload is done, so the wait is for its status
                // and not just for an entry.
                const QJsonArray entries = historyEntries();
                return !entries.isEmpty()
                    && entries.first().toObject().value(QLatin1String("status")).toString()
                    == QLatin1String("uploaded");
            },
            60000));
        const QString link = historyEntries().first().toObject().value(QLatin1String("publicUrl")).toString();
        QCOMPARE(clipboardText(), link);
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The counts follow from the window's lines: one key ID, one token, and the
                // addresses at example.org and example.com.
                return test::notificationsSince(m_seenNotifications)
                    .contains(QStringLiteral(
                        "Hidden before uploading|Covered an access key, a token and 2 e-mail addresses."));
            },
            15000));

        // For the record: how long the reading took, and when the upload went on after being held.
        for (const QByteArray &line : m_program->log().split('\n')) {
            // These lines only go to the test output; no check depends on them.
            if (line.contains("for the check in") || line.contains("ms after it was held"))
                qInfo("%s", line.constData());
        }
        const auto [status, bytes] = test::fetchPublic(link);
        QCOMPARE(status, 200);
        // The window's part of the left screen, where it was shown.
        const QImage stored = QImage::fromData(bytes);
        QCOMPARE(stored.size(), QSize(1280, 800));
        // The window's desktop coordinates serve as image coordinates because the left screen
        // starts at (0, 0) and is stored unscaled.
        const QString text = test::recognizedText(stored.copy(m_window->geometry()));
        // The window was captured, and what it shows of secrets is gone.
        QVERIFY2(text.contains(QStringLiteral("Deployment notes for Thursday")), qPrintable(text));
        // Fragments catch a partial cover too: characters 16 to 27 of the token, the name of the
        // first address and the domain of the second, which the first (example.org) does not
        // contain.
        for (const QString &hidden :
            { kKeyId, kToken.mid(16, 12), QStringLiteral("jane.doe"), QStringLiteral("@example.com") })
            QVERIFY2(!text.contains(hidden), qPrintable(text));
    }

    void askAndCancelStoresNothing()
    {
        startWith(SensitiveCheck::Ask);
        QVERIFY(captureScreen());
        QByteArray question;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Keeps the window's id as well, which pressKey needs below.
                question = test::visibleWindow(QStringLiteral("^Upload Screenshot\\?$"));
                return !question.isEmpty();
            },
            60000));
        // While the question is open the entry exists and its link is already on the clipboard,
        // though the status is still "uploading"; cancelling has to take both back.
        const QJsonArray entries = historyEntries();
        QCOMPARE(entries.size(), 1);
        const QString link = entries.first().toObject().value(QLatin1String("publicUrl")).toString();
        QCOMPARE(clipboardText(), link);
        QCOMPARE(entries.first().toObject().value(QLatin1String("status")).toString(), QStringLiteral("uploading"));

        QVERIFY(test::pressKey(question, QStringLiteral("Escape")));
        // Cancelling removes the entry altogether instead of marking it as failed.
        QVERIFY(QTest::qWaitFor([&] { return historyEntries().isEmpty(); }, 15000));
        QVERIFY(test::visibleWindow(QStringLiteral("^Upload Screenshot\\?$")).isEmpty());
        // Waiting for the program's own word that nothing was sent comes before the fetch, so that
        // the 404 is not just an upload still on its way.
        QVERIFY(m_program->waitForLog("cancelled before it was sent"));
        QCOMPARE(test::fetchPublic(link).first, 404);
        QVERIFY(clipboardText() != link);
    }
};

int main(int argc, char *argv[])
{
    // The test shows a window of its own on the test X server (and skips without one).
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    // Qt reads QT_QPA_PLATFORM when the application is constructed, so the variable is set before
    // this line.
    QApplication application(argc, argv);
    // Declared after the application and so destroyed before it: the window it still holds must
    // not outlive QApplication.
    tst_UploadCheckProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_UploadCheckProgram.moc"
