#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;

namespace ivoreld
{

// Decides whether this process is the one resident instance of the user's login. The primary
// listens on a local socket; later starts hand it one message (bytes ended by a line feed).
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxMessageBytes = 65536;

    explicit SingleInstance(const QString &serverName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Inside the user's private runtime folder when there is one; otherwise a name in the
    // shared temporary folder, where a squatting user is refused.
    static QString defaultServerName();

    bool tryBecomePrimary();
    // Whether another process holds the primary's lock right now. Takes nothing: a start
    // that finds the lock held can forward its command without bringing up the GUI.
    bool anotherInstanceHoldsTheLock() const;
    // True only when the whole message reached an instance run by this same user.
    bool sendToRunning(const QByteArray &message, int timeoutMs);

Q_SIGNALS:
    void messageReceived(const QByteArray &message);

private:
    QString lockPath() const;
    bool listen();
    void acceptConnections();

    QString m_serverName;
    std::unique_ptr<QLockFile> m_lockFile;
    int m_lockDescriptor = -1;
    QLocalServer *m_server = nullptr;
};

} // namespace ivoreld
