/*
 * Checks that the colour scheme object turns the portal's published number into Light, Dark or
 * Unknown, both at start and on later changes. The tests share one private bus, and those that
 * need a portal start a fake Python service on it, build the object, and compare its value and its
 * count of change signals. The fake is steered over the same bus through an interface of its own.
 * Each test must stop its fake, because the next one starts another on that bus or expects none at
 * all.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "platform/DesktopColorScheme.h"
#include "support/PrivateBus.h"

using namespace ivoreld;
using appearance::DesktopColorScheme;
using Scheme = DesktopColorScheme::Scheme;

// Needed for the enum to be a column type in the data table and to be read back with QFETCH.
Q_DECLARE_METATYPE(ivoreld::appearance::DesktopColorScheme::Scheme)

// The desktop's light/dark preference read from a portal Settings service (a small fake
// speaking the portal's interface on a bus of the test's own).
class tst_DesktopColorScheme : public QObject
{
    Q_OBJECT

    test::PrivateBus *m_bus = nullptr;

    // Calls a method of the fake's test interface and waits for the reply. An error, such as no
    // fake running, gives false.
    static bool control(const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("com.tarvona.test.Settings"), method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
    }

    bool startPortal(QProcess &portal, const QString &initial)
    {
        portal.setProcessEnvironment(m_bus->processEnvironment());
        portal.start(QStringLiteral("/usr/bin/python3"),
            { QString::fromUtf8(IVORELD_TEST_DIR "/fake_portal_settings.py"), initial });
        // The fake's first output is taken as the sign that it is ready. Building the object
        // earlier could find no portal on the bus.
        return portal.waitForReadyRead(10000);
    }

    static void stopPortal(QProcess &portal)
    {
        // Waiting after the kill makes sure the old process is gone before another test uses the
        // bus.
        portal.kill();
        portal.waitForFinished();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = new test::PrivateBus;
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
        m_bus->applyToThisProcess();
        // A skip here covers the whole class, including the test that needs no fake.
        if (!test::PrivateBus::hasPythonDBus())
            QSKIP("python3-dbus is not installed");
    }

    void cleanupTestCase() { delete m_bus; }

    void followsChanges()
    {
        QProcess portal;
        QVERIFY(startPortal(portal, QStringLiteral("2")));
        DesktopColorScheme scheme;
        QSignalSpy changed(&scheme, &DesktopColorScheme::changed);
        QTRY_COMPARE(scheme.scheme(), Scheme::Light);

        // The value is unsigned, as the u suffix says, because D-Bus treats signed and unsigned
        // integers as different types.
        QVERIFY(control(QStringLiteral("SetColorScheme"), { 1u }));
        QTRY_COMPARE(scheme.scheme(), Scheme::Dark);
        // Two signals so far: Unknown to Light, then Light to Dark.
        QCOMPARE(changed.count(), 2);

        // Other settings, and the same key in another group, change nothing.
        QVERIFY(control(QStringLiteral("EmitUnrelated")));
        QVERIFY(control(QStringLiteral("SetColorScheme"), { 1u }));
        // A wrong signal would arrive later, through the event loop. Without this pause the checks
        // below would pass before it could show up.
        QTest::qWait(100);
        QCOMPARE(scheme.scheme(), Scheme::Dark);
        QCOMPARE(changed.count(), 2);

        QVERIFY(control(QStringLiteral("SetColorScheme"), { 0u }));
        QTRY_COMPARE(scheme.scheme(), Scheme::Unknown);
        QCOMPARE(changed.count(), 3);
        stopPortal(portal);
    }

    void readsThePreferenceAtStart_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<Scheme>("expected");
        QTest::newRow("prefers dark") << "1" << Scheme::Dark;
        QTest::newRow("prefers light") << "2" << Scheme::Light;
        QTest::newRow("no preference") << "0" << Scheme::Unknown;
        QTest::newRow("value from a later version") << "3" << Scheme::Unknown;
        QTest::newRow("desktop without the setting") << "absent" << Scheme::Unknown;
    }

    void readsThePreferenceAtStart()
    {
        QFETCH(QString, published);
        QFETCH(Scheme, expected);
        QProcess portal;
        QVERIFY(startPortal(portal, published));

        DesktopColorScheme scheme;
        QSignalSpy changed(&scheme, &DesktopColorScheme::changed);
        // The object starts as Unknown and has not handled an answer yet. That is why a published
        // "0", "3" or "absent" gives no signal below, while "1" and "2" give one.
        QCOMPARE(scheme.scheme(), Scheme::Unknown);
        scheme.waitForFirstAnswer();
        QCOMPARE(scheme.scheme(), expected);
        QCOMPARE(changed.count(), expected == Scheme::Unknown ? 0 : 1);
        stopPortal(portal);
    }

    void answersWithoutAPortal()
    {
        DesktopColorScheme scheme;
        QSignalSpy changed(&scheme, &DesktopColorScheme::changed);
        // The wait has to end even though no portal answers, and must leave the value at Unknown
        // without a signal.
        scheme.waitForFirstAnswer();
        QCOMPARE(scheme.scheme(), Scheme::Unknown);
        QCOMPARE(changed.count(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_DesktopColorScheme)
#include "tst_DesktopColorScheme.moc"
