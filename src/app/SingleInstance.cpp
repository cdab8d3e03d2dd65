#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Logging.h"
#include <poll.h>

namespace ivoreld
{
namespace
{

QString environment(const char *name)
{
    return qEnvironmentVariable(name);
}

bool insideFlatpak()
{
    return !environment("FLATPAK_ID").isEmpty();
}

QString homeHash()
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QDir::homePath().toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// The runtime folder is only trusted when it is ours and closed to everybody else.
bool isPrivateFolder(const QString &path)
{
    struct stat info {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// A path in the shared temporary folder that another user created first must not be used.
bool ownedByAnotherUser(const QString &path)
{
    struct stat info {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return info.st_uid != ::getuid();
}

// The uid of the process at the other end of a local socket, or -1 when it cannot be told.
qint64 peerUid(qintptr descriptor)
{
    struct ucred credentials {
    };
    socklen_t length = sizeof credentials;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return -1;
    return credentials.uid;
}

bool peerIsSameUser(qintptr descriptor)
{
    return peerUid(descriptor) == qint64(::getuid());
}

// A sender waits until the primary closes the connection; one that has closed its end first gave
// up on the primary and told its user that the command was not taken.
bool peerHasHungUp(qintptr descriptor)
{
    if (descriptor < 0)
        return true;
    pollfd entry { int(descriptor), POLLRDHUP, 0 };
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Starts a message whose sender waits for its outcome (a command message never starts so).
constexpr char kAskMark = '?';

QString socketPath(const QString &serverName)
{
    return QDir::isAbsolutePath(serverName) ? serverName : QDir::tempPath() + QLatin1Char('/') + serverName;
}

} // namespace

struct SingleInstance::Reply::Channel {
    QPointer<QLocalSocket> connection;
    bool sent = false;
    ~Channel()
    {
        if (connection)
            connection->disconnectFromServer();
    }
};

void SingleInstance::Reply::send(const QByteArray &line) const
{
    if (!m_channel || std::exchange(m_channel->sent, true) || !m_channel->connection)
        return;
    m_channel->connection->write(line + '\n');
    // Leaves once the line is written.
    m_channel->connection->disconnectFromServer();
}

SingleInstance::SingleInstance(const QString &serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(serverName)
{
}

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock: a start that took the lock in between would listen anew,
    // and closing this server afterwards would remove that start's socket file.
    delete m_server;
    m_server = nullptr;
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
    if (m_lockFile)
        m_lockFile->unlock();
}

QString SingleInstance::defaultServerName()
{
    const QString runtime = environment("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QString flatpakId = environment("FLATPAK_ID");
        if (!flatpakId.isEmpty()) {
            const QString folder = runtime + QStringLiteral("/app/") + flatpakId;
            if (QDir().mkpath(folder))
                return folder + QStringLiteral("/ivoreld");
        } else if (isPrivateFolder(runtime)) {
            return runtime + QStringLiteral("/ivoreld-") + homeHash();
        }
    }
    return QStringLiteral("ivoreld-") + homeHash();
}

QString SingleInstance::lockPath() const
{
    if (QDir::isAbsolutePath(m_serverName))
        return m_serverName + QStringLiteral(".lock");
    return QDir::tempPath() + QLatin1Char('/') + m_serverName + QStringLiteral(".lock");
}

bool SingleInstance::tryBecomePrimary()
{
    if (m_server)
        return m_server->isListening();

    if (const QString taken = pathOfAnotherUser(); !taken.isEmpty()) {
        qCWarning(lcInstance) << "Refusing" << taken << "because another user owns it";
        return false;
    }

    if (!insideFlatpak()) {
        auto lock = std::make_unique<QLockFile>(lockPath());
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0))
            return false;
        m_lockFile = std::move(lock);
        if (!listen()) {
            m_lockFile->unlock();
            m_lockFile.reset();
            return false;
        }
        return true;
    }

    const int descriptor
        = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        return false;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return false;
    }
    m_lockDescriptor = descriptor;
    if (!listen()) {
        ::close(m_lockDescriptor);
        m_lockDescriptor = -1;
        return false;
    }
    return true;
}

QString SingleInstance::pathOfAnotherUser() const
{
    if (QDir::isAbsolutePath(m_serverName))
        return QString();
    for (const QString &path : { lockPath(), socketPath(m_serverName) }) {
        if (ownedByAnotherUser(path))
            return path;
    }
    return QString();
}

bool SingleInstance::anotherInstanceHoldsTheLock() const
{
    if (m_server)
        return false;
    if (!insideFlatpak()) {
        QLockFile lock(lockPath());
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            return true;
        lock.unlock();
        return false;
    }
    const int descriptor = ::open(QFile::encodeName(lockPath()).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool held = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0;
    ::close(descriptor);
    return held;
}

bool SingleInstance::listen()
{
    if (m_server)
        return m_server->isListening();
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    if (!listenOnName())
        return false;
    // The framework's server stops listening for good, and removes its socket file, when it
    // fails to accept a connection (as when the process runs out of descriptors).
    m_listenCheck = new QTimer(this);
    connect(m_listenCheck, &QTimer::timeout, this, &SingleInstance::checkListening);
    m_listenCheck->start(kListenCheckMs);
    return true;
}

bool SingleInstance::listenOnName()
{
    bool listening = m_server->listen(m_serverName);
    if (!listening && m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // We hold the lock, so whatever sits at the address was left by a primary that died.
        QLocalServer::removeServer(m_serverName);
        listening = m_server->listen(m_serverName);
    }
    if (!listening)
        qCWarning(lcInstance) << "Could not listen on" << m_serverName << ":" << m_server->errorString();
    return listening;
}

void SingleInstance::checkListening()
{
    if (m_server->isListening())
        return;
    qCWarning(lcInstance).noquote() << "The instance socket stopped listening:" << m_server->errorString()
                                    << "- listening again";
    if (listenOnName())
        qCInfo(lcInstance) << "Listening again on" << m_serverName;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *connection = m_server->nextPendingConnection()) {
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        if (!peerIsSameUser(connection->socketDescriptor())) {
            qCWarning(lcInstance) << "Dropping a connection from another user";
            connection->abort();
            connection->deleteLater();
            continue;
        }
        if (m_waiting.size() >= kMaxWaitingConnections) {
            qCWarning(lcInstance) << "Too many connections without a message; closing the oldest";
            QLocalSocket *oldest = m_waiting.takeFirst();
            oldest->abort();
            oldest->deleteLater();
        }
        m_waiting.append(connection);
        connect(connection, &QObject::destroyed, this, [this, connection] { m_waiting.removeOne(connection); });
        auto *lineTimeout = new QTimer(connection);
        lineTimeout->setSingleShot(true);
        connect(lineTimeout, &QTimer::timeout, connection, [this, connection] {
            // A connection whose message was taken only waits for its sender to hang up; while a
            // dialog runs its own event loop it is not deleted yet, and no longer late.
            if (!m_waiting.contains(connection))
                return;
            qCDebug(lcInstance) << "Closing a connection that sent no message in time";
            connection->abort();
            connection->deleteLater();
        });
        lineTimeout->start(kLineTimeoutMs);
        auto buffer = std::make_shared<QByteArray>();
        connect(connection, &QLocalSocket::readyRead, this,
            [this, connection, buffer] { readMessage(connection, *buffer); });
        if (connection->bytesAvailable() > 0)
            readMessage(connection, *buffer);
    }
}

void SingleInstance::readMessage(QLocalSocket *connection, QByteArray &buffer)
{
    if (!m_waiting.contains(connection))
        return; // its message is taken; anything after it is ignored
    buffer.append(connection->read(kMaxMessageBytes - buffer.size()));
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0 && buffer.size() < kMaxMessageBytes)
        return;
    m_waiting.removeOne(connection);
    if (end < 0) {
        qCWarning(lcInstance) << "Dropping an oversized message";
    } else if (peerHasHungUp(connection->socketDescriptor())) {
        // Its start has already said that the command was not taken; carrying it out now would
        // surprise the user, who may well have tried again.
        qCWarning(lcInstance) << "Dropping a message whose sender stopped waiting for it";
    } else if (buffer.startsWith(kAskMark)) {
        // Taken: the sender learns so at once, and waits on for the outcome, however long the
        // user takes to decide it; the time-out for its line is over.
        for (QTimer *timer : connection->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
            timer->stop();
        connection->write("\n");
        Reply reply;
        reply.m_channel = std::make_shared<Reply::Channel>();
        reply.m_channel->connection = connection;
        Q_EMIT messageReceived(buffer.mid(1, end - 1), reply);
        return;
    } else {
        Q_EMIT messageReceived(buffer.left(end), Reply());
        connection->disconnectFromServer();
        return;
    }
    connection->abort();
    connection->deleteLater();
}

bool SingleInstance::deliver(QLocalSocket &socket, const QByteArray &line, const QDeadlineTimer &deadline)
{
    while (true) {
        socket.connectToServer(m_serverName, QIODevice::ReadWrite);
        const int remaining = int(qMax<qint64>(1, deadline.remainingTime()));
        if (!socket.waitForConnected(remaining)) {
            socket.abort();
            if (deadline.hasExpired())
                return false;
            QThread::msleep(100);
            continue;
        }
        break;
    }
    if (!peerIsSameUser(socket.socketDescriptor())) {
        qCWarning(lcInstance) << "Not sending the command: the socket" << socketPath(m_serverName)
                              << "belongs to another user";
        socket.abort();
        return false;
    }
    socket.write(line + '\n');
    const int writeWait = int(qMax<qint64>(1000, deadline.remainingTime()));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(writeWait)) {
            // The caller tells the user; the detail is for the log.
            qCInfo(lcInstance) << "Could not send the command to the running instance:" << socket.errorString();
            socket.abort();
            return false;
        }
    }
    return true;
}

bool SingleInstance::sendToRunning(const QByteArray &message, int timeoutMs)
{
    if (message.size() >= kMaxMessageBytes || message.contains('\n') || message.startsWith(kAskMark)) {
        qCWarning(lcInstance) << "Not sending a message the running instance would not take";
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    if (!deliver(socket, message, deadline))
        return false;
    // The primary closes the connection once it has taken the message. Waiting for that
    // tells a live instance from a frozen one whose socket buffer merely swallowed the bytes.
    const int closeWait = int(qMax<qint64>(1000, deadline.remainingTime()));
    if (socket.state() != QLocalSocket::UnconnectedState && !socket.waitForDisconnected(closeWait)) {
        qCInfo(lcInstance) << "The running instance did not take the command";
        socket.abort();
        return false;
    }
    return true;
}

std::optional<QByteArray> SingleInstance::askRunning(const QByteArray &message, int timeoutMs)
{
    if (message.size() + 1 >= kMaxMessageBytes || message.contains('\n')) {
        qCWarning(lcInstance) << "Not sending a message the running instance would not take";
        return std::nullopt;
    }
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    if (!deliver(socket, kAskMark + message, deadline))
        return std::nullopt;
    // An empty line says that the message was taken; a live instance sends it at once.
    QByteArray received;
    bool taken = false;
    while (true) {
        const qsizetype end = received.indexOf('\n');
        if (!taken && end == 0) {
            taken = true;
            received.remove(0, 1);
            continue;
        }
        if (taken && end > 0)
            return received.left(end);
        if (socket.state() == QLocalSocket::UnconnectedState) {
            // Closed: after the message was taken, the primary has ended. An older primary closes
            // without saying it took the message, which it did.
            return received.left(qMax<qsizetype>(0, received.indexOf('\n')));
        }
        const int wait = taken ? -1 : int(qMax<qint64>(1000, deadline.remainingTime()));
        const bool ready = socket.waitForReadyRead(wait);
        received += socket.readAll();
        if (ready || socket.state() == QLocalSocket::UnconnectedState)
            continue;
        if (!taken) {
            qCInfo(lcInstance) << "The running instance did not take the command";
            socket.abort();
            return std::nullopt;
        }
        // Any other failure after the message was taken ends the connection as a close would.
        socket.abort();
    }
}

} // namespace ivoreld
