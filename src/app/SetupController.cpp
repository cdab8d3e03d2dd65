// The windows for setting the program up and looking after what was shared: the settings dialog,
// the first-run wizard, setup files, and the upload history.
#include "app/SetupController.h"

#include <QCoreApplication>
#include <QFileOpenEvent>
#include <QTimer>

#include "base/Logging.h"
#include "dialogs/OnboardingWizard.h"
#include "dialogs/SettingsDialog.h"
#include "dialogs/SetupImportDialog.h"
#include "hotkeys/HotkeyManager.h"
#include "settings/SettingsState.h"
#include "settings/SetupFile.h"
#include "text/TextEngine.h"
#include "upload/HistoryWindow.h"

namespace ivoreld
{

SetupController::SetupController(SettingsState *state, HotkeyManager *hotkeys, QNetworkAccessManager *network,
    UploadHistory *history, UploadManager *uploads, Host host, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_hotkeys(hotkeys)
    , m_network(network)
    , m_history(history)
    , m_uploads(uploads)
    , m_host(std::move(host))
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool SetupController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != QCoreApplication::instance() || event->type() != QEvent::FileOpen)
        return QObject::eventFilter(watched, event);
    const QString path = static_cast<QFileOpenEvent *>(event)->file();
    if (!path.endsWith(QLatin1String(".ivoreld"), Qt::CaseInsensitive))
        return QObject::eventFilter(watched, event);
    // Not from inside the event delivery: the import may open dialogs of its own.
    QTimer::singleShot(0, this, [this, path] {
        Command command;
        command.kind = Command::Kind::Import;
        command.path = path;
        Q_EMIT commandRequested(command);
    });
    return true;
}

void SetupController::showSettings()
{
    if (m_host.holdWhileCapturing("Settings", [this] { showSettings(); }))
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
    auto *dialog = new SettingsDialog(m_state->settings(), m_state->secrets(), status, m_network);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (const std::unique_ptr<TextEngine> engine = createTextEngine())
        dialog->offerTextLanguages(engine->installedLanguages());
    // Written against the settings the dialog started from, so that what changed elsewhere
    // while it was open (the last region, another process) is not set back.
    const AppSettings base = m_state->settings();
    connect(dialog, &SettingsDialog::saved, this,
        [this, base](const AppSettings &settings, const QMap<QString, QString> &secrets) {
            qCInfo(lcApp) << "Settings saved";
            m_state->apply(settings, secrets, base);
        });
    connect(dialog, &SettingsDialog::checkForUpdatesRequested, this,
        [this] { Q_EMIT commandRequested(Command::ofKind(Command::Kind::CheckUpdates)); });
    connect(dialog, &SettingsDialog::importRequested, this, [this] { importSetupFile(QString()); });
    // No hotkey fires while the user is choosing keys; closing brings back the saved ones.
    m_hotkeys->setBindings({});
    connect(dialog, &QObject::destroyed, this, [this] { m_host.applyHotkeys(); });
    m_settingsDialog = dialog;
    qCInfo(lcApp) << "Settings opened";
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void SetupController::showHistory()
{
    if (m_host.holdWhileCapturing("Upload History", [this] { showHistory(); }))
        return;
    if (!m_historyWindow)
        m_historyWindow = new HistoryWindow(m_history, m_uploads);
    m_historyWindow->bringToFront();
}

void SetupController::showOnboarding()
{
    if (m_onboardingWizard || m_state->settings().onboardingDone)
        return;
    // Shown over a capture it would take its clicks and keys, and an Escape meant for the
    // capture would close it for good.
    if (m_host.holdWhileCapturing("The onboarding wizard", [this] { showOnboarding(); }))
        return;
    qCInfo(lcApp) << "Showing the onboarding wizard";
    m_onboardingWizard
        = new OnboardingWizard(m_state->settings(), { m_hotkeys->available(), m_hotkeys->errors() }, m_network);
    connect(m_onboardingWizard, &OnboardingWizard::hotkeySettingsRequested, this, [this] { showSettings(); });
    connect(m_onboardingWizard, &OnboardingWizard::completed, this,
        [this](
            const AppSettings &settings, const QMap<QString, QString> &secrets) { m_state->apply(settings, secrets); });
    connect(m_onboardingWizard, &OnboardingWizard::checkForUpdatesRequested, this,
        [this] { Q_EMIT commandRequested(Command::ofKind(Command::Kind::CheckUpdates)); });
    // Closed without finishing: the wizard is not offered again either way. Said once it is
    // written, so that the log never runs ahead of the file.
    connect(m_onboardingWizard, &QDialog::rejected, this, [this] {
        m_state->remember([](AppSettings &settings) { settings.onboardingDone = true; });
        qCInfo(lcApp) << "Onboarding cancelled";
    });
    m_onboardingWizard->show();
    m_onboardingWizard->raise();
    m_onboardingWizard->activateWindow();
}

void SetupController::showHotkeyStatus()
{
    if (m_onboardingWizard)
        m_onboardingWizard->setHotkeyStatus(m_state->settings().hotkeys, m_hotkeys->errors());
}

void SetupController::importSetupFile(const QString &path)
{
    // Under the overlay the review would take the Return meant for the capture and apply the file.
    if (m_host.holdWhileCapturing("The setup file review", [this, path] { importSetupFile(path); }))
        return;
    if (m_reviewingSetup) {
        qCInfo(lcApp) << "A setup file is already being reviewed";
        return;
    }
    // A new user's first setup file goes into the wizard, which shows where it leads.
    if (!m_state->settings().onboardingDone) {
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
    const std::optional<setup::File> file = SetupImportDialog::review(
        chosen, m_state->settings(), parent,
        [this] { Q_EMIT commandRequested(Command::ofKind(Command::Kind::CheckUpdates)); }, m_state->storedSecrets());
    if (!file) {
        m_reviewingSetup = false;
        return;
    }
    AppSettings settings = m_state->settings();
    QMap<QString, QString> secrets;
    setup::apply(*file, settings, secrets);
    m_state->apply(settings, secrets);
    if (m_settingsDialog)
        m_settingsDialog->showImported(settings, secrets);
    SetupImportDialog::offerToDelete(chosen, parent);
    m_reviewingSetup = false;
}

} // namespace ivoreld
