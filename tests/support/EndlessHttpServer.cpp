#include "support/EndlessHttpServer.h"

#include <QTcpSocket>

namespace ivoreld::test
{

EndlessHttpServer::EndlessHttpServer(const QByteArray &head, const QByteArray &piece, int intervalMs, QObject *parent)
    : QObject(parent)
    , m_head(head)
    , m_piece(piece)
{
    // A zero-time timer would starve the event loop of the events a client in this thread needs.
    m_pace.setInterval(qMax(1, intervalMs));
    connect(&m_pace, &QTimer::timeout, this, &EndlessHttpServer::sendMore);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                if (m_socket == socket) {
                    m_socket = nullptr;
                    m_pace.stop();
                }
                socket->deleteLater();
            });
        }
    });
}

bool EndlessHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost);
}

QUrl EndlessHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

bool EndlessHttpServer::hasOpenConnection() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void EndlessHttpServer::onReadyRead(QTcpSocket *socket)
{
    if (m_socket == socket) {
        socket->readAll();
        return;
    }
    m_request += socket->readAll();
    if (!m_request.contains("\r\n\r\n"))
        return;
    m_socket = socket;
    socket->write(m_head);
    m_pace.start();
}

void EndlessHttpServer::sendMore()
{
    // Only as fast as the client reads, so that this side does not pile up memory instead.
    if (m_socket && m_socket->bytesToWrite() < 1024 * 1024)
        m_socket->write(m_piece);
}

} // namespace ivoreld::test
