/*
 * Wires the program together: it creates the capture, hotkey, upload, delivery, recording, update
 * and setup objects and joins them through signals and structs of callbacks. Commands from the
 * tray, the hotkeys, the main window and the controllers meet in handle(), which passes each to
 * the object that carries it out. A captured image comes back through the capture's deliver
 * callback and goes on to the delivery controller in the format the settings name. Settings live
 * in m_settingsState, whose signals lead to reconfiguring uploads and update checks. The
 * constructor's order matters, because later objects receive pointers to earlier ones, and a few
 * methods run while some members are still null.
 */
#include "app/Application.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTimer>

#include "app/CaptureController.h"
#include "app/MainWindow.h"
#include "app/QuitConfirmation.h"
#include "app/RecordingController.h"
#include "app/SetupController.h"
#include "app/TrayIcon.h"
#include "app/UpdateController.h"
#include "base/CodePages.h"
#include "base/Logging.h"
#include "capture/ScreenGrabber.h"
#include "editor/EditorWindow.h"
#include "export/ImageWork.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Platform.h"
#include "settings/SettingsState.h"
#include "text/TextRecognizer.h"
#include "update/UpdateChecker.h"
#include "upload/UploadHistory.h"
#include "upload/UploadManager.h"

namespace ivoreld
{

// m_settings is initialised from m_settingsState, so the class must declare m_settingsState first:
// members are initialised in the order of their declaration, not of this list.
Application::Application(QObject *parent)
    : QObject(parent)
    , m_settingsState(new SettingsState(std::make_unique<QSettings>(), QStringLiteral("Ivoreld"), this))
    , m_settings(m_settingsState->settings())
{
    // Comes first because the recording controller is later given m_capture, and
    // releaseStartupCodeWhenIdle() asks it about running captures without testing the pointer.
    setupCapture();
    if (TrayIcon::isAvailable()) {
        m_tray = new TrayIcon(this);
        connect(m_tray, &TrayIcon::commandRequested, this, &Application::handle);
        connect(m_tray, &TrayIcon::messageClicked, this, [this] {
            // A notification may come without a click action, as the one for a deleted upload does
            // with nullptr; clicking it then does nothing.
            if (m_notificationClick)
                m_notificationClick();
        });
        m_tray->show();
    } else {
        qCInfo(lcApp) << "No system tray available; the main window will stay in charge.";
    }
    // With a tray the program lives on there when its last window closes.
    QGuiApplication::setQuitOnLastWindowClosed(m_tray == nullptr);
    m_hotkeys = HotkeyManager::create(this);
    // The output action is looked up when the key is pressed, not when it is bound. A mode without
    // an entry falls back to OutputAction::Default.
    connect(m_hotkeys, &HotkeyManager::activated, this, [this](CaptureMode mode) {
        handle(Command::capture(mode, m_settings.hotkeyActions.value(mode, OutputAction::Default)));
    });
    // Connected before the first applyHotkeys(), so that a status reported while the keys are
    // being bound is logged and shown too.
    connect(m_hotkeys, &HotkeyManager::statusChanged, this, [this] {
        const HotkeyManager::Problems &problems = m_hotkeys->errors();
        for (auto it = problems.cbegin(); it != problems.cend(); ++it)
            qCWarning(lcApp).noquote() << "Hotkey for" << captureModeName(it.key()) << "failed:" << it.value();
        qCInfo(lcApp).noquote() << "Hotkeys through" << m_hotkeys->backendName() + QLatin1Char(':')
                                << m_hotkeys->describe().join(QStringLiteral("; "));
        showWorkingHotkeys();
    });
    applyHotkeys();

    // One network manager serves the uploads, the update checks and the setup controller, so it
    // has to exist before all three.
    m_network = new QNetworkAccessManager(this);
    m_history = new UploadHistory(UploadHistory::defaultDirectory(), this);
    connect(m_history, &UploadHistory::writeFailed, this, &Application::notifyError);
    m_uploads = new UploadManager(m_history, m_network, this);
    connect(m_uploads, &UploadManager::deleted, this,
        [this] { notify(tr("Deleted from Tarvona"), tr("The image and its link are gone."), nullptr); });
    connect(m_uploads, &UploadManager::activityChanged, this, &Application::showUploadActivity);
    connect(m_settingsState, &SettingsState::writeFailed, this, &Application::notifyError);
    // settingsChanged() uses m_updates without testing it, so this signal must not fire before
    // setupUpdates() has run further down.
    connect(m_settingsState, &SettingsState::changed, this, &Application::settingsChanged);
    // Connected before loadSecrets() is called, so the answer is not missed however quickly it
    // comes.
    connect(m_settingsState, &SettingsState::secretsLoaded, this, &Application::secretsLoaded);
    // From here each step hands on what earlier ones made: delivery takes m_uploads and m_history,
    // recording takes m_capture and m_delivery as well, updates take m_network, and the setup
    // controller takes m_hotkeys too. Moving one of them up would pass on a pointer that is not
    // set yet.
    setupDelivery();
    setupRecording();
    // This first round runs before the secrets have been asked for; secretsLoaded() configures the
    // uploads again once the keychain has been read.
    configureUploads();
    loadSecrets();
    setupUpdates();
    createSetupController();
    // A timer of 0 ms fires only from the event loop, so the wizard opens after this constructor
    // has finished and all members are set.
    if (!m_settings.onboardingDone)
        QTimer::singleShot(0, m_setup, &SetupController::showOnboarding);
    // The list of editors is built each time it is asked for. Entries whose window has been
    // destroyed have become null in their QPointer and are left out, so the confirmation sees only
    // editors that still exist.
    m_quitConfirmation = new QuitConfirmation(
        [this] {
            QList<EditorWindow *> editors;
            for (const QPointer<EditorWindow> &editor : std::as_const(m_editors)) {
                if (editor)
                    editors.append(editor);
            }
            return editors;
        },
        this);
    // The desktop waits for the answer, so it is given before the handler returns.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, &Application::onSessionEnding, Qt::DirectConnection);
}

// The callbacks look members up when they are called, not when they are set here. That is why they
// may name objects the constructor makes later, and why keepWindowsHidden tests m_recording first.
void Application::setupCapture()
{
    CaptureController::Host host;
    host.notify = [this](const QString &title, const QString &text, std::function<void()> onClick) {
        notify(title, text, std::move(onClick));
    };
    host.notifyError = [this](const QString &text) { notifyError(text); };
    host.updateNotice = [this](const QString &title, const QString &text) { updateNotice(title, text); };
    host.closeNotice = [this] { closeNotice(); };
    host.deliver = [this](const QImage &image, OutputAction action) { deliver(image, action); };
    host.pin = [this](const QImage &image, const QRect &place) { pinImage(image, place); };
    host.openEditor = [this](const annotate::EditableImage &image) { openEditor(image); };
    host.textEngine = [this] { return textEngine(); };
    host.annotationStyle = [this] { return annotationStyle(); };
    host.rememberAnnotationStyle = [this](const annotate::Style &style) { rememberAnnotationStyle(style); };
    host.rememberCustomColors = [this](const QList<QColor> &colors) { rememberCustomColors(colors); };
    host.saveLastRegion = [this](const QRect &region) {
        m_settingsState->remember([region](AppSettings &settings) { settings.lastRegion = region; });
    };
    host.saveKeyHintSeen
        = [this] { m_settingsState->remember([](AppSettings &settings) { settings.captureKeyHintSeen = true; }); };
    // The program's windows stay off the screen while it is being recorded.
    host.keepWindowsHidden = [this] { return m_recording && m_recording->keepsWindowsHidden(); };
    // secretsLoaded() may find a capture open and put the release off; the end of a capture is the
    // moment to try again.
    host.captureEnded = [this] { releaseStartupCodeWhenIdle(); };
    // The grabber is the program's service: the capture only uses it.
    m_capture = new CaptureController(m_settings, ScreenGrabber::create(this), std::move(host), this);
}

ScreenGrabber *Application::grabber() const
{
    return m_capture->grabber();
}

void Application::startCapture(CaptureMode mode, int delayMs, OutputAction action)
{
    m_capture->startCapture(mode, delayMs, action);
}

void Application::captureWithDesktopTool()
{
    m_capture->captureWithDesktopTool();
}

void Application::showScreenshotDeniedHelp(CaptureMode mode)
{
    m_capture->showScreenshotDeniedHelp(mode);
}

// When this returns true the request has been taken over and the caller must do nothing more, as
// showMainWindow() does by returning at once.
bool Application::holdWhileCapturing(const char *what, std::function<void()> request)
{
    return m_capture->holdWhileCapturing(what, std::move(request));
}

// Needs m_uploads and m_history. The showHistory callback uses m_setup untested, so it may be
// called only after createSetupController() has run.
void Application::setupDelivery()
{
    DeliveryController::Host host;
    host.notify = [this](const QString &title, const QString &text, std::function<void()> onClick) {
        notify(title, text, std::move(onClick));
    };
    host.showNotification = [this](const QString &title, const QString &text, std::function<void()> onClick) {
        showNotification(title, text, std::move(onClick));
    };
    host.notifyError = [this](const QString &text) { notifyError(text); };
    host.askBeforeUpload = [this](const QString &question, bool canRedact, std::function<void(UploadAnswer)> answered) {
        askBeforeUpload(question, canRedact, std::move(answered));
    };
    // An empty string means that an upload may go ahead; any other text is the reason to show the
    // user.
    host.uploadProblem = [this] { return uploadProblem(); };
    // A delivered image carries no place on the screen, unlike one pinned straight from a capture,
    // so an empty rectangle is passed.
    host.pin = [this](const QImage &image) { pinImage(image, QRect()); };
    host.textEngine = [this] { return textEngine(); };
    host.showSettings = [this] { showSettings(); };
    host.showHistory = [this] { m_setup->showHistory(); };
    // Reading text shares its activity display with the uploads, so both refresh it through the
    // same method.
    host.textActivityChanged = [this] { showUploadActivity(); };
    m_delivery = new DeliveryController(m_settings, m_uploads, m_history, std::move(host), this);
    if (m_tray)
        connect(m_tray, &TrayIcon::cancelTextRequested, m_delivery, &DeliveryController::cancelText);
}

void Application::setupRecording()
{
    RecordingController::Host host;
    host.notify = [this](const QString &title, const QString &text, std::function<void()> onClick) {
        notify(title, text, std::move(onClick));
    };
    host.notifyError = [this](const QString &text) { notifyError(text); };
    host.showSettings = [this] { showSettings(); };
    // The clock drives two displays: the tray, if there is one, and the activity line, which is
    // refreshed in either case.
    host.clockChanged = [this](qint64 elapsedMs) {
        if (m_tray)
            m_tray->setRecording(elapsedMs);
        showUploadActivity();
    };
    // The constructor's applyHotkeys() ran while m_recording was still null and skipped it. The
    // controller therefore gets its first keys at the end of this method, and later ones through
    // applyHotkeys().
    m_recording = new RecordingController(m_settings, m_capture, m_delivery, m_uploads, std::move(host), this);
    connect(m_recording, &RecordingController::commandRequested, this, &Application::handle);
    // The capture keys were bound before: a key both would take stays with the capture.
    m_recording->applyHotkeys();
}

void Application::toggleRecording(const Command &command)
{
    m_recording->toggle(command);
}

void Application::stopRecording()
{
    m_recording->stop();
}

bool Application::isRecording() const
{
    return m_recording->isBusy();
}

// Captures and deliveries share one engine, made on first request. Callers receive shared
// ownership, so a caller that holds on to its copy keeps the engine alive. The creation takes no
// lock, so calls have to come from one thread.
std::shared_ptr<TextEngine> Application::textEngine()
{
    // Cheap to make: the language data is loaded by the first reading.
    if (!m_textEngine)
        m_textEngine = std::shared_ptr<TextEngine>(createTextEngine());
    return m_textEngine;
}

// Uses the image format set at the moment of delivery; deliverAs() is for callers that choose the
// format themselves.
void Application::deliver(const QImage &image, OutputAction action)
{
    deliverAs(image, action, m_settings.imageFormat);
}

void Application::deliverAs(const QImage &image, OutputAction action, ImageFormat format)
{
    m_delivery->deliver(image, action, format);
}

void Application::setupUpdates()
{
    UpdateController::Host host;
    host.holdWhileCapturing = [this](const char *what, std::function<void()> request) {
        return m_capture->holdWhileCapturing(what, std::move(request));
    };
    host.notify = [this](const QString &title, const QString &text, std::function<void()> onClick) {
        notify(title, text, std::move(onClick));
    };
    host.showNotification = [this](const QString &title, const QString &text, std::function<void()> onClick) {
        showNotification(title, text, std::move(onClick));
    };
    host.hasTray = [this] { return m_tray != nullptr; };
    host.skippedVersion = [this] { return m_settings.skippedVersion; };
    // The answer comes back through the decided callback, not as a return value, so the update
    // controller has to carry on from there.
    host.confirmQuit = [this](std::function<void(bool)> decided) { m_quitConfirmation->confirm(std::move(decided)); };
    host.exitProgram = [this] { exitProgram(); };
    m_updates = new UpdateController(m_network, m_settingsState->file(), std::move(host), this);
    // The controller has written it to the file already; the record learns it too.
    connect(m_updates, &UpdateController::versionSkipped, this, [this](const QString &version) {
        m_settingsState->remember([&version](AppSettings &settings) { settings.skippedVersion = version; });
    });
    // The wizard asks whether to check: until it is answered, nothing goes out on its own.
    m_updates->setAutomatic(m_settings.checkForUpdates && m_settings.onboardingDone);
    m_updates->noticeUpdatedVersion();
}

void Application::createSetupController()
{
    SetupController::Host host;
    host.holdWhileCapturing = [this](const char *what, std::function<void()> request) {
        return holdWhileCapturing(what, std::move(request));
    };
    // settingsChanged() does not rebind keys. The setup controller asks for that through this
    // callback, which also refreshes the keys shown in the tray.
    host.applyHotkeys = [this] { applyHotkeys(); };
    m_setup = new SetupController(m_settingsState, m_hotkeys, m_network, m_history, m_uploads, std::move(host), this);
    connect(m_setup, &SetupController::commandRequested, this, &Application::handle);
}

void Application::showSettings()
{
    m_setup->showSettings();
}

void Application::importSetupFile(const QString &path)
{
    m_setup->importSetupFile(path);
}

// Uploads and update checks are not touched here: they follow through the changed signal, which is
// connected to settingsChanged().
void Application::applySettings(const AppSettings &settings, const QMap<QString, QString> &secrets)
{
    m_settingsState->apply(settings, secrets);
}

void Application::settingsChanged()
{
    configureUploads();
    m_updates->setAutomatic(m_settings.checkForUpdates);
}

UpdateChecker *Application::updateChecker() const
{
    return m_updates->checker();
}

Updater *Application::updater() const
{
    return m_updates->updater();
}

// Defined here, where MainWindow is a complete type, as the unique_ptr holding the main window
// requires. That window is a member, so it is destroyed before the child objects, which the
// QObject base deletes last.
Application::~Application() = default;

// The token goes into the environment before the command is carried out, since the windows are
// raised further down. A command without a token leaves the variable as it was.
void Application::handle(const Command &command)
{
    // A desktop that hands out activation tokens lets only their holder raise a window.
    if (!command.activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", command.activationToken.toUtf8());

    // Each case returns and there is no default label, so a compiler that checks switches over
    // enumerations can point out a new kind that is not handled here.
    switch (command.kind) {
    case Command::Kind::Show:
        showMainWindow();
        return;
    case Command::Kind::Background:
        // Started in the background with a tray, the program only sits there.
        if (!m_tray)
            showMainWindow();
        return;
    case Command::Kind::Capture:
        startCapture(command.mode, command.delayMs, command.action);
        return;
    case Command::Kind::Quit:
        qCInfo(lcApp) << "Quitting on request";
        quit();
        return;
    case Command::Kind::Settings:
        showSettings();
        return;
    case Command::Kind::Edit:
        // Without a path the user is asked for a file. Pin and Import differ: they hand on the
        // path as it is, even when it is empty.
        if (command.path.isEmpty())
            chooseImageFile();
        else
            openImageFile(command.path);
        return;
    case Command::Kind::Pin:
        pinImageFile(command.path);
        return;
    case Command::Kind::History:
        m_setup->showHistory();
        return;
    case Command::Kind::Import:
        importSetupFile(command.path);
        return;
    case Command::Kind::CheckUpdates:
        m_updates->checkNow();
        return;
    case Command::Kind::Record:
        toggleRecording(command);
        return;
    case Command::Kind::StopRecording:
        stopRecording();
        return;
    }
}

void Application::showMainWindow()
{
    // The held request is this method itself, so when it is run later it asks again whether a
    // capture is open.
    if (holdWhileCapturing("The main window", [this] { showMainWindow(); }))
        return;
    mainWindow()->bringToFront();
}

// The window is made on first use. Status and activity may have been reported before that, so the
// last lines kept are replayed into the new window; later calls return the same window.
MainWindow *Application::mainWindow()
{
    if (!m_mainWindow) {
        m_mainWindow = std::make_unique<MainWindow>(m_tray != nullptr);
        connect(m_mainWindow.get(), &MainWindow::commandRequested, this, &Application::handle);
        if (!m_statusLine.isEmpty())
            m_mainWindow->showStatus(m_statusLine);
        if (!m_activityLine.isEmpty())
            m_mainWindow->showActivity(m_activityLine);
    }
    return m_mainWindow.get();
}

// Only colour and size come from the settings. The fill stays off and the scale stays at 1.0, the
// defaults of Style, until the user of the style changes them.
annotate::Style Application::annotationStyle() const
{
    annotate::Style style;
    style.color = m_settings.annotationColor;
    style.size = m_settings.annotationSize;
    return style;
}

void Application::rememberAnnotationStyle(const annotate::Style &style)
{
    // Avoids a settings write when nothing that is stored has changed. The fill is not compared:
    // going from size 2 unfilled to size 2 filled in the same colour returns here and stores
    // nothing.
    if (style.color == m_settings.annotationColor && style.size == m_settings.annotationSize)
        return;
    m_settingsState->remember([&style](AppSettings &settings) {
        settings.annotationColor = style.color;
        settings.annotationSize = style.size;
    });
}

void Application::rememberCustomColors(const QList<QColor> &colors)
{
    m_settingsState->remember([&colors](AppSettings &settings) {
        // Keeps the front of the list and drops what exceeds the limit, so the colours to keep
        // must come first. A shorter list is stored whole.
        settings.annotationCustomColors = colors.mid(0, AppSettings::kMaxCustomColors);
    });
}

// The capture keys are bound before the recording keys, so that a key wanted by both stays with
// the capture. The display is refreshed here and again on statusChanged, which covers results that
// arrive later.
void Application::applyHotkeys()
{
    m_hotkeys->setBindings(m_settings.hotkeys);
    // Also while the constructor binds the first keys, before the recording controller is made.
    if (m_recording)
        m_recording->applyHotkeys();
    showWorkingHotkeys();
}

void Application::showWorkingHotkeys()
{
    // Also while the constructor binds the first keys, before the setup controller is made.
    if (m_setup)
        m_setup->showHotkeyStatus();
    if (!m_tray)
        return;
    // Only keys that reach the program: one the desktop took would start its own tool instead.
    HotkeyManager::Bindings working;
    // If hotkeys are unavailable or the desktop manages them, the map stays empty and the tray is
    // given no keys at all.
    if (m_hotkeys->available() && !m_hotkeys->managedByDesktop()) {
        const HotkeyManager::Bindings &bindings = m_hotkeys->bindings();
        for (auto it = bindings.cbegin(); it != bindings.cend(); ++it) {
            // With three modes, one left without a key, one bound to a key that failed and one
            // bound without an error, only the third reaches the tray.
            if (!it.value().isEmpty() && !m_hotkeys->errors().contains(it.key()))
                working.insert(it.key(), it.value());
        }
    }
    // Handed over even when empty, so that the tray learns when keys shown earlier no longer work.
    m_tray->setHotkeys(working);
}

// Settings and secrets arrive separately, so this runs at start, after a settings change and once
// the secrets have been read, each time passing the current state of both.
void Application::configureUploads()
{
    m_uploads->configure(m_settings, m_settingsState->storageSecret(), m_settingsState->linksApiKey());
}

// Returns an empty string when an upload may start. The order of the tests matters: missing setup
// is reported before anything about the key, and a read still in progress counts as no problem.
QString Application::uploadProblem() const
{
    if (!m_uploads->isConfigured())
        return tr("Set up Tarvona Cellarium in Settings to upload.");
    // While the keychain is still being read the key may yet arrive: the upload waits for it.
    if (m_settingsState->readingSecrets() || !m_settingsState->storageSecret().isEmpty())
        return QString();
    // A failed read leaves the secret empty as well, so the error is tested before the advice to
    // add a key. Otherwise a user whose key is stored but unreadable would be told to enter it.
    if (const QString error = m_settingsState->keychainError(); !error.isEmpty())
        return tr("The Cellarium secret access key could not be read from the system keychain (%1).").arg(error);
    return tr("Add your Cellarium secret access key in Settings to upload.");
}

// Called when the secrets have been read and whenever a capture ends. It does nothing until
// secretsLoaded() sets m_startupCodeKept, and a call that finds a capture or an editor open leaves
// the flag set for a later one.
void Application::releaseStartupCodeWhenIdle()
{
    // While a capture or an editor is open, its code is in use: reading pages back in then would
    // slow what the user is doing.
    m_editors.removeAll(nullptr);
    if (!m_startupCodeKept || m_capture->isCapturing() || !m_editors.isEmpty())
        return;
    // Cleared before the job starts, so that the next capture to end does not start a second one.
    m_startupCodeKept = false;
    startImageJob([] {
        const qint64 covered = releaseCodePages();
        // The figure is the size of the mappings covered, not of the memory regained, in whole MiB
        // rounded down: 1572864 bytes are logged as 1.
        qCDebug(lcApp) << "Code pages given back from" << covered / (1024 * 1024) << "MiB of mappings";
    });
}

void Application::loadSecrets()
{
    m_settingsState->loadSecrets();
}

void Application::secretsLoaded()
{
    // Uploads left unfinished by an earlier run need the key: they restart only now.
    configureUploads();
    // Has to follow configureUploads(): the other way round, the resumed uploads would start with
    // the configuration made before the key was read.
    m_uploads->resumeInterrupted();
    // The last of the start: what it allocated only for a while (settings, history, the
    // keychain's replies) is freed by now, and the allocator would keep it while the program idles.
    releaseFreedMemory();
    // Set immediately before the attempt. If a capture is open at this moment the flag survives,
    // and the captureEnded callback brings the release about later.
    m_startupCodeKept = true;
    releaseStartupCodeWhenIdle();
}

} // namespace ivoreld
