/*
 * Presents a newer release and carries the user's choice through download, quit check and install,
 * with one main button that either installs or opens a web page. A click runs start(), the updater
 * reports back through its signals, and onDownloaded() goes on to install(), by way of the quit
 * check if one was set. A failure reported by the updater lands in showError(), which turns the
 * button to the web page for the rest of the dialog's life. m_downloading marks a download begun
 * here that is still running, and decides whether the destructor cancels it.
 */
#include "update/UpdateDialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/Appearance.h"
#include "update/ReleaseNotesView.h"
#include "update/Updater.h"

namespace ivoreld
{

// Installing needs a download address, a checksum and a copy that can replace itself; if one is
// missing, the main button opens the web page from the start.
UpdateDialog::UpdateDialog(
    const UpdateInfo &info, const QString &currentVersion, Updater *updater, const QString &folder, QWidget *parent)
    : QDialog(parent)
    , m_info(info)
    , m_updater(updater)
    , m_folder(folder)
    , m_canInstall(info.url.isValid() && !info.sha256.isEmpty() && Updater::method() != Updater::Method::None)
{
    setWindowTitle(tr("Ivoreld Update"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(kInitialSize);

    // The version comes from the manifest and may carry any suffix, such as 2.0-a&b, so it is
    // escaped before it enters rich text.
    auto *heading = new QLabel(tr("<b>Ivoreld %1 is available</b>").arg(info.version.toHtmlEscaped()));
    heading->setTextFormat(Qt::RichText);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * kHeadingScale);
    heading->setFont(font);

    QString versions = tr("You have version %1.").arg(currentVersion);
    if (info.released.isValid())
        versions += QLatin1Char(' ') + tr("Released %1.").arg(QLocale().toString(info.released, QLocale::LongFormat));
    auto *versionLine = new QLabel(versions);
    versionLine->setTextFormat(Qt::PlainText);

    auto *notes = new ReleaseNotesView;
    if (!info.notes.trimmed().isEmpty())
        notes->setNotes(info.notes);
    else
        notes->setPlainText(tr("No release notes."));

    m_status = new QLabel;
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    m_status->hide();
    m_progress = new QProgressBar;
    m_progress->hide();

    auto *buttons = new QDialogButtonBox;
    m_primary = buttons->addButton(
        m_canInstall ? tr("Install and Restart") : tr("Open Download Page"), QDialogButtonBox::AcceptRole);
    m_primary->setDefault(true);
    m_skip = buttons->addButton(tr("Skip This Version"), QDialogButtonBox::DestructiveRole);
    QPushButton *later = buttons->addButton(tr("Later"), QDialogButtonBox::RejectRole);

    connect(m_primary, &QPushButton::clicked, this, [this] {
        // Read at the click, not when connecting, because showError() can change it in between.
        if (m_canInstall)
            start();
        else
            openPage();
    });
    connect(m_skip, &QPushButton::clicked, this, [this] {
        Q_EMIT skipRequested(m_info.version);
        close();
    });
    // Clearing the flag leaves the destructor nothing to cancel a second time.
    connect(later, &QPushButton::clicked, this, [this] {
        m_updater->cancel();
        m_downloading = false;
        close();
    });
    connect(m_updater, &Updater::progress, this, &UpdateDialog::onProgress);
    connect(m_updater, &Updater::downloaded, this, &UpdateDialog::onDownloaded);
    connect(m_updater, &Updater::failed, this, &UpdateDialog::showError);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(versionLine);
    layout->addWidget(notes, 1);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addWidget(buttons);
}

// Covers closing by Escape or the window frame, which bypass the Later button.
UpdateDialog::~UpdateDialog()
{
    if (m_downloading)
        m_updater->cancel();
}

void UpdateDialog::start()
{
    // The state is set before download() is called, because that can fail at once and run
    // showError() inside the call; anything set afterwards would overwrite the error shown.
    m_downloading = true;
    m_primary->setEnabled(false);
    m_skip->setEnabled(false);
    appearance::clearTone(m_status);
    m_status->setText(tr("Downloading…"));
    m_status->show();
    // An empty range shows a busy bar until a progress report brings a known total.
    m_progress->setRange(0, 0);
    m_progress->show();
    m_updater->download(m_info, m_folder);
}

void UpdateDialog::onProgress(qint64 received, qint64 total)
{
    constexpr int kSteps = 1000;
    if (total > 0) {
        m_progress->setRange(0, kSteps);
        // Scaled to thousandths because byte counts may exceed the bar's int range: 300 of 1200
        // bytes gives 250. The minimum keeps the value within the range.
        m_progress->setValue(int(std::min(received, total) * kSteps / total));
    }
    m_status->setText(tr("Downloading… %1").arg(QLocale().formattedDataSize(received, 2, QLocale::DataSizeIecFormat)));
}

void UpdateDialog::onDownloaded()
{
    m_downloading = false;
    if (!m_quitCheck) {
        install();
        return;
    }
    // Asked before the program is replaced: a user who keeps it running keeps the version that runs.
    m_quitCheck([dialog = QPointer<UpdateDialog>(this)](bool mayQuit) {
        // The answer may come after the dialog was closed and deleted.
        if (!dialog)
            return;
        if (mayQuit) {
            dialog->install();
            return;
        }
        dialog->m_progress->hide();
        dialog->m_status->setText(tr("The update is not installed, so that your unsaved images stay open. "
                                     "Install it when you are done with them."));
        // m_canInstall is still true here, so another click goes through start() and downloads the
        // file again.
        dialog->m_primary->setEnabled(true);
        dialog->m_skip->setEnabled(true);
    });
}

void UpdateDialog::install()
{
    m_status->setText(tr("Installing…"));
    QString error;
    // The result is also false when the file was replaced but the new program could not be
    // launched.
    if (m_updater->install(&error))
        Q_EMIT quitRequested();
    else
        showError(error);
}

void UpdateDialog::showError(const QString &message)
{
    m_downloading = false;
    m_progress->hide();
    appearance::setTone(m_status, appearance::Tone::Bad);
    m_status->setText(message);
    m_status->show();
    m_canInstall = false;
    m_primary->setText(tr("Open Download Page"));
    m_primary->setEnabled(m_info.page.isValid() || m_info.url.isValid());
    m_skip->setEnabled(true);
}

void UpdateDialog::openPage()
{
    // The release page is preferred; the direct download address serves when there is none.
    QDesktopServices::openUrl(m_info.page.isValid() ? m_info.page : m_info.url);
    close();
}

} // namespace ivoreld
