// The application's windows for setting up uploads and looking after what was shared: setup
// files, the keychain writes they lead to, and the upload history.
#include <QSettings>

#include "app/Application.h"
#include "base/Logging.h"
#include "editor/EditorWindow.h"
#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "settings/SetupFile.h"
#include "settings/SetupImportDialog.h"
#include "upload/HistoryWindow.h"

namespace ivoreld
{

void Application::showSettings()
{
    // Until there is a settings dialog, setting up means importing the dashboard's setup file.
    qCInfo(lcApp) << "Settings: importing a setup file";
    importSetupFile(QString());
}

void Application::showHistory()
{
    if (!m_historyWindow)
        m_historyWindow = new HistoryWindow(m_history, m_uploads);
    m_historyWindow->bringToFront();
}

void Application::importSetupFile(const QString &path)
{
    if (m_reviewingSetup) {
        qCInfo(lcApp) << "A setup file is already being reviewed";
        return;
    }
    m_reviewingSetup = true;
    const QString chosen = path.isEmpty() ? SetupImportDialog::chooseFile(nullptr) : path;
    if (chosen.isEmpty()) {
        m_reviewingSetup = false;
        return;
    }
    const std::optional<setup::File> file = SetupImportDialog::review(chosen, m_settings, nullptr, nullptr);
    if (!file) {
        m_reviewingSetup = false;
        return;
    }
    AppSettings settings = m_settings;
    QMap<QString, QString> secrets;
    setup::apply(*file, settings, secrets);
    applySettings(settings, secrets);
    SetupImportDialog::offerToDelete(chosen, nullptr);
    m_reviewingSetup = false;
}

void Application::applySettings(const AppSettings &settings, const QMap<QString, QString> &secrets)
{
    m_settings = settings;
    m_settings.save(*m_settingsFile);
    for (const QPointer<EditorWindow> &editor : std::as_const(m_editors)) {
        if (editor)
            editor->setSettings(m_settings);
    }
    if (m_settingsFile->status() != QSettings::NoError)
        notifyError(tr("Ivoreld could not write its settings file: %1").arg(m_settingsFile->fileName()));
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
}

} // namespace ivoreld
