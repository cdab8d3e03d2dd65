#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

class QTcpSocket;

namespace ivoreld::test
{

// A server whose answer never ends: once a request's head is in, it sends the given head and
// then the same piece again and again, at a set pace (at most every millisecond), so
// that a client's limits on time and size can be seen to hold.
class EndlessHttpServer : public QObject
{
    Q_OBJECT

public:
    EndlessHttpServer(const QByteArray &head, const QByteArray &piece, int intervalMs, QObject *parent = nullptr);

    bool listen();
    QUrl url(const QString &path = QStringLiteral("/")) const;
    // Whether a connection is still open: a client that gave up has closed it.
    bool hasOpenConnection() const;

private:
    void onReadyRead(QTcpSocket *socket);
    void sendMore();

    QTcpServer m_server;
    QTimer m_pace;
    QByteArray m_head;
    QByteArray m_piece;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_request;
};

} // namespace ivoreld::test
