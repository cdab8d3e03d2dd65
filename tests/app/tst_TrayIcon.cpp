/*
 * Builds a fresh TrayIcon in the test process for each case and checks it from outside: through
 * the actions of its context menu, the tool tip of the QSystemTrayIcon beneath it, and the signals
 * it emits. Input is simulated by triggering an action or by emitting the icon's own signals, and
 * QSignalSpy records the commands or requests that result. Menu choices are expected to answer at
 * once, while a single click is held back in case a double click follows, so the click tests wait.
 * The helpers look entries up by their visible text, so renaming a menu entry means changing the
 * labels here too.
 */
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include "app/TrayIcon.h"

using namespace ivoreld;

// Command has to fit in a QVariant: the data column of type Command and value<Command>() on the
// spied arguments both depend on it.
Q_DECLARE_METATYPE(ivoreld::Command)

namespace
{

QSystemTrayIcon *iconOf(TrayIcon &tray)
{
    // Found through QObject ownership, so the icon must stay a descendant of TrayIcon. Otherwise
    // this returns null, and the callers use the result unchecked.
    return tray.findChild<QSystemTrayIcon *>();
}

QList<QAction *> entries(TrayIcon &tray)
{
    // Top level only: a submenu such as Delay counts as one action. Hidden actions and separators
    // are included, so being in this list doesn't mean the user sees the entry.
    return iconOf(tray)->contextMenu()->actions();
}

QStringList labels(TrayIcon &tray)
{
    QStringList result;
    // Separators become "---", so that a comparison covers the grouping as well as the names.
    for (QAction *action : entries(tray))
        result.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    return result;
}

} // namespace

// The tray icon's menu, its clicks and its messages, as the user meets them. The clicks come
// from the framework's activation signal here; a real tray host drives them in the X11 test.
class tst_TrayIcon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test and every data row. It also undoes the FLATPAK_ID that
    // leavesUpdatesToFlatpak() sets and leaves behind, which would otherwise reach the trays built
    // after it.
    void init()
    {
        qunsetenv("FLATPAK_ID");
        qunsetenv("APPIMAGE");
    }

    void offersEveryCommand()
    {
        TrayIcon tray;
        // The order counts, and entries hidden at the start, such as Stop Recording, are listed as
        // well. fromUtf8 is there for the ellipses in the literal.
        QCOMPARE(labels(tray),
            QString::fromUtf8("Region|Current screen|All screens|Window|Last region|Delay|Capture Text|"
                              "Record Region…|Record Screen|Stop Recording|Stop Reading Text|Close All Pins|---|"
                              "Open Image in Editor…|"
                              "Upload History|---|Open Ivoreld|Settings…|Check for Updates…|---|Quit Ivoreld")
                .split(QLatin1Char('|')));
        QCOMPARE(iconOf(tray)->toolTip(), QStringLiteral("Ivoreld"));
        QVERIFY(!iconOf(tray)->icon().isNull());
    }

    void leavesUpdatesToFlatpak()
    {
        // Set before the tray is constructed, so the menu is built with the variable in place.
        qputenv("FLATPAK_ID", "com.tarvona.Ivoreld");
        TrayIcon tray;
        QVERIFY(!labels(tray).contains(QStringLiteral("Check for Updates…")));
        // The full menu has 21 entries, counting its three separators. Losing just the update
        // check leaves 20, so nothing else may disappear with it.
        QCOMPARE(labels(tray).size(), 20);
        QCOMPARE(labels(tray).constLast(), QStringLiteral("Quit Ivoreld"));
    }

    void emitsTheEntrysCommand_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<Command>("expected");
        QTest::newRow("region") << "Region" << Command::capture(CaptureMode::Region);
        QTest::newRow("screen") << "Current screen" << Command::capture(CaptureMode::Screen);
        QTest::newRow("all screens") << "All screens" << Command::capture(CaptureMode::AllScreens);
        QTest::newRow("window") << "Window" << Command::capture(CaptureMode::Window);
        QTest::newRow("last region") << "Last region" << Command::capture(CaptureMode::LastRegion);
        // Shares its mode with the Region row; the output action alone tells the two commands
        // apart.
        QTest::newRow("text") << "Capture Text" << Command::capture(CaptureMode::Region, OutputAction::Text);
        QTest::newRow("record region") << "Record Region…" << Command::record(CaptureMode::Region);
        QTest::newRow("record screen") << "Record Screen" << Command::record(CaptureMode::Screen);
        QTest::newRow("editor") << "Open Image in Editor…" << Command::ofKind(Command::Kind::Edit);
        QTest::newRow("history") << "Upload History" << Command::ofKind(Command::Kind::History);
        QTest::newRow("show") << "Open Ivoreld" << Command::ofKind(Command::Kind::Show);
        QTest::newRow("settings") << "Settings…" << Command::ofKind(Command::Kind::Settings);
        QTest::newRow("updates") << "Check for Updates…" << Command::ofKind(Command::Kind::CheckUpdates);
        QTest::newRow("quit") << "Quit Ivoreld" << Command::ofKind(Command::Kind::Quit);
    }

    void emitsTheEntrysCommand()
    {
        QFETCH(QString, label);
        QFETCH(Command, expected);
        TrayIcon tray;
        QSignalSpy commands(&tray, &TrayIcon::commandRequested);
        QAction *entry = nullptr;
        for (QAction *action : entries(tray)) {
            if (action->text() == label)
                entry = action;
        }
        // A label that matches nothing leaves the pointer null, and the test must stop here before
        // it is dereferenced.
        QVERIFY(entry);
        entry->trigger();
        QCOMPARE(commands.count(), 1);
        QCOMPARE(commands.at(0).at(0).value<Command>(), expected);
    }

    // Stopping a reading is offered only while there is one, closing every pin only while there
    // are pins.
    void offersWhatOnlyMattersWhileItDoes_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("pins");
        QTest::newRow("stop reading text") << "Stop Reading Text" << false;
        QTest::newRow("close all pins") << "Close All Pins" << true;
    }
    void offersWhatOnlyMattersWhileItDoes()
    {
        QFETCH(QString, label);
        QFETCH(bool, pins);
        TrayIcon tray;
        // One body serves both rows, which works because the two signals have the same signature:
        // the conditional needs both member pointers to be of one type.
        QSignalSpy asked(&tray, pins ? &TrayIcon::closeAllPinsRequested : &TrayIcon::cancelTextRequested);
        const auto setShown = [&tray, pins](bool shown) {
            if (pins)
                tray.setPinsOpen(shown);
            else
                tray.setTextReading(shown);
        };
        QAction *entry = nullptr;
        for (QAction *action : entries(tray)) {
            if (action->text() == label)
                entry = action;
        }
        QVERIFY(entry);
        // The entry exists from the start but is hidden; the setter toggles the same action, so
        // the pointer stays good throughout.
        QVERIFY(!entry->isVisible());
        setShown(true);
        QVERIFY(entry->isVisible());
        entry->trigger();
        QCOMPARE(asked.count(), 1);
        setShown(false);
        QVERIFY(!entry->isVisible());
    }

    // While recording, the menu shows the time and offers Stop in place of starting another.
    void showsTheRecordingWithStop()
    {
        TrayIcon tray;
        QSignalSpy commands(&tray, &TrayIcon::commandRequested);
        // Matches by prefix because Stop Recording gets the elapsed time appended to its text.
        const auto find = [&tray](const QString &prefix) -> QAction * {
            for (QAction *action : entries(tray)) {
                if (action->text().startsWith(prefix))
                    return action;
            }
            return nullptr;
        };
        QAction *stop = find(QStringLiteral("Stop Recording"));
        QVERIFY(stop);
        QVERIFY(!stop->isVisible());
        QVERIFY(find(QStringLiteral("Record Region…"))->isVisible());

        // 75,400 milliseconds: the 400 are dropped, and 75 whole seconds read as 1:15.
        tray.setRecording(75 * 1000 + 400);
        QVERIFY(stop->isVisible());
        QCOMPARE(stop->text(), QStringLiteral("Stop Recording (1:15)"));
        QVERIFY(!find(QStringLiteral("Record Region…"))->isVisible());
        QVERIFY(!find(QStringLiteral("Record Screen"))->isVisible());
        stop->trigger();
        QCOMPARE(commands.count(), 1);
        QCOMPARE(commands.at(0).at(0).value<Command>(), Command::ofKind(Command::Kind::StopRecording));

        // A negative time means no recording, which hides Stop and brings the record entries back.
        tray.setRecording(-1);
        QVERIFY(!stop->isVisible());
        QVERIFY(find(QStringLiteral("Record Screen"))->isVisible());
    }

    void showsTheHotkeysThatWork()
    {
        TrayIcon tray;
        tray.setHotkeys({ { CaptureMode::Region, QKeySequence(Qt::Key_Print) },
            { CaptureMode::Window, QKeySequence(Qt::ALT | Qt::Key_Print) } });
        // The key follows a tab in the action's text, which Qt menus draw as a shortcut column.
        // Modes absent from the map keep their bare label.
        QCOMPARE(labels(tray).mid(0, 5),
            (QStringList { QStringLiteral("Region\tPrint"), QStringLiteral("Current screen"),
                QStringLiteral("All screens"), QStringLiteral("Window\tAlt+Print"), QStringLiteral("Last region") }));
        // A key taken by another program since: its capture shows none.
        tray.setHotkeys({ { CaptureMode::Window, QKeySequence(Qt::ALT | Qt::Key_Print) } });
        // Each call replaces the whole set: Region is missing from the second map, so its key
        // goes.
        QCOMPARE(labels(tray).first(), QStringLiteral("Region"));
        QCOMPARE(labels(tray).at(3), QStringLiteral("Window\tAlt+Print"));
    }

    void capturesWaitForTheChosenDelay()
    {
        TrayIcon tray;
        QSignalSpy commands(&tray, &TrayIcon::commandRequested);
        QMenu *delay = nullptr;
        for (QAction *action : entries(tray)) {
            if (action->text() == QLatin1String("Delay"))
                delay = action->menu();
        }
        QVERIFY(delay);
        QStringList choices;
        for (QAction *choice : delay->actions())
            choices << choice->text() + (choice->isChecked() ? QStringLiteral(" ✓") : QString());
        QCOMPARE(choices, QString::fromUtf8("No Delay ✓|3 Seconds|5 Seconds|10 Seconds").split(QLatin1Char('|')));
        // Index 2 is "5 Seconds", hence the 5000 in both commands below. The choices exclude each
        // other, so "No Delay" must lose its check mark.
        delay->actions().at(2)->trigger();
        QVERIFY(delay->actions().at(2)->isChecked() && !delay->actions().at(0)->isChecked());

        for (QAction *action : entries(tray)) {
            if (action->text() == QLatin1String("Window"))
                action->trigger();
        }
        Q_EMIT iconOf(tray)->activated(QSystemTrayIcon::Trigger);
        // The menu entry reports first and the held-back click second, which fixes the order of
        // the two commands. The delay travels inside each command; the tray doesn't sit it out
        // before emitting.
        QTRY_COMPARE(commands.count(), 2);
        QCOMPARE(
            commands.at(0).at(0).value<Command>(), Command::capture(CaptureMode::Window, OutputAction::Default, 5000));
        QCOMPARE(
            commands.at(1).at(0).value<Command>(), Command::capture(CaptureMode::Region, OutputAction::Default, 5000));
    }

    void clickStartsARegionCapture()
    {
        TrayIcon tray;
        QSignalSpy commands(&tray, &TrayIcon::commandRequested);
        Q_EMIT iconOf(tray)->activated(QSystemTrayIcon::Trigger);
        // The command arrives only once no double click can follow, so the count has to be polled.
        QTRY_COMPARE(commands.count(), 1);
        QCOMPARE(commands.at(0).at(0).value<Command>(), Command::capture(CaptureMode::Region));
    }

    // The tray host reports a double click as a click and then a double click: only the
    // main window opens, no capture starts.
    void doubleClickOnlyShowsTheWindow()
    {
        TrayIcon tray;
        QSignalSpy commands(&tray, &TrayIcon::commandRequested);
        Q_EMIT iconOf(tray)->activated(QSystemTrayIcon::Trigger);
        Q_EMIT iconOf(tray)->activated(QSystemTrayIcon::DoubleClick);
        QCOMPARE(commands.count(), 1);
        QCOMPARE(commands.at(0).at(0).value<Command>(), Command::ofKind(Command::Kind::Show));
        // Outlasts the double-click interval, so that a pending click which had not been cancelled
        // would show up as a second command.
        QTest::qWait(QApplication::doubleClickInterval() + 200);
        QCOMPARE(commands.count(), 1);
    }

    void ignoresOtherActivations_data()
    {
        QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
        QTest::newRow("context menu") << QSystemTrayIcon::Context;
        QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick;
    }

    void ignoresOtherActivations()
    {
        QFETCH(QSystemTrayIcon::ActivationReason, reason);
        TrayIcon tray;
        QSignalSpy commands(&tray, &TrayIcon::commandRequested);
        Q_EMIT iconOf(tray)->activated(reason);
        // An immediate check would pass even if the activation had been taken for a click, since
        // that command comes late.
        QTest::qWait(QApplication::doubleClickInterval() + 200);
        QCOMPARE(commands.count(), 0);
    }

    // Uploads under way show in the tool tip under the program's name.
    void toolTipTellsTheActivity()
    {
        TrayIcon tray;
        tray.setActivity(QStringLiteral("2 uploads in progress\n1 upload waiting to retry"));
        QCOMPARE(iconOf(tray)->toolTip(), QStringLiteral("Ivoreld\n2 uploads in progress\n1 upload waiting to retry"));
        // Without activity the line break goes too, leaving the bare name.
        tray.setActivity(QString());
        QCOMPARE(iconOf(tray)->toolTip(), QStringLiteral("Ivoreld"));
    }

    void forwardsMessageClicks()
    {
        TrayIcon tray;
        QSignalSpy clicked(&tray, &TrayIcon::messageClicked);
        Q_EMIT iconOf(tray)->messageClicked();
        QCOMPARE(clicked.count(), 1);
    }
};

// Menus and tray icons are widget classes and need the QApplication this macro creates.
QTEST_MAIN(tst_TrayIcon)
#include "tst_TrayIcon.moc"
