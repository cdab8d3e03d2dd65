// Notifications of Application: through the tray icon when there is one, otherwise through the
// desktop's notification service.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "app/Application.h"
#include "base/Logging.h"
#include "app/MainWindow.h"
#include "app/TrayIcon.h"
#include "platform/Platform.h"

namespace ivoreld
{

void Application::notify(const QString &title, const QString &text, std::function<void()> onClick)
{
    if (!m_settings.showNotifications) {
        // Only the latest notification's click counts, even when this one is not shown.
        m_notificationClick = std::move(onClick);
        return;
    }
    showNotification(title, text, std::move(onClick));
}

void Application::notifyError(const QString &text)
{
    qCWarning(lcApp).noquote() << text;
    showNotification(tr("Ivoreld"), text, nullptr);
}

void Application::showNotification(const QString &title, const QString &text, std::function<void()> onClick)
{
    m_notificationClick = std::move(onClick);
    qCInfo(lcApp).noquote() << title << "-" << text;
    if (m_tray) {
        m_tray->showMessage(title, text);
        return;
    }
    sendDesktopNotification(title, text);
    m_mainWindow->showStatus(text);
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
}

} // namespace ivoreld
