// What every backend shares: the key names, the backend without global hotkeys, and a portal
// backend that cannot hear the desktop. No desktop services are needed.
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "hotkeys/HotkeyKeys.h"
#include "hotkeys/HotkeyManager.h"
#include "hotkeys/PortalHotkeyManager.h"
#include "settings/AppSettings.h"

using namespace ivoreld;

// Two things are checked here: a table of key sequences against the trigger strings made for the
// portal, and two managers that cannot bind anything. Each manager gets its keys through
// setBindings and must answer with a single statusChanged before that call returns, as the spies
// are read without running an event loop. Afterwards errors() holds one text for each mode that
// has a key and nothing for a mode whose sequence is empty.
class tst_HotkeyManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void portalTriggerNamesTheFirstChord_data();
    void portalTriggerNamesTheFirstChord();
    void withoutGlobalHotkeysEveryKeyGetsTheCommandToBind();
    void portalBackendThatCannotHearTheDesktopFailsEveryHotkey();
};

void tst_HotkeyManager::portalTriggerNamesTheFirstChord_data()
{
    QTest::addColumn<QKeySequence>("sequence");
    QTest::addColumn<QString>("trigger");

    QTest::newRow("Print") << QKeySequence(Qt::Key_Print) << QStringLiteral("Print");
    QTest::newRow("Shift+Print") << QKeySequence(Qt::SHIFT | Qt::Key_Print) << QStringLiteral("SHIFT+Print");
    QTest::newRow("Ctrl+Alt+Delete") << QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Delete)
                                     << QStringLiteral("CTRL+ALT+Delete");
    // The output order is fixed as CTRL, ALT, SHIFT, LOGO, whatever order the flags are combined
    // in, and Meta is written LOGO.
    QTest::newRow("every modifier in order") << QKeySequence(Qt::META | Qt::SHIFT | Qt::ALT | Qt::CTRL | Qt::Key_F5)
                                             << QStringLiteral("CTRL+ALT+SHIFT+LOGO+F5");
    // A letter is written in lower case even with Shift, which is already named as a modifier.
    QTest::newRow("letter") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A) << QStringLiteral("CTRL+SHIFT+a");
    // The keypad flag is dropped, so a 7 on the keypad gives the same trigger as any other 7.
    QTest::newRow("keypad digit") << QKeySequence(Qt::KeypadModifier | Qt::Key_7) << QStringLiteral("7");
    QTest::newRow("names") << QKeySequence(Qt::Key_PageDown) << QStringLiteral("Page_Down");
    QTest::newRow("F35") << QKeySequence(Qt::Key_F35) << QStringLiteral("F35");
    // Only Ctrl+K is named; the second chord, Ctrl+P, is lost.
    QTest::newRow("two chords") << QKeySequence(Qt::CTRL | Qt::Key_K, Qt::CTRL | Qt::Key_P) << QStringLiteral("CTRL+k");
    // A first chord without a name is not skipped: the result is empty, not the Print of the
    // second chord.
    QTest::newRow("media key") << QKeySequence(Qt::Key_MediaPlay, Qt::Key_Print) << QString();
    QTest::newRow("punctuation") << QKeySequence(Qt::Key_Semicolon) << QString();
    // Without a key there is no trigger at all, rather than a dangling "CTRL+".
    QTest::newRow("modifiers only") << QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key(0))) << QString();
    QTest::newRow("empty") << QKeySequence() << QString();
}

void tst_HotkeyManager::portalTriggerNamesTheFirstChord()
{
    QFETCH(QKeySequence, sequence);
    QFETCH(QString, trigger);
    QCOMPARE(hotkeys::portalTrigger(sequence), trigger);
}

void tst_HotkeyManager::withoutGlobalHotkeysEveryKeyGetsTheCommandToBind()
{
    // The offscreen platform is neither X11 nor a Wayland desktop with the portal.
    std::unique_ptr<HotkeyManager> manager(HotkeyManager::create(nullptr));
    QVERIFY(!manager->available());
    QCOMPARE(manager->backendName(), QStringLiteral("none"));

    HotkeyManager::Bindings bindings = AppSettings::defaultHotkeys();
    // An empty sequence stands for a removed hotkey, so Window must be missing from the problems
    // below.
    bindings.insert(CaptureMode::Window, QKeySequence());
    QSignalSpy status(manager.get(), &HotkeyManager::statusChanged);
    manager->setBindings(bindings);
    QCOMPARE(status.size(), 1);
    const QString text = QStringLiteral(
        "Global hotkeys are not available on this desktop. Bind \"ivoreld capture %1\" in your desktop's keyboard "
        "settings.");
    // The whole map is compared, so an extra entry fails as surely as a wrong text. For Region the
    // command reads "ivoreld capture region".
    QCOMPARE(manager->errors(),
        (HotkeyManager::Problems { { CaptureMode::Region, text.arg(QStringLiteral("region")) },
            { CaptureMode::Screen, text.arg(QStringLiteral("screen")) },
            { CaptureMode::AllScreens, text.arg(QStringLiteral("all-screens")) },
            { CaptureMode::LastRegion, text.arg(QStringLiteral("last-region")) } }));
}

void tst_HotkeyManager::portalBackendThatCannotHearTheDesktopFailsEveryHotkey()
{
    // Without a bus the subscription to the desktop's activations fails: no hotkey could ever
    // fire, so none may be reported as working.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^GlobalShortcuts: cannot subscribe")));
    std::unique_ptr<HotkeyManager> manager(createPortalHotkeyManager(nullptr));
    const QString text = QStringLiteral(
        "Ivoreld cannot receive global shortcuts from the desktop. You can bind the commands below in its keyboard "
        "settings instead.");
    // An ignored message that never arrives fails the test, so this also checks that the text is
    // logged besides being kept in errors().
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("GlobalShortcuts: ") + text));
    QSignalSpy status(manager.get(), &HotkeyManager::statusChanged);
    manager->setBindings({ { CaptureMode::Region, QKeySequence(Qt::Key_Print) }, { CaptureMode::Window, {} } });
    QCOMPARE(status.size(), 1);
    QCOMPARE(manager->errors(), (HotkeyManager::Problems { { CaptureMode::Region, text } }));
}

// The tests run with a GUI application because the case without global hotkeys depends on the
// platform in use.
QTEST_MAIN(tst_HotkeyManager)
#include "tst_HotkeyManager.moc"
