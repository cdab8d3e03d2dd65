// While uploads are sent or wait for their next try (2, 8, 30 s), a link that does not work yet
// sits on the clipboard: the main window says what is going on, with the real upload manager
// talking to the signature-checking storage server through a proxy that fails on demand.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>
#include <memory>

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/Translations.h"
#include "settings/AppSettings.h"
#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "support/FaultProxy.h"
#include "support/TestEnvironment.h"
#include "upload/UploadManager.h"

using namespace ivoreld;

class tst_ApplicationUploadActivity : public QObject
{
    Q_OBJECT

    test::TestEnvironment m_home;
    std::unique_ptr<test::FaultProxy> m_proxy;

    // The main window's line about uploads; empty while it is hidden.
    static QString activityLine(Application &application)
    {
        for (QLabel *label : application.mainWindow()->findChildren<QLabel *>()) {
            if (!label->isHidden() && label->text().contains(QLatin1String("upload")))
                return label->text();
        }
        return QString();
    }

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

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("S3_GATE_PORT") || qEnvironmentVariableIsEmpty("S3_TEST_SECRET_KEY"))
            QSKIP("No S3 server: run inside scripts/with-services with tests/s3 installed");
        QVERIFY(m_home.isValid());
        m_home.applyToThisProcess();
        test::TestEnvironment::setApplicationIdentity();
        m_proxy = std::make_unique<test::FaultProxy>(quint16(qEnvironmentVariableIntValue("S3_GATE_PORT")));
        QVERIFY(m_proxy->listen());

        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.storageEndpoint = QStringLiteral("http://127.0.0.1:%1").arg(m_proxy->port());
        settings.storageRegion = QStringLiteral("us-east-1");
        settings.storageBucket = qEnvironmentVariable("S3_TEST_BUCKET");
        settings.storageAccessKeyId = qEnvironmentVariable("S3_TEST_ACCESS_KEY");
        settings.storagePathTemplate
            = QStringLiteral("activity-%1/").arg(QRandomGenerator::global()->generate64(), 0, 36);
        settings.linksEnabled = false;
        QSettings file;
        settings.save(file);
        file.sync();
        QVERIFY(setSecret(qEnvironmentVariable("S3_TEST_SECRET_KEY")));
    }

    void cleanupTestCase() { m_proxy.reset(); }

    void mainWindowCountsTheUploadsUnderWay()
    {
        Application application;
        QCOMPARE(activityLine(application), QString());

        m_proxy->failNext(1, 503,
            "<?xml version=\"1.0\"?><Error><Code>ServiceUnavailable</Code><Message>Busy</Message></Error>", "PUT");
        QImage image(QSize(64, 48), QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        application.uploads()->start(
            image, ImageFormat::Png, 90, application.settings().storagePathTemplate, QString());
        QTRY_COMPARE_WITH_TIMEOUT(activityLine(application), QStringLiteral("1 upload waiting to retry"), 15000);

        // The next try, and a second upload, are held on their way: both under way.
        m_proxy->holdNext(2, "PUT");
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->heldCount(), 1, 15000);
        QTRY_COMPARE(activityLine(application), QStringLiteral("1 upload in progress"));
        application.uploads()->start(
            image, ImageFormat::Png, 90, application.settings().storagePathTemplate, QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->heldCount(), 2, 15000);
        QTRY_COMPARE(activityLine(application), QStringLiteral("2 uploads in progress"));

        m_proxy->release();
        QTRY_COMPARE_WITH_TIMEOUT(activityLine(application), QString(), 15000);
        QCOMPARE(m_proxy->requests("PUT").size(), 3);
        QCOMPARE(application.uploads()->activity(), UploadManager::Activity());
    }
};

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // As the program does at start: the counted texts take their plural forms from it.
    installTranslations(application);
    tst_ApplicationUploadActivity test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ApplicationUploadActivity.moc"
