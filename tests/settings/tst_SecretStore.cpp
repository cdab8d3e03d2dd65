/*
 * Runs SecretStore against a live keyring and checks the results both through its own reads and
 * through the separate secret-tool program. Jobs are asynchronous: the helpers read and write
 * start one, run the event loop until its callback has filled an outcome struct, and report
 * whether it was called exactly once. initTestCase skips the whole run unless the private bus and
 * its keyring are there. init then clears both known keys before each test, so that no test
 * depends on what another left in the shared keyring.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include "base/Log.h"
#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

// The count tells a callback that never ran from one that delivered an empty value and no error,
// which is the proper result for a missing entry.
struct ReadOutcome {
    int calls = 0;
    QString value;
    QString error;
};

struct WriteOutcome {
    int calls = 0;
    QString error;
};

// What another program sees in the keychain: the secret stored under this service and key.
QString lookUpWithSecretTool(const QString &service, const QString &key)
{
    QProcess tool;
    // The attribute names "server" and "user" are part of what is tested: an entry saved under
    // other names would not be found here.
    tool.start(QStringLiteral("secret-tool"),
        { QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), key });
    // A timeout, a tool that did not start and a nonzero exit all give a null string, just like an
    // absent entry. The check after a delete means something because the same test has already
    // found the entry this way.
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return QString();
    // Returned untrimmed, so that a stray byte in the stored secret makes the comparison fail.
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QString uniqueText(const QString &prefix)
{
    // Adds 64 random bits in hexadecimal without padding, so 255 would give "ff". A value left by
    // an earlier run is then not mistaken for this one.
    return prefix + QString::number(QRandomGenerator::global()->generate64(), 16);
}

} // namespace

// SecretStore against the Secret Service of a real GNOME Keyring on a private session bus.
class tst_SecretStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void writesReadsOverwritesAndDeletes_data();
    void writesReadsOverwritesAndDeletes();
    void missingEntryIsNotAnError();
    void parallelReadsEachCompleteOnce();
    void destroyedStoreNeverCallsBack_data();
    void destroyedStoreNeverCallsBack();
    void secretNeverReachesTheLogOrAnyFile();

private:
    bool read(SecretStore &store, const QString &key, ReadOutcome &outcome);
    bool write(SecretStore &store, const QString &key, const QString &value, WriteOutcome &outcome);

    test::TestEnvironment m_environment;
};

void tst_SecretStore::initTestCase()
{
    // Never touch a developer's own keychain: only the keyring that scripts/with-services starts.
    if (qEnvironmentVariableIsEmpty("IVORELD_SERVICES_DIR"))
        QSKIP("needs the private bus and GNOME Keyring of scripts/with-services");
    // The interface pointer is null when there is no connection to the session bus, hence the null
    // check before the name is looked up.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus || !bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value())
        QSKIP("no Secret Service (GNOME Keyring) runs on the session bus");

    QVERIFY(m_environment.isValid());
    m_environment.applyToThisProcess();
    test::TestEnvironment::setApplicationIdentity();
    log::install();
    // The log file must exist from here on, since the last test opens it and looks for the start
    // line.
    QVERIFY(QFile::exists(log::filePath()));
    // An empty reason means that a keychain can be used. A failure here keeps the test functions
    // from running and all failing for the same cause.
    QCOMPARE(SecretStore::unavailableReason(), QString());
}

void tst_SecretStore::init()
{
    // Runs before each test function and also before each data row. Writing a null string deletes
    // the entry, and since the key is often absent already, this relies on a delete of nothing
    // ending without an error.
    SecretStore store(QStringLiteral("Ivoreld"));
    for (const char *key : { secret::kStorageSecretKey, secret::kLinksApiKey }) {
        WriteOutcome cleared;
        QVERIFY(write(store, QString::fromLatin1(key), QString(), cleared));
        QCOMPARE(cleared.error, QString());
    }
}

bool tst_SecretStore::read(SecretStore &store, const QString &key, ReadOutcome &outcome)
{
    // The callback writes into the caller's outcome by reference, so the outcome has to live until
    // the job has ended.
    store.read(key, [&outcome](const QString &value, const QString &error) {
        ++outcome.calls;
        outcome.value = value;
        outcome.error = error;
    });
    // The wait ends at the first callback; the comparison with 1 then catches a job that called
    // back twice in the same turn. Pass a fresh outcome each time: with calls already at 1 the
    // wait would end at once and report the old result as a success.
    return QTest::qWaitFor([&outcome] { return outcome.calls > 0; }, 10000) && outcome.calls == 1;
}

bool tst_SecretStore::write(SecretStore &store, const QString &key, const QString &value, WriteOutcome &outcome)
{
    store.write(key, value, [&outcome](const QString &error) {
        ++outcome.calls;
        outcome.error = error;
    });
    // True only says that the job ended once. A refused write also returns true, so callers check
    // outcome.error separately.
    return QTest::qWaitFor([&outcome] { return outcome.calls > 0; }, 10000) && outcome.calls == 1;
}

void tst_SecretStore::writesReadsOverwritesAndDeletes_data()
{
    QTest::addColumn<QString>("key");
    // The names are spelled out instead of taken from the constants, so that a changed constant
    // makes the outside lookup fail. Entries that users have already saved would no longer be
    // found under a new name.
    QTest::addColumn<QString>("keyName");
    QTest::newRow("storage secret access key")
        << QString::fromLatin1(secret::kStorageSecretKey) << QStringLiteral("cellarium/secret-access-key");
    QTest::newRow("links api key") << QString::fromLatin1(secret::kLinksApiKey) << QStringLiteral("links/api-key");
}

void tst_SecretStore::writesReadsOverwritesAndDeletes()
{
    QFETCH(QString, key);
    QFETCH(QString, keyName);
    SecretStore store(QStringLiteral("Ivoreld"));
    // Slash, plus, space and non-ASCII letters show that the text is stored unchanged. In UTF-8
    // "ü" takes two bytes and "€" three, and "€" does not exist in Latin-1, so a wrong conversion
    // on the way would show.
    const QString first = QStringLiteral("wJalr/XUtnFEMI+K7MDENG ü€ ") + uniqueText(QStringLiteral("a"));
    const QString second = uniqueText(QStringLiteral("second-"));

    WriteOutcome written;
    QVERIFY(write(store, key, first, written));
    QCOMPARE(written.error, QString());
    // A read through the same store could not reveal a wrong service, key or encoding, as the same
    // mistake might be made in both directions.
    QCOMPARE(lookUpWithSecretTool(QStringLiteral("Ivoreld"), keyName), first);
    ReadOutcome readBack;
    QVERIFY(read(store, key, readBack));
    QCOMPARE(readBack.value, first);
    QCOMPARE(readBack.error, QString());

    WriteOutcome overwritten;
    QVERIFY(write(store, key, second, overwritten));
    QCOMPARE(overwritten.error, QString());
    ReadOutcome readNew;
    QVERIFY(read(store, key, readNew));
    QCOMPARE(readNew.value, second);
    // The second write must replace the entry, so the first value may not turn up for another
    // program either.
    QCOMPARE(lookUpWithSecretTool(QStringLiteral("Ivoreld"), keyName), second);

    WriteOutcome deleted;
    QVERIFY(write(store, key, QString(), deleted));
    QCOMPARE(deleted.error, QString());
    QCOMPARE(lookUpWithSecretTool(QStringLiteral("Ivoreld"), keyName), QString());
    ReadOutcome readDeleted;
    QVERIFY(read(store, key, readDeleted));
    QCOMPARE(readDeleted.value, QString());
    QCOMPARE(readDeleted.error, QString());
}

void tst_SecretStore::missingEntryIsNotAnError()
{
    SecretStore store(QStringLiteral("Ivoreld"));
    // A random key cannot have been left in the keyring by an earlier run.
    const QString neverWritten = uniqueText(QStringLiteral("never-written/"));
    ReadOutcome readMissing;
    QVERIFY(read(store, neverWritten, readMissing));
    QCOMPARE(readMissing.value, QString());
    QCOMPARE(readMissing.error, QString());

    WriteOutcome deleteMissing;
    QVERIFY(write(store, neverWritten, QString(), deleteMissing));
    QCOMPARE(deleteMissing.error, QString());
}

void tst_SecretStore::parallelReadsEachCompleteOnce()
{
    SecretStore store(QStringLiteral("Ivoreld"));
    const QString storageSecret = uniqueText(QStringLiteral("storage-"));
    const QString linksKey = uniqueText(QStringLiteral("links-"));
    WriteOutcome first;
    WriteOutcome second;
    QVERIFY(write(store, QString::fromLatin1(secret::kStorageSecretKey), storageSecret, first));
    QVERIFY(write(store, QString::fromLatin1(secret::kLinksApiKey), linksKey, second));

    ReadOutcome storage;
    ReadOutcome links;
    // Makes a callback bound to one outcome. The inner lambda refers to the caller's object, not
    // to the parameter, so it stays valid after record has returned.
    auto record = [](ReadOutcome &outcome) {
        return [&outcome](const QString &value, const QString &error) {
            ++outcome.calls;
            outcome.value = value;
            outcome.error = error;
        };
    };
    // Both reads are started before the event loop runs again, so they are pending in one store
    // together. The different prefixes of the values would show results that were swapped.
    store.read(QString::fromLatin1(secret::kStorageSecretKey), record(storage));
    store.read(QString::fromLatin1(secret::kLinksApiKey), record(links));
    QTRY_VERIFY(storage.calls > 0 && links.calls > 0);
    // The wait above stops at the first callback of each read. These 100 ms let a surplus one
    // arrive, which would raise a count to 2.
    QTest::qWait(100);
    QCOMPARE(storage.calls, 1);
    QCOMPARE(links.calls, 1);
    QCOMPARE(storage.value, storageSecret);
    QCOMPARE(links.value, linksKey);
}

void tst_SecretStore::destroyedStoreNeverCallsBack_data()
{
    QTest::addColumn<bool>("started");
    QTest::newRow("before the jobs began") << false;
    QTest::newRow("while the keyring works") << true;
}

void tst_SecretStore::destroyedStoreNeverCallsBack()
{
    QFETCH(bool, started);
    int droppedCalls = 0;
    // On the heap, so that the test picks the moment of destruction. The counter outlives the
    // store, and a late callback would be counted.
    auto *store = new SecretStore(QStringLiteral("Ivoreld"));
    store->read(QString::fromLatin1(secret::kStorageSecretKey),
        [&droppedCalls](const QString &, const QString &) { ++droppedCalls; });
    // Only the callbacks matter here: whether this text reached the keyring is not checked, and
    // init clears the key before the next test.
    store->write(QString::fromLatin1(secret::kLinksApiKey), QStringLiteral("written-while-destroyed"),
        [&droppedCalls](const QString &) { ++droppedCalls; });
    // Jobs begin on the next turn of the event loop; "started" lets them reach the keyring first.
    if (started)
        QCoreApplication::processEvents();
    delete store;

    // A read started afterwards has gone all the way to the keyring and back.
    SecretStore other(QStringLiteral("Ivoreld"));
    ReadOutcome later;
    QVERIFY(read(other, QString::fromLatin1(secret::kStorageSecretKey), later));
    QTest::qWait(100);
    QCOMPARE(droppedCalls, 0);
}

void tst_SecretStore::secretNeverReachesTheLogOrAnyFile()
{
    const QString canary = uniqueText(QStringLiteral("IVORELD-CANARY-"));
    SecretStore store(QStringLiteral("Ivoreld"));
    WriteOutcome written;
    QVERIFY(write(store, QString::fromLatin1(secret::kStorageSecretKey), canary, written));
    QCOMPARE(written.error, QString());
    ReadOutcome readBack;
    QVERIFY(read(store, QString::fromLatin1(secret::kStorageSecretKey), readBack));
    QCOMPARE(readBack.value, canary);
    WriteOutcome deleted;
    QVERIFY(write(store, QString::fromLatin1(secret::kStorageSecretKey), QString(), deleted));

    QFile logFile(log::filePath());
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray log = logFile.readAll();
    // Proves that the right log was read and has content; with an empty file the next check would
    // pass without showing anything.
    QVERIFY(log.contains("Ivoreld 0.1.7 started"));
    QVERIFY2(!log.contains(canary.toUtf8()), "the secret was written to the log file");

    // Nor anywhere in the private home: no settings file, no fallback store, no cache.
    QDirIterator files(m_environment.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(canary.toUtf8()), qPrintable(file.fileName()));
    }
}

// Needs no display, but still creates the application object whose event loop delivers the
// callbacks.
QTEST_GUILESS_MAIN(tst_SecretStore)
#include "tst_SecretStore.moc"
