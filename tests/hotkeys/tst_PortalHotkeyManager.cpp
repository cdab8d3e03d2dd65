// The GlobalShortcuts backend against the real desktop portal service on a private bus, with the
// test backend of portal_backend.py behind it in the desktop's place.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>

#include "hotkeys/HotkeyManager.h"
#include "hotkeys/PortalHotkeyManager.h"
#include "settings/AppSettings.h"
#include "support/PortalDesktop.h"
#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

// Each test drives a manager through setBindings and observes it from both ends: its signals and
// errors() on this side, the calls recorded by the test backend on the other. Bus and backend last
// for the whole run; init() starts the portal again if a test has stopped it, clears the backend's
// behaviour and makes a new manager. The record can hold calls of earlier tests, so counts are
// taken before an action and compared after it. bind() gives most tests their session handle,
// which they then use to activate shortcuts or end the session.
const QString kDeclined
    = QStringLiteral("Global shortcuts were declined. You can allow them again in the system settings.");
// Belongs to the CreateSession step, whether it is cancelled, refused or cut off by the portal
// leaving. kDeclined and kNotRegistered belong to the BindShortcuts step that follows.
const QString kNotAllowed = QStringLiteral(
    "The desktop did not allow global shortcuts. You can bind the commands below in its keyboard settings instead.");
const QString kNotRegistered = QStringLiteral("The desktop could not register the global shortcuts.");
// After this the manager stays without hotkeys until setBindings is called again, whereas after
// kStopped it binds by itself once the portal is back.
const QString kEnded
    = QStringLiteral("The desktop ended the global shortcuts. Save the hotkeys in Settings to ask for them again.");
const QString kStopped = QStringLiteral("The desktop portal stopped. The hotkeys come back when it returns.");

// Every default hotkey except the window mode's, which is removed.
HotkeyManager::Bindings bindingsWithoutWindow()
{
    HotkeyManager::Bindings bindings = AppSettings::defaultHotkeys();
    // The entry is emptied, not erased.
    bindings.insert(CaptureMode::Window, QKeySequence());
    return bindings;
}

// Counterpart of bindingsWithoutWindow(): Window is left out, so comparing the result with
// errors() also shows that a mode without a key is not reported.
HotkeyManager::Problems everyKeyFails(const QString &text)
{
    HotkeyManager::Problems problems;
    for (CaptureMode mode :
        { CaptureMode::Region, CaptureMode::Screen, CaptureMode::AllScreens, CaptureMode::LastRegion })
        problems.insert(mode, text);
    return problems;
}

} // namespace

class tst_PortalHotkeyManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    // Has to stay the first test. Qt Test runs the slots in the order of declaration, and this one
    // deletes m_first, so that the later tests have m_manager as the only manager in the process.
    void activationReachesTheFirstManagerOfTheProcess();
    void bindsEveryModeInOrderWithItsPreferredTrigger();
    void activationStartsTheModeAndHandsOnTheToken_data();
    void activationStartsTheModeAndHandsOnTheToken();
    void activatedFromAnotherClientIsDropped();
    void refusalFailsEveryHotkey_data();
    void refusalFailsEveryHotkey();
    void rebindingReplacesTheSession();
    void sessionEndedByTheDesktopFailsEveryHotkey();
    void portalRestartBindsTheShortcutsAgain();
    void portalLeavingWhileTheSessionIsCreatedFailsEveryHotkey();

private:
    // Binds and waits for the outcome; the session the backend was asked to bind in.
    QString bind(HotkeyManager &manager, const HotkeyManager::Bindings &bindings);

    // Members are destroyed from the last to the first, so a manager left over goes before the
    // portal, the portal before the bus, and the home directory last.
    test::TestEnvironment m_environment;
    std::unique_ptr<test::PrivateBus> m_bus;
    std::unique_ptr<test::PortalDesktop> m_desktop;
    // Created before anything else of the process has touched the bus's object path type.
    HotkeyManager *m_first = nullptr;
    std::unique_ptr<HotkeyManager> m_manager;
};

void tst_PortalHotkeyManager::initTestCase()
{
    const QString missing = test::PortalDesktop::missing();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(m_environment.isValid());
    m_environment.applyToThisProcess();
    test::TestEnvironment::setApplicationIdentity();
    m_bus = std::make_unique<test::PrivateBus>();
    QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
    // QDBusConnection::sessionBus() connects on first use and keeps that connection, so the
    // private bus has to be in place before the first manager is created.
    m_bus->applyToThisProcess();

    // The test object is its parent and deletes it if the first test never gets that far. No
    // portal runs yet at this point; init() starts it later.
    m_first = createPortalHotkeyManager(this);

    m_desktop = std::make_unique<test::PortalDesktop>();
    QVERIFY(m_desktop->startBackend(m_bus->processEnvironment()));
}

void tst_PortalHotkeyManager::init()
{
    if (!m_desktop->frontendRunning())
        QVERIFY(m_desktop->startFrontend(m_bus->processEnvironment(m_environment.processEnvironment())));
    // Removes a refusal or a hold that an earlier test has set, before the new manager can ask for
    // anything.
    QVERIFY(m_desktop->setBehaviour({}));
    m_manager.reset(createPortalHotkeyManager(nullptr));
}

void tst_PortalHotkeyManager::cleanup()
{
    // The manager goes while the bus and the backend are still there, and before init() makes the
    // next one.
    m_manager.reset();
}

QString tst_PortalHotkeyManager::bind(HotkeyManager &manager, const HotkeyManager::Bindings &bindings)
{
    // Taken first so that the handle of an earlier session is not mistaken for a new one: with 3
    // calls on record, only a fourth counts.
    const int bound = m_desktop->calls(QStringLiteral("BindShortcuts")).size();
    QSignalSpy status(&manager, &HotkeyManager::statusChanged);
    manager.setBindings(bindings);
    // wait() notices only signals that arrive while it runs. A status emitted inside setBindings
    // would therefore end here after ten seconds, with an empty result.
    if (!status.wait(10000))
        return QString();
    const QJsonArray calls = m_desktop->calls(QStringLiteral("BindShortcuts"));
    // Empty when the session step failed and no binding was asked for. A handle does not prove
    // success, since a declined binding is recorded too; callers look at errors() for that.
    return calls.size() > bound ? calls.last().toArray().at(2).toString() : QString();
}

void tst_PortalHotkeyManager::activationReachesTheFirstManagerOfTheProcess()
{
    // The subscription to Activated names the object path type in its slot; had that type not
    // been registered first, the subscription would fail and every hotkey report it.
    const QString session = bind(*m_first, AppSettings::defaultHotkeys());
    QVERIFY(!session.isEmpty());
    QCOMPARE(m_first->errors(), HotkeyManager::Problems());

    QSignalSpy activated(m_first, &HotkeyManager::activated);
    QVERIFY(m_desktop->activate(session, QStringLiteral("capture-screen"), QString()));
    QVERIFY(activated.wait(10000));
    QCOMPARE(activated.constFirst().constFirst().value<CaptureMode>(), CaptureMode::Screen);
    // A deleted child leaves its parent's list, so the test object will not delete it a second
    // time.
    delete m_first;
}

void tst_PortalHotkeyManager::bindsEveryModeInOrderWithItsPreferredTrigger()
{
    // A spy besides the one in bind(), to show that five shortcuts bound together give one status
    // change and not one each.
    QSignalSpy status(m_manager.get(), &HotkeyManager::statusChanged);
    QVERIFY(!bind(*m_manager, bindingsWithoutWindow()).isEmpty());
    QCOMPARE(status.size(), 1);
    QCOMPARE(m_manager->errors(), HotkeyManager::Problems());
    QVERIFY(m_manager->managedByDesktop());
    QCOMPARE(m_manager->backendName(), QStringLiteral("xdg-desktop-portal GlobalShortcuts"));

    // In a recorded call, index 0 is the method name, 2 the session handle and 3 the list of
    // shortcuts, each of them a pair of id and options.
    const QJsonArray shortcuts = m_desktop->calls(QStringLiteral("BindShortcuts")).last().toArray().at(3).toArray();
    const QStringList ids { QStringLiteral("capture-region"), QStringLiteral("capture-screen"),
        QStringLiteral("capture-all-screens"), QStringLiteral("capture-window"),
        QStringLiteral("capture-last-region") };
    const QStringList descriptions { QStringLiteral("Capture: Region"), QStringLiteral("Capture: Current screen"),
        QStringLiteral("Capture: All screens"), QStringLiteral("Capture: Window"),
        QStringLiteral("Capture: Last region") };
    // Lined up with the ids by position; the empty fourth entry is Window.
    const QStringList triggers { QStringLiteral("Print"), QStringLiteral("SHIFT+Print"),
        QStringLiteral("CTRL+SHIFT+Print"), QString(), QStringLiteral("CTRL+Print") };
    QCOMPARE(shortcuts.size(), ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        const QJsonArray shortcut = shortcuts.at(i).toArray();
        QCOMPARE(shortcut.at(0).toString(), ids.at(i));
        const QJsonObject options = shortcut.at(1).toObject();
        QCOMPARE(options.value(QLatin1String("description")).toString(), descriptions.at(i));
        // The removed hotkey is still registered, with nothing preferred for it.
        QCOMPARE(options.contains(QLatin1String("preferred_trigger")), !triggers.at(i).isEmpty());
        // A missing option reads as an empty string here, so only the check before this one tells
        // an absent trigger from an empty one.
        QCOMPARE(options.value(QLatin1String("preferred_trigger")).toString(), triggers.at(i));
    }
}

void tst_PortalHotkeyManager::activationStartsTheModeAndHandsOnTheToken_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("mode"); // -1: none
    QTest::addColumn<QByteArray>("environment");

    QTest::newRow("window with a token") << QStringLiteral("capture-window") << QStringLiteral("token-17")
                                         << int(CaptureMode::Window) << QByteArray("token-17");
    // With no token in the signal, the value set before the activation must survive.
    QTest::newRow("region without a token")
        << QStringLiteral("capture-region") << QString() << int(CaptureMode::Region) << QByteArray("earlier");
    // The token is taken even when no mode matches: it belongs to the desktop's key press.
    QTest::newRow("unknown id") << QStringLiteral("capture-everything") << QStringLiteral("token-18") << -1
                                << QByteArray("token-18");
}

void tst_PortalHotkeyManager::activationStartsTheModeAndHandsOnTheToken()
{
    QFETCH(QString, id);
    QFETCH(QString, token);
    QFETCH(int, mode);
    QFETCH(QByteArray, environment);
    // A known starting value makes an untouched variable distinguishable from one that was
    // overwritten or cleared.
    qputenv("XDG_ACTIVATION_TOKEN", "earlier");
    const QString session = bind(*m_manager, AppSettings::defaultHotkeys());
    QVERIFY(!session.isEmpty());

    QList<QPair<CaptureMode, QByteArray>> seen;
    // The token is read inside the slot because it has to be in the environment by the time
    // activated is emitted, not some time later. For the window row, seen becomes Window with
    // token-17, then LastRegion with token-17.
    connect(m_manager.get(), &HotkeyManager::activated, this, [&seen](CaptureMode activated) {
        seen.append({ activated, qgetenv("XDG_ACTIVATION_TOKEN") });
    });
    QVERIFY(m_desktop->activate(session, id, token));
    // A second, known shortcut marks the end: whatever the first did has happened by then.
    QVERIFY(m_desktop->activate(session, QStringLiteral("capture-last-region"), QString()));
    QTRY_VERIFY(!seen.isEmpty() && seen.constLast().first == CaptureMode::LastRegion);

    // An unknown id emits nothing, which leaves only the marker; a known one gives two entries.
    QCOMPARE(seen.size(), mode < 0 ? 1 : 2);
    if (mode >= 0) {
        QCOMPARE(seen.constFirst().first, CaptureMode(mode));
        QCOMPARE(seen.constFirst().second, environment);
    }
    // The marker carried no token, so the value left by the first activation still stands. For the
    // unknown id this is the only check of the token.
    QCOMPARE(qgetenv("XDG_ACTIVATION_TOKEN"), environment);
}

void tst_PortalHotkeyManager::activatedFromAnotherClientIsDropped()
{
    const QString session = bind(*m_manager, AppSettings::defaultHotkeys());
    QVERIFY(!session.isEmpty());
    QSignalSpy activated(m_manager.get(), &HotkeyManager::activated);

    // Another client of the bus forges the portal's signal for our session, exactly as the
    // portal would send it.
    QDBusConnection forger = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("forger"));
    QVERIFY(forger.isConnected());
    // The types have to match the signal's signature: object path, string, unsigned 64-bit
    // timestamp, map of options. With a wrong type the signal would be dropped for that reason,
    // and the test would say nothing about the sender.
    const QVariantList arguments { QVariant::fromValue(QDBusObjectPath(session)), QStringLiteral("capture-region"),
        qulonglong(1), QVariantMap { { QStringLiteral("activation_token"), QStringLiteral("forged") } } };
    QDBusMessage broadcast = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("Activated"));
    broadcast.setArguments(arguments);
    QVERIFY(forger.send(broadcast));
    // A signal addressed to our unique name is delivered without any match rule, so the bus does
    // not filter it by sender as it can filter the broadcast.
    QDBusMessage targeted = QDBusMessage::createTargetedSignal(QDBusConnection::sessionBus().baseService(),
        QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
        QStringLiteral("Activated"));
    targeted.setArguments(arguments);
    QVERIFY(forger.send(targeted));

    // The real one, sent after the forgeries, arrives; the forgeries did nothing.
    QVERIFY(m_desktop->activate(session, QStringLiteral("capture-screen"), QString()));
    QVERIFY(activated.wait(10000));
    // Leaves time for a forged signal that is handled late, which would raise the count to 2.
    QTest::qWait(200);
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.constFirst().constFirst().value<CaptureMode>(), CaptureMode::Screen);
    // Dropping the signal includes its token, not just its shortcut.
    QVERIFY(qgetenv("XDG_ACTIVATION_TOKEN") != "forged");
    QDBusConnection::disconnectFromBus(QStringLiteral("forger"));
}

void tst_PortalHotkeyManager::refusalFailsEveryHotkey_data()
{
    QTest::addColumn<QJsonObject>("behaviour");
    QTest::addColumn<QString>("text");
    // Builds for example { "create": { "code": 1 } }. In a portal response 1 means that the user
    // cancelled and 2 that the request ended in some other way.
    const auto answer = [](const char *step, int code) {
        return QJsonObject { { QLatin1String(step), QJsonObject { { QStringLiteral("code"), code } } } };
    };
    // At the session step both codes lead to the same text; at the binding step 1 and 2 are told
    // apart.
    QTest::newRow("session cancelled") << answer("create", 1) << kNotAllowed;
    QTest::newRow("session refused") << answer("create", 2) << kNotAllowed;
    QTest::newRow("binding declined") << answer("bind", 1) << kDeclined;
    QTest::newRow("binding refused") << answer("bind", 2) << kNotRegistered;
}

void tst_PortalHotkeyManager::refusalFailsEveryHotkey()
{
    QFETCH(QJsonObject, behaviour);
    QFETCH(QString, text);
    QVERIFY(m_desktop->setBehaviour(behaviour));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("GlobalShortcuts: ") + text));
    QSignalSpy status(m_manager.get(), &HotkeyManager::statusChanged);
    m_manager->setBindings(bindingsWithoutWindow());
    QVERIFY(status.wait(10000));
    // A second report of the same refusal would show up in this time and break the count below.
    QTest::qWait(200);
    QCOMPARE(status.size(), 1);
    // The mode without a key has nothing to fail.
    QCOMPARE(m_manager->errors(), everyKeyFails(text));
}

void tst_PortalHotkeyManager::rebindingReplacesTheSession()
{
    const QString first = bind(*m_manager, AppSettings::defaultHotkeys());
    QVERIFY(!first.isEmpty());
    const int created = m_desktop->calls(QStringLiteral("CreateSession")).size();
    const int bound = m_desktop->calls(QStringLiteral("BindShortcuts")).size();

    // Two changes in a row: only the newest session gets its shortcuts.
    QSignalSpy status(m_manager.get(), &HotkeyManager::statusChanged);
    // Even an empty set asks for a session, hence created + 2 below. It is overtaken before its
    // shortcuts are bound, so BindShortcuts grows by one only and a single status change is
    // reported.
    m_manager->setBindings({});
    m_manager->setBindings(bindingsWithoutWindow());
    QVERIFY(status.wait(10000));
    QTest::qWait(300);
    QCOMPARE(status.size(), 1);
    QCOMPARE(m_desktop->calls(QStringLiteral("CreateSession")).size(), created + 2);
    const QJsonArray binds = m_desktop->calls(QStringLiteral("BindShortcuts"));
    QCOMPARE(binds.size(), bound + 1);
    const QString second = binds.last().toArray().at(2).toString();
    // The desktop may see the two requests in either order; the newer session has the later token.
    const QJsonArray sessions = m_desktop->calls(QStringLiteral("CreateSession"));
    // The handle ends in an underscore and a number. Compared as text, "_10" would sort before
    // "_9", so the number is cut out and converted.
    const auto tokenNumber
        = [](const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('_')) + 1).toInt(); };
    const QString newest
        = std::max(sessions.at(created).toArray().at(2).toString(), sessions.at(created + 1).toArray().at(2).toString(),
            [&](const QString &a, const QString &b) { return tokenNumber(a) < tokenNumber(b); });
    QCOMPARE(second, newest);
    // All five modes are sent, Window among them without a trigger.
    QCOMPARE(binds.last().toArray().at(3).toArray().size(), 5);
    // The first session was closed at the desktop.
    QTRY_VERIFY(m_desktop->calls(QStringLiteral("SessionClose"))
                    .contains(QJsonArray { QStringLiteral("SessionClose"), first }));

    QSignalSpy activated(m_manager.get(), &HotkeyManager::activated);
    // The two activations name different modes, so the one that arrives shows which session was
    // heard: Region would mean that the replaced session is still live.
    QVERIFY(m_desktop->activate(first, QStringLiteral("capture-region"), QString()));
    QVERIFY(m_desktop->activate(second, QStringLiteral("capture-screen"), QString()));
    QVERIFY(activated.wait(10000));
    QTest::qWait(200);
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.constFirst().constFirst().value<CaptureMode>(), CaptureMode::Screen);
}

void tst_PortalHotkeyManager::sessionEndedByTheDesktopFailsEveryHotkey()
{
    const QString session = bind(*m_manager, bindingsWithoutWindow());
    QVERIFY(!session.isEmpty());
    // Registered before the session ends, because the warning comes while the test waits for the
    // status.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("GlobalShortcuts: ") + kEnded));
    QSignalSpy status(m_manager.get(), &HotkeyManager::statusChanged);
    QVERIFY(m_desktop->endSession(session));
    QVERIFY(status.wait(10000));
    QCOMPARE(m_manager->errors(), everyKeyFails(kEnded));

    // A new binding asks for a new session, and that one works.
    const QString next = bind(*m_manager, bindingsWithoutWindow());
    // The new session has a handle of its own, and binding it clears the errors left by the ended
    // one.
    QVERIFY(!next.isEmpty() && next != session);
    QCOMPARE(m_manager->errors(), HotkeyManager::Problems());
}

void tst_PortalHotkeyManager::portalRestartBindsTheShortcutsAgain()
{
    const QString session = bind(*m_manager, bindingsWithoutWindow());
    QVERIFY(!session.isEmpty());
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("GlobalShortcuts: ") + kStopped));
    QSignalSpy status(m_manager.get(), &HotkeyManager::statusChanged);
    m_desktop->stopFrontend();
    QVERIFY(status.wait(10000));
    QCOMPARE(m_manager->errors(), everyKeyFails(kStopped));

    // Counted after the portal has stopped and before it returns, so that the increase belongs to
    // the restart alone.
    const int bound = m_desktop->calls(QStringLiteral("BindShortcuts")).size();
    QVERIFY(m_desktop->startFrontend(m_bus->processEnvironment(m_environment.processEnvironment())));
    // The test does not call setBindings again: the manager has to remember its keys and bind them
    // when the portal reappears. The errors vanish once that has worked.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->errors(), HotkeyManager::Problems(), 10000);
    const QJsonArray binds = m_desktop->calls(QStringLiteral("BindShortcuts"));
    QCOMPARE(binds.size(), bound + 1);

    QSignalSpy activated(m_manager.get(), &HotkeyManager::activated);
    // The session from before the restart is gone, so the handle is taken from the newest
    // BindShortcuts call.
    QVERIFY(m_desktop->activate(binds.last().toArray().at(2).toString(), QStringLiteral("capture-region"), QString()));
    QVERIFY(activated.wait(10000));
    QCOMPARE(activated.constFirst().constFirst().value<CaptureMode>(), CaptureMode::Region);
}

void tst_PortalHotkeyManager::portalLeavingWhileTheSessionIsCreatedFailsEveryHotkey()
{
    // With hold set, the backend leaves CreateSession unanswered, which keeps the manager between
    // asking and knowing.
    QVERIFY(
        m_desktop->setBehaviour({ { QStringLiteral("create"), QJsonObject { { QStringLiteral("hold"), true } } } }));
    const int created = m_desktop->calls(QStringLiteral("CreateSession")).size();
    m_manager->setBindings(bindingsWithoutWindow());
    // The portal may only be stopped once the request has reached the backend; stopping it earlier
    // would test a different case.
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop->calls(QStringLiteral("CreateSession")).size(), created + 1, 10000);
    // Nothing times out: the manager waits for the desktop as long as it takes.
    QTest::qWait(300);
    // A pending request is no failure: errors() stays empty although no shortcut is bound yet.
    QCOMPARE(m_manager->errors(), HotkeyManager::Problems());

    QTest::ignoreMessage(QtWarningMsg, "xdg-desktop-portal stopped before answering");
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("GlobalShortcuts: ") + kNotAllowed));
    m_desktop->stopFrontend();
    // The text is kNotAllowed and not kStopped, because the portal left before there was a session
    // to lose.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->errors(), everyKeyFails(kNotAllowed), 10000);
}

// A core application is enough, as the tests need an event loop and D-Bus but no windows.
QTEST_GUILESS_MAIN(tst_PortalHotkeyManager)
#include "tst_PortalHotkeyManager.moc"
