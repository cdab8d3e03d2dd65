// Updates in Application: the checker's results, the update dialog, and the notice after an update.
#include <QCoreApplication>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include "BuildConfig.h"
#include "app/Application.h"
#include "app/QuitConfirmation.h"
#include "base/Logging.h"
#include "platform/Platform.h"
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

QString downloadFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates");
}

// A message that does not stop the program's other work while it is shown.
void showMessage(QMessageBox::Icon icon, const QString &text)
{
    auto *box = new QMessageBox(icon, Application::tr("Ivoreld"), text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace

QUrl Application::defaultManifestUrl()
{
    // Release files live on the maker's storage, next to the manifest.
    QUrl url(AppSettings::defaultStorageEndpoint());
    url.setPath(QStringLiteral("/ivoreld-releases/ivoreld/latest.json"));
    return url;
}

void Application::setupUpdates()
{
    m_updateChecker = new UpdateChecker(m_network, currentVersion(), this);
    m_updater = new Updater(m_network, this);
    Updater::removeLeftovers(downloadFolder());
    const QUrl manifest(
        m_settingsFile->value(QStringLiteral("updates/manifestUrl"), defaultManifestUrl().toString()).toString());
    // A Flatpak is updated by its own installation, never by the program.
    if (platform::packaging() != platform::Packaging::Flatpak)
        m_updateChecker->setManifestUrl(manifest);

    connect(m_updateChecker, &UpdateChecker::updateAvailable, this, [this](const UpdateInfo &info, bool manual) {
        if (manual) {
            showUpdate(info);
            return;
        }
        if (info.version == m_settings.skippedVersion || m_updateDialog)
            return;
        if (!m_tray) {
            showUpdate(info);
            return;
        }
        showNotification(tr("Ivoreld %1 is available").arg(info.version), tr("Click to see what's new and update."),
            [this, info] { showUpdate(info); });
    });
    connect(m_updateChecker, &UpdateChecker::upToDate, this, [this](bool manual) {
        const auto show = [] {
            showMessage(
                QMessageBox::Information, tr("You have the latest version of Ivoreld (%1).").arg(currentVersion()));
        };
        if (manual && !holdWhileCapturing("The update check's answer", show))
            show();
    });
    connect(m_updateChecker, &UpdateChecker::checkFailed, this, [this](const QString &error, bool manual) {
        const auto show = [error] { showMessage(QMessageBox::Warning, error); };
        if (manual && !holdWhileCapturing("The update check's answer", show))
            show();
    });
    // The wizard asks whether to check: until it is answered, nothing goes out on its own.
    m_updateChecker->setAutomatic(m_settings.checkForUpdates && m_settings.onboardingDone);
}

void Application::showUpdate(const UpdateInfo &info)
{
    if (holdWhileCapturing("The update dialog", [this, info] { showUpdate(info); }))
        return;
    if (m_updateDialog) {
        m_updateDialog->raise();
        m_updateDialog->activateWindow();
        return;
    }
    auto *dialog = new UpdateDialog(info, currentVersion(), m_updater, downloadFolder());
    connect(dialog, &UpdateDialog::skipRequested, this, [this](const QString &version) {
        m_settings.skippedVersion = version;
        m_settingsFile->setValue(QStringLiteral("updates/skippedVersion"), version);
    });
    dialog->setQuitCheck([this](std::function<void(bool)> answer) { m_quitConfirmation->confirm(std::move(answer)); });
    connect(dialog, &UpdateDialog::quitRequested, this, [this] {
        // The unsaved work was asked about before the install.
        qCInfo(lcApp) << "Quitting for the update";
        exitProgram();
    });
    m_updateDialog = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void Application::noticeUpdatedVersion()
{
    const QString key = QStringLiteral("updates/lastRunVersion");
    const QString previous = m_settingsFile->value(key).toString();
    if (previous == currentVersion())
        return;
    m_settingsFile->setValue(key, currentVersion());
    // A first start and a downgrade say nothing.
    if (previous.isEmpty() || !update::isNewer(currentVersion(), previous))
        return;
    // Told once the program is running, not from the middle of its construction.
    QTimer::singleShot(0, this,
        [this] { notify(tr("Ivoreld was updated"), tr("You now have version %1.").arg(currentVersion()), nullptr); });
}

} // namespace ivoreld
