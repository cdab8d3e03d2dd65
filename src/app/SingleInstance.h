#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QDeadlineTimer;
class QLocalServer;
class QLocalSocket;
class QLockFile;
class QTimer;

namespace ivoreld
{

// Decides whether this process is the one resident instance of the user's login. The primary
// listens on a local socket; later starts hand it one message (bytes ended by a line feed).
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // The message and its line feed.
    static constexpr qsizetype kMaxMessageBytes = 65536;
    // Connections that have not yet delivered their line: at most this many are kept open (the
    // oldest gives way), and none for longer than kLineTimeoutMs, so that idle or half-sent
    // connections cannot use up the process's descriptors.
    static constexpr int kMaxWaitingConnections = 16;
    static constexpr int kLineTimeoutMs = 5000;
    // How often the primary makes sure it still listens.
    static constexpr int kListenCheckMs = 2000;

    explicit SingleInstance(const QString &serverName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Inside the user's private runtime folder when there is one; otherwise a name in the
    // shared temporary folder, where a squatting user is refused.
    static QString defaultServerName();

    bool tryBecomePrimary();
    // The lock or socket path in the shared temporary folder when another user owns it (and so
    // blocks this user's instance); empty when there is none.
    QString pathOfAnotherUser() const;
    // Whether another process holds the primary's lock right now. Takes nothing: a start
    // that finds the lock held can forward its command without bringing up the GUI.
    bool anotherInstanceHoldsTheLock() const;
    // True only when the whole message reached an instance run by this same user.
    bool sendToRunning(const QByteArray &message, int timeoutMs);
    // Sends the message to a start that then waits, however long, for the outcome: the line the
    // primary answers with, or empty bytes when it closed without one (it has ended). Nothing
    // when the message was not taken within the time-out.
    std::optional<QByteArray> askRunning(const QByteArray &message, int timeoutMs);

    // How the primary answers a start that waits for the outcome of its message (askRunning).
    // Copies share one connection; once the last copy is gone without an answer the connection
    // closes, which that start takes as "done". Empty for a start that does not wait.
    class Reply
    {
    public:
        bool isWanted() const { return m_channel != nullptr; }
        // The first answer is sent, and ends the connection; later ones are ignored.
        void send(const QByteArray &line) const;

    private:
        friend class SingleInstance;
        struct Channel;
        std::shared_ptr<Channel> m_channel;
    };

Q_SIGNALS:
    void messageReceived(const QByteArray &message, const ivoreld::SingleInstance::Reply &reply);

private:
    QString lockPath() const;
    bool listen();
    bool listenOnName();
    void checkListening();
    void acceptConnections();
    void readMessage(QLocalSocket *connection, QByteArray &buffer);
    // Connects and writes the whole message line; false (and the socket aborted) when that failed.
    bool deliver(QLocalSocket &socket, const QByteArray &line, const QDeadlineTimer &deadline);

    QString m_serverName;
    std::unique_ptr<QLockFile> m_lockFile;
    int m_lockDescriptor = -1;
    QLocalServer *m_server = nullptr;
    QTimer *m_listenCheck = nullptr;
    // Accepted connections still waiting for their line, oldest first.
    QList<QLocalSocket *> m_waiting;
};

} // namespace ivoreld
