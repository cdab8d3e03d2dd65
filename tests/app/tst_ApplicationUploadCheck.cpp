// The check before an upload, in the program's controller with the real upload manager, the real
// text engine and the signature-checking storage server: a capture showing a made-up access key,
// a token and two e-mail addresses is uploaded covered, or not at all, and the stored object is
// read back through the text engine.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>
#include <memory>
#include <optional>

#include "app/Application.h"
#include "app/MainWindow.h"
#include "settings/AppSettings.h"
#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "support/DesktopTools.h"
#include "support/FakeSecrets.h"
#include "support/PublicObjects.h"
#include "support/SecretJobs.h"
#include "support/TestEnvironment.h"
#include "support/TextSamples.h"
#include "text/TextEngine.h"
#include "upload/HistoryEntry.h"
#include "upload/UploadHistory.h"

using namespace ivoreld;

// Lets the enum travel through the QVariant-based columns of a data-driven test; addColumn and
// QFETCH in checkThatCannotRun need it. The macro has to stand outside any namespace and before
// the first such use.
Q_DECLARE_METATYPE(ivoreld::SensitiveCheck)

namespace
{

const QString kKeyId = test::fakeAccessKeyId();
const QString kToken = test::fakeHostingToken();

// The first and last lines are harmless and show later that a covered picture can still be read.
// The three between hold one access key, one token and two e-mail addresses, and the expected
// notices and questions count exactly these, so a change here changes those texts too.
QStringList screenLines()
{
    return { QStringLiteral("Deployment notes for Thursday"), QStringLiteral("Access key ID: ") + kKeyId,
        QStringLiteral("TOKEN=") + kToken, QStringLiteral("Contact jane.doe@example.org or ops@example.com"),
        QStringLiteral("The build finished in 42 seconds") };
}

QImage screenImage()
{
    return test::renderLines(screenLines(), QStringLiteral("DejaVu Sans Mono"), 22, test::lightTheme());
}

// The controller with a scripted answer to its question and its notices recorded.
class CheckingApplication : public Application
{
public:
    using Application::UploadAnswer;
    // While this is empty, a question is recorded but its callback is never called. Tests that
    // expect no question mostly leave it so and check that questions stayed empty.
    std::optional<UploadAnswer> answer;
    QStringList questions;
    QStringList notices;
    QStringList errors;

    void upload(const QImage &image) { deliver(image, OutputAction::Upload); }
    // As a capture with the after-capture settings does.
    void deliverAsSet(const QImage &image) { deliver(image, OutputAction::Default); }

protected:
    // The answer is given inside this call, before it returns, where a real dialog would answer
    // later. Whether covering was offered is added to the recorded text, so that one string
    // comparison checks both the wording and the offer.
    void askBeforeUpload(const QString &question, bool canRedact, std::function<void(UploadAnswer)> answered) override
    {
        questions.append(question + (canRedact ? QStringLiteral(" [redact offered]") : QString()));
        if (answer)
            answered(*answer);
    }
    void notify(const QString &title, const QString &text, std::function<void()>) override
    {
        notices.append(title + QStringLiteral(": ") + text);
    }
    void notifyError(const QString &text) override { errors.append(text); }
};

} // namespace

// Each test builds its own controller, but all share the home in m_home, the settings file and the
// stored secret. A setting written by one test is still there for the next, which is why each
// begins by choosing its own check.
class tst_ApplicationUploadCheck : public QObject
{
    Q_OBJECT

    test::TestEnvironment m_home;

    // Returns a bool instead of verifying by itself, because a failing QVERIFY leaves only the
    // function it stands in. Success means the job reported back exactly once and without an
    // error.
    static bool setSecret(const QString &value)
    {
        SecretStore store(QStringLiteral("Ivoreld"));
        const test::SecretJobOutcome outcome
            = test::writeSecret(store, QString::fromLatin1(secret::kStorageSecretKey), value);
        return outcome.calls == 1 && outcome.error.isEmpty();
    }

    // Call this before the controller is built, as the tests here do.
    static void useCheck(SensitiveCheck check)
    {
        QSettings file;
        file.setValue(QStringLiteral("upload/checkSensitive"), sensitiveCheckName(check));
        file.sync();
    }

    // The main window's line about uploads; empty while there is none.
    static QString activityLine(Application &application)
    {
        // isHidden() is true only for a label that was itself hidden, not for one whose window is
        // not shown, so this works without the main window being on the screen. The search is
        // case-sensitive and the first match wins: a permanent label containing "upload" would
        // break the tests that wait for an empty line.
        for (QLabel *label : application.mainWindow()->findChildren<QLabel *>()) {
            if (!label->isHidden() && label->text().contains(QLatin1String("upload")))
                return label->text();
        }
        return QString();
    }

    // An entry that is no longer in the history counts as not uploaded, so this can be polled
    // without a null check by the caller.
    static bool isUploaded(Application &application, const QString &id)
    {
        const HistoryEntry *entry = application.history()->find(id);
        return entry && entry->status == HistoryEntry::Status::Uploaded;
    }

    // The id of the upload whose link this is; empty when there is none.
    static QString idOfLink(Application &application, const QString &link)
    {
        for (const HistoryEntry &entry : application.history()->entries()) {
            if (entry.shareUrl() == link)
                return entry.id;
        }
        return QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("S3_GATE_PORT") || qEnvironmentVariableIsEmpty("S3_TEST_SECRET_KEY"))
            QSKIP("No S3 server: run inside scripts/with-services with tests/s3 installed");
        if (!createTextEngine())
            QSKIP("This build has no text engine");
        QVERIFY(m_home.isValid());
        m_home.applyToThisProcess();
        // A QSettings made without arguments finds its file through the application's identity, so
        // this has to come before the first one below.
        test::TestEnvironment::setApplicationIdentity();

        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.saveToDisk = false;
        settings.storageEndpoint = QStringLiteral("http://127.0.0.1:%1").arg(qEnvironmentVariable("S3_GATE_PORT"));
        settings.storageRegion = QStringLiteral("us-east-1");
        settings.storageBucket = qEnvironmentVariable("S3_TEST_BUCKET");
        settings.storageAccessKeyId = qEnvironmentVariable("S3_TEST_ACCESS_KEY");
        // The random part, written in base 36, gives each run a path prefix of its own. An object
        // left by an earlier run therefore cannot answer a link that is expected to give 404.
        settings.storagePathTemplate = QStringLiteral("check-%1/").arg(QRandomGenerator::global()->generate64(), 0, 36);
        settings.linksEnabled = false;
        QSettings file;
        settings.save(file);
        file.sync();
        QVERIFY(setSecret(qEnvironmentVariable("S3_TEST_SECRET_KEY")));

        // The material is readable: the checks below could not pass by reading nothing.
        const QString text = test::recognizedText(screenImage());
        // Of the token only characters 16 to 27 are looked for, here and in the covered picture.
        // The token must be longer than 16 characters: otherwise mid() gives an empty string,
        // which contains() finds in any text.
        for (const QString &shown : { kKeyId, kToken.mid(16, 12), QStringLiteral("jane.doe@example.org") })
            QVERIFY2(text.contains(shown), qPrintable(text));
    }

    void cleanupTestCase()
    {
        // The keychain is shared with the tests after this one.
        QVERIFY(setSecret(QString()));
    }

    void redactUploadsTheImageCovered()
    {
        useCheck(SensitiveCheck::Redact);
        CheckingApplication application;
        application.upload(screenImage());
        // The link is there at once, before the text is read.
        const QString link = QGuiApplication::clipboard()->text();
        QVERIFY(!link.isEmpty());
        const QString id = idOfLink(application, link);
        QVERIFY(!id.isEmpty());
        // A thumbnail written this early would show the picture uncovered.
        QVERIFY(!QFile::exists(application.history()->thumbnailPath(id)));

        QTRY_VERIFY_WITH_TIMEOUT(isUploaded(application, id), 60000);
        QVERIFY(application.questions.isEmpty());
        QVERIFY2(application.notices.contains(
                     QStringLiteral("Hidden before uploading: Covered an access key, a token and 2 e-mail addresses.")),
            qPrintable(application.notices.join(QLatin1Char('\n'))));

        const auto [status, bytes] = test::fetchPublic(link);
        QCOMPARE(status, 200);
        const QImage stored = QImage::fromData(bytes);
        // Covering must not crop or scale the picture.
        QCOMPARE(stored.size(), screenImage().size());
        const QString text = test::recognizedText(stored);
        // Shows that the stored picture is still readable; without this, the absence of the
        // secrets below could just mean that nothing was read.
        QVERIFY2(text.contains(QStringLiteral("Deployment notes")), qPrintable(text));
        // The address fragments are shorter than the addresses, so one that is only partly covered
        // fails as well.
        for (const QString &hidden : { kKeyId, kToken.mid(16, 12), QStringLiteral("jane.doe"), QStringLiteral("ops@") })
            QVERIFY2(!text.contains(hidden), qPrintable(text));
        // The thumbnail is of what was uploaded.
        const QImage thumbnail(application.history()->thumbnailPath(id));
        QVERIFY(!thumbnail.isNull());
        // The link handed out at the start stays valid, although the picture behind it was changed
        // afterwards.
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
    }

    void redactCoversTheSavedFileToo()
    {
        useCheck(SensitiveCheck::Redact);
        const QString folder = m_home.home() + QStringLiteral("/Captures");
        {
            // The inner scope destroys this object, and so writes its values out, before the
            // controller is built.
            QSettings file;
            file.setValue(QStringLiteral("capture/saveToDisk"), true);
            file.setValue(QStringLiteral("capture/saveDirectory"), folder);
            file.setValue(QStringLiteral("capture/uploadAfterCapture"), true);
        }
        // Also runs when a QVERIFY fails, since that returns from the function. Being declared
        // before the controller, the guard acts after the controller is gone.
        const auto restore = qScopeGuard([] { QSettings().setValue(QStringLiteral("capture/saveToDisk"), false); });
        CheckingApplication application;
        const QImage image = screenImage();
        application.deliverAsSet(image);
        const QString link = QGuiApplication::clipboard()->text();
        const QString id = idOfLink(application, link);
        QVERIFY(!id.isEmpty());
        // Nothing is written before the check has decided.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
        // The local path is awaited along with the status, so the saved file can be opened below.
        // isUploaded comes first because it is false for a missing entry, which keeps find() from
        // being dereferenced when it returns null.
        QTRY_VERIFY_WITH_TIMEOUT(
            isUploaded(application, id) && !application.history()->find(id)->localPath.isEmpty(), 60000);
        const QImage saved(application.history()->find(id)->localPath);
        const auto [status, bytes] = test::fetchPublic(link);
        QCOMPARE(status, 200);
        const QImage uploaded = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
        // QImage compares formats as well as pixels, hence the conversion of both sides to the
        // same one.
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), uploaded);
        // Without this, the comparison above would also pass if both copies were left uncovered.
        QVERIFY(uploaded != image.convertToFormat(QImage::Format_RGB32));
        // Exactly one file: no uncovered copy lies beside the covered one.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
    }

    void askAndCancelLeavesNothing()
    {
        useCheck(SensitiveCheck::Ask);
        CheckingApplication application;
        application.answer = CheckingApplication::UploadAnswer::Cancel;
        application.upload(screenImage());
        // The line has to be seen once, because activityLine also returns an empty string when it
        // never appeared, and the later wait for an empty line would then prove nothing.
        QTRY_COMPARE(activityLine(application), QStringLiteral("1 upload(s) in progress"));
        const QString link = QGuiApplication::clipboard()->text();
        // Link and id are taken now: cancelling empties the clipboard and removes the entry, after
        // which neither could be looked up.
        const QString id = idOfLink(application, link);
        QVERIFY(!id.isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(!application.questions.isEmpty(), 60000);
        QCOMPARE(application.questions,
            QStringList {
                QStringLiteral("This screenshot shows what looks like an access key, a token and 2 e-mail addresses. "
                               "[redact offered]") });
        QVERIFY(!application.history()->find(id));
        // The main window no longer counts it as under way.
        QTRY_COMPARE(activityLine(application), QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QVERIFY(!QFile::exists(application.history()->thumbnailPath(id)));
        QCOMPARE(QDir(application.history()->pendingDirectory()).entryList(QDir::Files), QStringList());
        // Nothing reached the server.
        QTest::qWait(500);
        // An upload that does not happen cannot be waited for, so the pause above gives a stray
        // one time to arrive before the link is tried.
        QCOMPARE(test::fetchPublic(link).first, 404);
    }

    void askAndUploadAsItIs()
    {
        useCheck(SensitiveCheck::Ask);
        CheckingApplication application;
        application.answer = CheckingApplication::UploadAnswer::AsItIs;
        const QImage image = screenImage();
        application.upload(image);
        const QString link = QGuiApplication::clipboard()->text();
        const QString id = idOfLink(application, link);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(isUploaded(application, id), 60000);
        QCOMPARE(application.questions.size(), 1);
        const auto [status, bytes] = test::fetchPublic(link);
        QCOMPARE(status, 200);
        // Compares pixel by pixel, so it shows that nothing was covered, and it holds only while
        // the stored format loses nothing.
        QCOMPARE(
            QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));
    }

    // An engine without language data cannot read, as a build without an engine cannot: the
    // check says so, redact refuses to publish, and ask asks whether to upload unchecked.
    void checkThatCannotRun_data()
    {
        QTest::addColumn<SensitiveCheck>("check");
        // The expected end, given that the test answers every question with "as it is".
        QTest::addColumn<bool>("uploaded");
        QTest::addColumn<bool>("withCode");
        QTest::newRow("redact refuses") << SensitiveCheck::Redact << false << false;
        QTest::newRow("ask, upload unchecked") << SensitiveCheck::Ask << true << false;
        // The code is read without the engine; the words beside it are still unchecked.
        QTest::newRow("redact refuses, a code beside") << SensitiveCheck::Redact << false << true;
        QTest::newRow("ask, a code beside") << SensitiveCheck::Ask << true << true;
    }
    void checkThatCannotRun()
    {
        QFETCH(SensitiveCheck, check);
        QFETCH(bool, uploaded);
        QFETCH(bool, withCode);
        QImage image = screenImage();
        if (withCode) {
            const QString path = m_home.root() + QStringLiteral("/code.png");
            QVERIFY(test::runTool(QStringLiteral("qrencode"),
                { QStringLiteral("-s"), QStringLiteral("4"), QStringLiteral("-o"), path,
                    QStringLiteral("https://example.org/a") }));
            const QImage code(path);
            QVERIFY(!code.isNull());
            // The 40 extra pixels are a gap of 20 between the two pictures and a margin of 20 to
            // the right of the code. With a text 600 wide and a code 100 wide, the result is 740
            // wide and the code starts at 620.
            QImage combined(
                image.width() + code.width() + 40, std::max(image.height(), code.height()), QImage::Format_RGB32);
            // A new QImage has undefined pixels, and the gap and the area below the shorter
            // picture are not painted over.
            combined.fill(Qt::white);
            QPainter painter(&combined);
            painter.drawImage(0, 0, image);
            painter.drawImage(image.width() + 20, 0, code);
            painter.end();
            image = combined;
        }
        const QString noData = m_home.root() + QStringLiteral("/no-language-data");
        QVERIFY(QDir().mkpath(noData));
        // The variable holds for the whole process, so it is set before the controller starts
        // reading and removed by the guard below. Left in place, it would stop the next test from
        // reading its picture.
        qputenv("TESSDATA_PREFIX", noData.toLocal8Bit());
        const auto restore = qScopeGuard([] { qunsetenv("TESSDATA_PREFIX"); });
        useCheck(check);
        CheckingApplication application;
        // Set for the redact rows too: if a question were asked there by mistake, the picture
        // would be uploaded and the row would fail.
        application.answer = CheckingApplication::UploadAnswer::AsItIs;
        application.upload(image);
        const QString link = QGuiApplication::clipboard()->text();
        const QString id = idOfLink(application, link);
        QVERIFY(!id.isEmpty());
        const QString reason = QStringLiteral(
            "Text recognition has no language data: install tesseract-ocr-eng (or the package of another language).");
        if (!uploaded) {
            // A refusal shows as the entry disappearing from the history, so that is awaited
            // before the message is compared.
            QTRY_VERIFY_WITH_TIMEOUT(!application.history()->find(id), 30000);
            QCOMPARE(application.errors,
                QStringList { QStringLiteral("The screenshot was not uploaded: Ivoreld cannot check it for secrets and "
                                             "personal data. ")
                    + reason });
            QVERIFY(application.questions.isEmpty());
            QCOMPARE(QGuiApplication::clipboard()->text(), QString());
            QCOMPARE(test::fetchPublic(link).first, 404);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(isUploaded(application, id), 30000);
        // The recorded text has no "[redact offered]" at its end, so this also checks that
        // covering is not offered when nothing could be read.
        QCOMPARE(application.questions,
            QStringList { QStringLiteral("Ivoreld cannot check this screenshot for secrets and personal data. ")
                + reason + QStringLiteral(" Upload it unchecked?") });
        QCOMPARE(test::fetchPublic(link).first, 200);
    }

    void nothingFoundIsNotAsked()
    {
        useCheck(SensitiveCheck::Ask);
        CheckingApplication application;
        // These lines must stay free of anything the check reports, or a question would be asked
        // and left without an answer.
        const QImage image
            = test::renderLines(test::sampleLines(), QStringLiteral("DejaVu Sans"), 20, test::lightTheme());
        application.upload(image);
        const QString link = QGuiApplication::clipboard()->text();
        const QString id = idOfLink(application, link);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(isUploaded(application, id), 60000);
        QVERIFY(application.questions.isEmpty());
        QCOMPARE(test::fetchPublic(link).first, 200);
    }
};

int main(int argc, char *argv[])
{
    // Has to be set before the QApplication is constructed, which is when Qt picks its platform
    // plugin. The offscreen one needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    tst_ApplicationUploadCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ApplicationUploadCheck.moc"
