#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "annotate/EditableImage.h"
#include "annotate/Style.h"
#include "app/Command.h"
#include "app/DeliveryController.h"
#include "export/ImageEncoding.h"
#include "settings/AppSettings.h"

class QNetworkAccessManager;
class QSessionManager;
class QThreadPool;

namespace ivoreld
{

class CaptureController;
class DesktopNotifications;
class EditorWindow;
class HotkeyManager;
struct ImageFileContent;
class MainWindow;
class PinBoard;
class QuitConfirmation;

class RecordingController;
class ScreenGrabber;
class SettingsState;
class SetupController;
class TextEngine;
class TrayIcon;
class UploadHistory;
class UploadManager;
class UpdateChecker;
class UpdateController;
class Updater;

// The one long-lived controller of the resident instance: it owns the settings state and every
// service, and turns each Command into an action. A capture, from the request to the image that is
// ready for delivery, is the CaptureController's job; where the image then goes is the
// DeliveryController's, the updates are the UpdateController's, the windows that set the
// program up are the SetupController's, and screen recording is the RecordingController's: all
// are owned here and reach the rest of the program through the callbacks this class gives them.
class Application : public QObject
{
    Q_OBJECT

public:
    explicit Application(QObject *parent = nullptr);
    ~Application() override;

    // Performs one command, wherever it came from.
    void handle(const Command &command);
    // Ends the program once the user has saved or given up the work of open editors; `decided`
    // learns whether it ends (false: the user chose to stay).
    void quit(std::function<void(bool quitting)> decided = nullptr);
    // Ends the program when the desktop says so (a termination signal), asking nothing: the
    // recording's file is finished and unsaved images are saved first, for a bounded time.
    // `cutShort` runs instead of the ordinary end when the recording's file could not be finished
    // in that time (the caller then ends the process without waiting for it).
    void endUnattended(std::function<void()> cutShort);

    const AppSettings &settings() const { return m_settings; }
    ScreenGrabber *grabber() const;
    HotkeyManager *hotkeys() const { return m_hotkeys; }

    // Binds the global hotkeys of the current settings.
    void applyHotkeys();

    // Reads the two secrets from the keychain; uploads left unfinished start again once both are in.
    void loadSecrets();
    // Reviews a setup file (asking for one when the path is empty) and applies it when accepted.
    void importSetupFile(const QString &path);
    // Saves the settings and writes the changed secrets (an empty value deletes one). Only the
    // values that differ from the current settings are written: keys another process changed in
    // the file meanwhile keep their new values.
    void applySettings(const AppSettings &settings, const QMap<QString, QString> &secrets);
    // Hands the storage and Links settings and the two secrets to the upload manager.
    void configureUploads();
    // Why an upload cannot start now, as a sentence for the user (without what happens instead);
    // empty when it can.
    QString uploadProblem() const;

    // Opens the image file in an editor window, or tells the user why it cannot be read.
    void openImageFile(const QString &path);
    void chooseImageFile();
    // Keeps the image above other windows, or tells the user why the file cannot be read.
    void pinImageFile(const QString &path);

    TrayIcon *trayIcon() const { return m_tray; }
    // Made when first shown: a program that sits in the tray never builds its widgets.
    MainWindow *mainWindow();
    UploadManager *uploads() const { return m_uploads; }
    UploadHistory *history() const { return m_history; }
    UpdateChecker *updateChecker() const;
    Updater *updater() const;

    // The colour and size new annotations start with: the last ones the user chose.
    annotate::Style annotationStyle() const;
    void rememberAnnotationStyle(const annotate::Style &style);
    void rememberCustomColors(const QList<QColor> &colors);

    // The capture flow, which the CaptureController runs.
    void startCapture(CaptureMode mode, int delayMs, OutputAction action);
    void captureWithDesktopTool();
    void showScreenshotDeniedHelp(CaptureMode mode);
    // Recording, which the RecordingController runs: starts one (after the user chose the area,
    // for a region or a window), or stops the one under way, so that the same command toggles.
    void toggleRecording(const Command &command);
    void stopRecording();
    bool isRecording() const;

protected:
    // Where a finished capture goes. Both are overridden in the tests that follow a capture to
    // its image.
    virtual void deliver(const QImage &image, OutputAction action);
    // As above, uploading and saving in this format instead of the settings' one.
    void deliverAs(const QImage &image, OutputAction action, ImageFormat format);
    virtual void openEditor(const annotate::EditableImage &image);

    // Shows a notification; `onClick` runs when the user clicks it (where that is possible).
    virtual void notify(const QString &title, const QString &text, std::function<void()> onClick);
    // Errors are shown even when notifications are switched off.
    virtual void notifyError(const QString &text);
    // Ends the event loop, and with it the program, once a quit is decided.
    virtual void exitProgram();

    // What the user answers when an upload's image shows something that looks secret or personal.
    using UploadAnswer = DeliveryController::UploadAnswer;
    // Asks once, without blocking, and calls `answered` once. Without `canRedact` the question is
    // whether to upload unchecked, and Redact is not offered. Overridden where tests answer.
    virtual void askBeforeUpload(const QString &question, bool canRedact, std::function<void(UploadAnswer)> answered);

private:
    void showMainWindow();
    // The desktop is ending the session: a recording is finished and the unsaved images are asked
    // about like any quit (saved without asking where the desktop allows no questions), before the
    // session manager hears the answer; cancelled when the user stays.
    void onSessionEnding(QSessionManager &manager);
    // How the program is being ended: what may be asked, and how long it may take.
    enum class Ending {
        // Its own quit: the user answers, and the recording takes as long as it needs.
        ByUser,
        // The desktop ends the session and lets the program ask about unsaved images.
        BySessionAsking,
        // A termination signal, or a session end that allows no questions: nobody can answer.
        Unattended,
    };
    struct EndOutcome {
        // False when the user chose to stay.
        bool mayEnd = true;
        // False when time ran out while the recording's file was still being written.
        bool recordingFinished = true;
    };
    // The one way to the end of the program, whoever asked for it: see ApplicationQuit.cpp.
    void prepareToEnd(Ending ending, std::function<void(EndOutcome)> done);
    void showSettings();
    // Decodes the file off the event loop, scaled down to fit `fitWithin` when that is valid.
    void readImageFileAsync(const QString &path, QSize fitWithin, std::function<void(ImageFileContent)> done);
    // Tells the user why the file could not be read; false then.
    bool imageFileReadable(const QString &path, const ImageFileContent &content);
    void imageFileRead(const QString &path, ImageFileContent content);
    // Shows the image above other windows at `place` on the screen (logical units), or centred on
    // the pointer when `place` is empty.
    void pinImage(const QImage &image, const QRect &place);
    void setupCapture();
    void setupDelivery();
    void createSetupController();
    // The settings or the secrets changed: what depends on them is set up again.
    void settingsChanged();
    // Both secrets are read: what waited for them starts.
    void secretsLoaded();

    // Once after start-up, as soon as no capture or editor is open: see releaseCodePages. Only
    // start-up's code is given back: it does not run again, while what captures and editors ran
    // would have to be read back in the next time, which a user would wait for.
    void releaseStartupCodeWhenIdle();
    // True when `request` was held, to run once the capture that holds the screen has ended.
    bool holdWhileCapturing(const char *what, std::function<void()> request);
    // Shows a notification whatever the user's setting, through the tray when there is one.
    void showNotification(const QString &title, const QString &text, std::function<void()> onClick);
    // The tray's menu and the first-run wizard show which hotkeys work now.
    void showWorkingHotkeys();
    // Puts new words into the notice on the screen, as a countdown does, if notices are shown.
    void updateNotice(const QString &title, const QString &text);
    // Takes the program's latest notice off the screen, so that a capture does not show it.
    void closeNotice();
    // The tray's tool tip and the main window say how many uploads are under way.
    void showUploadActivity();
    void setupRecording();
    void setupUpdates();

    SettingsState *m_settingsState;
    // The state's record, read everywhere in this class.
    const AppSettings &m_settings;
    CaptureController *m_capture = nullptr;
    TrayIcon *m_tray = nullptr;
    std::unique_ptr<MainWindow> m_mainWindow;
    // What the main window shows once it is made.
    QString m_statusLine;
    QString m_activityLine;
    HotkeyManager *m_hotkeys = nullptr;
    std::function<void()> m_notificationClick;
    QNetworkAccessManager *m_network = nullptr;
    UploadHistory *m_history = nullptr;
    UploadManager *m_uploads = nullptr;
    // Start-up is over and the pages of its code are still held.
    bool m_startupCodeKept = false;
    DesktopNotifications *m_desktopNotices = nullptr;
    UpdateController *m_updates = nullptr;
    DeliveryController *m_delivery = nullptr;
    SetupController *m_setup = nullptr;
    RecordingController *m_recording = nullptr;
    QList<QPointer<EditorWindow>> m_editors;
    QThreadPool *m_fileReaders = nullptr;
    // One engine for every reading of the program (the text action, the check before an upload,
    // Redact in the overlay and the editor): its language data is loaded once.
    std::shared_ptr<TextEngine> textEngine();
    std::shared_ptr<TextEngine> m_textEngine;
    PinBoard *m_pins = nullptr;
    QuitConfirmation *m_quitConfirmation = nullptr;
};

} // namespace ivoreld
