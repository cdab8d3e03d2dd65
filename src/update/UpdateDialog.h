#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "update/UpdateInfo.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace ivoreld
{

class Updater;

// Tells the user about a newer release (version, date, notes) and installs it through the
// updater, or, where this copy cannot replace itself, offers the release page instead.
class UpdateDialog : public QDialog
{
    Q_OBJECT

public:
    UpdateDialog(const UpdateInfo &info, const QString &currentVersion, Updater *updater, const QString &folder,
        QWidget *parent = nullptr);
    // A download this dialog started ends with it: nobody would be left to install it.
    ~UpdateDialog() override;

    // A successful install ends the program: before it, the check asks whether the program may
    // end now (the user may have work to keep), and tells `answer`. Without one it may.
    using QuitCheck = std::function<void(std::function<void(bool mayQuit)> answer)>;
    void setQuitCheck(QuitCheck check) { m_quitCheck = std::move(check); }

    static constexpr QSize kInitialSize { 520, 420 };
    static constexpr double kHeadingScale = 1.25;

Q_SIGNALS:
    void skipRequested(const QString &version);
    void quitRequested();

private:
    void start();
    void openPage();
    void showError(const QString &message);
    void onProgress(qint64 received, qint64 total);
    void onDownloaded();
    void install();

    UpdateInfo m_info;
    Updater *m_updater;
    QString m_folder;
    bool m_canInstall = false;
    bool m_downloading = false;
    QLabel *m_status = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_primary = nullptr;
    QPushButton *m_skip = nullptr;
    QuitCheck m_quitCheck;
};

} // namespace ivoreld
