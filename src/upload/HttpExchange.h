#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <functional>

#include "upload/HttpResponseParser.h"

class QNetworkAccessManager;
class QTimer;

namespace ivoreld
{

// One HTTP/1.1 request on a connection of its own, with the body handed to the socket whole.
//
// The network access manager moves an upload body from the owner's thread to its HTTP thread
// 16 KiB per round trip between the two threads, which for a screenshot of a few megabytes more
// than doubles the time of the upload. Requests that go straight to the server are sent here
// instead; requests through a proxy stay with the manager, which speaks to proxies properly.
//
// Nothing is followed, cached or decompressed: the request goes out exactly as given, the first
// final answer is reported, and the connection is dropped after it.
class HttpExchange : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(const HttpAnswer &answer)>;

    struct Request {
        QByteArray method;
        QUrl url; // http or https; its path escaped exactly as it is to be sent
        QList<QPair<QByteArray, QByteArray>> headers; // written in this order, "Host" included
        QByteArray body;
        // The request fails when nothing is sent or received for this long,
        int inactivityTimeoutMs = 120000;
        // and when it has not ended after this long in all.
        int deadlineMs = 600000;
    };

    // More than this is not read from an answer: the answers wanted are a status and a short
    // document, and a server that sends without end must not keep the request going.
    static constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;

    // Bodies from this size on are sent only once the server has accepted the request's headers
    // (Expect: 100-continue), so that a refusal (a wrong key, a missing bucket) costs no upload
    // and arrives intact instead of as a connection reset in the middle of the body. A server that
    // refuses the expectation itself (417) gets the request again without it.
    static constexpr qsizetype kExpectContinueFrom = 1024 * 1024;
    // How long to wait for that acceptance before sending the body anyway, for servers that
    // ignore the expectation.
    static constexpr int kContinueWaitMs = 1000;

    // Whether the network access manager would reach this URL without a proxy.
    static bool goesDirect(const QNetworkAccessManager *network, const QUrl &url);

    // Starts the request at once. The callback runs exactly once, from the event loop, after the
    // exchange has been scheduled for deletion; it never runs if the parent is destroyed first.
    static void send(const Request &request, QObject *parent, Callback done);

private:
    HttpExchange(Callback done, QObject *parent);

    void start();
    void retryWithoutExpectation();
    void writeRequest();
    void writeBody();
    void readAnswer();
    void onSocketError(QAbstractSocket::SocketError error);
    void onClosed();
    // Feeds what has arrived to the parser; true when the exchange is done with this connection.
    bool takeAvailable();
    void onTimeout();
    void conclude(const HttpAnswer &answer);
    void concludeWithError(const QString &reason, bool lasting = false);
    // Whether the whole body has left this program; a success before that stored nothing whole.
    bool bodySent() const;

    Callback m_done;
    Request m_request;
    QAbstractSocket *m_socket = nullptr;
    QTimer *m_idleTimer = nullptr;
    QTimer *m_continueTimer = nullptr;
    QTimer *m_deadlineTimer = nullptr;
    QByteArray m_head;
    QString m_tlsErrors;
    HttpResponseParser m_parser;
    bool m_mayExpectContinue = true;
    bool m_awaitingContinue = false;
    bool m_bodyWritten = false;
    qint64 m_answerBytes = 0;
    bool m_concluded = false;
};

} // namespace ivoreld
