// The X11 backend on the test X server: its grabs seen from another X client, key presses sent
// with xdotool, hotkeys read from a settings file.
#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include <xcb/xcb.h>

#include "capture/XDisplay.h"
#include "hotkeys/HotkeyManager.h"
#include "settings/AppSettings.h"
#include "support/DesktopTools.h"
#include "support/TestEnvironment.h"
#include "support/XKeyGrabber.h"

using namespace ivoreld;

namespace
{

// The window manager of the test desktop keeps Print and Alt+Print for itself: F9 stands in.
constexpr quint32 kF9 = 0xffc6;
// X keysyms, not key codes. The letter is the unshifted one, so Ctrl+Shift+A is checked as this
// keysym plus the Shift and Control bits.
constexpr quint32 kLetterA = 0x61;
constexpr quint32 kF7 = 0xffc4;
constexpr quint32 kF8 = 0xffc5;
// Modifier bits of an X key event, combined with OR: kShift | kControl is 0x05. Caps Lock is 0x02
// and Num Lock 0x10 on the test server, so Alt+F7 with Num Lock on arrives as 0x18.
constexpr quint16 kShift = 0x01;
constexpr quint16 kControl = 0x04;
constexpr quint16 kAlt = 0x08;

// Compared word for word with what errors() returns, so rewording the message in the manager fails
// the five rows that use it.
const QString kCannotBeUsed = QStringLiteral("This key cannot be used as a global hotkey.");

// Takes a chord in xdotool's spelling, such as "shift+F9", and presses and releases it once. For a
// lock key one call flips the lock, so callers need a second one to restore it.
bool pressKeys(const QString &keys)
{
    return test::runTool(QStringLiteral("xdotool"), { QStringLiteral("key"), keys });
}

} // namespace

// Each test, and each data row, gets a fresh manager from init() and loses it in cleanup(). Grabs
// live in the X server and are shared by the whole desktop, so one left behind would upset the
// free and taken checks of the next test.
class tst_X11HotkeyManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void everyLockVariantIsGrabbed();
    void pressesActivateTheirMode_data();
    void pressesActivateTheirMode();
    void keyTakenByAnotherAppIsReportedAndTheOthersWork();
    void badHotkeysAreReportedOneByOne_data();
    void badHotkeysAreReportedOneByOne();
    void changedSettingsRebindWithoutLeavingGrabs();
    void keyPressesForOtherWindowsPassOn();

private:
    test::TestEnvironment m_environment;
    std::unique_ptr<HotkeyManager> m_manager;
};

void tst_X11HotkeyManager::initTestCase()
{
    // Skipping here skips the whole class. A missing xdotool, by contrast, is a failure: once
    // there is an X server, the tool is expected.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("No X server: run inside scripts/with-services");
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
    QVERIFY(m_environment.isValid());
    // A window manager that has just started holds every key for a moment.
    test::XKeyGrabber probe;
    QVERIFY(QTest::qWaitFor([&] { return probe.isFree(kF9, 0); }, 10000));
}

void tst_X11HotkeyManager::init()
{
    // Created without a parent, so the unique_ptr is the sole owner. The name check stops the run
    // if another backend was chosen, as the tests below would then say nothing about X grabs.
    m_manager.reset(HotkeyManager::create(nullptr));
    QCOMPARE(m_manager->backendName(), QStringLiteral("XGrabKey"));
}

void tst_X11HotkeyManager::cleanup()
{
    // Has to happen before the next init(): reset(create()) builds the new manager before it
    // deletes the old one, and the old one would still hold its grabs at that moment.
    m_manager.reset();
}

void tst_X11HotkeyManager::everyLockVariantIsGrabbed()
{
    test::XKeyGrabber other;
    QVERIFY(other.isConnected());
    // The starting point: were F9 already held by someone, the isTaken check below would pass
    // without the manager having done anything.
    QVERIFY(other.isFree(kF9, 0));

    QSignalSpy status(m_manager.get(), &HotkeyManager::statusChanged);
    m_manager->setBindings({ { CaptureMode::Region, QKeySequence(Qt::Key_F9) },
        { CaptureMode::AllScreens, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A) } });
    // One signal for the whole call, not one per binding, and it has to be emitted before
    // setBindings returns, because no event loop runs in between.
    QCOMPARE(status.size(), 1);
    QCOMPARE(m_manager->errors(), HotkeyManager::Problems());
    QVERIFY(other.isTaken(kF9, 0));
    // Ctrl+Shift+A is looked up as the lower-case a.
    QVERIFY(other.isTaken(kLetterA, kShift | kControl));
    // Nothing more than the chords: F9 with Shift is still free.
    QVERIFY(other.isFree(kF9, kShift));

    // An empty list is how all hotkeys are given up; the manager itself stays alive.
    m_manager->setBindings({});
    QVERIFY(other.isFree(kF9, 0));
    QVERIFY(other.isFree(kLetterA, kShift | kControl));
}

void tst_X11HotkeyManager::pressesActivateTheirMode_data()
{
    QTest::addColumn<QString>("lock"); // toggled before and after the press
    QTest::addColumn<QString>("keys");
    QTest::addColumn<CaptureMode>("mode");

    QTest::newRow("F9") << QString() << QStringLiteral("F9") << CaptureMode::Region;
    QTest::newRow("Shift+F9") << QString() << QStringLiteral("shift+F9") << CaptureMode::Screen;
    // An X grab matches the modifier state exactly. With Num Lock on, F9 arrives with state 0x10,
    // and a grab for state 0 alone would miss it.
    QTest::newRow("F9, Num Lock on") << QStringLiteral("Num_Lock") << QStringLiteral("F9") << CaptureMode::Region;
    QTest::newRow("Shift+F9, Caps Lock on")
        << QStringLiteral("Caps_Lock") << QStringLiteral("shift+F9") << CaptureMode::Screen;
    // The state here is 0x07: Shift, Caps Lock and Control together.
    QTest::newRow("Ctrl+Shift+A, Caps Lock on")
        << QStringLiteral("Caps_Lock") << QStringLiteral("ctrl+shift+a") << CaptureMode::AllScreens;
    QTest::newRow("Alt+F7, Num Lock on") << QStringLiteral("Num_Lock") << QStringLiteral("alt+F7")
                                         << CaptureMode::Window;
}

void tst_X11HotkeyManager::pressesActivateTheirMode()
{
    QFETCH(QString, lock);
    QFETCH(QString, keys);
    QFETCH(CaptureMode, mode);
    // All four are bound in every row, so a press matched to the wrong chord shows up as a wrong
    // mode. F9 and Shift+F9 differ in the modifier alone.
    m_manager->setBindings({ { CaptureMode::Region, QKeySequence(Qt::Key_F9) },
        { CaptureMode::Screen, QKeySequence(Qt::SHIFT | Qt::Key_F9) },
        { CaptureMode::AllScreens, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A) },
        { CaptureMode::Window, QKeySequence(Qt::ALT | Qt::Key_F7) } });
    QCOMPARE(m_manager->errors(), HotkeyManager::Problems());

    QSignalSpy activated(m_manager.get(), &HotkeyManager::activated);
    if (!lock.isEmpty())
        QVERIFY(pressKeys(lock));
    // The result is kept and checked only after the lock is switched back. A failing QVERIFY
    // returns at once and would leave the lock on for the tests that follow.
    const bool pressed = pressKeys(keys);
    if (!lock.isEmpty())
        QVERIFY(pressKeys(lock));
    QVERIFY(pressed);
    // wait() counts only signals emitted while it runs, so the key event must still be unhandled
    // when it starts.
    QVERIFY(activated.wait(5000));
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.constFirst().constFirst().value<CaptureMode>(), mode);
}

void tst_X11HotkeyManager::keyTakenByAnotherAppIsReportedAndTheOthersWork()
{
    // X lets one client at a time grab a given key and modifier state. Only F9 with state 0 is
    // held here, so the manager's grabs for the lock variants can succeed before the hotkey as a
    // whole fails.
    test::XKeyGrabber holder;
    QVERIFY(holder.grab(kF9, 0));

    m_manager->setBindings({ { CaptureMode::Region, QKeySequence(Qt::Key_F9) },
        { CaptureMode::Screen, QKeySequence(Qt::SHIFT | Qt::Key_F9) },
        { CaptureMode::Window, QKeySequence(Qt::ALT | Qt::Key_F7) } });
    QCOMPARE(m_manager->errors(),
        (HotkeyManager::Problems { { CaptureMode::Region, QStringLiteral("Another app already uses F9.") } }));
    // None of the region hotkey's other lock variants stayed grabbed.
    test::XKeyGrabber probe;
    // Caps Lock, Num Lock and both together. Each grab succeeds only if no other client has that
    // variant.
    QVERIFY(probe.grab(kF9, 0x02));
    QVERIFY(probe.grab(kF9, 0x10));
    QVERIFY(probe.grab(kF9, 0x12));
    probe.release();
    QVERIFY(probe.isTaken(kF9, kShift));
    QVERIFY(probe.isTaken(kF7, kAlt));

    QSignalSpy activated(m_manager.get(), &HotkeyManager::activated);
    QVERIFY(pressKeys(QStringLiteral("alt+F7")));
    QVERIFY(activated.wait(5000));
    QCOMPARE(activated.constFirst().constFirst().value<CaptureMode>(), CaptureMode::Window);
    // F9 itself goes to the app that has it.
    QVERIFY(pressKeys(QStringLiteral("F9")));
    QVERIFY(holder.receivedKeyPress(5000));
    // Still the one activation from Alt+F7; F9 added none.
    QCOMPARE(activated.size(), 1);
}

void tst_X11HotkeyManager::badHotkeysAreReportedOneByOne_data()
{
    QTest::addColumn<QString>("text"); // the window mode's hotkey in portable text
    QTest::addColumn<QString>("problem");

    QTest::newRow("no such key") << QStringLiteral("Ctrl+Frobnicate") << kCannotBeUsed;
    QTest::newRow("modifiers only") << QStringLiteral("Ctrl+Shift") << kCannotBeUsed;
    QTest::newRow("punctuation") << QStringLiteral("Ctrl+;") << kCannotBeUsed;
    QTest::newRow("media key") << QStringLiteral("Media Play") << kCannotBeUsed;
    // Supported, but this keyboard has no key that produces it.
    QTest::newRow("no keycode") << QStringLiteral("F35") << kCannotBeUsed;
    // The blame falls on the window mode, which comes later in the list; the region keeps F8.
    QTest::newRow("same as the region's")
        << QStringLiteral("F8") << QStringLiteral("F8 is used for both \"Region\" and \"Window\".");
    // Only the first chord counts.
    QTest::newRow("same first chord as the region's")
        << QStringLiteral("F8, Ctrl+K") << QStringLiteral("F8, Ctrl+K is used for both \"Region\" and \"Window\".");
}

void tst_X11HotkeyManager::badHotkeysAreReportedOneByOne()
{
    QFETCH(QString, text);
    QFETCH(QString, problem);
    const QKeySequence window = QKeySequence::fromString(text, QKeySequence::PortableText);
    // An empty sequence means "no hotkey" and raises no error, so a text that parsed to nothing
    // would not test the bad key at all.
    QVERIFY(!window.isEmpty());
    m_manager->setBindings({ { CaptureMode::Region, QKeySequence(Qt::Key_F8) },
        { CaptureMode::Screen, QKeySequence(Qt::SHIFT | Qt::Key_F8) }, { CaptureMode::Window, window } });
    QCOMPARE(m_manager->errors(), (HotkeyManager::Problems { { CaptureMode::Window, problem } }));

    // The others are bound and work.
    test::XKeyGrabber other;
    QVERIFY(other.isTaken(kF8, 0));
    QVERIFY(other.isTaken(kF8, kShift));
    QSignalSpy activated(m_manager.get(), &HotkeyManager::activated);
    QVERIFY(pressKeys(QStringLiteral("F8")));
    QVERIFY(pressKeys(QStringLiteral("shift+F8")));
    // Polls the total count, so it does not matter whether the presses are handled one by one or
    // together.
    QTRY_COMPARE(activated.size(), 2);
    QCOMPARE(activated.at(0).constFirst().value<CaptureMode>(), CaptureMode::Region);
    QCOMPARE(activated.at(1).constFirst().value<CaptureMode>(), CaptureMode::Screen);
}

void tst_X11HotkeyManager::changedSettingsRebindWithoutLeavingGrabs()
{
    const QString path = m_environment.root() + QStringLiteral("/Ivoreld.conf");
    {
        // The inner scope matters: QSettings writes its changes out at the latest when it is
        // destroyed, before the file is read again below.
        QSettings file(path, QSettings::IniFormat);
        AppSettings settings;
        settings.hotkeys = { { CaptureMode::Region, QKeySequence(Qt::Key_F7) },
            { CaptureMode::Screen, QKeySequence(Qt::SHIFT | Qt::Key_F7) }, { CaptureMode::AllScreens, {} },
            { CaptureMode::Window, {} }, { CaptureMode::LastRegion, {} } };
        settings.save(file);
    }
    QSettings first(path, QSettings::IniFormat);
    // Applying the same settings twice holds one set of grabs, not two.
    m_manager->setBindings(AppSettings::load(first).hotkeys);
    m_manager->setBindings(AppSettings::load(first).hotkeys);
    test::XKeyGrabber other;
    QVERIFY(other.isTaken(kF7, 0));
    QVERIFY(other.isTaken(kF7, kShift));

    {
        QSettings file(path, QSettings::IniFormat);
        // Written by key name, past AppSettings, so the test also depends on load() reading these
        // names.
        file.setValue(QStringLiteral("hotkeys/region"), QStringLiteral("Ctrl+F8"));
        file.setValue(QStringLiteral("hotkeys/screen"), QString());
    }
    QSettings changed(path, QSettings::IniFormat);
    m_manager->setBindings(AppSettings::load(changed).hotkeys);
    QCOMPARE(m_manager->errors(), HotkeyManager::Problems());
    QVERIFY(other.isFree(kF7, 0));
    QVERIFY(other.isFree(kF7, kShift));
    QVERIFY(other.isTaken(kF8, kControl));

    QSignalSpy activated(m_manager.get(), &HotkeyManager::activated);
    QVERIFY(pressKeys(QStringLiteral("F7")));
    QVERIFY(pressKeys(QStringLiteral("ctrl+F8")));
    QVERIFY(activated.wait(5000));
    // Leaves time for a surplus activation to arrive. F7 was the region's hotkey before and
    // Ctrl+F8 is now, so a stale F7 would report the same mode and only the count gives it away.
    QTest::qWait(200);
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.constFirst().constFirst().value<CaptureMode>(), CaptureMode::Region);

    // Gone with the manager, too.
    m_manager.reset();
    QVERIFY(other.isFree(kF8, kControl));
}

// Hands a made-up key event straight to the native event filters, without the X server, to control
// which window it is addressed to.
void tst_X11HotkeyManager::keyPressesForOtherWindowsPassOn()
{
    m_manager->setBindings({ { CaptureMode::Region, QKeySequence(Qt::Key_F9) } });
    test::XKeyGrabber other;
    const quint8 keycode = other.keycode(kF9);
    QVERIFY(keycode != 0);
    const quint32 root = other.root();

    QSignalSpy activated(m_manager.get(), &HotkeyManager::activated);
    xcb_key_press_event_t press {};
    press.response_type = XCB_KEY_PRESS;
    press.detail = keycode;
    press.state = 0x10; // Num Lock on
    qintptr result = 0;
    // Any id other than the root will do. The filter has to return false here, or Qt would never
    // see key presses meant for its own windows.
    press.event = root + 1;
    QVERIFY(
        !QCoreApplication::instance()->eventDispatcher()->filterNativeEvent("xcb_generic_event_t", &press, &result));
    QCOMPARE(activated.size(), 0);
    press.event = root;
    // The same event addressed to the root, where the grabs report, is consumed and activates at
    // once. The Num Lock bit in its state must not prevent the match.
    QVERIFY(QCoreApplication::instance()->eventDispatcher()->filterNativeEvent("xcb_generic_event_t", &press, &result));
    QCOMPARE(activated.size(), 1);
}

int main(int argc, char **argv)
{
    // Must come before the QGuiApplication, whose constructor loads the platform plugin; that is
    // why main is written out.
    useXcbPlatform();
    QGuiApplication application(argc, argv);
    tst_X11HotkeyManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_X11HotkeyManager.moc"
