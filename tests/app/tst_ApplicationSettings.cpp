// The settings command as the application runs it: one dialog at a time, no hotkey while it is
// open, and a settings file that keeps what the user did not change, including what another
// process wrote while the dialog was open.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "RecordingApplication.h"
#include "dialogs/SettingsDialog.h"
#include "hotkeys/HotkeyManager.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;
using test::RecordingApplication;

namespace
{

// A dialog that is closed but not yet deleted stays among the top-level widgets, so hidden ones
// are left out and the count means dialogs the user can see.
QList<SettingsDialog *> openDialogs()
{
    QList<SettingsDialog *> dialogs;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<SettingsDialog *>(widget); dialog && dialog->isVisible())
            dialogs << dialog;
    }
    return dialogs;
}

// An unreadable file gives the same empty array as an empty one, so a contains() check on the
// result fails in both cases.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Finds the first button whose text matches exactly, at whatever depth it sits in the dialog. The
// match is on the visible text, so it depends on the wording, and a mnemonic ampersand would count
// as part of it. Gives null when nothing matches.
QPushButton *button(SettingsDialog *dialog, const QString &text)
{
    for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

} // namespace

// QTest runs initTestCase() once and init() before each test function. The tests build their own
// RecordingApplication afterwards, so it starts from the file init() has just written.
class tst_ApplicationSettings : public QObject
{
    Q_OBJECT

private:
    test::TestEnvironment m_environment;

    QString settingsPath() const { return AppSettings::filePath(); }

    // Writes the file the way a user's other program would: from outside this process.
    bool editFromAnotherProcess(const QString &expression)
    {
        // Blocks until sed has ended. sed also exits with 0 when its pattern matched no line, so
        // true means that it ran, not that the file changed.
        return QProcess::execute(QStringLiteral("sed"), { QStringLiteral("-i"), expression, settingsPath() }) == 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_environment.isValid());
        m_environment.applyToThisProcess();
        // A default-constructed QSettings finds its file through the application's organisation
        // and name, so the identity has to be in place before init() creates the first one.
        test::TestEnvironment::setApplicationIdentity();
        // No session bus can be reached at this address. It is set before an application object
        // exists, because Qt keeps a session bus connection once it has been made.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }

    void init()
    {
        QFile::remove(settingsPath());
        AppSettings settings;
        settings.onboardingDone = true;
        // Gives the file a skippedVersion line, which the sed expression in
        // saveKeepsWhatAnotherProcessChanged() needs in order to have something to replace.
        settings.skippedVersion = QStringLiteral("0.1.8");
        // Goes out of scope at the end of init(), which writes out pending changes at the latest,
        // so the file is on disk before the test body starts.
        QSettings file;
        settings.save(file);
        QCOMPARE(file.status(), QSettings::NoError);
    }

    void oneDialogWithoutHotkeys()
    {
        RecordingApplication application;
        // A copy taken while no dialog is open, to compare with once the dialog has gone.
        const HotkeyManager::Bindings bound = application.hotkeys()->bindings();
        QCOMPARE(bound, application.settings().hotkeys);

        application.handle(Command::ofKind(Command::Kind::Settings));
        application.handle(Command::ofKind(Command::Kind::Settings));
        QTRY_COMPARE(openDialogs().size(), 1);
        QVERIFY(application.hotkeys()->bindings().isEmpty());

        SettingsDialog *dialog = openDialogs().first();
        // Becomes null when the dialog is destroyed, so the wait below is for its deletion and not
        // merely for it to be hidden.
        QPointer<SettingsDialog> guard(dialog);
        QTest::mouseClick(button(dialog, QStringLiteral("Cancel")), Qt::LeftButton);
        QTRY_VERIFY(!guard);
        // Compared without a retry: the hotkeys have to be bound again by the time the dialog is
        // gone.
        QCOMPARE(application.hotkeys()->bindings(), bound);
    }

    void cancelLeavesTheFileAlone()
    {
        RecordingApplication application;
        // Taken once the program has started: its start records the version it runs.
        const QByteArray before = fileBytes(settingsPath());
        application.handle(Command::ofKind(Command::Kind::Settings));
        QTRY_COMPARE(openDialogs().size(), 1);
        SettingsDialog *dialog = openDialogs().first();
        auto *bucket = dialog->findChild<QLineEdit *>(QStringLiteral("storageBucket"));
        QVERIFY(bucket);
        QTest::keyClicks(bucket, QStringLiteral("changed-but-cancelled"));
        QPointer<SettingsDialog> guard(dialog);
        QTest::mouseClick(button(dialog, QStringLiteral("Cancel")), Qt::LeftButton);
        QTRY_VERIFY(!guard);
        // Comparing raw bytes also catches a rewrite that keeps the values but changes the order
        // or the formatting.
        QCOMPARE(fileBytes(settingsPath()), before);
        QVERIFY(application.settings().storageBucket.isEmpty());
    }

    // The dialog has to be open before the file is edited, so that its fields still hold the old
    // values when Save is pressed. Writing back each field would then undo the other program's
    // edits.
    void saveKeepsWhatAnotherProcessChanged()
    {
        RecordingApplication application;
        application.handle(Command::ofKind(Command::Kind::Settings));
        QTRY_COMPARE(openDialogs().size(), 1);
        SettingsDialog *dialog = openDialogs().first();

        // Meanwhile another program changes keys the dialog also holds, but the user does not touch.
        QVERIFY(editFromAnotherProcess(QStringLiteral("s/^skippedVersion=.*/skippedVersion=0.2.5-from-elsewhere/")));
        QVERIFY(editFromAnotherProcess(QStringLiteral("s/^color=.*/color=#123456/")));
        // Confirms that the substitution took place, which the exit code of sed does not tell.
        QVERIFY(fileBytes(settingsPath()).contains("skippedVersion=0.2.5-from-elsewhere"));

        auto *bucket = dialog->findChild<QLineEdit *>(QStringLiteral("storageBucket"));
        QTest::keyClicks(bucket, QStringLiteral("team-shots"));
        QPointer<SettingsDialog> guard(dialog);
        QTest::mouseClick(button(dialog, QStringLiteral("Save")), Qt::LeftButton);
        QTRY_VERIFY(!guard);

        const QByteArray after = fileBytes(settingsPath());
        QVERIFY2(after.contains("bucket=team-shots"), after.constData());
        QVERIFY2(after.contains("skippedVersion=0.2.5-from-elsewhere"), after.constData());
        QVERIFY2(after.contains("color=#123456"), after.constData());
        QCOMPARE(application.settings().storageBucket, QStringLiteral("team-shots"));
        QCOMPARE(application.settings().skippedVersion, QStringLiteral("0.2.5-from-elsewhere"));
        // The running application takes over the foreign values as well: color=#123456 in the file
        // becomes red 0x12, green 0x34, blue 0x56.
        QCOMPARE(application.settings().annotationColor, QColor(0x12, 0x34, 0x56));
        QVERIFY(application.errors.isEmpty());
    }

    // Here both sides change the same key while the dialog is open, and the user's value wins.
    void saveWritesBackWhatTheUserChangedOverAnotherProcess()
    {
        RecordingApplication application;
        application.handle(Command::ofKind(Command::Kind::Settings));
        QTRY_COMPARE(openDialogs().size(), 1);
        SettingsDialog *dialog = openDialogs().first();
        QVERIFY(editFromAnotherProcess(QStringLiteral("s/^fileNameTemplate=.*/fileNameTemplate=elsewhere/")));
        auto *fileName = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameTemplate"));
        // The field already holds a template, so it is selected first and the typing replaces it
        // instead of adding to it.
        fileName->selectAll();
        QTest::keyClicks(fileName, QStringLiteral("mine_%H"));
        QPointer<SettingsDialog> guard(dialog);
        QTest::mouseClick(button(dialog, QStringLiteral("Save")), Qt::LeftButton);
        QTRY_VERIFY(!guard);
        QCOMPARE(QSettings().value(QStringLiteral("capture/fileNameTemplate")).toString(), QStringLiteral("mine_%H"));
        QCOMPARE(application.settings().fileNameTemplate, QStringLiteral("mine_%H"));
    }
};

QTEST_MAIN(tst_ApplicationSettings)
#include "tst_ApplicationSettings.moc"
