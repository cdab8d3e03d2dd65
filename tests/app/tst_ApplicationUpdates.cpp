/*
 * Runs the application inside the test process against a small HTTP server and reads the outcome
 * from the visible widgets, the recorded notices, the settings file and the number of requests the
 * server got. A manifest travels from manifest() through the server to the update checker, and
 * ends as a dialog, a message box or silence. The application takes its settings when it is
 * constructed, so a test writes its own values after init() and before it creates
 * RecordingApplication. Later changes go through applySettings(). cleanup() removes dialogs that
 * outlived the application and then the server, so that the next test counts from zero.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include "RecordingApplication.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnvironment.h"
#include "update/UpdateChecker.h"
#include "update/UpdateDialog.h"
#include "update/UpdateManifest.h"

using namespace ivoreld;
using test::LocalHttpServer;
using test::RecordingApplication;
using test::ScriptedResponse;

namespace
{

// T needs the Q_OBJECT macro for qobject_cast. Widgets that exist but are hidden are not counted.
template <typename T> QList<T *> shown()
{
    QList<T *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *match = qobject_cast<T *>(widget); match && match->isVisible())
            found.append(match);
    }
    return found;
}

// Deletes hidden ones as well. The application of the test is gone by the time cleanup() calls
// this, so it deals with what was left behind.
void closeDialogs()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<UpdateDialog *>(widget) || qobject_cast<QMessageBox *>(widget))
            delete widget;
    }
}

// The version goes into the JSON as it stands, without escaping, so it must be free of quotes and
// backslashes.
QByteArray manifest(const QByteArray &version)
{
    return "{\"version\": \"" + version + "\", \"page\": \"https://tarvona.example/r\"}";
}

} // namespace

// How the application meets the update checker and the dialog: what reaches the user after a
// check asked for by the user and after an automatic one, skipped versions, and the notice
// after an update. The manifest comes from a server on loopback named in the settings file.
class tst_ApplicationUpdates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void noticeAfterAnUpdate_data();
    void noticeAfterAnUpdate();
    void checkAskedForByTheUser();
    void automaticCheck_data();
    void automaticCheck();
    void skipIsRemembered();
    void messagesOnlyWhenAsked_data();
    void messagesOnlyWhenAsked();
    void automaticFollowsTheSetting();
    void noAutomaticCheckBeforeTheWizardIsAnswered();
    void leftoverDownloadsAreRemovedAtStart();

private:
    void writeSetting(const QString &key, const QVariant &value);

    test::TestEnvironment m_environment;
    std::unique_ptr<LocalHttpServer> m_server;
};

void tst_ApplicationUpdates::initTestCase()
{
    QVERIFY(m_environment.isValid());
    m_environment.applyToThisProcess();
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // Flatpak sets this variable inside its sandbox. Without it the tests run the same way whether
    // or not they were started from one.
    qunsetenv("FLATPAK_ID");
}

// Runs before each data row as well as before each plain test, so a row does not see what the row
// before it stored.
void tst_ApplicationUpdates::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("schemaVersion"), 1);
    settings.setValue(QStringLiteral("onboarding/done"), true);
    // The same version as the running program, so no update notice appears unless a test stores
    // another one. The server offers 0.2.0, which is newer.
    settings.setValue(QStringLiteral("updates/lastRunVersion"), QStringLiteral("0.1.7"));
    m_server = std::make_unique<LocalHttpServer>();
    QVERIFY(m_server->listen());
    m_server->setDefaultResponse(ScriptedResponse::answer(200, manifest("0.2.0")));
    settings.setValue(QStringLiteral("updates/manifestUrl"), m_server->url(QStringLiteral("/latest.json")).toString());
}

void tst_ApplicationUpdates::cleanup()
{
    closeDialogs();
    m_server.reset();
}

// The QSettings object ends with the function, and its destructor writes the value out.
void tst_ApplicationUpdates::writeSetting(const QString &key, const QVariant &value)
{
    QSettings settings;
    settings.setValue(key, value);
}

void tst_ApplicationUpdates::noticeAfterAnUpdate_data()
{
    QTest::addColumn<QString>("previous");
    QTest::addColumn<bool>("notice");
    // The running version is 0.1.7, so 0.1.6 is the one row that counts as an update. The empty
    // string stands for a missing key, and "latest" cannot be compared as a version.
    QTest::newRow("upgrade") << "0.1.6" << true;
    QTest::newRow("first start") << "" << false;
    QTest::newRow("same version") << "0.1.7" << false;
    QTest::newRow("downgrade") << "0.1.8" << false;
    QTest::newRow("unreadable version") << "latest" << false;
}

void tst_ApplicationUpdates::noticeAfterAnUpdate()
{
    QFETCH(QString, previous);
    QFETCH(bool, notice);
    QSettings settings;
    if (previous.isEmpty())
        settings.remove(QStringLiteral("updates/lastRunVersion"));
    else
        settings.setValue(QStringLiteral("updates/lastRunVersion"), previous);
    // This object lives on through the test, so the value is written here and not by its
    // destructor.
    settings.sync();
    {
        // The inner block ends the first application before the second one starts, as with two
        // runs of the program.
        RecordingApplication application;
        const QList<QPair<QString, QString>> expected = notice
            ? QList<QPair<QString, QString>> { { QStringLiteral("Ivoreld was updated"),
                QStringLiteral("You now have version 0.1.7.") } }
            : QList<QPair<QString, QString>> {};
        QTest::qWait(100);
        QCOMPARE(application.notices, expected);
    }
    settings.sync();
    // Holds for each row: the downgrade from 0.1.8 and the unreadable "latest" are replaced by
    // 0.1.7 too, though neither gives a notice.
    QCOMPARE(settings.value(QStringLiteral("updates/lastRunVersion")).toString(), QStringLiteral("0.1.7"));
    // Said once: the next start is quiet.
    RecordingApplication again;
    QTest::qWait(100);
    QVERIFY(again.notices.isEmpty());
}

void tst_ApplicationUpdates::checkAskedForByTheUser()
{
    // Asked for by the user, even a skipped version is shown.
    writeSetting(QStringLiteral("updates/skippedVersion"), QStringLiteral("0.2.0"));
    RecordingApplication application;
    QCOMPARE(application.updateChecker()->manifestUrl(), m_server->url(QStringLiteral("/latest.json")));
    application.handle(Command::ofKind(Command::Kind::CheckUpdates));
    QTRY_COMPARE(shown<UpdateDialog>().size(), 1);
    // A single request shows that starting the application had not sent one of its own.
    QCOMPARE(m_server->requestCount(), 1);
    // Asking again raises the one dialog.
    application.handle(Command::ofKind(Command::Kind::CheckUpdates));
    // The second command does ask the server again. The short wait after it gives a second dialog
    // time to appear, which a poll for a count of 1 would miss.
    QTRY_COMPARE(m_server->requestCount(), 2);
    QTest::qWait(100);
    QCOMPARE(shown<UpdateDialog>().size(), 1);
}

// The server offers 0.2.0 in each row. Skipping 0.2.0 hides it, while a skipped 0.1.9 is older and
// does not.
void tst_ApplicationUpdates::automaticCheck_data()
{
    QTest::addColumn<QString>("skipped");
    QTest::addColumn<bool>("dialog");
    QTest::newRow("new version") << "" << true;
    QTest::newRow("skipped version") << "0.2.0" << false;
    QTest::newRow("an older skipped version") << "0.1.9" << true;
}

void tst_ApplicationUpdates::automaticCheck()
{
    QFETCH(QString, skipped);
    QFETCH(bool, dialog);
    writeSetting(QStringLiteral("updates/skippedVersion"), skipped);
    RecordingApplication application;
    // Without a tray the dialog itself is the notice.
    application.updateChecker()->check(false);
    QTRY_COMPARE(m_server->requestCount(), 1);
    // The count goes up when the request arrives at the server. The answer still has to travel
    // back and be handled before the absence of a dialog means something.
    QTest::qWait(200);
    QCOMPARE(shown<UpdateDialog>().size(), dialog ? 1 : 0);
    QVERIFY(shown<QMessageBox>().isEmpty());
}

void tst_ApplicationUpdates::skipIsRemembered()
{
    RecordingApplication application;
    application.handle(Command::ofKind(Command::Kind::CheckUpdates));
    QTRY_COMPARE(shown<UpdateDialog>().size(), 1);
    UpdateDialog *dialog = shown<UpdateDialog>().first();
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Skip This Version"))
            QTest::mouseClick(button, Qt::LeftButton);
    }
    // If no button had the expected text, nothing was clicked, the dialog stays and this wait
    // fails.
    QTRY_VERIFY(shown<UpdateDialog>().isEmpty());
    QCOMPARE(application.settings().skippedVersion, QStringLiteral("0.2.0"));
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("updates/skippedVersion")).toString(), QStringLiteral("0.2.0"));
    // And from then on the automatic check keeps quiet about it.
    application.updateChecker()->check(false);
    // The request is still sent, which brings the count to 2. Skipping a version silences the
    // dialog and not the check.
    QTRY_COMPARE(m_server->requestCount(), 2);
    QTest::qWait(200);
    QVERIFY(shown<UpdateDialog>().isEmpty());
}

void tst_ApplicationUpdates::messagesOnlyWhenAsked_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::newRow("up to date") << 200 << manifest("0.1.7") << "You have the latest version of Ivoreld (0.1.7).";
    QTest::newRow("failed") << 404 << QByteArray()
                            << "Could not check for updates: The update server answered HTTP 404.";
}

void tst_ApplicationUpdates::messagesOnlyWhenAsked()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    // Replaces the 0.2.0 answer from init() before the application can ask.
    m_server->setDefaultResponse(ScriptedResponse::answer(status, body));
    RecordingApplication application;
    application.updateChecker()->check(false);
    QTRY_COMPARE(m_server->requestCount(), 1);
    QTest::qWait(200);
    QVERIFY(shown<QMessageBox>().isEmpty());
    // The same application gets the same answer as just before. The difference is that the user
    // asked, so now the message box has to appear.
    application.handle(Command::ofKind(Command::Kind::CheckUpdates));
    QTRY_COMPARE(shown<QMessageBox>().size(), 1);
    QCOMPARE(shown<QMessageBox>().first()->text(), text);
    QCOMPARE(shown<QMessageBox>().first()->windowTitle(), QStringLiteral("Ivoreld"));
    QVERIFY(shown<UpdateDialog>().isEmpty());
    QVERIFY(application.notices.isEmpty());
}

void tst_ApplicationUpdates::automaticFollowsTheSetting()
{
    writeSetting(QStringLiteral("updates/check"), false);
    RecordingApplication application;
    QVERIFY(!application.updateChecker()->isAutomatic());
    // A copy, so changing it has no effect until applySettings() hands it back.
    AppSettings settings = application.settings();
    settings.checkForUpdates = true;
    application.applySettings(settings, {});
    QVERIFY(application.updateChecker()->isAutomatic());
    settings.checkForUpdates = false;
    application.applySettings(settings, {});
    QVERIFY(!application.updateChecker()->isAutomatic());
}

void tst_ApplicationUpdates::noAutomaticCheckBeforeTheWizardIsAnswered()
{
    writeSetting(QStringLiteral("onboarding/done"), false);
    writeSetting(QStringLiteral("updates/check"), true);
    // Checking is switched on in the file, yet the unanswered wizard has to hold it back.
    RecordingApplication application;
    QVERIFY(!application.updateChecker()->isAutomatic());
    // The wizard's answer, yes to checking, starts it.
    AppSettings answered = application.settings();
    answered.onboardingDone = true;
    answered.checkForUpdates = true;
    application.applySettings(answered, {});
    QVERIFY(application.updateChecker()->isAutomatic());
    // Automatic checking is on at this point, but switching it on must not send a request at once.
    QCOMPARE(m_server->requestCount(), 0);
    // closeDialogs() takes update dialogs and message boxes, so other dialogs, such as the wizard,
    // are marked for deletion here.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(widget))
            widget->deleteLater();
    }
}

// A download whose process was killed (or crashed, or lost its power) stays in the cache folder;
// the next start removes it.
void tst_ApplicationUpdates::leftoverDownloadsAreRemovedAtStart()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates");
    QVERIFY(QDir().mkpath(folder));
    const QString partial = folder + QStringLiteral("/Ivoreld-0.2.0-x86_64.AppImage");
    {
        // The block closes the file before the application starts, so its 65536 bytes are on disk
        // like those of a download that broke off.
        QFile file(partial);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64 * 1024, 'p'));
    }
    RecordingApplication application;
    // Checked without waiting: the file has to be gone by the time the constructor returns.
    QVERIFY(!QFile::exists(partial));
    // Hidden entries are listed too, so nothing may remain in the folder. A folder that was
    // removed as a whole gives the same empty list.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

int main(int argc, char *argv[])
{
    // QApplication picks its platform when it is constructed, so the variable has to be set first.
    // With "offscreen" the widgets need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    test::TestEnvironment::setApplicationIdentity();
    tst_ApplicationUpdates test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ApplicationUpdates.moc"
