// Start at login from inside a Flatpak, through the real desktop portal frontend: the program runs
// where the frontend takes it for the Flatpak com.tarvona.Ivoreld (a mount namespace with
// /.flatpak-info, see as-flatpak.sh), the frontend checks the real permission store and asks the
// test desktop backend (tests/platform/portal_backend.py) to show its question and to write the
// entry. What the backend is asked and what the program remembers are checked.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "support/PortalDesktop.h"
#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

// The sandbox identity, the key in the permission table and the sender the backend reports all
// have to be this same id, or an answer set by setPermission would not apply to the program under
// test.
const QString kAppId = QStringLiteral("com.tarvona.Ivoreld");
const QString kPermissionStore = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");

QString sourceFile(const char *relative)
{
    return qEnvironmentVariable("IVORELD_SOURCE_DIR") + QLatin1Char('/') + QString::fromLatin1(relative);
}

// "name: value" lines.
QMap<QString, QString> fields(const QByteArray &output)
{
    // A line without ": " gives -1 and is dropped, as is one with an empty name. "error: " has its
    // colon at 5, so the value starts at 7 and is empty, but the name is still recorded. When a
    // name comes twice, the later value replaces the earlier one.
    QMap<QString, QString> found;
    for (const QByteArray &line : output.split('\n')) {
        const qsizetype colon = line.indexOf(": ");
        if (colon > 0)
            found.insert(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 2)));
    }
    return found;
}

} // namespace

class tst_AutostartFlatpak : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order: the store process and the desktop go before the bus
    // they talk on, and the private home goes last.
    test::TestEnvironment m_home;
    std::unique_ptr<test::PrivateBus> m_bus;
    std::unique_ptr<test::PortalDesktop> m_desktop;
    QProcess m_store;

    // Puts the bus's variables on top of the private home's, so that child processes share both.
    // Needs m_bus, so it may be called only after initTestCase has created it.
    QProcessEnvironment environment() const { return m_bus->processEnvironment(m_home.processEnvironment()); }

    // The user's earlier answer, as the desktop's settings keep it ("yes", "no", "ask").
    bool setPermission(const QString &value)
    {
        // The arguments are the table, whether to create it when absent, the entry in it, the
        // application and its permissions. Passing true matters for a fresh store, which has no
        // "background" table yet. A D-Bus error comes back as false.
        QDBusMessage call = QDBusMessage::createMethodCall(kPermissionStore,
            QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"), kPermissionStore,
            QStringLiteral("SetPermission"));
        call << QStringLiteral("background") << true << QStringLiteral("background") << kAppId << QStringList { value };
        return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
    }

    QMap<QString, QString> runAsFlatpak(const QString &state)
    {
        // Declared before the runner so that it outlives it: after a time-out the process is
        // killed first and its working folder removed afterwards.
        QTemporaryDir work;
        QProcess runner;
        runner.setProcessEnvironment(environment());
        runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        runner.start(sourceFile("tests/platform/as-flatpak.sh"),
            { work.path(), kAppId, qEnvironmentVariable("IVORELD_AUTOSTART_RUNNER"), state });
        // The runner gives up on the desktop after 60 s and then still prints "(no answer)".
        // Waiting 90 s lets that report arrive. A time-out or a non-zero exit gives an empty map,
        // which fails at the caller's first comparison.
        if (!runner.waitForFinished(90000) || runner.exitCode() != 0)
            return {};
        return fields(runner.readAllStandardOutput());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The checks for what the machine lacks come before anything is started, so a skip leaves
        // no processes behind.
        const QString missing = test::PortalDesktop::missing();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        if (!QFileInfo(QStringLiteral("/usr/libexec/xdg-permission-store")).isExecutable())
            QSKIP("xdg-permission-store is not installed");
        // The sandbox needs a mount namespace of its own.
        if (QProcess::execute(QStringLiteral("unshare"), { QStringLiteral("--mount"), QStringLiteral("true") }) != 0)
            QSKIP("Cannot create a mount namespace here (needs root): the Flatpak stand-in cannot run");
        QVERIFY(m_home.isValid());
        m_home.applyToThisProcess();
        // The bus has to be applied before the first use of QDBusConnection::sessionBus() in this
        // process, because Qt opens that connection once and keeps it.
        m_bus = std::make_unique<test::PrivateBus>();
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
        m_bus->applyToThisProcess();

        // The real permission store, keeping its tables in the private home.
        m_store.setProcessEnvironment(environment());
        m_store.start(QStringLiteral("/usr/libexec/xdg-permission-store"), { QStringLiteral("--replace") });
        QVERIFY(m_store.waitForStarted());
        // A started process may not have reached the bus yet; owning its name shows that it can be
        // called. The store, the backend and the frontend start in this order so that the frontend
        // finds the other two present.
        QVERIFY(test::PrivateBus::waitForName(kPermissionStore));
        m_desktop = std::make_unique<test::PortalDesktop>();
        QVERIFY(m_desktop->startBackend(environment()));
        QVERIFY(m_desktop->startFrontend(environment()));
    }

    void cleanupTestCase()
    {
        // Also works when initTestCase skipped early: the pointer is then null and the store was
        // not started.
        m_desktop.reset();
        if (m_store.state() != QProcess::NotRunning) {
            m_store.terminate();
            m_store.waitForFinished(5000);
        }
    }

    void desktopDecides_data()
    {
        QTest::addColumn<QString>("permission"); // empty: never asked before
        QTest::addColumn<int>("dialogAnswer"); // -1: no question expected
        QTest::addColumn<bool>("backendWrites");
        QTest::addColumn<QString>("state");
        // What the frontend then asks the desktop to make of the entry: a refusal turns it off.
        QTest::addColumn<bool>("entryOn");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("answer");
        // This row has to stay first. Its empty permission leaves the store untouched, which means
        // "never asked" only while no other row has written to it. The later rows set their own
        // value, so they do not depend on what came before.
        QTest::newRow("turned on") << QString() << -1 << true << QStringLiteral("on") << true << QStringLiteral("yes")
                                   << QStringLiteral("The desktop turned start at login on");
        QTest::newRow("turned off") << QStringLiteral("yes") << -1 << true << QStringLiteral("off") << false
                                    << QStringLiteral("no") << QStringLiteral("The desktop turned start at login off");
        QTest::newRow("allowed in the question")
            << QStringLiteral("ask") << 0 << true << QStringLiteral("on") << true << QStringLiteral("yes")
            << QStringLiteral("The desktop turned start at login on");
        // A refusal still reaches the backend as a request for the entry, but with "off". The
        // remembered choice goes from yes at once to no after the answer.
        QTest::newRow("declined in the question")
            << QStringLiteral("ask") << 2 << true << QStringLiteral("on") << false << QStringLiteral("no")
            << QStringLiteral("The desktop did not change start at login; response");
        QTest::newRow("refused before") << QStringLiteral("no") << -1 << true << QStringLiteral("on") << false
                                        << QStringLiteral("no")
                                        << QStringLiteral("The desktop did not change start at login; response");
        // Here the frontend agrees and asks for the entry to be on, but the backend reports it as
        // not written, so the program must fall back to "no" although the permission was "yes".
        QTest::newRow("entry not written")
            << QStringLiteral("yes") << -1 << false << QStringLiteral("on") << true << QStringLiteral("no")
            << QStringLiteral("The desktop did not change start at login; response");
    }

    void desktopDecides()
    {
        QFETCH(QString, permission);
        QFETCH(int, dialogAnswer);
        QFETCH(bool, backendWrites);
        QFETCH(QString, state);
        QFETCH(bool, entryOn);
        QFETCH(QString, remembered);
        QFETCH(QString, answer);
        if (!permission.isEmpty())
            QVERIFY(setPermission(permission));
        // An answer to the question is scripted only for rows that expect one.
        QJsonObject behaviour { { QStringLiteral("autostart"), backendWrites } };
        if (dialogAnswer >= 0)
            behaviour.insert(QStringLiteral("access"), QJsonObject { { QStringLiteral("code"), dialogAnswer } });
        QVERIFY(m_desktop->setBehaviour(behaviour));
        // One backend serves all rows and its record keeps growing, so the checks below compare
        // the growth during this row and not the totals.
        const int questionsBefore = m_desktop->calls(QStringLiteral("AccessDialog")).size();
        const int entriesBefore = m_desktop->calls(QStringLiteral("EnableAutostart")).size();

        const QMap<QString, QString> seen = runAsFlatpak(state);
        QCOMPARE(seen.value(QStringLiteral("packaging")), QStringLiteral("Flatpak"));
        QCOMPARE(seen.value(QStringLiteral("supported")), QStringLiteral("yes"));
        // "yes" even in the rows where the desktop later refuses: setEnabled reports that the
        // request was made, not how it was decided.
        QCOMPARE(seen.value(QStringLiteral("result")), QStringLiteral("yes"));
        // The choice is remembered at once, before the desktop has answered.
        QCOMPARE(seen.value(QStringLiteral("remembered at once")),
            state == QLatin1String("on") ? QStringLiteral("yes") : QStringLiteral("no"));
        // Only the start is compared, since the refusal message goes on after "response" with
        // details of the reply.
        QVERIFY2(
            seen.value(QStringLiteral("answer")).startsWith(answer), qPrintable(seen.value(QStringLiteral("answer"))));
        QCOMPARE(seen.value(QStringLiteral("remembered")), remembered);

        const QJsonArray questions = m_desktop->calls(QStringLiteral("AccessDialog"));
        // "declined in the question" has dialogAnswer 2 and expects one more question; "refused
        // before" has -1 and expects none, because the stored "no" settles it.
        QCOMPARE(questions.size() - questionsBefore, dialogAnswer >= 0 ? 1 : 0);
        if (dialogAnswer >= 0) {
            // The desktop's question carries the program's reason.
            QCOMPARE(questions.last().toArray().at(1).toString(), kAppId);
            QCOMPARE(questions.last().toArray().at(3).toString(),
                QStringLiteral("Take screenshots with your shortcuts from the moment you log in."));
        }
        const QJsonArray entries = m_desktop->calls(QStringLiteral("EnableAutostart"));
        // Exactly one request for the entry in each row, whether the outcome is on, off or
        // refused.
        QCOMPARE(entries.size() - entriesBefore, 1);
        const QJsonArray call = entries.last().toArray();
        QCOMPARE(call.at(1).toString(), kAppId);
        QCOMPARE(call.at(2).toBool(), entryOn);
        // The frontend turns the program's command line into the Flatpak's own.
        QCOMPARE(call.at(3).toArray().last().toString(), QStringLiteral("--background"));
        QVERIFY(call.at(3).toArray().contains(QStringLiteral("--command=ivoreld")));
    }
};

QTEST_GUILESS_MAIN(tst_AutostartFlatpak)
#include "tst_AutostartFlatpak.moc"
