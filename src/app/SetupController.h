#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "app/Command.h"

class QNetworkAccessManager;

namespace ivoreld
{

class HistoryWindow;
class HotkeyManager;
class OnboardingWizard;
class SettingsDialog;
class SettingsState;
class UploadHistory;
class UploadManager;

// The windows where the user sets the program up and looks after what was shared: the settings
// dialog, the first-run wizard, the review of a setup file (also one the desktop hands over) and
// the upload history. What they decide is applied through the settings state.
class SetupController : public QObject
{
    Q_OBJECT

public:
    // What the controller needs of the program around it.
    struct Host {
        // True when `request` was held to run after the capture that holds the screen now.
        std::function<bool(const char *what, std::function<void()> request)> holdWhileCapturing;
        // Binds the hotkeys of the current settings again (the settings dialog lets them go).
        std::function<void()> applyHotkeys;
    };

    // The state, the hotkeys, the network and the uploads are the program's and outlive the
    // controller. Watches the program's events for setup files handed over by the desktop.
    SetupController(SettingsState *state, HotkeyManager *hotkeys, QNetworkAccessManager *network,
        UploadHistory *history, UploadManager *uploads, Host host, QObject *parent = nullptr);

    // Opens the settings dialog, or raises the one that is open.
    void showSettings();
    void showHistory();
    // The first-run wizard, unless onboarding is done or the wizard is already open.
    void showOnboarding();
    // Reviews a setup file (asking for one when the path is empty) and applies it when accepted.
    void importSetupFile(const QString &path);
    // The wizard, if open, shows which hotkeys work now.
    void showHotkeyStatus();

    // Setup files handed over by the desktop ("open with") arrive as file-open events.
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // What the user asked for here that Application::handle carries out (an update check, the
    // import of a file the desktop handed over).
    void commandRequested(const Command &command);

private:
    SettingsState *m_state;
    HotkeyManager *m_hotkeys;
    QNetworkAccessManager *m_network;
    UploadHistory *m_history;
    UploadManager *m_uploads;
    Host m_host;
    bool m_reviewingSetup = false;
    QPointer<SettingsDialog> m_settingsDialog;
    QPointer<OnboardingWizard> m_onboardingWizard;
    QPointer<HistoryWindow> m_historyWindow;
};

} // namespace ivoreld
