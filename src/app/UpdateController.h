#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>

#include "app/Notify.h"

class QNetworkAccessManager;
class QSettings;

namespace ivoreld
{

class UpdateChecker;
class UpdateDialog;
class Updater;
struct UpdateInfo;

// Looks after the program's updates: the checks and what they answer, the one update dialog, and
// the notice that the program was updated since it last ran.
class UpdateController : public QObject
{
    Q_OBJECT

public:
    // What the controller needs of the program around it.
    struct Host {
        // True when `request` was held to run after the capture that holds the screen now.
        std::function<bool(const char *what, std::function<void()> request)> holdWhileCapturing;
        // A notice as the user's settings allow, and one that is shown whatever they say.
        Notify notify;
        Notify showNotification;
        // Whether notices reach the user through a tray icon (otherwise an update is shown at once).
        std::function<bool()> hasTray;
        // The version the user chose to skip.
        std::function<QString()> skippedVersion;
        // Asks about unsaved work before the program ends for an install.
        std::function<void(std::function<void(bool mayQuit)>)> confirmQuit;
        std::function<void()> exitProgram;
    };

    // The network access manager and the settings file are shared and not owned.
    UpdateController(QNetworkAccessManager *network, QSettings *settingsFile, Host host, QObject *parent = nullptr);

    // Checks on their own schedule, or only when asked.
    void setAutomatic(bool automatic);
    void checkNow();
    // Opens the update dialog for a release, or raises the one that is open.
    void showUpdate(const UpdateInfo &info);
    // Says once that the program was updated since it last ran.
    void noticeUpdatedVersion();

    UpdateChecker *checker() const { return m_checker; }
    Updater *updater() const { return m_updater; }

    // The manifest address used unless the settings file names another.
    static QUrl defaultManifestUrl();

Q_SIGNALS:
    // The user asked not to be told of this version again; it is already written to the file.
    void versionSkipped(const QString &version);

private:
    QSettings *m_settingsFile;
    Host m_host;
    UpdateChecker *m_checker;
    Updater *m_updater;
    QPointer<UpdateDialog> m_dialog;
};

} // namespace ivoreld
