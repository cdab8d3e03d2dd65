/*
 * Turns the bytes of each connection into recorded requests and answers them as the test has
 * scripted. Bytes collect in a "buffer" property on the socket; onReadyRead() cuts complete
 * requests off its front, records and announces each one, picks a response and then writes,
 * delays, withholds or closes. Everything runs on signals in the event loop, so a client in the
 * same thread must not block it. Sockets stay in m_sockets until they disconnect or the server is
 * destroyed.
 */
#include "support/LocalHttpServer.h"

#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace ivoreld::test
{

namespace
{

// A status without an entry still gets a phrase, so the status line keeps its three parts: 418
// goes out as "HTTP/1.1 418 Status".
const char *reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

// Tells a header sent with an empty value from one that is absent, which header() alone cannot do.
bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

ScriptedResponse ScriptedResponse::answer(int status, const QByteArray &body, const QByteArray &contentType)
{
    ScriptedResponse response;
    response.status = status;
    response.body = body;
    if (!contentType.isEmpty())
        response.headers.append({ QByteArrayLiteral("Content-Type"), contentType });
    return response;
}

ScriptedResponse ScriptedResponse::xmlError(int status, const QByteArray &code, const QByteArray &message)
{
    // Code and message go in as they are, so markup characters in them must already be escaped.
    QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code>";
    if (!message.isEmpty())
        body += "<Message>" + message + "</Message>";
    body += "<RequestId>4442587FB7D0A2F9</RequestId></Error>";
    return answer(status, body, QByteArrayLiteral("application/xml"));
}

ScriptedResponse ScriptedResponse::redirect(int status, const QByteArray &location)
{
    // The body stays empty, so serialise() adds "Content-Length: 0" and the client need not wait
    // for the connection to close.
    ScriptedResponse response = answer(status);
    response.headers.append({ QByteArrayLiteral("Location"), location });
    return response;
}

ScriptedResponse ScriptedResponse::closeConnection()
{
    ScriptedResponse response;
    response.kind = Kind::CloseConnection;
    return response;
}

ScriptedResponse ScriptedResponse::noAnswer()
{
    ScriptedResponse response;
    response.kind = Kind::NoAnswer;
    return response;
}

ScriptedResponse ScriptedResponse::raw(const QByteArray &bytes)
{
    ScriptedResponse response;
    response.kind = Kind::Raw;
    response.body = bytes;
    return response;
}

ScriptedResponse ScriptedResponse::trickle(const QByteArray &body, qsizetype pieceBytes, int intervalMs)
{
    ScriptedResponse response = answer(200, body);
    response.kind = Kind::Trickle;
    // A piece of zero bytes would never move the offset in trickle() forward, and its timer would
    // never stop.
    response.pieceBytes = std::max<qsizetype>(1, pieceBytes);
    response.intervalMs = intervalMs;
    return response;
}

LocalHttpServer::LocalHttpServer(QObject *parent)
    : QObject(parent)
{
}

LocalHttpServer::~LocalHttpServer()
{
    // Disconnecting comes first because abort() emits disconnected(), whose handler would change
    // m_sockets during this loop and schedule a second deletion of the socket.
    for (QTcpSocket *socket : std::as_const(m_sockets)) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

void LocalHttpServer::setTlsConfiguration(const QSslConfiguration &configuration)
{
    m_tls = configuration;
    m_useTls = true;
}

bool LocalHttpServer::listen(const QHostAddress &address)
{
    // The kind of server is fixed here; setting the TLS configuration later would change the
    // scheme in url() but not this server.
    if (m_useTls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(m_tls);
        // Handed over only once the handshake has completed.
        connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, &LocalHttpServer::onNewConnection);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
        connect(m_server.get(), &QTcpServer::newConnection, this, &LocalHttpServer::onNewConnection);
    }
    // Port 0 lets the system pick a free port, so tests running side by side do not collide;
    // port() tells which one it was.
    return m_server->listen(address, 0);
}

quint16 LocalHttpServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QUrl LocalHttpServer::url(const QString &path) const
{
    QUrl url;
    url.setScheme(m_useTls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(m_server ? m_server->serverAddress().toString() : QString());
    url.setPort(port());
    // setPath() takes the text as decoded, so a "?" in it becomes part of the path and does not
    // start a query.
    url.setPath(path);
    return url;
}

void LocalHttpServer::enqueue(const ScriptedResponse &response)
{
    m_queue.append(response);
}

// An empty handler switches this step off, and requests fall through to the default response.
void LocalHttpServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void LocalHttpServer::setDefaultResponse(const ScriptedResponse &response)
{
    m_default = response;
}

void LocalHttpServer::onNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is drained each time.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        // Owned here rather than by the server, so that the destructor can close them all.
        socket->setParent(nullptr);
        m_sockets.append(socket);
        socket->setProperty("buffer", QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Taken off the list before deletion, so the destructor never meets a dangling
            // pointer. The deletion is deferred because this runs inside the socket's own signal.
            m_sockets.removeOne(socket);
            socket->deleteLater();
        });
    }
}

void LocalHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // Like common servers, let a client that waits for leave to send its body go ahead.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    // The head stays at the front of the buffer while the body arrives, so "continued" keeps the
    // interim answer from being sent again on each read. The leading line break in the pattern
    // ties the match to the start of a header line.
    if (m_expectation != Expectation::Ignore && headEnd >= 0 && !socket->property("continued").toBool()
        && buffer.left(headEnd).toLower().contains("\r\nexpect: 100-continue")) {
        // The request is not recorded, as takeRequest() is never reached. The connection stays
        // open, but nothing more is read from it here.
        if (m_expectation == Expectation::AnswerEarly) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
            socket->setProperty("buffer", QByteArray());
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            return;
        }
        // Not recorded either. disconnectFromHost() sends the pending answer before it closes.
        if (m_expectation == Expectation::Reject) {
            socket->write("HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->setProperty("buffer", QByteArray());
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            socket->disconnectFromHost();
            return;
        }
        socket->setProperty("continued", true);
        socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    RecordedRequest request;
    // One read may hold several requests; they are taken in order until only an incomplete one, or
    // nothing, is left.
    while (takeRequest(buffer, request)) {
        socket->setProperty("continued", false);
        // Recorded before the signal and the choice of response, so a slot or handler already
        // finds this request in requests().
        m_requests.append(request);
        Q_EMIT requestReceived(request);
        const ScriptedResponse response = responseFor(request);
        if (response.kind == ScriptedResponse::Kind::CloseConnection) {
            socket->setProperty("buffer", QByteArray());
            socket->disconnectFromHost();
            return;
        }
        if (response.kind == ScriptedResponse::Kind::NoAnswer) {
            // Whatever else arrives on this connection is ignored too.
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            return;
        }
        // No status line or length is added, so closing the connection marks the end of the bytes.
        if (response.kind == ScriptedResponse::Kind::Raw) {
            socket->write(response.body);
            socket->setProperty("buffer", QByteArray());
            socket->disconnectFromHost();
            return;
        }
        // Only the head is written now; the pieces follow from a timer once control is back in the
        // event loop.
        if (response.kind == ScriptedResponse::Kind::Trickle) {
            trickle(socket, response);
            request = RecordedRequest();
            continue;
        }
        socket->write(serialise(response));
        request = RecordedRequest();
    }
    // The unfinished rest waits here for the next readyRead().
    socket->setProperty("buffer", buffer);
}

// Buffer and request change only on success, so after false the caller can try again from the
// start with more bytes.
bool LocalHttpServer::takeRequest(QByteArray &buffer, RecordedRequest &request)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // value() gives empty bytes for a missing part, so a short request line leaves method or
    // target empty instead of reading out of range.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    RecordedRequest parsed;
    parsed.method = requestLine.value(0);
    parsed.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Splits at the first colon, so "Host: localhost:8080" keeps "localhost:8080" as its
        // value; lines without a colon or a name are skipped.
        if (colon > 0)
            parsed.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }

    qsizetype position = headerEnd + 4;
    // Chunked encoding takes precedence over any Content-Length.
    if (parsed.header(QByteArrayLiteral("Transfer-Encoding")).toLower().contains("chunked")) {
        for (;;) {
            const qsizetype sizeEnd = buffer.indexOf("\r\n", position);
            if (sizeEnd < 0)
                return false;
            bool ok = false;
            // The size is hexadecimal and anything after ";" is dropped: "1a;x=1" means 26 bytes.
            const qsizetype size
                = buffer.mid(position, sizeEnd - position).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok)
                return false;
            // Both twos are line breaks, after the size and after the data. For "4\r\ndata\r\n" at
            // position 0, sizeEnd is 1 and 1 + 2 + 4 + 2 = 9 bytes are needed.
            if (buffer.size() < sizeEnd + 2 + size + 2)
                return false;
            parsed.body += buffer.mid(sizeEnd + 2, size);
            position = sizeEnd + 2 + size + 2;
            if (size == 0)
                break;
        }
    } else {
        // A missing header reads as 0, so a plain GET is complete at the end of its head.
        const qsizetype length = parsed.header(QByteArrayLiteral("Content-Length")).toLongLong();
        if (buffer.size() < position + length)
            return false;
        parsed.body = buffer.mid(position, length);
        position += length;
    }
    buffer.remove(0, position);
    request = parsed;
    return true;
}

ScriptedResponse LocalHttpServer::responseFor(const RecordedRequest &request)
{
    // A queued response serves one request; the handler and the default serve any number.
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    if (m_handler)
        return m_handler(request);
    return m_default;
}

void LocalHttpServer::trickle(QTcpSocket *socket, const ScriptedResponse &response)
{
    // The full length is set by hand because the body is cleared; serialise() would otherwise
    // announce 0.
    ScriptedResponse head = response;
    head.body.clear();
    head.headers.append({ QByteArrayLiteral("Content-Length"), QByteArray::number(response.body.size()) });
    socket->write(serialise(head));
    // The timer belongs to the socket: a closed connection stops it.
    auto *pace = new QTimer(socket);
    // Shared so that the count lives on between ticks; the lambda's own captures are constant.
    auto sent = std::make_shared<qsizetype>(0);
    connect(pace, &QTimer::timeout, socket, [socket, pace, sent, response] {
        // mid() clips the last piece: 10 bytes in pieces of 4 go out as 4, 4 and 2, and the count
        // reaches 12, which stops the timer.
        socket->write(response.body.mid(*sent, response.pieceBytes));
        *sent += response.pieceBytes;
        if (*sent >= response.body.size())
            pace->stop();
    });
    // The first piece leaves one interval after the head, not with it.
    pace->start(response.intervalMs);
}

QByteArray LocalHttpServer::serialise(const ScriptedResponse &response)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    bool hasLength = false;
    for (const auto &[name, value] : response.headers) {
        bytes += name + ": " + value + "\r\n";
        // A length given by the test wins over the computed one, so a response can announce a size
        // that differs from its body.
        hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    if (!hasLength)
        bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    bytes += "\r\n" + response.body;
    return bytes;
}

} // namespace ivoreld::test
