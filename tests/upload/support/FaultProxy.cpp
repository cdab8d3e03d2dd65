/*
 * Relays HTTP requests from loopback clients to a port on the same machine and lets queued rules
 * interfere on the way. A complete request is logged and announced, then the first rule that fits
 * it decides whether it is forwarded, parked until release(), ignored, cut off or answered here.
 * Its index in the request log travels with it, so that the status can be filled in when the
 * answer is through; the log only grows, which keeps these indexes valid. A client connection
 * carries one request and is closed after the answer.
 */
#include "FaultProxy.h"

#include <QTcpSocket>

namespace ivoreld::test
{

FaultProxy::FaultProxy(quint16 upstreamPort, QObject *parent)
    : QObject(parent)
    , m_upstreamPort(upstreamPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            m_sockets << client;
            connect(client, &QTcpSocket::readyRead, this, [this, client] { onReadyRead(client); });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            // The buffer lives as long as the socket object. Dropping it on destruction means that
            // a later socket at the same address starts empty.
            connect(client, &QObject::destroyed, this, [this, client] { m_buffers.remove(client); });
        }
    });
}

FaultProxy::~FaultProxy()
{
    // The list is not pruned while running; its QPointers turn null when sockets are deleted.
    // Handlers are cut first, so that abort() and delete do not call back into this object.
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
        if (socket) {
            socket->disconnect(this);
            socket->abort();
            delete socket.data();
        }
    }
}

bool FaultProxy::listen()
{
    return m_server.listen(QHostAddress::LocalHost);
}

void FaultProxy::failNext(int count, int status, const QByteArray &body, const QByteArray &method)
{
    for (int i = 0; i < count; ++i)
        m_rules << Rule { Action::Fail, method, status, body };
}

void FaultProxy::hangNext(int count, const QByteArray &method)
{
    for (int i = 0; i < count; ++i)
        m_rules << Rule { Action::Hang, method, 0, {} };
}

void FaultProxy::closeNext(int count, const QByteArray &method)
{
    for (int i = 0; i < count; ++i)
        m_rules << Rule { Action::Close, method, 0, {} };
}

void FaultProxy::holdNext(int count, const QByteArray &method)
{
    for (int i = 0; i < count; ++i)
        m_rules << Rule { Action::Hold, method, 0, {} };
}

void FaultProxy::release()
{
    // The list is emptied before anything is forwarded, so a request held from now on waits for
    // the next release.
    const QList<Pending> held = std::exchange(m_held, {});
    for (const Pending &pending : held)
        forward(pending);
}

QList<FaultProxy::Request> FaultProxy::requests(const QByteArray &method) const
{
    QList<Request> result;
    for (const Request &request : m_requests) {
        if (request.method == method)
            result << request;
    }
    return result;
}

void FaultProxy::onReadyRead(QTcpSocket *client)
{
    // This reference into the hash must not be used after dispatch(), which may close the client.
    // The request is therefore copied out and removed from the buffer first.
    QByteArray &buffer = m_buffers[client];
    buffer += client->readAll();
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        for (const QByteArray &line : lines) {
            // Header names are case-insensitive. 15 is the length of "content-length:", and
            // without the header the body counts as empty.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < headEnd + 4 + length)
            return;
        const QByteArray raw = buffer.left(headEnd + 4 + length);
        buffer.remove(0, raw.size());
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        dispatch(client, raw, requestLine.value(0), requestLine.value(1));
        // One request per client connection: the answer closes it.
        return;
    }
}

void FaultProxy::dispatch(QTcpSocket *client, const QByteArray &raw, const QByteArray &method, const QByteArray &path)
{
    m_requests << Request { method, path, 0 };
    const int index = m_requests.size() - 1;
    // The signal comes before the rules are looked at, so a slot connected directly can still
    // queue a rule for this very request.
    Q_EMIT requestReceived();

    Rule rule;
    // Rules for another method are passed over and keep their place. With a Hang for PUT queued
    // before a Fail for any method, a GET takes the Fail and the next PUT still hangs. When
    // nothing fits, the default rule forwards.
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        if (m_rules.at(i).method.isEmpty() || m_rules.at(i).method == method) {
            rule = m_rules.takeAt(i);
            break;
        }
    }
    switch (rule.action) {
    case Action::Forward:
        forward(Pending { client, raw, index });
        return;
    case Action::Hold:
        m_held << Pending { client, raw, index };
        return;
    case Action::Hang:
        return;
    case Action::Close:
        client->abort();
        return;
    case Action::Fail: {
        // A made-up answer sets the status at once. Hang and Close leave it at 0, since no answer
        // went back.
        m_requests[index].status = rule.status;
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(rule.status) + " Fault\r\nConnection: close\r\n";
        if (!rule.body.isEmpty())
            answer += "Content-Type: application/xml\r\n";
        answer += "Content-Length: " + QByteArray::number(rule.body.size()) + "\r\n\r\n" + rule.body;
        client->write(answer);
        // Unlike abort(), this sends what was written before it closes the connection.
        client->disconnectFromHost();
        Q_EMIT answered();
        return;
    }
    }
}

QByteArray FaultProxy::withConnectionClose(const QByteArray &raw)
{
    // Swaps the client's Connection header for "close", so that the upstream ends the connection
    // after its answer. forward() relies on that to know the answer is complete without parsing
    // it. The body is passed on byte for byte.
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    QList<QByteArray> lines = raw.left(headEnd).split('\n');
    QByteArray head;
    for (const QByteArray &line : lines) {
        if (!line.toLower().startsWith("connection:"))
            head += line.trimmed() + "\r\n";
    }
    return head + "Connection: close\r\n\r\n" + raw.mid(headEnd + 4);
}

void FaultProxy::forward(const Pending &pending)
{
    // A client that gave up while its request was held is dropped here: the upstream never sees
    // the request and its status stays 0.
    if (!pending.client)
        return;
    auto *upstream = new QTcpSocket(this);
    const QPointer<QTcpSocket> client = pending.client;
    const int index = pending.index;
    // Shared by the two handlers below, which collect the answer in it; the disconnected handler
    // frees it.
    auto *response = new QByteArray;
    connect(upstream, &QTcpSocket::connected, upstream,
        [upstream, raw = withConnectionClose(pending.raw)] { upstream->write(raw); });
    connect(upstream, &QTcpSocket::readyRead, this, [upstream, client, response] {
        const QByteArray chunk = upstream->readAll();
        *response += chunk;
        if (client)
            client->write(chunk);
    });
    connect(upstream, &QTcpSocket::disconnected, this, [this, upstream, client, response, index] {
        // Bytes may still be unread when the connection ends, so they are passed on before the
        // client is closed.
        const QByteArray rest = upstream->readAll();
        *response += rest;
        // In "HTTP/1.1 200 OK" the three characters from position 9 are "200". An upstream that
        // closed without a word gives 0. The status is set before answered() so that listeners can
        // read it.
        m_requests[index].status = response->mid(9, 3).toInt();
        if (client) {
            client->write(rest);
            client->disconnectFromHost();
        }
        delete response;
        upstream->deleteLater();
        Q_EMIT answered();
    });
    upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
}

} // namespace ivoreld::test
