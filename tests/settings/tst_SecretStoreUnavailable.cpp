/*
 * Checks when SecretStore regards a keychain as available, and what its jobs report when none is.
 * The private bus reads its service files from a directory that starts out empty, so the tests
 * control both what runs and what could be started. Two tests add a keychain name, one by owning
 * it and one by a service file, and take it away again. They must leave the bus as they found it,
 * because all tests share it and expect to start without a keychain.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "support/PrivateBus.h"
#include "support/SecretJobs.h"

using namespace ivoreld;

namespace
{

const QString kInstallKeychain = QStringLiteral("No system keychain was found. Install GNOME Keyring or KWallet.");

bool reloadBusConfig()
{
    // Blocks until the bus daemon answers. An error or a timeout comes back as another message
    // type and gives false.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig")));
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

// SecretStore on a session bus where no keychain daemon runs or can be started, with
// libsecret installed: every job must end at once with advice on what to install.
class tst_SecretStoreUnavailable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void everyJobEndsWithInstallAdvice_data();
    void everyJobEndsWithInstallAdvice();
    void runningKeychainDaemonCounts_data();
    void runningKeychainDaemonCounts();
    void startableKeychainDaemonCounts();

private:
    // Declared before the bus and so removed after it: the directory exists for as long as the bus
    // may read it.
    QTemporaryDir m_serviceDirectory;
    std::unique_ptr<test::PrivateBus> m_bus;
};

void tst_SecretStoreUnavailable::initTestCase()
{
    // On Linux the name and version 0 stand for libsecret-1.so.0. Without the library the reason
    // has a different text, so the comparisons below would fail.
    QLibrary libsecret(QStringLiteral("secret-1"), 0);
    if (!libsecret.load())
        QSKIP("libsecret is not installed; tst_SecretStoreWithoutLibsecret covers that case");
    QVERIFY(m_serviceDirectory.isValid());
    m_bus = std::make_unique<test::PrivateBus>(m_serviceDirectory.path());
    QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
    m_bus->applyToThisProcess();
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void tst_SecretStoreUnavailable::everyJobEndsWithInstallAdvice_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("read") << QStringLiteral("read");
    QTest::newRow("write") << QStringLiteral("write");
    QTest::newRow("delete") << QStringLiteral("delete");
}

void tst_SecretStoreUnavailable::everyJobEndsWithInstallAdvice()
{
    QFETCH(QString, operation);
    // The reason asked for up front and the error of a job must be the same text, so a user gets
    // the same advice either way.
    QCOMPARE(SecretStore::unavailableReason(), kInstallKeychain);

    SecretStore store(QStringLiteral("Ivoreld"));
    const test::SecretJobOutcome outcome
        = test::runSecretJob(store, operation, QString::fromLatin1(secret::kStorageSecretKey));
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.error, kInstallKeychain);
    // Only a read delivers a value to check.
    if (operation == QStringLiteral("read"))
        QCOMPARE(outcome.value, QString());
}

void tst_SecretStoreUnavailable::runningKeychainDaemonCounts_data()
{
    QTest::addColumn<QString>("busName");
    QTest::newRow("Secret Service") << QStringLiteral("org.freedesktop.secrets");
    QTest::newRow("KWallet 5") << QStringLiteral("org.kde.kwalletd5");
    QTest::newRow("KWallet 6") << QStringLiteral("org.kde.kwalletd6");
}

void tst_SecretStoreUnavailable::runningKeychainDaemonCounts()
{
    QFETCH(QString, busName);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The test process takes the name itself. Nothing behind it answers keychain calls, so this
    // shows that owning the name is enough to count as available.
    QVERIFY(bus.registerService(busName));
    QCOMPARE(SecretStore::unavailableReason(), QString());
    QVERIFY(bus.unregisterService(busName));
    // The answer must change back at once, which a result remembered from the first call would not
    // do.
    QCOMPARE(SecretStore::unavailableReason(), kInstallKeychain);
}

void tst_SecretStoreUnavailable::startableKeychainDaemonCounts()
{
    // A daemon the bus would start on the first call is as good as a running one.
    QFile service(QDir(m_serviceDirectory.path()).filePath(QStringLiteral("org.kde.kwalletd6.service")));
    QVERIFY(service.open(QIODevice::WriteOnly));
    // The command could never become a working keychain: /bin/false exits at once. The entry only
    // has to make the name one that the bus lists as startable.
    service.write("[D-BUS Service]\nName=org.kde.kwalletd6\nExec=/bin/false\n");
    // Closing writes the buffered text to disk; the bus must not reread the directory before that.
    service.close();
    QVERIFY(reloadBusConfig());
    // Polls instead of comparing once, so that the new list of services may take a moment to show.
    QTRY_COMPARE(SecretStore::unavailableReason(), QString());

    QVERIFY(service.remove());
    QVERIFY(reloadBusConfig());
    QTRY_COMPARE(SecretStore::unavailableReason(), kInstallKeychain);
}

QTEST_GUILESS_MAIN(tst_SecretStoreUnavailable)
#include "tst_SecretStoreUnavailable.moc"
