/*
 * Operates DiagnosticsDialog through its widgets and compares its text with the report functions,
 * the output of the real program and the clipboard. One TestEnvironment serves all tests, and
 * initTestCase directs the process to it before the first dialog exists. The two log folder tests
 * share files in that home: the first registers a shell script as folder handler, the second
 * removes the registration and expects a message box.
 */
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include "app/DiagnosticsDialog.h"
#include "app/DiagnosticsReport.h"
#include "base/Log.h"
#include "platform/Appearance.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"
#include "text/TextEngine.h"

using namespace ivoreld;

namespace
{

// The match is exact, including any '&' that marks a shortcut key. Gives nullptr when no button
// has the text.
QPushButton *button(QWidget &dialog, const QString &text)
{
    for (QPushButton *candidate : dialog.findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

} // namespace

// The dialog shows the very report --diagnose prints, copies it, and opens the log folder.
class tst_DiagnosticsDialog : public QObject
{
    Q_OBJECT

    test::TestEnvironment m_home;

    // Creates missing parent folders and replaces an existing file. False means that opening,
    // writing or setting the permission failed.
    static bool writeFile(const QString &path, const QString &content, bool executable = false)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content.toUtf8()) < 0)
            return false;
        // Closing writes out what QFile still buffers, and Linux refuses to execute a file that is
        // open for writing.
        file.close();
        return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_home.applyToThisProcess();
        // Only the handlers this test sets up: none from the machine's own desktop files.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_home.root() + QStringLiteral("/no-system-data")));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_home.root() + QStringLiteral("/no-system-config")));
        // This variable lets xdg-open choose a desktop's own opener and selects desktop-specific
        // handler lists. Unset, the plain mimeapps.list written by the test decides.
        qunsetenv("XDG_CURRENT_DESKTOP");
        test::TestEnvironment::setApplicationIdentity();
        // As the program itself does at start, so that both describe the same look.
        appearance::apply(*qApp);
    }

    void showsTheReport()
    {
        DiagnosticsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Ivoreld Diagnostics"));
        QCOMPARE(dialog.size(), QSize(640, 420));

        auto *view = dialog.findChild<QPlainTextEdit *>();
        QVERIFY(view);
        QVERIFY(view->isReadOnly());
        QCOMPARE(view->lineWrapMode(), QPlainTextEdit::NoWrap);
        // QFontInfo describes the font actually found, where QFont would only repeat what was
        // requested.
        QVERIFY(QFontInfo(view->font()).fixedPitch());
        // The report is built anew for this comparison, so two calls in one process must give the
        // same text.
        QCOMPARE(view->toPlainText(), platform::diagnosticsReport() + textRecognitionReport());
        QVERIFY(view->toPlainText().contains(QStringLiteral("\nAppearance: style Fusion with Ivoreld's palette")));
    }

    // The same text the real program prints for --diagnose in the same environment.
    void equalsTheCommandLineReport()
    {
        QProcessEnvironment environment = m_home.processEnvironment();
        // Lets the child process start without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const test::ProgramResult result = test::runProgram({ QStringLiteral("--diagnose") }, environment);
        QCOMPARE(result.exitCode, 0);

        DiagnosticsDialog dialog;
        // The dialog is never shown here: its text must be complete once the constructor returns.
        QCOMPARE(dialog.findChild<QPlainTextEdit *>()->toPlainText(), QString::fromUtf8(result.standardOutput));
    }

    void copiesTheReport()
    {
        // Other text goes in first, so that the comparison cannot pass on a report left over from
        // earlier.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        DiagnosticsDialog dialog;
        QTest::mouseClick(button(dialog, QStringLiteral("Copy")), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), dialog.findChild<QPlainTextEdit *>()->toPlainText());
        // The prefix stops before the Qt version, which depends on the build.
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("Ivoreld 0.1.7 (Qt ")));
    }

    // The desktop's own handler for folders (xdg-open, with the handler the user chose) opens it.
    void opensTheLogFolder()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
            QSKIP("xdg-open is not installed");
        const QString opened = m_home.root() + QStringLiteral("/opened");
        const QString opener = m_home.root() + QStringLiteral("/open-folder");
        // The script writes its first argument to the file at opened. printf '%s' adds no newline,
        // so the content can be compared with the folder path directly. arg() replaces %1 and
        // leaves %s alone.
        QVERIFY(writeFile(opener, QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\n").arg(opened), true));
        // arg() fills %1 with the script's path; %f stays in the file, where xdg-open replaces it
        // with the folder.
        QVERIFY(writeFile(m_home.dataHome() + QStringLiteral("/applications/folder-opener.desktop"),
            QStringLiteral("[Desktop Entry]\nType=Application\nName=Folder Opener\nExec=%1 %f\nMimeType=inode/"
                           "directory;\n")
                .arg(opener)));
        QVERIFY(writeFile(m_home.configHome() + QStringLiteral("/mimeapps.list"),
            QStringLiteral("[Default Applications]\ninode/directory=folder-opener.desktop\n")));

        DiagnosticsDialog dialog;
        dialog.show();
        QTest::mouseClick(button(dialog, QStringLiteral("Open Log Folder")), Qt::LeftButton);
        // The handler runs in another process, so its file is polled for, up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(opened), 10000);
        QFile file(opened);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLocal8Bit(file.readAll()), log::directory());
        QVERIFY(log::directory().startsWith(m_home.dataHome()));
        // Gives a late failure message time to appear before its absence is checked.
        QTest::qWait(300);
        QVERIFY(!dialog.findChild<QMessageBox *>());
        // The home is shared, so a registration left here would still apply in later tests.
        QFile::remove(m_home.configHome() + QStringLiteral("/mimeapps.list"));
    }

    // A desktop with no program for folders: the user learns where the log is, in a text to copy.
    void withoutAFolderHandlerTellsWhereTheLogIs()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
            QSKIP("xdg-open is not installed");
        // Removed here as well, so the test also holds when it runs alone or after the previous
        // one stopped halfway.
        QFile::remove(m_home.configHome() + QStringLiteral("/mimeapps.list"));
        QFile::remove(m_home.dataHome() + QStringLiteral("/applications/folder-opener.desktop"));
        DiagnosticsDialog dialog;
        dialog.show();
        QTest::mouseClick(button(dialog, QStringLiteral("Open Log Folder")), Qt::LeftButton);
        QMessageBox *box = nullptr;
        // The condition assigns box on each poll and tests it for null before asking whether it is
        // visible.
        QTRY_VERIFY_WITH_TIMEOUT((box = dialog.findChild<QMessageBox *>()) && box->isVisible(), 10000);
        QCOMPARE(box->informativeText(), QDir::toNativeSeparators(log::directory()));
        QVERIFY(box->text().contains(QStringLiteral("could not be opened")));
        QVERIFY(box->textInteractionFlags() & Qt::TextSelectableByMouse);
        box->close();
    }

    void closes()
    {
        DiagnosticsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The Close button has the reject role, so the dialog must end through rejected, and
        // exactly once.
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        auto *box = dialog.findChild<QDialogButtonBox *>();
        QTest::mouseClick(box->button(QDialogButtonBox::Close), Qt::LeftButton);
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!dialog.isVisible());
    }
};

// Creates the QApplication before the test object, which widgets, the clipboard and qApp in
// initTestCase depend on.
QTEST_MAIN(tst_DiagnosticsDialog)
#include "tst_DiagnosticsDialog.moc"
