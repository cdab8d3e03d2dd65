// The application's windows for setting up uploads and looking after what was shared: setup
// files, the keychain writes they lead to, and the upload history.
#include <QSet>
#include <QSettings>

#include "app/Application.h"
#include "app/UpdateController.h"
#include "base/Logging.h"
#include "dialogs/OnboardingWizard.h"
#include "dialogs/SettingsDialog.h"
#include "dialogs/SetupImportDialog.h"
#include "editor/EditorWindow.h"
#include "hotkeys/HotkeyManager.h"
#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "settings/SetupFile.h"
#include "text/TextEngine.h"
#include "upload/HistoryWindow.h"

namespace ivoreld
{

void Application::showSettings()
{
    if (holdWhileCapturing("Settings", [this] { showSettings(); }))
        return;
    if (m_settingsDialog) {
        m_settingsDialog->raise();
        m_settingsDialog->activateWindow();
        return;
    }
    SettingsDialog::HotkeyStatus status;
    status.backendName = m_hotkeys->backendName();
    status.available = m_hotkeys->available();
    status.managedByDesktop = m_hotkeys->managedByDesktop();
    status.errors = m_hotkeys->errors();
    auto *dialog = new SettingsDialog(m_settings, m_secrets, status, m_network);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (const std::unique_ptr<TextEngine> engine = createTextEngine())
        dialog->offerTextLanguages(engine->installedLanguages());
    // Written against the settings the dialog started from, so that what changed elsewhere
    // while it was open (the last region, another process) is not set back.
    const AppSettings base = m_settings;
    connect(dialog, &SettingsDialog::saved, this,
        [this, base](const AppSettings &settings, const QMap<QString, QString> &secrets) {
            qCInfo(lcApp) << "Settings saved";
            applySettings(settings, secrets, base);
        });
    connect(dialog, &SettingsDialog::checkForUpdatesRequested, this,
        [this] { handle(Command::ofKind(Command::Kind::CheckUpdates)); });
    connect(dialog, &SettingsDialog::importRequested, this, [this] { importSetupFile(QString()); });
    // No hotkey fires while the user is choosing keys; closing brings back the saved ones.
    m_hotkeys->setBindings({});
    connect(dialog, &QObject::destroyed, this, &Application::applyHotkeys);
    m_settingsDialog = dialog;
    qCInfo(lcApp) << "Settings opened";
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void Application::showHistory()
{
    if (holdWhileCapturing("Upload History", [this] { showHistory(); }))
        return;
    if (!m_historyWindow)
        m_historyWindow = new HistoryWindow(m_history, m_uploads);
    m_historyWindow->bringToFront();
}

void Application::showOnboarding()
{
    if (m_onboardingWizard || m_settings.onboardingDone)
        return;
    // Shown over a capture it would take its clicks and keys, and an Escape meant for the
    // capture would close it for good.
    if (holdWhileCapturing("The onboarding wizard", [this] { showOnboarding(); }))
        return;
    qCInfo(lcApp) << "Showing the onboarding wizard";
    m_onboardingWizard = new OnboardingWizard(m_settings, { m_hotkeys->available(), m_hotkeys->errors() }, m_network);
    connect(m_onboardingWizard, &OnboardingWizard::hotkeySettingsRequested, this, [this] { showSettings(); });
    connect(m_onboardingWizard, &OnboardingWizard::completed, this,
        [this](
            const AppSettings &settings, const QMap<QString, QString> &secrets) { applySettings(settings, secrets); });
    connect(m_onboardingWizard, &OnboardingWizard::checkForUpdatesRequested, this,
        [this] { handle(Command::ofKind(Command::Kind::CheckUpdates)); });
    // Closed without finishing: the wizard is not offered again either way.
    connect(m_onboardingWizard, &QDialog::rejected, this, [this] {
        qCInfo(lcApp) << "Onboarding cancelled";
        m_settings.onboardingDone = true;
        m_settingsFile->setValue(QStringLiteral("onboarding/done"), true);
        m_settingsFile->sync();
    });
    m_onboardingWizard->show();
    m_onboardingWizard->raise();
    m_onboardingWizard->activateWindow();
}

void Application::importSetupFile(const QString &path)
{
    // Under the overlay the review would take the Return meant for the capture and apply the file.
    if (holdWhileCapturing("The setup file review", [this, path] { importSetupFile(path); }))
        return;
    if (m_reviewingSetup) {
        qCInfo(lcApp) << "A setup file is already being reviewed";
        return;
    }
    // A new user's first setup file goes into the wizard, which shows where it leads.
    if (!m_settings.onboardingDone) {
        showOnboarding();
        if (m_onboardingWizard) {
            m_onboardingWizard->raise();
            m_onboardingWizard->activateWindow();
            m_reviewingSetup = true;
            m_onboardingWizard->importFile(path);
            m_reviewingSetup = false;
        }
        return;
    }
    m_reviewingSetup = true;
    QWidget *parent = m_settingsDialog;
    const QString chosen = path.isEmpty() ? SetupImportDialog::chooseFile(parent) : path;
    if (chosen.isEmpty()) {
        m_reviewingSetup = false;
        return;
    }
    QSet<QString> storedSecrets;
    if (!m_storageSecret.isEmpty())
        storedSecrets.insert(QLatin1String(secret::kStorageSecretKey));
    if (!m_linksApiKey.isEmpty())
        storedSecrets.insert(QLatin1String(secret::kLinksApiKey));
    const std::optional<setup::File> file = SetupImportDialog::review(
        chosen, m_settings, parent, [this] { m_updates->checkNow(); }, storedSecrets);
    if (!file) {
        m_reviewingSetup = false;
        return;
    }
    AppSettings settings = m_settings;
    QMap<QString, QString> secrets;
    setup::apply(*file, settings, secrets);
    applySettings(settings, secrets);
    if (m_settingsDialog)
        m_settingsDialog->showImported(settings, secrets);
    SetupImportDialog::offerToDelete(chosen, parent);
    m_reviewingSetup = false;
}

void Application::applySettings(const AppSettings &settings, const QMap<QString, QString> &secrets)
{
    applySettings(settings, secrets, m_settings);
}

void Application::applySettings(
    const AppSettings &settings, const QMap<QString, QString> &secrets, const AppSettings &base)
{
    settings.saveChanges(*m_settingsFile, base);
    if (m_settingsFile->status() != QSettings::NoError) {
        m_settings = settings;
        notifyError(tr("Ivoreld could not write its settings file: %1").arg(m_settingsFile->fileName()));
    } else {
        // The file now holds these changes over whatever else it held: that is the truth.
        m_settings = AppSettings::load(*m_settingsFile);
    }
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it) {
        if (it.key() == QLatin1String(secret::kStorageSecretKey))
            m_storageSecret = it.value();
        else if (it.key() == QLatin1String(secret::kLinksApiKey))
            m_linksApiKey = it.value();
        m_secrets->write(it.key(), it.value(), [this](const QString &error) {
            if (!error.isEmpty())
                notifyError(tr("The system keychain refused the key: %1").arg(error));
        });
    }
    configureUploads();
    m_updates->setAutomatic(m_settings.checkForUpdates);
}

} // namespace ivoreld
