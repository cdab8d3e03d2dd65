/*
 * Checks what SecretStore reports when the keychain daemon answers but its keyring is locked.
 * initTestCase reaches that state in two passes over the same private environment: a daemon
 * started with a password holds an open keyring in which secret-tool stores a secret, then the
 * daemon is restarted without the password. Each test runs one job against this shared keyring. As
 * writes and deletes must be refused, the tests do not depend on their order.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "support/PrivateBus.h"
#include "support/SecretJobs.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

const QString kSecretsName = QStringLiteral("org.freedesktop.secrets");
// The read and delete tests demand this exact text, while the write test only looks for the word
// "locked".
const QString kLocked = QStringLiteral("The system keychain is locked. Unlock it and try again.");

} // namespace

// SecretStore against a GNOME Keyring whose login keyring exists but is locked, with no
// prompter to unlock it: every job must end promptly, and a refused write must say why.
class tst_SecretStoreLockedKeyring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void writeIsRefusedWithTheKeyringsReason();
    void deleteIsNotReportedAsDone();
    void readDoesNotClaimTheSecretIsMissing();

private:
    bool startKeyring(const QByteArray &unlockPassword);
    void stopKeyring();

    test::TestEnvironment m_environment;
    std::unique_ptr<test::PrivateBus> m_bus;
    // Declared after the bus and therefore destroyed before it, so the daemon does not outlive the
    // bus it is connected to.
    QProcess m_keyring;
};

void tst_SecretStoreLockedKeyring::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
        QSKIP("gnome-keyring and libsecret-tools are needed for a locked keyring");
    QVERIFY(m_environment.isValid());
    m_bus = std::make_unique<test::PrivateBus>();
    QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
    m_environment.applyToThisProcess();
    // Has to come before the first use of sessionBus(), because Qt opens that connection once and
    // then keeps it.
    m_bus->applyToThisProcess();

    // First an unlocked keyring with the secret in it, made by another program...
    QVERIFY(startKeyring("ivoreld-locked-test"));
    QProcess tool;
    tool.setProcessEnvironment(m_bus->processEnvironment(m_environment.processEnvironment()));
    tool.start(QStringLiteral("secret-tool"),
        { QStringLiteral("store"), QStringLiteral("--label=Ivoreld"), QStringLiteral("server"),
            QStringLiteral("Ivoreld"), QStringLiteral("user"), QString::fromLatin1(secret::kStorageSecretKey) });
    QVERIFY(tool.waitForStarted());
    // secret-tool reads the secret from its standard input up to the end, so the channel must be
    // closed for it to finish. No newline is sent, as it could become part of the secret.
    tool.write("stored-before-locking");
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 0);
    stopKeyring();

    // ...then the same keyring after a restart of the daemon, still locked.
    QVERIFY(startKeyring(QByteArray()));
    // A locked keyring still counts as an available keychain. The jobs below are therefore
    // expected to reach the daemon and report the lock themselves.
    QCOMPARE(SecretStore::unavailableReason(), QString());
}

void tst_SecretStoreLockedKeyring::cleanupTestCase()
{
    stopKeyring();
}

bool tst_SecretStoreLockedKeyring::startKeyring(const QByteArray &unlockPassword)
{
    QStringList arguments { QStringLiteral("--foreground"), QStringLiteral("--components=secrets") };
    // The password decides the state: with one the daemon is told to unlock the keyring, with an
    // empty one it starts and leaves the keyring locked.
    if (!unlockPassword.isEmpty())
        arguments << QStringLiteral("--unlock");
    m_keyring.setProcessEnvironment(m_bus->processEnvironment(m_environment.processEnvironment()));
    m_keyring.setStandardOutputFile(QProcess::nullDevice());
    m_keyring.setStandardErrorFile(QProcess::nullDevice());
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"), arguments);
    if (!m_keyring.waitForStarted())
        return false;
    // With --unlock the daemon takes the password from standard input, up to its end. For an empty
    // password nothing is written and the channel is just closed.
    m_keyring.write(unlockPassword);
    m_keyring.closeWriteChannel();
    // A started process is not yet on the bus, and a job sent before the name appears would find
    // no keychain.
    return test::PrivateBus::waitForName(kSecretsName);
}

void tst_SecretStoreLockedKeyring::stopKeyring()
{
    if (m_keyring.state() == QProcess::NotRunning)
        return;
    m_keyring.terminate();
    m_keyring.waitForFinished(5000);
    // Waits until the bus has dropped the name too. Otherwise the next startKeyring could take the
    // old daemon's name for the new one's.
    QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kSecretsName).value());
}

void tst_SecretStoreLockedKeyring::writeIsRefusedWithTheKeyringsReason()
{
    SecretStore store(QStringLiteral("Ivoreld"));
    const test::SecretJobOutcome outcome
        = test::writeSecret(store, QString::fromLatin1(secret::kStorageSecretKey), QStringLiteral("new-secret"));
    QCOMPARE(outcome.calls, 1);
    QVERIFY2(outcome.error.contains(QStringLiteral("locked")), qPrintable(outcome.error));
}

void tst_SecretStoreLockedKeyring::deleteIsNotReportedAsDone()
{
    SecretStore store(QStringLiteral("Ivoreld"));
    // The empty braces make a null string, which asks for a delete. A missing entry would end
    // without an error, so the lock has to be reported or the user would believe the secret is
    // gone.
    const test::SecretJobOutcome outcome = test::writeSecret(store, QString::fromLatin1(secret::kStorageSecretKey), {});
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.error, kLocked);
}

void tst_SecretStoreLockedKeyring::readDoesNotClaimTheSecretIsMissing()
{
    SecretStore store(QStringLiteral("Ivoreld"));
    const test::SecretJobOutcome outcome = test::readSecret(store, QString::fromLatin1(secret::kStorageSecretKey));
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.value, QString());
    // An empty value without an error would mean that nothing is stored, although the secret is
    // there behind the lock.
    QCOMPARE(outcome.error, kLocked);
}

QTEST_GUILESS_MAIN(tst_SecretStoreLockedKeyring)
#include "tst_SecretStoreLockedKeyring.moc"
