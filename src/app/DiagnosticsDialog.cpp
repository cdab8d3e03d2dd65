/*
 * Shows a report that is gathered once, while the dialog is built, so the text is a snapshot and
 * copying it gives what the view holds. The log folder is opened either through Qt or by a child
 * process, whose result arrives later through signals. When an attempt reports failure, either way
 * ends in the same message box with the folder's path.
 */
#include "app/DiagnosticsDialog.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include "app/DiagnosticsReport.h"
#include "base/Log.h"
#include "platform/Platform.h"
#include "text/TextEngine.h"

namespace ivoreld
{

DiagnosticsDialog::DiagnosticsDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Ivoreld Diagnostics"));
    resize(640, 420);

    auto *view = new QPlainTextEdit;
    view->setReadOnly(true);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The platform report ends with a line break, so the text recognition part starts on a line of
    // its own.
    view->setPlainText(platform::diagnosticsReport() + textRecognitionReport());

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QPushButton *copy = buttons->addButton(tr("Copy"), QDialogButtonBox::ActionRole);
    QPushButton *openLogFolder = buttons->addButton(tr("Open Log Folder"), QDialogButtonBox::ActionRole);
    connect(copy, &QPushButton::clicked, this, [view] { QGuiApplication::clipboard()->setText(view->toPlainText()); });
    connect(openLogFolder, &QPushButton::clicked, this, &DiagnosticsDialog::openLogFolder);
    // Close carries the reject role and arrives here; the two added buttons have the action role,
    // so they leave the dialog open.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(view);
    layout->addWidget(buttons);
}

void DiagnosticsDialog::openLogFolder()
{
    const QUrl folder = QUrl::fromLocalFile(log::directory());
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // In a sandbox the framework goes through the desktop portal; elsewhere it starts xdg-open
    // and never learns that it found no program for folders. Run it here to hear its answer.
    if (platform::packaging() == platform::Packaging::Flatpak || opener.isEmpty()) {
        if (!QDesktopServices::openUrl(folder))
            showLogLocation();
        return;
    }
    auto *process = new QProcess(this);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The status counts as well as the code, since a crashed process has no meaningful exit code.
    // A normal exit with 0 stays quiet; a normal exit with 3 shows the message.
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status != QProcess::NormalExit || exitCode != 0)
            showLogLocation();
    });
    // After a failed start no finished signal follows, so the cleanup and the message happen here.
    // A crash raises both signals and is left to the handler above; otherwise the message would
    // appear twice.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        showLogLocation();
    });
    // Started only once both handlers are connected, so no early failure is missed. The folder is
    // passed as a single argument without a shell, so spaces in it need no quoting.
    process->start(opener, { folder.toString() });
}

void DiagnosticsDialog::showLogLocation()
{
    auto *box = new QMessageBox(QMessageBox::Information, tr("Log Folder"),
        tr("The log folder could not be opened. The log is in this folder:"), QMessageBox::Close, this);
    box->setInformativeText(QDir::toNativeSeparators(log::directory()));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace ivoreld
