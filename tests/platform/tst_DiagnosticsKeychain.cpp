/*
 * Runs the real program with --diagnose and checks the one report line that tells whether a system
 * keychain can be used. The runs without a keychain get a private bus, and one of them also gets a
 * broken libsecret through the library path, so that the message must name the cause. The run with
 * a keychain uses the session bus the test was started on, and is skipped unless a secrets service
 * is registered there. The runs take their base environment from one helper and their line from
 * another.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

// Returns the first line that begins with the label. A report without one gives an empty string,
// which then fails the comparison in the caller.
QString keychainLine(const QByteArray &report)
{
    const QStringList lines = QString::fromUtf8(report).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("Keychain: ")))
            return line;
    }
    return QString();
}

} // namespace

// The keychain line of the diagnostics report, as the real program prints it.
class tst_DiagnosticsKeychain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesTheMissingKeychain_data();
    void namesTheMissingKeychain();
    void saysAvailableWithARunningKeyring();

private:
    QProcessEnvironment programEnvironment(const test::TestEnvironment &home) const;
};

// The offscreen platform lets the program start without a display. Both display variables are
// removed so that the tester's own desktop does not affect the report.
QProcessEnvironment tst_DiagnosticsKeychain::programEnvironment(const test::TestEnvironment &home) const
{
    QProcessEnvironment environment = home.processEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("DISPLAY"));
    return environment;
}

void tst_DiagnosticsKeychain::namesTheMissingKeychain_data()
{
    QTest::addColumn<bool>("hideLibsecret");
    QTest::addColumn<QString>("expected");
    QTest::newRow("libsecret installed")
        << false << QStringLiteral("Keychain: No system keychain was found. Install GNOME Keyring or KWallet.");
    // The %1 marks where the loader's message stands. The test does not replace it but cuts the
    // expected text there.
    QTest::newRow("libsecret unusable")
        << true
        << QStringLiteral("Keychain: No system keychain was found: libsecret could not be loaded (%1). Install "
                          "libsecret and GNOME Keyring or KWallet.");
}

void tst_DiagnosticsKeychain::namesTheMissingKeychain()
{
    QFETCH(bool, hideLibsecret);
    QFETCH(QString, expected);
    // A bus of its own keeps a keyring running in the tester's session out of reach.
    test::PrivateBus bus;
    QVERIFY2(bus.isValid(), qPrintable(bus.errorString()));
    test::TestEnvironment home;
    QProcessEnvironment environment = bus.processEnvironment(programEnvironment(home));

    // A damaged copy found first on the library path makes loading libsecret fail for real.
    QTemporaryDir libraries;
    if (hideLibsecret) {
        QFile damaged(QDir(libraries.path()).filePath(QStringLiteral("libsecret-1.so.0")));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("not a shared library\n");
        // Closing writes the buffered text to disk before the program looks for the library.
        damaged.close();
        // Set in the child's environment alone, so this process keeps its own library path.
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries.path());
    }

    const test::ProgramResult result = test::runProgram({ QStringLiteral("--diagnose") }, environment);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    const QString line = keychainLine(result.standardOutput);
    if (!hideLibsecret) {
        QCOMPARE(line, expected);
        return;
    }
    // The loader's own words sit between the parentheses.
    const QString prefix = expected.section(QStringLiteral("%1"), 0, 0);
    const QString suffix = expected.section(QStringLiteral("%1"), 1, 1);
    QVERIFY2(line.startsWith(prefix) && line.endsWith(suffix), qPrintable(line));
    // What is left between the two known ends. The length can be relied on because the line was
    // just shown to have both: a line of 150 characters with a prefix of 80 and a suffix of 50
    // leaves 20.
    const QString loaderError = line.mid(prefix.size(), line.size() - prefix.size() - suffix.size());
    // Part of the library's file name, libsecret-1.so.0, which ties the message to this library
    // without fixing the loader's wording.
    QVERIFY2(loaderError.contains(QStringLiteral("secret-1")), qPrintable(loaderError));
}

void tst_DiagnosticsKeychain::saysAvailableWithARunningKeyring()
{
    // Null when there is no connection to a session bus, so the condition below tests it before
    // asking about the service.
    QDBusConnectionInterface *busInterface = QDBusConnection::sessionBus().interface();
    if (qEnvironmentVariableIsEmpty("IVORELD_SERVICES_DIR") || !busInterface
        || !busInterface->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value())
        QSKIP("needs the GNOME Keyring of scripts/with-services");
    test::TestEnvironment home;
    const test::ProgramResult result = test::runProgram({ QStringLiteral("--diagnose") }, programEnvironment(home));
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(keychainLine(result.standardOutput), QStringLiteral("Keychain: available"));
}

QTEST_GUILESS_MAIN(tst_DiagnosticsKeychain)
#include "tst_DiagnosticsKeychain.moc"
