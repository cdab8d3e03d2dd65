/*
 * Drives a real MainWindow with Qt Test, clicking its buttons and reading its labels to check the
 * commands it emits, its texts, its layout and how it closes. Tests that click or measure first
 * show the window and wait until it is exposed, because clicks and geometry mean little before
 * that. Parts are found from outside: buttons by their exact text, the status line by its word
 * wrap. A click's result is read from a signal spy on commandRequested. All tests share one
 * application object, so an icon, palette or exit code set there reaches beyond a single window.
 */
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "app/MainWindow.h"
#include "platform/Appearance.h"
#include "platform/Platform.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

// Lets a Command travel inside a QVariant, which the test data columns and the arguments recorded
// by QSignalSpy both need. The macro must stand at global scope, before the first use of the type
// in either.
Q_DECLARE_METATYPE(ivoreld::Command)

namespace
{

// Finds a button by comparing its whole text, so the label must match to the character, including
// the single "…" that ends some of them. The result is null when no button matches.
QPushButton *button(QWidget &window, const QString &text)
{
    const QList<QPushButton *> buttons = window.findChildren<QPushButton *>();
    for (QPushButton *candidate : buttons) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Recognises the status line as the first child label that wraps its words. Another wrapping label
// placed earlier among the children would be returned in its stead, and the status tests would
// then read the wrong text.
QLabel *statusLabel(QWidget &window)
{
    for (QLabel *label : window.findChildren<QLabel *>()) {
        if (label->wordWrap())
            return label;
    }
    return nullptr;
}

} // namespace

// The main window's buttons and what they emit, its status line and how it closes.
class tst_MainWindow : public QObject
{
    Q_OBJECT

    test::TestEnvironment m_home;

private Q_SLOTS:
    // Qt Test runs this once before the other slots, so each window below is created with the test
    // environment and identity already in place.
    void initTestCase()
    {
        m_home.applyToThisProcess();
        test::TestEnvironment::setApplicationIdentity();
    }

    // Row and column give the button's cell in the grid, counted from 0. A row of -1 means that
    // the button's place is not checked.
    void emitsTheButtonsCommand_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<Command>("expected");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::newRow("region") << "Region" << Command::capture(CaptureMode::Region) << 0 << 0;
        QTest::newRow("screen") << "Current screen" << Command::capture(CaptureMode::Screen) << 0 << 1;
        QTest::newRow("all screens") << "All screens" << Command::capture(CaptureMode::AllScreens) << 0 << 2;
        // The grid is three cells wide, so the fourth button, at index 3, starts the second row: 3
        // / 3 = 1 and 3 % 3 = 0.
        QTest::newRow("window") << "Window" << Command::capture(CaptureMode::Window) << 1 << 0;
        QTest::newRow("last region") << "Last region" << Command::capture(CaptureMode::LastRegion) << 1 << 1;
        QTest::newRow("open image") << "Open Image…" << Command::ofKind(Command::Kind::Edit) << 1 << 2;
        QTest::newRow("history") << "History…" << Command::ofKind(Command::Kind::History) << -1 << -1;
        QTest::newRow("settings") << "Settings…" << Command::ofKind(Command::Kind::Settings) << -1 << -1;
        QTest::newRow("quit") << "Quit" << Command::ofKind(Command::Kind::Quit) << -1 << -1;
    }

    void emitsTheButtonsCommand()
    {
        QFETCH(QString, label);
        QFETCH(Command, expected);
        QFETCH(int, row);
        QFETCH(int, column);

        MainWindow window(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The spy must be connected before the click, as it records only signals sent after it was
        // made.
        QSignalSpy commands(&window, &MainWindow::commandRequested);
        QPushButton *target = button(window, label);
        QVERIFY2(target, qPrintable(label));
        QTest::mouseClick(target, Qt::LeftButton);
        // The count is checked first, since a failed comparison leaves the test and so protects
        // the at(0) that follows. Exactly one also catches a button connected twice.
        QCOMPARE(commands.count(), 1);
        QCOMPARE(commands.at(0).at(0).value<Command>(), expected);

        if (row >= 0) {
            auto *grid = window.findChild<QGridLayout *>();
            QVERIFY(grid);
            // Pointers are compared, so the cell must hold the very button that was clicked and
            // not merely one with the same label.
            QCOMPARE(grid->itemAtPosition(row, column)->widget(), target);
            QVERIFY(target->height() >= MainWindow::kButtonMinimumHeight);
        }
    }

    void capturesWaitForTheChosenDelay()
    {
        MainWindow window(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *delay = window.findChild<QComboBox *>();
        QVERIFY(delay);
        QStringList choices;
        for (int i = 0; i < delay->count(); ++i)
            choices << delay->itemText(i);
        // The order matters as well as the words, because the test picks its delay by index just
        // below.
        QCOMPARE(choices, QString::fromUtf8("No Delay|3 Seconds|5 Seconds|10 Seconds").split(QLatin1Char('|')));
        QCOMPARE(delay->currentIndex(), 0);
        // Index 3 is "10 Seconds", so the capture command is expected to carry 10 * 1000 = 10000
        // milliseconds.
        delay->setCurrentIndex(3);
        QSignalSpy commands(&window, &MainWindow::commandRequested);
        QTest::mouseClick(button(window, QStringLiteral("Window")), Qt::LeftButton);
        // Opening an image is clicked with the delay still chosen: its command must equal a plain
        // Edit, showing that only the capture is delayed.
        QTest::mouseClick(button(window, QStringLiteral("Open Image…")), Qt::LeftButton);
        QCOMPARE(commands.count(), 2);
        QCOMPARE(
            commands.at(0).at(0).value<Command>(), Command::capture(CaptureMode::Window, OutputAction::Default, 10000));
        QCOMPARE(commands.at(1).at(0).value<Command>(), Command::ofKind(Command::Kind::Edit));
    }

    void showsTheWindowAsDesigned()
    {
        // The icon is set before the window exists. A window without an icon of its own reports
        // the application's, and equal cache keys show that both share the same icon data.
        QApplication::setWindowIcon(appearance::appIcon());
        MainWindow window(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Ivoreld"));
        // The program's icon, shared with its other windows rather than drawn again for this one.
        QCOMPARE(window.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
        // The application outlives this test, so the icon is taken off again for the tests that
        // follow.
        QApplication::setWindowIcon(QIcon());
        QVERIFY(window.width() >= MainWindow::kMinimumWidth);
        QCOMPARE(button(window, QStringLiteral("Open Image…"))->toolTip(),
            QStringLiteral("Annotate an image file in the editor"));
        QCOMPARE(button(window, QStringLiteral("History…"))->toolTip(), QStringLiteral("Your uploads and their links"));

        QLabel *status = statusLabel(window);
        QVERIFY(status);
        // In the user's words, never the program's inner workings.
        const platform::Session session = platform::session();
        // The expected text comes from the same function, given the session the test really runs
        // in, so this checks what the window passes to it. The wording itself is pinned by the
        // table in the next test. Portal support is asked for only under Wayland; other sessions
        // get a default value.
        QCOMPARE(status->text(),
            MainWindow::captureStatus(session,
                session == platform::Session::Wayland ? platform::portalSupport() : platform::PortalSupport {}));
        QVERIFY2(!status->text().contains(QLatin1String("xcb")) && !status->text().contains(QLatin1String("via")),
            qPrintable(status->text()));
        // The label draws its text in its own WindowText colour, which must match the window's
        // dimmer PlaceholderText colour.
        QCOMPARE(status->palette().color(QPalette::WindowText), window.palette().color(QPalette::PlaceholderText));

        window.showStatus(QStringLiteral("Screenshot uploaded"));
        QCOMPARE(status->text(), QStringLiteral("Screenshot uploaded"));
    }

    void captureStatusSaysWhatTheUserCanExpect_data()
    {
        QTest::addColumn<platform::Session>("session");
        QTest::addColumn<quint32>("screenshotPortal");
        QTest::addColumn<QString>("status");

        // The portal value is 0 here and the status is still ready: under X11 a missing portal
        // must not matter, while the same 0 under Wayland means no screenshots.
        QTest::newRow("X11") << platform::Session::X11 << 0u << QStringLiteral("Ready to capture.");
        QTest::newRow("Wayland with the portal")
            << platform::Session::Wayland << 2u
            << QStringLiteral("Ready to capture. Your desktop may ask you to allow screenshots.");
        QTest::newRow("Wayland without it")
            << platform::Session::Wayland << 0u
            << QStringLiteral("Screenshots cannot be taken: this desktop lacks its screenshot service (install "
                              "xdg-desktop-portal and the portal package for your desktop).");
        QTest::newRow("no desktop") << platform::Session::Unknown << 0u
                                    << QStringLiteral("Screenshots cannot be taken: no desktop was found to capture.");
    }

    // No window is needed, as captureStatus is static and works from its two arguments alone.
    void captureStatusSaysWhatTheUserCanExpect()
    {
        QFETCH(platform::Session, session);
        QFETCH(quint32, screenshotPortal);
        platform::PortalSupport portal;
        // Both fields come from one column so that they agree: 2 gives a reachable portal with
        // screenshot 2, and 0 gives an unreachable one.
        portal.reachable = screenshotPortal > 0;
        portal.screenshot = screenshotPortal;
        QTEST(MainWindow::captureStatus(session, portal), "status");
    }

    // A status that wraps to several lines makes the window taller; the buttons keep their height
    // and nothing overlaps.
    void growsWithItsStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::newRow("two lines") << QStringLiteral(
            "Could not reach Cellarium: Connection refused. The link on the clipboard will not work until it is "
            "uploaded; retry from Upload History.");
        QTest::newRow("four lines") << QStringLiteral(
            "http://127.0.0.1:40123/ivoreld-test/2026/12/abcdefghijkm.png is on the clipboard. There is no short "
            "link: Tarvona Links is rate limiting this key (600 requests a minute). Could not create the folder "
            "/home/someone/Pictures/Ivoreld/blocked/Captures. Saved as nothing at all, because nothing could be.");
    }
    void growsWithItsStatus()
    {
        QFETCH(QString, status);
        MainWindow window(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Taken before the long text is set, as the height to grow from.
        const int before = window.height();
        window.showStatus(status);
        window.showActivity(QStringLiteral("1 upload in progress · 2 uploads waiting to retry"));
        // The new layout is applied on later turns of the event loop, so the height is polled
        // instead of read once.
        QTRY_VERIFY(window.height() > before);
        // The poll above ends at the first sign of growth; this pause lets the layout settle
        // before positions are measured.
        QTest::qWait(50);

        QCOMPARE(button(window, QStringLiteral("Region"))->minimumHeight(), MainWindow::kButtonMinimumHeight);
        QLabel *label = statusLabel(window);
        // heightForWidth gives the height the wrapped text needs at the label's present width. A
        // smaller label would cut off its last lines.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        const QList<QPushButton *> buttons = window.findChildren<QPushButton *>();
        // Inside this loop the variable hides the helper function of the same name, so the helper
        // can be called only before or after it.
        for (const QPushButton *button : buttons) {
            // The capture buttons keep their 40 pixels, the others their natural height.
            const int wanted = std::max(button->minimumHeight(), button->minimumSizeHint().height());
            QVERIFY2(button->height() >= wanted,
                qPrintable(QStringLiteral("%1 is %2 px high").arg(button->text()).arg(button->height())));
            // geometry() is relative to the parent widget, so these rectangles can be compared
            // only while the buttons and the label share one parent.
            QVERIFY2(!button->geometry().intersects(label->geometry()), qPrintable(button->text()));
            for (const QPushButton *other : buttons)
                QVERIFY(other == button || !other->geometry().intersects(button->geometry()));
        }
        QVERIFY(window.rect().contains(button(window, QStringLiteral("Quit"))->geometry()));
    }

    // Uploads under way get a line of their own under the status, gone when there are none.
    void showsTheUploadActivity()
    {
        MainWindow window(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.showStatus(QStringLiteral("Screenshot captured"));
        window.showActivity(QStringLiteral("1 upload waiting to retry"));
        QStringList shown;
        for (QLabel *label : window.findChildren<QLabel *>()) {
            // Hidden labels keep their text, so only visible ones count as shown to the user.
            if (label->isVisible())
                shown << label->text();
        }
        QVERIFY(shown.contains(QStringLiteral("Screenshot captured")));
        QVERIFY(shown.contains(QStringLiteral("1 upload waiting to retry")));
        // An empty text stands for no uploads. The loop below accepts either way of clearing the
        // line: hiding the label or changing its text.
        window.showActivity(QString());
        for (QLabel *label : window.findChildren<QLabel *>())
            QVERIFY(!label->isVisible() || label->text() != QStringLiteral("1 upload waiting to retry"));
        QCOMPARE(statusLabel(window)->text(), QStringLiteral("Screenshot captured"));
    }

    // The status line stays secondary text when the palette changes under it.
    void statusFollowsThePalette()
    {
        MainWindow window(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::PlaceholderText, QColor(0x8e8e95));
        QApplication::setPalette(palette);
        // Polled because widgets learn of a new palette through events.
        QTRY_COMPARE(statusLabel(window)->palette().color(QPalette::WindowText), QColor(0x8e8e95));
        // A second colour shows that the label keeps following: one that copied the first change
        // and then held on to it would stay at 0x8e8e95.
        palette.setColor(QPalette::PlaceholderText, QColor(0x77777e));
        QApplication::setPalette(palette);
        QTRY_COMPARE(statusLabel(window)->palette().color(QPalette::WindowText), QColor(0x77777e));
    }

    void closingWithATrayOnlyHides()
    {
        // With true, for a tray, the window must refuse to close and hide instead, because the
        // program lives on in the tray.
        MainWindow window(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Starts as true so that the test also fails if the timer below never gets to close the
        // window.
        bool closed = true;
        // The close has to happen inside exec(), where closing the last window could end the event
        // loop.
        QTimer::singleShot(0, &window, [&window, &closed] { closed = window.close(); });
        // The event loop is still running after the close: it ends only through this timer.
        QTimer later;
        later.setSingleShot(true);
        // The code 7 tells this exit from the 0 that exec() returns when the application quits by
        // itself.
        connect(&later, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
        later.start(300);
        QCOMPARE(QApplication::exec(), 7);
        QVERIFY(!closed);
        QVERIFY(!window.isVisible());

        window.bringToFront();
        QVERIFY(window.isVisible());
        QVERIFY(!(window.windowState() & Qt::WindowMinimized));
    }

    // Closing the last window ends the event loop, as the program's does when it has no tray.
    void closingWithoutATrayEndsTheProgram()
    {
        MainWindow window(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A failed check here records the failure but leaves only the lambda; the event loop then
        // runs on until the timer below stops it.
        QTimer::singleShot(0, &window, [&window] { QVERIFY(window.close()); });
        QTimer stuck;
        stuck.setSingleShot(true);
        connect(&stuck, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        // Turns a loop that never ends into a failure after ten seconds, with exit code 1 where 0
        // is expected.
        stuck.start(10000);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!window.isVisible());
    }

    void bringsAMinimizedWindowBack()
    {
        MainWindow window(true);
        // There is no wait for exposure here, since a minimized window may never be exposed.
        window.showMinimized();
        window.bringToFront();
        QVERIFY(window.isVisible());
        QVERIFY(!(window.windowState() & Qt::WindowMinimized));
    }

    void opensTheDiagnosticsModally()
    {
        MainWindow window(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy commands(&window, &MainWindow::commandRequested);
        // A QPointer becomes null when its object is deleted, which is how the end of the test can
        // tell that the dialog is gone.
        QPointer<QDialog> seen;
        bool wasModal = false;
        QString title;
        QWidget *parent = nullptr;
        // The dialog runs an event loop of its own, so the click does not return until it closes.
        // This timer is therefore set before the click and fires within that loop.
        QTimer::singleShot(0, this, [&] {
            seen = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (seen) {
                // These facts are copied while the dialog still exists. reject() then ends its
                // loop, without which the click would never return.
                wasModal = seen->isModal();
                title = seen->windowTitle();
                parent = seen->parentWidget();
                seen->reject();
            }
        });
        QTest::mouseClick(button(window, QStringLiteral("Diagnostics…")), Qt::LeftButton);
        QVERIFY(wasModal);
        QCOMPARE(title, QStringLiteral("Ivoreld Diagnostics"));
        QCOMPARE(parent, &window);
        // The dialog lived only while it was shown.
        QVERIFY(seen.isNull());
        // Diagnostics are handled by the window itself, so no command may go out.
        QCOMPARE(commands.count(), 0);
    }
};

QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
