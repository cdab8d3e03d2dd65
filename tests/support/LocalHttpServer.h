#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <memory>

class QTcpSocket;

namespace ivoreld::test
{

// One request as it arrived on the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray target; // the request target exactly as sent (path and query, still escaped)
    QList<QPair<QByteArray, QByteArray>> headers; // in arrival order, names as sent
    QByteArray body; // de-chunked when sent chunked

    // The first value of a header, name compared without regard to case; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// What the server does with one request.
struct ScriptedResponse {
    enum class Kind {
        Answer, // send status, headers and body
        CloseConnection, // close the connection without a byte of answer
        NoAnswer, // keep the connection open and never answer
        Raw, // send body as it is, whatever it holds, then close the connection
        Trickle, // send status and headers, then the body a piece at a time at a set pace
    };

    Kind kind = Kind::Answer;
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qsizetype pieceBytes = 0; // Trickle: bytes per piece
    int intervalMs = 0; // Trickle: pause between pieces

    static ScriptedResponse answer(
        int status, const QByteArray &body = QByteArray(), const QByteArray &contentType = QByteArray());
    // An S3-style XML error document; an empty message leaves the Message element out.
    static ScriptedResponse xmlError(int status, const QByteArray &code, const QByteArray &message = QByteArray());
    static ScriptedResponse redirect(int status, const QByteArray &location);
    static ScriptedResponse closeConnection();
    static ScriptedResponse noAnswer();
    static ScriptedResponse raw(const QByteArray &bytes);
    // A slow server: the whole body is announced and arrives piece by piece.
    static ScriptedResponse trickle(const QByteArray &body, qsizetype pieceBytes, int intervalMs);
};

// A small HTTP/1.1 server on loopback for tests: it records every request and answers from a
// script (queued responses first, then a handler, then the default response), so that a test can
// make a peer misbehave on demand and check the bytes a client sent.
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest &request)>;

    explicit LocalHttpServer(QObject *parent = nullptr);
    ~LocalHttpServer() override;

    // Serve HTTPS with this configuration (certificate and private key) instead of plain HTTP.
    // Call before listen().
    void setTlsConfiguration(const QSslConfiguration &configuration);
    bool listen(const QHostAddress &address = QHostAddress::LocalHost);
    quint16 port() const;
    // http(s)://<address>:<port> with the given path ("/" by default); IPv6 addresses in brackets.
    QUrl url(const QString &path = QStringLiteral("/")) const;

    void enqueue(const ScriptedResponse &response);
    void setHandler(Handler handler);
    void setDefaultResponse(const ScriptedResponse &response);
    // How a request with "Expect: 100-continue" is met.
    enum class Expectation {
        Continue, // told to go ahead (the default)
        Ignore, // left to send its body when it tires of waiting
        Reject, // answered 417 on its headers, and the connection closed
        AnswerEarly, // answered 200 on its headers, before a byte of the body is read
    };
    void setExpectation(Expectation expectation) { m_expectation = expectation; }

    QList<RecordedRequest> requests() const { return m_requests; }
    RecordedRequest lastRequest() const { return m_requests.isEmpty() ? RecordedRequest() : m_requests.last(); }
    int requestCount() const { return m_requests.size(); }
    // Connections accepted so far, also those that never sent a complete request.
    int connectionCount() const { return m_connectionCount; }

Q_SIGNALS:
    void requestReceived(const ivoreld::test::RecordedRequest &request);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    // Parses one complete request off the front of the buffer; false when more bytes are needed.
    static bool takeRequest(QByteArray &buffer, RecordedRequest &request);
    ScriptedResponse responseFor(const RecordedRequest &request);
    static QByteArray serialise(const ScriptedResponse &response);
    static void trickle(QTcpSocket *socket, const ScriptedResponse &response);

    std::unique_ptr<QTcpServer> m_server;
    QSslConfiguration m_tls;
    bool m_useTls = false;
    QList<ScriptedResponse> m_queue;
    Handler m_handler;
    ScriptedResponse m_default;
    QList<RecordedRequest> m_requests;
    QList<QTcpSocket *> m_sockets;
    int m_connectionCount = 0;
    Expectation m_expectation = Expectation::Continue;
};

} // namespace ivoreld::test
