#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QPointer>

class QDBusPendingCallWatcher;

namespace ivoreld::appearance
{

// The desktop's light/dark preference as the desktop portal's Settings interface publishes it
// ("color-scheme" in "org.freedesktop.appearance"), kept current through its SettingChanged
// signal. The framework's own style hints learn this only in later versions.
class DesktopColorScheme : public QObject
{
    Q_OBJECT

public:
    enum class Scheme { Unknown, Light, Dark };

    // Starts reading the preference at once; the answer arrives from the event loop.
    explicit DesktopColorScheme(QObject *parent = nullptr);

    Scheme scheme() const { return m_scheme; }

    // Blocks until the first read has been answered or has timed out. For callers that must
    // report the preference before the event loop runs.
    void waitForFirstAnswer();

    static constexpr int kReadTimeoutMs = 2000;

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void onReadFinished(QDBusPendingCallWatcher *watcher);
    void setScheme(Scheme scheme);

    Scheme m_scheme = Scheme::Unknown;
    QPointer<QDBusPendingCallWatcher> m_read;
    bool m_heardChange = false;
};

} // namespace ivoreld::appearance
