#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "app/DiagnosticsDialog.h"
#include "base/Log.h"
#include "platform/Appearance.h"
#include "platform/DiagnosticsReport.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

QPushButton *button(QWidget &dialog, const QString &text)
{
    for (QPushButton *candidate : dialog.findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

} // namespace

// Receives what the dialog asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

// The dialog shows the very report --diagnose prints, copies it, and opens the log folder.
class tst_DiagnosticsDialog : public QObject
{
    Q_OBJECT

    test::TestEnvironment m_home;

private Q_SLOTS:
    void initTestCase()
    {
        m_home.applyToThisProcess();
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
        QVERIFY(QFontInfo(view->font()).fixedPitch());
        QCOMPARE(view->toPlainText(), platform::diagnosticsReport());
        QVERIFY(view->toPlainText().contains(QStringLiteral("\nAppearance: style Fusion with Ivoreld's palette")));
    }

    // The same text the real program prints for --diagnose in the same environment.
    void equalsTheCommandLineReport()
    {
        QProcessEnvironment environment = m_home.processEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const test::ProgramResult result = test::runProgram({ QStringLiteral("--diagnose") }, environment);
        QCOMPARE(result.exitCode, 0);

        DiagnosticsDialog dialog;
        QCOMPARE(dialog.findChild<QPlainTextEdit *>()->toPlainText(), QString::fromUtf8(result.standardOutput));
    }

    void copiesTheReport()
    {
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        DiagnosticsDialog dialog;
        QTest::mouseClick(button(dialog, QStringLiteral("Copy")), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), dialog.findChild<QPlainTextEdit *>()->toPlainText());
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("Ivoreld 0.1.7 (Qt ")));
    }

    void opensTheLogFolder()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        DiagnosticsDialog dialog;
        QTest::mouseClick(button(dialog, QStringLiteral("Open Log Folder")), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(catcher.opened, QList<QUrl> { QUrl::fromLocalFile(log::directory()) });
        QVERIFY(log::directory().startsWith(m_home.dataHome()));
    }

    void closes()
    {
        DiagnosticsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        auto *box = dialog.findChild<QDialogButtonBox *>();
        QTest::mouseClick(box->button(QDialogButtonBox::Close), Qt::LeftButton);
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(tst_DiagnosticsDialog)
#include "tst_DiagnosticsDialog.moc"
