// The check before an upload, in the program's controller with the real upload manager, the real
// text engine and the signature-checking storage server: a capture showing a made-up access key,
// a token and two e-mail addresses is uploaded covered, or not at all, and the stored object is
// read back through the text engine.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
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
#include "support/TestEnvironment.h"
#include "support/TextSamples.h"
#include "text/TextEngine.h"
#include "text/TextRecognizer.h"
#include "upload/HistoryEntry.h"
#include "upload/UploadHistory.h"

using namespace ivoreld;

namespace
{

QString joined(const char *a, const char *b)
{
    return QString::fromLatin1(a) + QString::fromLatin1(b);
}

// Made up, and put together from pieces so that no scanner of source code takes them for real.
const QString kKeyId = joined("AK", "IA7BQ76WPAGYS4LCIH");
const QString kToken = joined("gh", "p_B0Sxnzc0CyTmpnuwtS9xhXnep4NSE4FC7PrQ");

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

QString readText(const QImage &image)
{
    const std::unique_ptr<TextEngine> engine = createTextEngine();
    return readTextAndCodes(engine.get(), image, 1.0, { QStringLiteral("eng") }, nullptr).text;
}

// The controller with a scripted answer to its question and its notices recorded.
class CheckingApplication : public Application
{
public:
    using Application::UploadAnswer;
    std::optional<UploadAnswer> answer;
    QStringList questions;
    QStringList notices;
    QStringList errors;

    void upload(const QImage &image) { deliver(image, OutputAction::Upload); }
    // As a capture with the after-capture settings does.
    void deliverAsSet(const QImage &image) { deliver(image, OutputAction::Default); }

protected:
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

class tst_ApplicationUploadCheck : public QObject
{
    Q_OBJECT

    test::TestEnvironment m_home;

    static bool setSecret(const QString &value)
    {
        SecretStore store(QStringLiteral("Ivoreld"));
        bool done = false;
        QString error;
        store.write(QString::fromLatin1(secret::kStorageSecretKey), value, [&](const QString &failure) {
            error = failure;
            done = true;
        });
        return QTest::qWaitFor([&] { return done; }, 10000) && error.isEmpty();
    }

    static void useCheck(SensitiveCheck check)
    {
        QSettings file;
        file.setValue(QStringLiteral("upload/checkSensitive"), sensitiveCheckName(check));
        file.sync();
    }

    static std::pair<int, QByteArray> fetch(const QString &link)
    {
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(link))));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 15000))
            return { 0, {} };
        return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
    }

    // The main window's line about uploads; empty while there is none.
    static QString activityLine(Application &application)
    {
        for (QLabel *label : application.mainWindow()->findChildren<QLabel *>()) {
            if (!label->isHidden() && label->text().contains(QLatin1String("upload")))
                return label->text();
        }
        return QString();
    }

    static const HistoryEntry *entryWithLink(Application &application, const QString &link)
    {
        for (const HistoryEntry &entry : application.history()->entries()) {
            if (entry.shareUrl() == link)
                return application.history()->find(entry.id);
        }
        return nullptr;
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
        test::TestEnvironment::setApplicationIdentity();

        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.saveToDisk = false;
        settings.storageEndpoint = QStringLiteral("http://127.0.0.1:%1").arg(qEnvironmentVariable("S3_GATE_PORT"));
        settings.storageRegion = QStringLiteral("us-east-1");
        settings.storageBucket = qEnvironmentVariable("S3_TEST_BUCKET");
        settings.storageAccessKeyId = qEnvironmentVariable("S3_TEST_ACCESS_KEY");
        settings.storagePathTemplate = QStringLiteral("check-%1/").arg(QRandomGenerator::global()->generate64(), 0, 36);
        settings.linksEnabled = false;
        QSettings file;
        settings.save(file);
        file.sync();
        QVERIFY(setSecret(qEnvironmentVariable("S3_TEST_SECRET_KEY")));

        // The material is readable: the checks below could not pass by reading nothing.
        const QString text = readText(screenImage());
        for (const QString &shown : { kKeyId, kToken.mid(16, 12), QStringLiteral("jane.doe@example.org") })
            QVERIFY2(text.contains(shown), qPrintable(text));
    }

    void cleanupTestCase()
    {
        SecretStore store(QStringLiteral("Ivoreld"));
        bool done = false;
        // The keychain is shared with the tests after this one.
        store.write(QString::fromLatin1(secret::kStorageSecretKey), QString(), [&](const QString &) { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
    }

    void redactUploadsTheImageCovered()
    {
        useCheck(SensitiveCheck::Redact);
        CheckingApplication application;
        application.upload(screenImage());
        // The link is there at once, before the text is read.
        const QString link = QGuiApplication::clipboard()->text();
        QVERIFY(!link.isEmpty());
        const HistoryEntry *entry = entryWithLink(application, link);
        QVERIFY(entry);
        const QString id = entry->id;
        QVERIFY(!QFile::exists(application.history()->thumbnailPath(id)));

        QTRY_VERIFY_WITH_TIMEOUT(application.history()->find(id)
                && application.history()->find(id)->status == HistoryEntry::Status::Uploaded,
            60000);
        QVERIFY(application.questions.isEmpty());
        QVERIFY2(application.notices.contains(
                     QStringLiteral("Hidden before uploading: Covered an access key, a token and 2 e-mail addresses.")),
            qPrintable(application.notices.join(QLatin1Char('\n'))));

        const auto [status, bytes] = fetch(link);
        QCOMPARE(status, 200);
        const QImage stored = QImage::fromData(bytes);
        QCOMPARE(stored.size(), screenImage().size());
        const QString text = readText(stored);
        QVERIFY2(text.contains(QStringLiteral("Deployment notes")), qPrintable(text));
        for (const QString &hidden : { kKeyId, kToken.mid(16, 12), QStringLiteral("jane.doe"), QStringLiteral("ops@") })
            QVERIFY2(!text.contains(hidden), qPrintable(text));
        // The thumbnail is of what was uploaded.
        const QImage thumbnail(application.history()->thumbnailPath(id));
        QVERIFY(!thumbnail.isNull());
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
    }

    void redactCoversTheSavedFileToo()
    {
        useCheck(SensitiveCheck::Redact);
        const QString folder = m_home.home() + QStringLiteral("/Captures");
        {
            QSettings file;
            file.setValue(QStringLiteral("capture/saveToDisk"), true);
            file.setValue(QStringLiteral("capture/saveDirectory"), folder);
            file.setValue(QStringLiteral("capture/uploadAfterCapture"), true);
        }
        const auto restore = qScopeGuard([] { QSettings().setValue(QStringLiteral("capture/saveToDisk"), false); });
        CheckingApplication application;
        const QImage image = screenImage();
        application.deliverAsSet(image);
        const QString link = QGuiApplication::clipboard()->text();
        const HistoryEntry *entry = entryWithLink(application, link);
        QVERIFY(entry);
        const QString id = entry->id;
        // Nothing is written before the check has decided.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(application.history()->find(id)
                && application.history()->find(id)->status == HistoryEntry::Status::Uploaded
                && !application.history()->find(id)->localPath.isEmpty(),
            60000);
        const QImage saved(application.history()->find(id)->localPath);
        const auto [status, bytes] = fetch(link);
        QCOMPARE(status, 200);
        const QImage uploaded = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), uploaded);
        QVERIFY(uploaded != image.convertToFormat(QImage::Format_RGB32));
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
    }

    void askAndCancelLeavesNothing()
    {
        useCheck(SensitiveCheck::Ask);
        CheckingApplication application;
        application.answer = CheckingApplication::UploadAnswer::Cancel;
        application.upload(screenImage());
        QTRY_COMPARE(activityLine(application), QStringLiteral("1 upload(s) in progress"));
        const QString link = QGuiApplication::clipboard()->text();
        const HistoryEntry *entry = entryWithLink(application, link);
        QVERIFY(entry);
        const QString id = entry->id;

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
        QCOMPARE(fetch(link).first, 404);
    }

    void askAndUploadAsItIs()
    {
        useCheck(SensitiveCheck::Ask);
        CheckingApplication application;
        application.answer = CheckingApplication::UploadAnswer::AsItIs;
        const QImage image = screenImage();
        application.upload(image);
        const QString link = QGuiApplication::clipboard()->text();
        const HistoryEntry *entry = entryWithLink(application, link);
        QVERIFY(entry);
        const QString id = entry->id;
        QTRY_VERIFY_WITH_TIMEOUT(application.history()->find(id)
                && application.history()->find(id)->status == HistoryEntry::Status::Uploaded,
            60000);
        QCOMPARE(application.questions.size(), 1);
        const auto [status, bytes] = fetch(link);
        QCOMPARE(status, 200);
        QCOMPARE(
            QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));
    }

    void nothingFoundIsNotAsked()
    {
        useCheck(SensitiveCheck::Ask);
        CheckingApplication application;
        const QImage image
            = test::renderLines(test::sampleLines(), QStringLiteral("DejaVu Sans"), 20, test::lightTheme());
        application.upload(image);
        const QString link = QGuiApplication::clipboard()->text();
        const HistoryEntry *entry = entryWithLink(application, link);
        QVERIFY(entry);
        const QString id = entry->id;
        QTRY_VERIFY_WITH_TIMEOUT(application.history()->find(id)
                && application.history()->find(id)->status == HistoryEntry::Status::Uploaded,
            60000);
        QVERIFY(application.questions.isEmpty());
        QCOMPARE(fetch(link).first, 200);
    }
};

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    tst_ApplicationUploadCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ApplicationUploadCheck.moc"
