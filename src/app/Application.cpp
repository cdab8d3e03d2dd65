#include "app/Application.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileOpenEvent>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTimer>

#include "app/Logging.h"
#include "capture/ScreenGrabber.h"
#include "platform/Platform.h"
#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "upload/UploadHistory.h"

namespace ivoreld
{

Application::Application(QObject *parent)
    : QObject(parent)
    , m_settingsFile(std::make_unique<QSettings>())
    , m_settings(AppSettings::load(*m_settingsFile))
    , m_secrets(new SecretStore(QStringLiteral("Ivoreld"), this))
    , m_grabber(ScreenGrabber::create(this))
{
    qCInfo(lcApp) << "Screen grabbing through" << m_grabber->name();
    m_network = new QNetworkAccessManager(this);
    m_history = new UploadHistory(UploadHistory::defaultDirectory(), this);
    loadSecrets();
    QCoreApplication::instance()->installEventFilter(this);
}

Application::~Application() = default;

void Application::handle(const Command &command)
{
    // A desktop that hands out activation tokens lets only their holder raise a window.
    if (!command.activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", command.activationToken.toUtf8());

    switch (command.kind) {
    case Command::Kind::Show:
    case Command::Kind::Background:
        showMainWindow();
        return;
    case Command::Kind::Capture:
        startCapture(command.mode, command.delayMs, command.action);
        return;
    case Command::Kind::Quit:
        qCInfo(lcApp) << "Quitting on request";
        QCoreApplication::exit(0);
        return;
    case Command::Kind::Settings:
    case Command::Kind::Edit:
    case Command::Kind::History:
    case Command::Kind::CheckUpdates:
    case Command::Kind::Import:
        break;
    }
    qCInfo(lcApp) << "Command" << Command::kindName(command.kind) << "is not available in this build";
}

bool Application::eventFilter(QObject *watched, QEvent *event)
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
        handle(command);
    });
    return true;
}

void Application::showMainWindow()
{
    qCInfo(lcApp) << "The main window is not available in this build";
}

void Application::loadSecrets()
{
    m_pendingSecretReads = 2;
    const auto done = [this] {
        if (--m_pendingSecretReads == 0)
            qCDebug(lcApp) << "Keychain read" << (m_keychainError.isEmpty() ? "completed" : "failed");
    };
    m_secrets->read(QLatin1String(secret::kStorageSecretKey), [this, done](const QString &value, const QString &error) {
        m_storageSecret = value;
        if (!error.isEmpty()) {
            qCWarning(lcApp) << "Keychain:" << error;
            m_keychainError = error;
        }
        done();
    });
    m_secrets->read(QLatin1String(secret::kLinksApiKey), [this, done](const QString &value, const QString &error) {
        m_linksApiKey = value;
        if (!error.isEmpty()) {
            qCWarning(lcApp) << "Keychain:" << error;
            m_keychainError = error;
        }
        done();
    });
}

void Application::deliver(const QImage &image, OutputAction action)
{
    qCWarning(lcApp) << "Captured" << image.width() << "x" << image.height() << "for" << outputActionName(action)
                     << "but delivery is not available in this build";
}

void Application::openEditor(const QImage &image)
{
    qCWarning(lcApp) << "The editor is not available in this build; dropping a" << image.width() << "x"
                     << image.height() << "capture";
}

void Application::notify(const QString &title, const QString &text, std::function<void()> onClick)
{
    // Only the latest notification's click counts, even when this one is not shown.
    m_notificationClick = std::move(onClick);
    if (!m_settings.showNotifications)
        return;
    sendDesktopNotification(title, text);
}

void Application::notifyError(const QString &text)
{
    qCWarning(lcApp).noquote() << text;
    m_notificationClick = nullptr;
    sendDesktopNotification(tr("Ivoreld"), text);
}

void Application::sendDesktopNotification(const QString &title, const QString &text)
{
    const QString appId = platform::appId();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"));
    // The server checks the argument types: the replaced id must go out unsigned and the expiry
    // signed, or the whole call is refused.
    call << QStringLiteral("Ivoreld") << quint32(0) << appId << title << text << QStringList()
         << QVariantMap { { QStringLiteral("desktop-entry"), appId } } << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *finished) {
        if (finished->isError())
            qCWarning(lcApp) << "The notification could not be shown:" << finished->error().message();
        finished->deleteLater();
    });
    qCInfo(lcApp).noquote() << title << "-" << text;
}

} // namespace ivoreld
