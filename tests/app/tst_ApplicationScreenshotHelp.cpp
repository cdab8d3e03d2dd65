#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

#include "RecordingApplication.h"
#include "capture/ScreenGrabber.h"
#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;
using test::RecordingApplication;

namespace
{

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kStoreService = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString kStorePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");

// Compared character by character with the help text and the clipboard, so a change of wording in
// the program has to be made here too.
const QString kFlatpakCommand = QStringLiteral("flatpak permission-set screenshot screenshot com.tarvona.Ivoreld yes");
// The counterpart for a program running outside Flatpak, expected on the clipboard when clearing
// the answer fails.
const QString kGdbusCommand = QStringLiteral(
    "gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore --object-path "
    "/org/freedesktop/impl/portal/PermissionStore --method org.freedesktop.impl.portal.PermissionStore.SetPermission "
    "screenshot true screenshot '' \"['yes']\"");

// This paragraph and the last one are the same in every row; only the repair paragraph between
// them depends on packaging and desktop.
const QString kFirstParagraph = QStringLiteral(
    "When your desktop asked whether Ivoreld may take screenshots, the answer was no (closing that question counts "
    "as no). It remembers the answer, so it now refuses without asking.");
const QString kLastParagraph = QStringLiteral("Or capture with your desktop's own screenshot tool for now.");

// Counts visible boxes only, so one that was closed but not yet deleted does not look like an open
// question.
QList<QMessageBox *> messageBoxes()
{
    QList<QMessageBox *> boxes;
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

// Compares the whole label, so even an added mnemonic ampersand would stop a button from being
// found. Gives null when no label matches.
QAbstractButton *buttonNamed(QMessageBox *box, const QString &text)
{
    const QList<QAbstractButton *> buttons = box->buttons();
    for (QAbstractButton *button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

// When the desktop refuses screenshots: the help box for each packaging and desktop, driven
// through its real buttons, with a stand-in portal that refuses and a stand-in permission store.
class tst_ApplicationScreenshotHelp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!test::PrivateBus::hasPythonDBus())
            QSKIP("/usr/bin/python3 with python3-dbus and python3-gi is needed for the stand-in portal");
        QVERIFY(m_environment.isValid());
        m_environment.applyToThisProcess();
        m_bus = std::make_unique<test::PrivateBus>();
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
        m_bus->applyToThisProcess();
        QVERIFY(startHelper(m_portal, QStringLiteral("tests/platform/fake_portal.py"), kPortalService));
    }

    void init()
    {
        // Both variables are process-wide, and a test that sets them does not restore them.
        qunsetenv("FLATPAK_ID");
        qunsetenv("XDG_CURRENT_DESKTOP");
        QGuiApplication::clipboard()->clear();
        // The portal process is shared, so an answer set by one test would still hold in the next.
        // Code 2 without results is the refusal most tests start from.
        setPortalAnswer(2, {});
    }

    void cleanup()
    {
        // Walks a list made before the first deletion, so deleting boxes does not disturb the
        // loop.
        for (QMessageBox *box : messageBoxes())
            delete box;
        // Frees the store's bus name and drops its recorded calls, so the next test that starts
        // one counts from zero. Returns at once when the test started none.
        stopHelper(m_store);
    }

    void cleanupTestCase()
    {
        stopHelper(m_portal);
        stopHelper(m_store);
    }

    void helpFitsThePackagingAndDesktop_data()
    {
        QTest::addColumn<QString>("flatpakId");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("repairParagraph");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("defaultButton");

        // The expected order does not matter, as the test sorts both lists before comparing them.
        const QStringList nativeButtons { QStringLiteral("Ask Again"), QStringLiteral("Use the Desktop's Tool"),
            QStringLiteral("Close") };
        const QString askAgain
            = QStringLiteral("Ask Again clears that answer and captures again, so your desktop asks once more.");
        QTest::newRow("native on GNOME") << QString() << QStringLiteral("ubuntu:GNOME") << askAgain << nativeButtons
                                         << QStringLiteral("Ask Again");
        QTest::newRow("native on KDE") << QString() << QStringLiteral("KDE") << askAgain << nativeButtons
                                       << QStringLiteral("Ask Again");
        // Written in lower case here and as GNOME in the tests below, and both must lead to Open
        // Settings: case plays no part in recognising the desktop.
        QTest::newRow("flatpak on GNOME")
            << QStringLiteral("com.tarvona.Ivoreld") << QStringLiteral("gnome")
            << QStringLiteral("To allow it, turn on Screenshots in Settings › Apps › Ivoreld, then capture again.")
            << QStringList { QStringLiteral("Open Settings"), QStringLiteral("Use the Desktop's Tool"),
                   QStringLiteral("Close") }
            << QStringLiteral("Open Settings");
        // The last column is left empty because this box must have no default button.
        QTest::newRow("flatpak on KDE") << QStringLiteral("com.tarvona.Ivoreld") << QStringLiteral("KDE")
                                        << QStringLiteral(
                                               "To allow it, run this in a terminal, then capture again:\n\n")
                + kFlatpakCommand
                                        << QStringList { QStringLiteral("Copy Command"),
                                               QStringLiteral("Use the Desktop's Tool"), QStringLiteral("Close") }
                                        << QString();
    }

    void helpFitsThePackagingAndDesktop()
    {
        QFETCH(QString, flatpakId);
        QFETCH(QString, desktop);
        QFETCH(QString, repairParagraph);
        QFETCH(QStringList, buttons);
        QFETCH(QString, defaultButton);
        // Left unset for the native rows instead of being set to an empty value.
        if (!flatpakId.isEmpty())
            qputenv("FLATPAK_ID", flatpakId.toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());

        RecordingApplication application;
        // Must be announced before the capture. The test fails if this exact warning does not
        // appear.
        QTest::ignoreMessage(
            QtWarningMsg, "The desktop refused to take a screenshot: its screenshot permission is denied");
        application.handle(Command::capture(CaptureMode::Screen));
        // The refusal comes back over the bus after handle() has returned, so the box has to be
        // waited for.
        QTRY_COMPARE(messageBoxes().size(), 1);
        QMessageBox *box = messageBoxes().first();
        QCOMPARE(box->windowTitle(), QStringLiteral("Allow Screenshots"));
        QCOMPARE(box->text(), QStringLiteral("Your desktop isn't allowing Ivoreld to take screenshots."));
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->informativeText(),
            QStringList({ kFirstParagraph, repairParagraph, kLastParagraph }).join(QStringLiteral("\n\n")));
        QStringList texts;
        for (QAbstractButton *button : box->buttons())
            texts << button->text();
        // The order of the buttons in a message box follows the platform's layout, so only the set
        // of labels is compared.
        texts.sort();
        buttons.sort();
        QCOMPARE(texts, buttons);
        // defaultButton() is null when the box has none, which is turned into the empty string of
        // the KDE Flatpak row.
        QCOMPARE(box->defaultButton() ? box->defaultButton()->text() : QString(), defaultButton);
        QVERIFY(application.delivered.isEmpty());
        QVERIFY(application.errors.isEmpty());

        // A second refusal raises the same box instead of opening another.
        application.handle(Command::capture(CaptureMode::Screen));
        // Gives the second refusal time to arrive. With nothing new to wait for, a fixed pause has
        // to do.
        QTest::qWait(600);
        QCOMPARE(messageBoxes().size(), 1);
    }

    void copyCommandKeepsTheBoxOpen()
    {
        qputenv("FLATPAK_ID", "com.tarvona.Ivoreld");
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::Screen));
        QTRY_COMPARE(messageBoxes().size(), 1);
        QMessageBox *box = messageBoxes().first();
        // A click on a message box button normally closes the box; this one must copy and stay, so
        // the user can still read the instructions.
        QTest::mouseClick(buttonNamed(box, QStringLiteral("Copy Command")), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), kFlatpakCommand);
        // Lets a close that was only queued happen before the box is checked.
        QTest::qWait(100);
        QVERIFY(box->isVisible());
    }

    void openSettingsFailingLeavesTheCommand()
    {
        qputenv("FLATPAK_ID", "com.tarvona.Ivoreld");
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::Screen));
        QTRY_COMPARE(messageBoxes().size(), 1);
        // Nothing owns org.gnome.Settings on the test bus.
        QTest::mouseClick(buttonNamed(messageBoxes().first(), QStringLiteral("Open Settings")), Qt::LeftButton);
        // The failed call to Settings is reported later, not within the click.
        QTRY_COMPARE(application.errors.size(), 1);
        // Only the beginning is compared; what follows the colon is left open.
        QVERIFY2(application.errors.first().startsWith(
                     QStringLiteral("Settings could not be opened. To allow screenshots, run the command now on your "
                                    "clipboard in a terminal: ")),
            qPrintable(application.errors.first()));
        QCOMPARE(QGuiApplication::clipboard()->text(), kFlatpakCommand);
    }

    void openSettingsOpensTheApplicationsPanel()
    {
        // Set only while the helper starts, so that this one also offers org.gnome.Settings and
        // later helpers do not.
        qputenv("FAKE_GNOME_SETTINGS", "1");
        QVERIFY(startHelper(m_store, QStringLiteral("tests/app/fake_permission_store.py"), kStoreService));
        qunsetenv("FAKE_GNOME_SETTINGS");
        // startHelper() waits for the store's name alone. Clicking before the Settings name is
        // there would end in the failure path of the previous test.
        QVERIFY(test::PrivateBus::waitForName(QStringLiteral("org.gnome.Settings")));
        qputenv("FLATPAK_ID", "com.tarvona.Ivoreld");
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::Screen));
        QTRY_COMPARE(messageBoxes().size(), 1);
        QTest::mouseClick(buttonNamed(messageBoxes().first(), QStringLiteral("Open Settings")), Qt::LeftButton);
        QTRY_COMPARE(storeCalls().size(), 1);
        // The helper records Settings calls in the same list as store calls: the method first,
        // then its arguments, here the action, the parameter's type, the panel and the
        // application.
        QCOMPARE(storeCalls().at(0).toArray(),
            QJsonArray({ QStringLiteral("ActivateAction"), QStringLiteral("launch-panel"), QStringLiteral("(sav)"),
                QStringLiteral("applications"), QStringLiteral("com.tarvona.Ivoreld") }));
        QTest::qWait(100);
        QVERIFY(application.errors.isEmpty());
    }

    void askAgainClearsTheAnswerAndCapturesAgain()
    {
        QVERIFY(startHelper(m_store, QStringLiteral("tests/app/fake_permission_store.py"), kStoreService));
        RecordingApplication application;
        // Uses Upload so that the check at the end can tell whether the repeated capture kept the
        // action of the first request.
        application.handle(Command::capture(CaptureMode::AllScreens, OutputAction::Upload));
        QTRY_COMPARE(messageBoxes().size(), 1);
        // The portal goes on counting across tests, so only the difference is meaningful: exactly
        // one more request after Ask Again.
        const int screenshotsBefore = portalCalls(QStringLiteral("Screenshot")).size();

        // This time the desktop asks and the user says yes.
        QTemporaryDir dir;
        QImage allowed(3200, 1080, QImage::Format_RGB32);
        allowed.fill(Qt::darkCyan);
        const QString file = dir.filePath(QStringLiteral("shot.png"));
        QVERIFY(allowed.save(file));
        // Has to be in place before the click, because the click itself starts the new capture.
        // The image lies in a temporary directory that lasts until the test returns, long enough
        // for the program to load it.
        setPortalAnswer(0, { { QStringLiteral("uri"), QUrl::fromLocalFile(file).toString() } });

        QTest::ignoreMessage(QtInfoMsg, "Cleared the stored screenshot answer; capturing again");
        QTest::mouseClick(buttonNamed(messageBoxes().first(), QStringLiteral("Ask Again")), Qt::LeftButton);
        // Read without waiting: the stored answer must already have been deleted when the click
        // returns.
        const QJsonArray calls = storeCalls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.at(0).toArray(),
            QJsonArray({ QStringLiteral("DeletePermission"), QStringLiteral("screenshot"), QStringLiteral("screenshot"),
                QString() }));

        QTRY_COMPARE(application.delivered.size(), 1);
        QCOMPARE(portalCalls(QStringLiteral("Screenshot")).size(), screenshotsBefore + 1);
        QCOMPARE(application.delivered.first().action, OutputAction::Upload);
        // PNG keeps colours exactly, so one pixel is enough to show that the portal's file was
        // delivered.
        QCOMPARE(application.delivered.first().image.pixel(5, 5), QColor(Qt::darkCyan).rgb());
    }

    void askAgainFailingLeavesTheCommand()
    {
        // Makes this helper refuse the deletion. As with the Settings switch, it is removed right
        // after the start.
        qputenv("FAKE_PERMISSION_STORE_FAIL", "1");
        QVERIFY(startHelper(m_store, QStringLiteral("tests/app/fake_permission_store.py"), kStoreService));
        qunsetenv("FAKE_PERMISSION_STORE_FAIL");
        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::Screen));
        QTRY_COMPARE(messageBoxes().size(), 1);
        QTest::mouseClick(buttonNamed(messageBoxes().first(), QStringLiteral("Ask Again")), Qt::LeftButton);
        // The words in parentheses are the helper's own error message, passed on to the user. The
        // comparison does not wait, so the error must be there when the click returns.
        QCOMPARE(application.errors,
            QStringList {
                QStringLiteral("The desktop's answer could not be cleared (No entry for screenshot). To allow "
                               "screenshots, run the command now on your clipboard in a terminal.") });
        // FLATPAK_ID is unset here, so the gdbus command is expected instead of the flatpak one.
        QCOMPARE(QGuiApplication::clipboard()->text(), kGdbusCommand);
    }

    void desktopToolPicksTheImage()
    {
        RecordingApplication application;
        application.handle(Command::capture(CaptureMode::Screen, OutputAction::Copy));
        QTRY_COMPARE(messageBoxes().size(), 1);

        QTemporaryDir dir;
        // A size of its own, 500 by 300, identifies the picked file in the delivered image.
        QImage picked(500, 300, QImage::Format_RGB32);
        picked.fill(Qt::magenta);
        const QString file = dir.filePath(QStringLiteral("picked.png"));
        QVERIFY(picked.save(file));
        // Replaces the refusal that raised the box; the click below sends a new request, which
        // gets this file.
        setPortalAnswer(0, { { QStringLiteral("uri"), QUrl::fromLocalFile(file).toString() } });

        QTest::mouseClick(
            buttonNamed(messageBoxes().first(), QStringLiteral("Use the Desktop's Tool")), Qt::LeftButton);
        QTRY_COMPARE(application.delivered.size(), 1);
        QCOMPARE(application.delivered.first().image.size(), QSize(500, 300));
        QCOMPARE(application.delivered.first().action, OutputAction::Copy);
        const QJsonArray last = portalCalls(QStringLiteral("Screenshot")).last().toArray();
        // A recorded portal call holds its kind at index 0 and its options at index 2. A missing
        // option reads as false, so the check passes only if interactive was really sent as true.
        QCOMPARE(last.at(2).toObject().value(QStringLiteral("interactive")).toBool(false), true);
    }

    void cancelledWindowPickIsSilent()
    {
        RecordingApplication application;
        // Code 1 is the portal's answer for a user who cancelled, which calls for neither a help
        // box nor an error.
        setPortalAnswer(1, {});
        QTest::ignoreMessage(QtInfoMsg, "The screenshot was cancelled");
        application.handle(Command::capture(CaptureMode::Window));
        QTRY_VERIFY(portalCalls(QStringLiteral("Screenshot")).size() > 0);
        // Silence gives no signal to wait for, so this leaves time for a wrong box or error to
        // show up.
        QTest::qWait(500);
        QVERIFY(application.delivered.isEmpty());
        QVERIFY(application.errors.isEmpty());
        QVERIFY(messageBoxes().isEmpty());
        const QJsonArray last = portalCalls(QStringLiteral("Screenshot")).last().toArray();
        // Picking a window is left to the desktop, so this mode asks for the interactive dialog
        // from the start.
        QCOMPARE(last.at(2).toObject().value(QStringLiteral("interactive")).toBool(false), true);
    }

    void portalFailureIsReported()
    {
        RecordingApplication application;
        // The code is the same 2 as for a refusal, but the error in the results makes it a
        // failure: the text "no output" ends up in the message and no help box opens.
        setPortalAnswer(2, { { QStringLiteral("error"), QStringLiteral("no output") } });
        application.handle(Command::capture(CaptureMode::Screen));
        QTRY_COMPARE(
            application.errors, QStringList { QStringLiteral("The desktop did not provide a screenshot. no output.") });
        QVERIFY(application.delivered.isEmpty());
        QVERIFY(messageBoxes().isEmpty());
    }

private:
    // Returns true only when the script is running and owns its bus name, so callers can talk to
    // it at once. The script path is relative to IVORELD_SOURCE_DIR, which has to be set in the
    // environment.
    bool startHelper(QProcess &process, const QString &script, const QString &name)
    {
        process.setProcessEnvironment(m_bus->processEnvironment());
        // Shows the script's error output, such as a Python traceback, in the test's own output.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("/usr/bin/python3"),
            { qEnvironmentVariable("IVORELD_SOURCE_DIR") + QLatin1Char('/') + script });
        return process.waitForStarted() && test::PrivateBus::waitForName(name);
    }

    // Asks the process to end and waits up to five seconds, so that its bus name is normally free
    // again before another helper claims it.
    static void stopHelper(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        process.waitForFinished(5000);
    }

    static void setPortalAnswer(int code, const QJsonObject &results)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kPortalService, kPortalPath, QStringLiteral("org.ivoreld.test.FakePortal"), QStringLiteral("SetBehaviour"));
        // Code and results travel as one JSON string, which spares both sides from agreeing on
        // nested D-Bus types.
        const QJsonObject behaviour { { QStringLiteral("code"), code }, { QStringLiteral("results"), results } };
        call << QString::fromUtf8(QJsonDocument(behaviour).toJson(QJsonDocument::Compact));
        // Blocks until the portal has replied, so the new answer applies to any capture started
        // afterwards.
        QDBusConnection::sessionBus().call(call);
    }

    // Both helpers offer a Calls method that returns their record as JSON text, one array per
    // call.
    static QJsonArray jsonCalls(const QString &service, const QString &path, const QString &interface)
    {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Calls")));
        // A reply without arguments, or text that is not a JSON array, gives an empty list, so a
        // failed query looks like no calls.
        return QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
    }

    // Keeps the order in which the calls arrived, so last() is the most recent one of that kind.
    static QJsonArray portalCalls(const QString &kind)
    {
        QJsonArray matching;
        for (const QJsonValue &call :
            jsonCalls(kPortalService, kPortalPath, QStringLiteral("org.ivoreld.test.FakePortal"))) {
            if (call.toArray().at(0).toString() == kind)
                matching.append(call);
        }
        return matching;
    }

    static QJsonArray storeCalls()
    {
        return jsonCalls(kStoreService, kStorePath, QStringLiteral("org.ivoreld.test.FakePermissionStore"));
    }

    // Members are destroyed in reverse order, so the helper processes go before the bus they are
    // connected to.
    test::TestEnvironment m_environment;
    std::unique_ptr<test::PrivateBus> m_bus;
    QProcess m_portal;
    QProcess m_store;
};

int main(int argc, char *argv[])
{
    // A Wayland session as the program sees it: screenshots go through the portal.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_SESSION_TYPE", "wayland");
    // Keeps the surrounding session's compositor from being named to the program, while
    // XDG_SESSION_TYPE still says Wayland.
    qunsetenv("WAYLAND_DISPLAY");
    // The platform plugin is chosen in this constructor, so QT_QPA_PLATFORM has to be set before
    // it.
    QApplication application(argc, argv);
    test::TestEnvironment::setApplicationIdentity();
    tst_ApplicationScreenshotHelp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ApplicationScreenshotHelp.moc"
