/*
 * Turns the answers of an update check into something the user sees. An automatic find is filtered
 * by the skipped version and an already open dialog, then becomes a tray notice or, without a
 * tray, the dialog itself; a manual one goes straight to the dialog. Messages and the dialog first
 * pass through the host's capture hold, so they can appear later than the answer that caused them.
 * The settings file keeps the skipped version and the version that last ran.
 */
#include "app/UpdateController.h"

#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include "BuildConfig.h"
#include "base/Logging.h"
#include "platform/Platform.h"
#include "settings/AppSettings.h"
#include "update/UpdateChecker.h"
#include "update/UpdateDialog.h"
#include "update/UpdateManifest.h"
#include "update/Updater.h"

namespace ivoreld
{

namespace
{

QString currentVersion()
{
    return QString::fromLatin1(build::kVersion);
}

// The startup cleanup and the update dialog both take the folder from here; if they differed,
// leftovers would stay behind.
QString downloadFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates");
}

// A message that does not stop the program's other work while it is shown.
void showMessage(QMessageBox::Icon icon, const QString &text)
{
    // The box has no parent and show() returns at once, so deletion on close is what frees it.
    auto *box = new QMessageBox(icon, UpdateController::tr("Ivoreld"), text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace

UpdateController::UpdateController(QNetworkAccessManager *network, QSettings *settingsFile, Host host, QObject *parent)
    : QObject(parent)
    , m_settingsFile(settingsFile)
    , m_host(std::move(host))
    , m_checker(new UpdateChecker(network, currentVersion(), this))
    , m_updater(new Updater(network, this))
{
    Updater::removeLeftovers(downloadFolder());
    const QUrl manifest(
        m_settingsFile->value(QStringLiteral("updates/manifestUrl"), defaultManifestUrl().toString()).toString());
    // A Flatpak is updated by its own installation, never by the program.
    if (platform::packaging() != platform::Packaging::Flatpak)
        m_checker->setManifestUrl(manifest);

    connect(m_checker, &UpdateChecker::updateAvailable, this, [this](const UpdateInfo &info, bool manual) {
        if (manual) {
            showUpdate(info);
            return;
        }
        // Only automatic finds get this far: a manual check shows even a skipped version.
        if (info.version == m_host.skippedVersion() || m_dialog)
            return;
        if (!m_host.hasTray()) {
            showUpdate(info);
            return;
        }
        // The click may come much later, so the closure holds its own copy of the release, and
        // showUpdate checks again for a capture and an open dialog.
        m_host.showNotification(tr("Ivoreld %1 is available").arg(info.version),
            tr("Click to see what's new and update."), [this, info] { showUpdate(info); });
    });
    connect(m_checker, &UpdateChecker::upToDate, this, [this](bool manual) {
        const auto show = [] {
            showMessage(
                QMessageBox::Information, tr("You have the latest version of Ivoreld (%1).").arg(currentVersion()));
        };
        // The order matters: an automatic answer must not reach the hold, which would queue the
        // message. When the hold returns true it runs the message itself later.
        if (manual && !m_host.holdWhileCapturing("The update check's answer", show))
            show();
    });
    connect(m_checker, &UpdateChecker::checkFailed, this, [this](const QString &error, bool manual) {
        const auto show = [error] { showMessage(QMessageBox::Warning, error); };
        if (manual && !m_host.holdWhileCapturing("The update check's answer", show))
            show();
    });
}

QUrl UpdateController::defaultManifestUrl()
{
    // Release files live on the maker's storage, next to the manifest.
    QUrl url(AppSettings::defaultStorageEndpoint());
    // Replaces the endpoint's whole path; scheme and host stay.
    url.setPath(QStringLiteral("/ivoreld-releases/ivoreld/latest.json"));
    return url;
}

void UpdateController::setAutomatic(bool automatic)
{
    m_checker->setAutomatic(automatic);
}

void UpdateController::checkNow()
{
    m_checker->check(true);
}

void UpdateController::showUpdate(const UpdateInfo &info)
{
    // A held request starts again from the top, so a dialog opened in the meantime is raised, not
    // doubled.
    if (m_host.holdWhileCapturing("The update dialog", [this, info] { showUpdate(info); }))
        return;
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    auto *dialog = new UpdateDialog(info, currentVersion(), m_updater, downloadFolder());
    connect(dialog, &UpdateDialog::skipRequested, this, [this](const QString &version) {
        // Stored before the signal, so that a listener reading the file finds the new value.
        m_settingsFile->setValue(QStringLiteral("updates/skippedVersion"), version);
        Q_EMIT versionSkipped(version);
    });
    dialog->setQuitCheck([this](std::function<void(bool)> answer) { m_host.confirmQuit(std::move(answer)); });
    connect(dialog, &UpdateDialog::quitRequested, this, [this] {
        // The unsaved work was asked about before the install.
        qCInfo(lcApp) << "Quitting for the update";
        m_host.exitProgram();
    });
    m_dialog = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void UpdateController::noticeUpdatedVersion()
{
    const QString key = QStringLiteral("updates/lastRunVersion");
    const QString previous = m_settingsFile->value(key).toString();
    if (previous == currentVersion())
        return;
    // Written before the comparison, so a downgrade is recorded too: 1.3 after 1.2 gives the
    // notice, going back to 1.2 is silent, and 1.3 after that gives it again.
    m_settingsFile->setValue(key, currentVersion());
    // A first start and a downgrade say nothing.
    if (previous.isEmpty() || !update::isNewer(currentVersion(), previous))
        return;
    // Told once the program is running, not from the middle of its construction.
    QTimer::singleShot(0, this, [this] {
        m_host.notify(tr("Ivoreld was updated"), tr("You now have version %1.").arg(currentVersion()), nullptr);
    });
}

} // namespace ivoreld
