// Quitting with editors open: one question for all their unsaved work, asked however the quit
// came (the main window's Quit, a command, the desktop's logout), and answered for all of them.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <optional>

#include "annotate/EditableImage.h"
#include "app/Application.h"
#include "app/MainWindow.h"
#include "editor/EditorWindow.h"
#include "settings/AppSettings.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

// The real controller, with its editors opened from the test and its end recorded.
class EditingApplication : public Application
{
public:
    using Application::openEditor;
    // Stays 0 while the program keeps running and becomes 1 when a quit goes through; 2 would mean
    // one quit ended the program twice.
    int exits = 0;

protected:
    // Only counts, so the test process and its editors outlive a decided quit and can still be
    // inspected afterwards.
    void exitProgram() override { ++exits; }
};

// Searches the top-level widgets afresh on each call, so a deleted editor drops out and a hidden
// one still counts. The caller gets plain pointers and no ownership.
QList<EditorWindow *> editors()
{
    QList<EditorWindow *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *editor = qobject_cast<EditorWindow *>(widget))
            found.append(editor);
    }
    return found;
}

// An editor opened on this image counts as modified from the start, without any drawing; a test
// that wants nothing unsaved has to call discardChanges() first.
annotate::EditableImage capture(const QColor &color)
{
    annotate::EditableImage editable;
    editable.image = QImage(64, 48, QImage::Format_RGB32);
    editable.image.fill(color);
    return editable;
}

} // namespace

class tst_ApplicationQuit : public QObject
{
    Q_OBJECT

private:
    test::TestEnvironment m_environment;
    QString m_shots;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_environment.isValid());
        m_environment.applyToThisProcess();
        // No bus can be reached at this address, which keeps the real session's desktop services
        // out of these tests.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        m_shots = m_environment.home() + QStringLiteral("/shots");
    }

    void init()
    {
        // Succeeds when the directory does not exist yet, so the first run passes too. Without the
        // removal, files saved by an earlier row would be added to the savedFiles count.
        QVERIFY(QDir(m_shots).removeRecursively());
        QVERIFY(QDir().mkpath(m_shots));
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.saveDirectory = m_shots;
        // Has to be written before a test body builds its EditingApplication; init() runs ahead of
        // every test and every data row.
        m_environment.writeSettings(settings);
    }

    // Runs after the test's own application object is gone and deletes the editors still left, so
    // the next row starts from none and can expect exactly two.
    void cleanup() { qDeleteAll(editors()); }

    void mainWindowQuitAsksOnceForAllEditors_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("quits");
        QTest::addColumn<int>("savedFiles");
        // Columns are the button pressed, whether the program then ends, and the files found in
        // the shots directory: saving two editors gives 2, the other answers 0.
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << 0;
        QTest::newRow("discard") << int(QMessageBox::Discard) << true << 0;
        QTest::newRow("save") << int(QMessageBox::Save) << true << 2;
    }

    void mainWindowQuitAsksOnceForAllEditors()
    {
        QFETCH(int, answer);
        QFETCH(bool, quits);
        QFETCH(int, savedFiles);
        EditingApplication application;
        application.openEditor(capture(Qt::red));
        application.openEditor(capture(Qt::blue));
        QCOMPARE(editors().size(), 2);

        QStringList titles;
        QStringList texts;
        QTimer answering;
        answering.setInterval(20);
        // The question blocks inside click(), but its own event loop keeps timers running, so the
        // answer has to come from here.
        connect(&answering, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            titles << box->windowTitle();
            texts << box->text();
            // The title was appended just above, so size 1 means the first question, which gets
            // the row's answer. A further question gets Cancel, which keeps the test from hanging
            // and leaves a second title to fail on.
            box->button(titles.size() == 1 ? QMessageBox::StandardButton(answer) : QMessageBox::Cancel)->click();
        });
        answering.start();
        for (QPushButton *button : application.mainWindow()->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Quit"))
                button->click();
        }
        // Compared without waiting: the click on Quit returns only once the question has been
        // answered.
        QCOMPARE(titles, QStringList { QStringLiteral("Keep These Images?") });
        QCOMPARE(texts.first(),
            QStringLiteral("Ivoreld is quitting, and 2 open images have unsaved changes. Save them before quitting?"));
        if (quits)
            QTRY_COMPARE_WITH_TIMEOUT(application.exits, 1, 15000);
        else
            QCOMPARE(application.exits, 0);
        QCOMPARE(editors().size(), 2);
        // Both editors are still open here. Only Cancel leaves them modified; Discard and Save
        // both clear the mark.
        for (EditorWindow *editor : editors())
            QCOMPARE(editor->isModified(), !quits);
        QCOMPARE(QDir(m_shots).entryList(QDir::Files).size(), savedFiles);
        // Checked again after the wait for the exit, in case the saving raised another question.
        QCOMPARE(titles.size(), 1);
    }

    void quitWithNothingUnsavedAsksNothing()
    {
        EditingApplication application;
        application.openEditor(capture(Qt::yellow));
        editors().first()->discardChanges();
        // Starts empty, so a callback that never ran differs from one that answered false.
        std::optional<bool> quitting;
        application.quit([&quitting](bool decided) { quitting = decided; });
        QCOMPARE(quitting, std::optional<bool>(true));
        QCOMPARE(application.exits, 1);
    }

    void requestsDuringTheQuestionShareItsAnswer()
    {
        EditingApplication application;
        application.openEditor(capture(Qt::green));
        QList<bool> decided;
        // A deleted box turns its entry null, so a later box at the same address is not taken for
        // the earlier one.
        QList<QPointer<QMessageBox>> boxes;
        QTimer answering;
        answering.setInterval(20);
        connect(&answering, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // The first tick records the box, sends the second quit and returns. The next tick
            // finds the box listed and cancels it. A second box would be recorded and cancelled as
            // well, giving size 2.
            if (!boxes.contains(box)) {
                boxes << box;
                if (boxes.size() == 1) {
                    // A second quit arrives while the user thinks about the first.
                    application.quit([&decided](bool quitting) { decided << quitting; });
                    return;
                }
            }
            box->button(QMessageBox::Cancel)->click();
        });
        answering.start();
        application.quit([&decided](bool quitting) { decided << quitting; });
        QCOMPARE(boxes.size(), 1);
        // One entry for each quit() call: the single Cancel reaches both callbacks.
        QCOMPARE(decided, (QList<bool> { false, false }));
        QCOMPARE(application.exits, 0);
        QVERIFY(editors().first()->isModified());
    }
};

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // The controller reads the settings this test writes for the program's identity.
    test::TestEnvironment::setApplicationIdentity();
    tst_ApplicationQuit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ApplicationQuit.moc"
