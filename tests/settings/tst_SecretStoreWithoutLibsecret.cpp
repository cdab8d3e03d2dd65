/*
 * Checks that SecretStore passes on the system loader's own message when libsecret cannot be
 * loaded. initTestCase tries to load the library itself, skips the run if that works, and
 * otherwise keeps the error text. Each row then expects that text both in the general reason and
 * in the error of a read, write or delete job.
 */
#include <QDBusConnection>
#include <QLibrary>
#include <QTest>
#include <memory>

#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "support/PrivateBus.h"
#include "support/SecretJobs.h"

using namespace ivoreld;

namespace
{

// The loader's message goes between these two halves, inside the parentheses.
const QString kBefore = QStringLiteral("No system keychain was found: libsecret could not be loaded (");
const QString kAfter = QStringLiteral("). Install libsecret and GNOME Keyring or KWallet.");

} // namespace

// SecretStore where libsecret cannot be loaded and no keychain daemon is on the bus: the
// test runner puts a damaged libsecret first on the library path of this process.
class tst_SecretStoreWithoutLibsecret : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everyJobNamesTheLoaderError_data();
    void everyJobNamesTheLoaderError();

private:
    std::unique_ptr<test::PrivateBus> m_bus;
    // Set once in initTestCase and only read afterwards.
    QString m_loaderError;
};

void tst_SecretStoreWithoutLibsecret::initTestCase()
{
    QLibrary libsecret(QStringLiteral("secret-1"), 0);
    if (libsecret.load())
        QSKIP("libsecret loads here; run through ctest, which hides it behind a damaged copy");
    // The wording depends on the system and the library path, so it is taken from a real failed
    // load and not written into the test. This works only if the store tries the same library name
    // and version, as the texts must match exactly.
    m_loaderError = libsecret.errorString();
    QVERIFY(!m_loaderError.isEmpty());
    // A bus of its own keeps a keychain daemon in the developer's session out of the result.
    m_bus = std::make_unique<test::PrivateBus>();
    QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
    m_bus->applyToThisProcess();
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void tst_SecretStoreWithoutLibsecret::everyJobNamesTheLoaderError_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("read") << QStringLiteral("read");
    QTest::newRow("write") << QStringLiteral("write");
    QTest::newRow("delete") << QStringLiteral("delete");
}

void tst_SecretStoreWithoutLibsecret::everyJobNamesTheLoaderError()
{
    QFETCH(QString, operation);
    const QString expected = kBefore + m_loaderError + kAfter;
    QCOMPARE(SecretStore::unavailableReason(), expected);

    SecretStore store(QStringLiteral("Ivoreld"));
    const test::SecretJobOutcome outcome
        = test::runSecretJob(store, operation, QString::fromLatin1(secret::kLinksApiKey));
    // A job that cannot even begin must still call back, and only once, or its caller would wait
    // forever.
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.error, expected);
}

QTEST_GUILESS_MAIN(tst_SecretStoreWithoutLibsecret)
#include "tst_SecretStoreWithoutLibsecret.moc"
