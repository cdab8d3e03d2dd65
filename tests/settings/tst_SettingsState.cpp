// The settings state: what reaches the settings file and the keychain when settings are applied
// or remembered, and what the state holds afterwards.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "settings/SettingsState.h"
#include "support/ReadOnlyFolder.h"
#include "support/SecretJobs.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

const QString kStorageKey = QLatin1String(secret::kStorageSecretKey);
const QString kLinksKey = QLatin1String(secret::kLinksApiKey);

QStringList keysIn(const QString &path)
{
    QSettings file(path, QSettings::IniFormat);
    QStringList keys = file.allKeys();
    keys.sort();
    return keys;
}

AppSettings loadFrom(const QString &path)
{
    QSettings file(path, QSettings::IniFormat);
    return AppSettings::load(file);
}

} // namespace

class tst_SettingsState : public QObject
{
    Q_OBJECT

private:
    test::TestEnvironment m_environment;
    QString m_path;

    std::unique_ptr<SettingsState> makeState(const QString &service = QStringLiteral("ivoreld-test"))
    {
        return std::make_unique<SettingsState>(std::make_unique<QSettings>(m_path, QSettings::IniFormat), service);
    }

    static bool keychainRuns()
    {
        // Never the developer's own keychain: only the keyring that scripts/with-services starts.
        if (qEnvironmentVariableIsEmpty("IVORELD_SERVICES_DIR"))
            return false;
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        return bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_environment.isValid());
        m_environment.applyToThisProcess();
    }

    void init()
    {
        m_path = m_environment.root() + QStringLiteral("/settings/") + QLatin1String(QTest::currentTestFunction())
            + QStringLiteral(".conf");
        QFile::remove(m_path);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
    }

    // What the program remembers as the user goes touches only its own keys: in particular it
    // does not mark a new user's file as one written before the first-run wizard existed, which
    // would skip the wizard at the next start.
    void rememberWritesOnlyWhatChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("written");
        QTest::newRow("last region") << "region" << QStringList { QStringLiteral("capture/lastRegion") };
        QTest::newRow("annotation style")
            << "style" << QStringList { QStringLiteral("annotate/color"), QStringLiteral("annotate/size") };
        QTest::newRow("wizard closed") << "onboarding" << QStringList { QStringLiteral("onboarding/done") };
        QTest::newRow("the same value again") << "nothing" << QStringList();
    }

    void rememberWritesOnlyWhatChanged()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, written);
        const std::unique_ptr<SettingsState> state = makeState();
        QVERIFY(!state->settings().onboardingDone);
        QSignalSpy changed(state.get(), &SettingsState::changed);
        const QRect region(10, 20, 300, 200);
        state->remember([&](AppSettings &settings) {
            if (change == QLatin1String("region")) {
                settings.lastRegion = region;
            } else if (change == QLatin1String("style")) {
                settings.annotationColor = Qt::blue;
                settings.annotationSize = 3;
            } else if (change == QLatin1String("onboarding"))
                settings.onboardingDone = true;
            else
                settings.lastRegion = state->settings().lastRegion;
        });
        QCOMPARE(keysIn(m_path), written);
        QCOMPARE(changed.count(), 0);

        const AppSettings read = loadFrom(m_path);
        QCOMPARE(read, state->settings());
        QCOMPARE(read.onboardingDone, change == QLatin1String("onboarding"));
        if (change == QLatin1String("region"))
            QCOMPARE(read.lastRegion, region);
    }

    // A dialog's edit is written against the record it started from: what changed meanwhile in
    // this program or another keeps its new value, and the state holds the file's truth after.
    void applyWritesWhatTheEditChanged()
    {
        AppSettings start;
        start.onboardingDone = true;
        start.jpegQuality = 80;
        {
            QSettings file(m_path, QSettings::IniFormat);
            start.save(file);
        }
        const std::unique_ptr<SettingsState> state = makeState();
        QSignalSpy changed(state.get(), &SettingsState::changed);
        QSignalSpy failed(state.get(), &SettingsState::writeFailed);
        const AppSettings base = state->settings();

        // While the dialog is open: a capture remembers its region, another program sets the quality.
        const QRect region(5, 5, 50, 40);
        state->remember([&](AppSettings &settings) { settings.lastRegion = region; });
        QCOMPARE(QProcess::execute(QStringLiteral("sed"),
                     { QStringLiteral("-i"), QStringLiteral("s/^jpegQuality=80$/jpegQuality=55/"), m_path }),
            0);

        AppSettings edited = base;
        edited.storageBucket = QStringLiteral("team-shots");
        state->apply(edited, {}, base);

        QCOMPARE(changed.count(), 1);
        QCOMPARE(failed.count(), 0);
        const AppSettings read = loadFrom(m_path);
        QCOMPARE(read.storageBucket, QStringLiteral("team-shots"));
        QCOMPARE(read.lastRegion, region);
        QCOMPARE(read.jpegQuality, 55);
        QCOMPARE(state->settings(), read);
    }

    // A settings file that cannot be written: the user hears it once, by the file's name, and the
    // program goes on with the settings they chose.
    void unwritableFileIsReported()
    {
        AppSettings start;
        start.onboardingDone = true;
        {
            QSettings file(m_path, QSettings::IniFormat);
            start.save(file);
        }
        const std::unique_ptr<SettingsState> state = makeState();
        const test::ReadOnlyFolder readOnly(QFileInfo(m_path).path());
        if (!readOnly.isActive())
            QSKIP("this file system lets every write through");
        QSignalSpy changed(state.get(), &SettingsState::changed);
        QSignalSpy failed(state.get(), &SettingsState::writeFailed);

        AppSettings edited = state->settings();
        edited.storageBucket = QStringLiteral("team-shots");
        state->apply(edited, {});

        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.first().first().toString().contains(m_path), qPrintable(failed.first().first().toString()));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(state->settings().storageBucket, QStringLiteral("team-shots"));
    }

    // Secrets applied are the state's at once, in the keychain for the next start, and an empty
    // one is deleted there.
    void secretsReachTheKeychain()
    {
        if (!keychainRuns())
            QSKIP("needs the private bus and GNOME Keyring of scripts/with-services");
        const QString service
            = QStringLiteral("ivoreld-test-") + QString::number(QRandomGenerator::global()->generate64(), 16);
        const std::unique_ptr<SettingsState> state = makeState(service);
        QSignalSpy failed(state.get(), &SettingsState::writeFailed);
        state->apply(state->settings(),
            { { kStorageKey, QStringLiteral("storage-s3cret") }, { kLinksKey, QStringLiteral("links-key") } });
        QCOMPARE(state->storageSecret(), QStringLiteral("storage-s3cret"));
        QCOMPARE(state->storedSecrets(), (QSet<QString> { kStorageKey, kLinksKey }));

        SecretStore other(service);
        QTRY_COMPARE_WITH_TIMEOUT(test::readSecret(other, kStorageKey).value, QStringLiteral("storage-s3cret"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(test::readSecret(other, kLinksKey).value, QStringLiteral("links-key"), 10000);

        // The next start reads both.
        const std::unique_ptr<SettingsState> next = makeState(service);
        QSignalSpy loaded(next.get(), &SettingsState::secretsLoaded);
        next->loadSecrets();
        QVERIFY(next->readingSecrets());
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 10000);
        QVERIFY(!next->readingSecrets());
        QCOMPARE(next->storageSecret(), QStringLiteral("storage-s3cret"));
        QCOMPARE(next->linksApiKey(), QStringLiteral("links-key"));
        QCOMPARE(next->keychainError(), QString());

        next->apply(next->settings(), { { kStorageKey, QString() } });
        QCOMPARE(next->storedSecrets(), QSet<QString> { kLinksKey });
        QTRY_COMPARE_WITH_TIMEOUT(test::readSecret(other, kStorageKey).value, QString(), 10000);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(test::writeSecret(other, kLinksKey, QString()).error, QString());
        QTest::qWait(100);
        QCOMPARE(loaded.count(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_SettingsState)
#include "tst_SettingsState.moc"
