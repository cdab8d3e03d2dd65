/*
 * Answers a small JSON-over-HTTP API for short links on loopback, with its state held in memory.
 * Bytes are gathered per socket until a whole request is there; the request is then logged,
 * announced with requestReceived, and either uses up the oldest queued fault or is served from the
 * stored links, domains and folders. Faults do not look at the request they hit, so a test has to
 * queue them in the order it expects requests. Connections stay open after a normal answer, and
 * one socket can carry several requests in a row.
 */
#include "FakeLinksService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace ivoreld::test
{

FakeLinksService::FakeLinksService(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_sockets << socket;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            // Both containers must forget the socket before deleteLater: m_sockets because the
            // destructor deletes what is listed there, m_buffers because its key would otherwise
            // outlive the object.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_sockets.removeAll(socket);
                m_buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

FakeLinksService::~FakeLinksService()
{
    // abort() emits disconnected, whose handler would shrink m_sockets during this loop and
    // schedule a second deletion. Cutting the connections to this object first prevents both.
    for (QTcpSocket *socket : std::as_const(m_sockets)) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

bool FakeLinksService::listen()
{
    // No port is given, so the system picks a free one. That makes port() and apiBaseUrl()
    // meaningful only after this has succeeded.
    return m_server.listen(QHostAddress::LocalHost);
}

QString FakeLinksService::apiBaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/api").arg(port());
}

void FakeLinksService::failNext(int count, int status, const QByteArray &body)
{
    for (int i = 0; i < count; ++i)
        m_faults << Fault { Fault::Kind::Answer, status, body, {} };
}

void FakeLinksService::hangNext(int count)
{
    for (int i = 0; i < count; ++i)
        m_faults << Fault { Fault::Kind::Hang, 0, {}, {} };
}

void FakeLinksService::closeNext(int count)
{
    for (int i = 0; i < count; ++i)
        m_faults << Fault { Fault::Kind::Close, 0, {}, {} };
}

void FakeLinksService::redirectNext(int status, const QByteArray &location)
{
    m_faults << Fault { Fault::Kind::Answer, status, {}, location };
}

const FakeLinksService::Link *FakeLinksService::linkWithSlug(const QString &slug) const
{
    // Slugs are compared without their domain, so one slug counts as used across all domains. The
    // returned pointer refers into m_links and must not be kept past the removal of that link.
    for (const Link &link : m_links) {
        if (link.slug == slug)
            return &link;
    }
    return nullptr;
}

void FakeLinksService::onReadyRead(QTcpSocket *socket)
{
    // The buffer is taken out of the hash while requests are handled, because a slot or a Close
    // fault may end the connection and run the disconnected handler in the middle of the loop.
    QByteArray buffer = m_buffers.take(socket) + socket->readAll();
    const QPointer<QTcpSocket> guard(socket);
    Request request;
    // One read can hold several requests, or half of one. The loop serves the complete ones and
    // stops once the socket is gone or closed, as nobody is left to answer.
    while (guard && guard->state() == QAbstractSocket::ConnectedState && takeRequest(buffer, request)) {
        m_requests << request;
        Q_EMIT requestReceived();
        handle(socket, request);
    }
    // The unfinished rest is put back only for a socket still listed. Reinserting it after the
    // disconnected handler ran would leave an entry for a dead pointer.
    if (guard && m_sockets.contains(socket))
        m_buffers.insert(socket, buffer);
}

bool FakeLinksService::takeRequest(QByteArray &buffer, Request &request)
{
    // Returns false and leaves the buffer untouched until head and body are both complete. With
    // the blank line found at 100 and a Content-Length of 20, it waits for 124 bytes and then
    // removes exactly those.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes off.
    // value() yields empty parts for a malformed request line instead of asserting.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request = Request();
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // A missing or unreadable Content-Length counts as 0, so the request is taken to end with its
    // head.
    const qsizetype length = request.headers.value("content-length").toLongLong();
    if (buffer.size() < headEnd + 4 + length)
        return false;
    request.body = buffer.mid(headEnd + 4, length);
    buffer.remove(0, headEnd + 4 + length);
    return true;
}

void FakeLinksService::handle(QTcpSocket *socket, const Request &request)
{
    // A queued fault replaces serving altogether: a create that meets one stores no link. Hang
    // leaves the connection open and silent, while Close drops it without an answer.
    if (!m_faults.isEmpty()) {
        const Fault fault = m_faults.takeFirst();
        if (fault.kind == Fault::Kind::Hang)
            return;
        if (fault.kind == Fault::Kind::Close) {
            socket->abort();
            return;
        }
        send(socket, Answer { fault.status, fault.body, fault.location });
        return;
    }
    // The answer is worked out on arrival, so that a slow answer still reflects the order in
    // which requests reached the service.
    const Answer answer = serve(request);
    if (m_answerDelayMs <= 0) {
        send(socket, answer);
        return;
    }
    // The socket may be deleted before the delay is over, hence the QPointer. Using this object as
    // context cancels the call when the service itself is destroyed.
    QTimer::singleShot(m_answerDelayMs, this, [this, socket = QPointer<QTcpSocket>(socket), answer] {
        if (socket)
            send(socket, answer);
    });
}

FakeLinksService::Answer FakeLinksService::error(int status, const QString &code, const QString &message)
{
    // Errors have the shape {"error": {"code": ..., "message": ...}}.
    const QJsonObject detail { { QLatin1String("code"), code }, { QLatin1String("message"), message } };
    return Answer { status, QJsonDocument(QJsonObject { { QLatin1String("error"), detail } }).toJson(), {} };
}

FakeLinksService::Answer FakeLinksService::serve(const Request &request)
{
    // The key is checked before the path, so a wrong key gets 401 even for an endpoint that does
    // not exist.
    if (request.headers.value("authorization") != "Bearer " + m_apiKey.toUtf8())
        return error(401, QStringLiteral("unauthorized"), QStringLiteral("Invalid API key."));
    if (request.method == "POST" && request.path == "/api/links")
        return createLink(request);
    if (request.method == "DELETE" && request.path.startsWith("/api/links/")) {
        bool number = false;
        // 11 is the length of "/api/links/", so "/api/links/7" gives 7. Anything that is not a
        // number, or an id already removed, ends in 404; deleting the same link twice therefore
        // fails the second time.
        const qint64 id = request.path.mid(11).toLongLong(&number);
        if (!number || !m_links.remove(id))
            return error(404, QStringLiteral("not_found"), QStringLiteral("No such link."));
        return Answer { 204, {}, {} };
    }
    // Raw bodies come before the built lists, so that a test can replace them with something
    // malformed. The path has to match exactly.
    if (request.method == "GET" && m_listBodies.contains(request.path))
        return Answer { 200, m_listBodies.value(request.path), {} };
    if (request.method == "GET" && request.path == "/api/domains") {
        QJsonArray items;
        for (const QString &domain : std::as_const(m_domains))
            items.append(QJsonObject { { QLatin1String("domain"), domain } });
        return Answer { 200, QJsonDocument(QJsonObject { { QLatin1String("items"), items } }).toJson(), {} };
    }
    if (request.method == "GET" && request.path == "/api/folders") {
        QJsonArray items;
        for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it)
            items.append(QJsonObject { { QLatin1String("id"), it.key() }, { QLatin1String("name"), it.value() } });
        return Answer { 200, QJsonDocument(QJsonObject { { QLatin1String("items"), items } }).toJson(), {} };
    }
    return error(404, QStringLiteral("not_found"), QStringLiteral("No such endpoint."));
}

FakeLinksService::Answer FakeLinksService::createLink(const Request &request)
{
    QJsonParseError parseError;
    const QJsonObject body = QJsonDocument::fromJson(request.body, &parseError).object();
    if (parseError.error != QJsonParseError::NoError || request.headers.value("content-type") != "application/json")
        return error(400, QStringLiteral("bad_request"), QStringLiteral("The body is not JSON."));
    Link link;
    link.domain = body.value(QLatin1String("domain")).toString();
    link.target = body.value(QLatin1String("target")).toString();
    link.slug = body.value(QLatin1String("slug")).toString();
    link.title = body.value(QLatin1String("title")).toString();
    link.folderId = body.value(QLatin1String("folder_id")).toInteger();
    // The checks run in a fixed order and the first that fails decides the answer: an unknown
    // domain is reported even when the target is missing too.
    if (!m_domains.contains(link.domain))
        return error(400, QStringLiteral("domain_not_found"), QStringLiteral("Unknown domain."));
    if (link.target.isEmpty())
        return error(400, QStringLiteral("bad_request"), QStringLiteral("A target is required."));
    // An absent folder_id and a 0 both read as 0, so presence is tested separately: without the
    // field no folder is looked up.
    if (body.contains(QLatin1String("folder_id")) && !m_folders.contains(link.folderId))
        return error(404, QStringLiteral("folder_not_found"), QStringLiteral("Folder not found."));
    // The service's own choice goes through the same conflict check. A second create without a
    // slug thus gets 422, unless the chosen slug was changed or the first link deleted.
    if (link.slug.isEmpty())
        link.slug = m_chosenSlug;
    if (m_takenSlugs.contains(link.slug) || linkWithSlug(link.slug))
        return error(422, QStringLiteral("slug_taken"), QStringLiteral("This slug is already in use."));
    // The counter only grows, so the id of a deleted link is not given out again.
    link.id = m_nextId++;
    m_links.insert(link.id, link);
    const QJsonObject answer { { QLatin1String("id"), link.id }, { QLatin1String("domain"), link.domain },
        { QLatin1String("slug"), link.slug }, { QLatin1String("target"), link.target } };
    return Answer { 201, QJsonDocument(answer).toJson(QJsonDocument::Compact), {} };
}

void FakeLinksService::send(QTcpSocket *socket, const Answer &answer)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n";
    // The content type follows from the body: what does not parse as JSON is labelled HTML, like
    // an error page from a web server in between.
    if (!answer.body.isEmpty())
        head += QJsonDocument::fromJson(answer.body).isNull() ? "Content-Type: text/html\r\n"
                                                              : "Content-Type: application/json\r\n";
    if (!answer.location.isEmpty())
        head += "Location: " + answer.location + "\r\n";
    // As the connection stays open, the length is what tells the client where the answer ends.
    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n";
    socket->write(head + answer.body);
}

} // namespace ivoreld::test
