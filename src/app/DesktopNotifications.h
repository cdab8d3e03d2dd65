#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

class QDBusPendingCallWatcher;

namespace ivoreld
{

// The desktop's notification service, for a desktop without a tray. Notices go out in the order
// they were asked for, never wait for the service, carry the application's icon as pixels (the
// service finds no icon by name for a program that is not installed), and keep their texts as
// plain text on services that would read them as markup. The latest notice can be closed again.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    // `icon` goes with every notice; a null image sends none.
    explicit DesktopNotifications(const QImage &icon, QObject *parent = nullptr);

    enum class Placement { New, ReplaceLatest };

    // A replacement takes the place of the latest notice where the service has already shown it.
    void show(const QString &title, const QString &text, Placement placement = Placement::New);
    // Takes the latest notice off the screen, also one whose id the service has not sent yet.
    void closeLatest();

private:
    struct Notice {
        QString title;
        QString text;
        Placement placement = Placement::New;
    };

    void askForCapabilities();
    void send(const Notice &notice);
    void close(quint32 id);

    QImage m_icon;
    std::optional<QStringList> m_capabilities;
    bool m_askingForCapabilities = false;
    QList<Notice> m_waiting;
    // The latest notice: its id once the service has answered, and the call until then.
    quint32 m_latestId = 0;
    QPointer<QDBusPendingCallWatcher> m_latestCall;
    bool m_closeWhenShown = false;
};

} // namespace ivoreld
