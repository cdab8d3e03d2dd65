#include "upload/HttpExchange.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include "upload/TransferLimits.h"

namespace ivoreld
{

bool HttpExchange::goesDirect(const QNetworkAccessManager *network, const QUrl &url)
{
    // The same choice the manager makes: its own factory, else its own proxy, else the
    // application's proxy settings (which may come from the system).
    const QNetworkProxyQuery query(url);
    QList<QNetworkProxy> proxies;
    if (QNetworkProxyFactory *factory = network->proxyFactory())
        proxies = factory->queryProxy(query);
    else if (network->proxy().type() != QNetworkProxy::DefaultProxy)
        proxies = { network->proxy() };
    else
        proxies = QNetworkProxyFactory::proxyForQuery(query);
    return proxies.isEmpty() || proxies.first().type() == QNetworkProxy::NoProxy;
}

void HttpExchange::send(const Request &request, QObject *parent, Callback done)
{
    auto *exchange = new HttpExchange(std::move(done), parent);
    exchange->m_request = request;
    exchange->start();
}

HttpExchange::HttpExchange(Callback done, QObject *parent)
    : QObject(parent)
    , m_done(std::move(done))
    , m_idleTimer(new QTimer(this))
    , m_continueTimer(new QTimer(this))
    , m_deadlineTimer(new QTimer(this))
{
    m_deadlineTimer->setSingleShot(true);
    connect(m_deadlineTimer, &QTimer::timeout, this, [this] { concludeWithError(answerTooSlowText()); });
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, &HttpExchange::onTimeout);
    m_continueTimer->setSingleShot(true);
    m_continueTimer->setInterval(kContinueWaitMs);
    connect(m_continueTimer, &QTimer::timeout, this, &HttpExchange::writeBody);
}

void HttpExchange::start()
{
    const Request &request = m_request;
    const QUrl &url = request.url;
    const bool secure = url.scheme() == QLatin1String("https");
    if ((!secure && url.scheme() != QLatin1String("http")) || url.host().isEmpty()) {
        concludeWithError(tr("%1 is not a web address.").arg(url.toString(QUrl::FullyEncoded)), true);
        return;
    }
    if (secure && !QSslSocket::supportsSsl()) {
        concludeWithError(tr("This system has no TLS support for https addresses."), true);
        return;
    }

    for (const auto &[name, value] : request.headers) {
        // A line break would end the header early and start another of the caller's choosing.
        if (name.contains('\r') || name.contains('\n') || value.contains('\r') || value.contains('\n')) {
            concludeWithError(tr("The request header %1 holds a line break.").arg(QString::fromLatin1(name)), true);
            return;
        }
    }

    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = QByteArrayLiteral("/");
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    m_head = request.method + ' ' + target + " HTTP/1.1\r\n";
    for (const auto &[name, value] : request.headers)
        m_head += name + ": " + value + "\r\n";
    if (!request.body.isEmpty() || request.method == "PUT" || request.method == "POST")
        m_head += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    m_awaitingContinue = m_mayExpectContinue && request.body.size() >= kExpectContinueFrom;
    if (m_awaitingContinue)
        m_head += "Expect: 100-continue\r\n";
    m_head += "\r\n";

    // International names connect in their ASCII form, which is also what a certificate names.
    const QString host = url.host(QUrl::FullyEncoded);
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    if (secure) {
        auto *socket = new QSslSocket(this);
        QSslConfiguration tls = socket->sslConfiguration();
        // This exchange speaks HTTP/1.1 only; a server must not pick HTTP/2.
        tls.setAllowedNextProtocols({ QByteArray(QSslConfiguration::NextProtocolHttp1_1) });
        socket->setSslConfiguration(tls);
        connect(socket, &QSslSocket::encrypted, this, &HttpExchange::writeRequest);
        connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            QStringList texts;
            for (const QSslError &error : errors)
                texts.append(error.errorString());
            m_tlsErrors = texts.join(QStringLiteral("; "));
        });
        m_socket = socket;
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QAbstractSocket::connected, this, &HttpExchange::writeRequest);
    }
    // A proxy, when one applies, is the network access manager's business (see goesDirect).
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QIODevice::readyRead, this, &HttpExchange::readAnswer);
    connect(m_socket, &QIODevice::bytesWritten, m_idleTimer, qOverload<>(&QTimer::start));
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::onSocketError);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpExchange::onClosed);

    m_idleTimer->start(request.inactivityTimeoutMs);
    // A request sent again without the expectation keeps the deadline of the first.
    if (!m_deadlineTimer->isActive())
        m_deadlineTimer->start(request.deadlineMs);
    if (auto *socket = qobject_cast<QSslSocket *>(m_socket))
        socket->connectToHostEncrypted(host, port);
    else
        m_socket->connectToHost(host, port);
}

void HttpExchange::writeRequest()
{
    m_idleTimer->start();
    // The head and the end of the body are small writes that must not wait for acknowledgements.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->write(m_head);
    if (m_awaitingContinue)
        m_continueTimer->start();
    else
        writeBody();
}

void HttpExchange::writeBody()
{
    m_awaitingContinue = false;
    m_continueTimer->stop();
    if (!m_request.body.isEmpty())
        m_socket->write(m_request.body);
    m_bodyWritten = true;
}

bool HttpExchange::bodySent() const
{
    return m_request.body.isEmpty() || (m_bodyWritten && m_socket && m_socket->bytesToWrite() == 0);
}

void HttpExchange::readAnswer()
{
    m_idleTimer->start();
    takeAvailable();
}

bool HttpExchange::takeAvailable()
{
    const QByteArray bytes = m_socket->read(kMaxAnswerBytes - m_answerBytes + 1);
    m_answerBytes += bytes.size();
    if (m_answerBytes > kMaxAnswerBytes) {
        concludeWithError(answerTooLargeText());
        return true;
    }
    if (m_parser.feed(bytes) == HttpResponseParser::State::Incomplete) {
        if (m_awaitingContinue && m_parser.interimAnswers() > 0)
            writeBody();
        return false;
    }
    if (m_awaitingContinue && m_parser.answer().status == 417) {
        // The expectation itself was refused, as some servers and intermediaries do: the request
        // goes again without it, on a new connection.
        retryWithoutExpectation();
        return true;
    }
    // A final answer ends the exchange, also one that comes before the body was sent (a refusal
    // on the headers alone): the body then never goes out.
    conclude(m_parser.answer());
    return true;
}

void HttpExchange::retryWithoutExpectation()
{
    m_mayExpectContinue = false;
    m_continueTimer->stop();
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
    m_parser = HttpResponseParser();
    m_answerBytes = 0;
    m_bodyWritten = false;
    m_tlsErrors.clear();
    start();
}

void HttpExchange::onSocketError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onClosed();
        return;
    }
    if (m_concluded)
        return;
    if (!m_tlsErrors.isEmpty())
        concludeWithError(tr("TLS handshake failed: %1").arg(m_tlsErrors), true);
    else
        concludeWithError(m_socket->errorString());
}

void HttpExchange::onClosed()
{
    if (m_concluded)
        return;
    // What the server sent before closing is read first: an answer whose body runs to the end of
    // the connection is only complete now.
    if (takeAvailable())
        return;
    m_parser.finish();
    conclude(m_parser.answer());
}

void HttpExchange::onTimeout()
{
    concludeWithError(tr("The connection timed out."));
}

void HttpExchange::concludeWithError(const QString &reason, bool lasting)
{
    // What was read so far is not an answer: the exchange failed.
    HttpAnswer failure;
    failure.errorString = reason;
    failure.lasting = lasting;
    conclude(failure);
}

void HttpExchange::conclude(const HttpAnswer &answer)
{
    if (m_concluded)
        return;
    if (answer.status >= 200 && answer.status <= 299 && !bodySent()) {
        // A success before the whole body went out cannot mean that it was stored; sent again
        // later, it may be.
        concludeWithError(tr("The server answered before it had the whole upload."));
        return;
    }
    m_concluded = true;
    m_idleTimer->stop();
    m_continueTimer->stop();
    m_deadlineTimer->stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // Called from the event loop rather than from inside the socket's signal, so that the
    // callback may delete whatever it likes, this exchange's parent included.
    QMetaObject::invokeMethod(
        this,
        [this, answer] {
            const Callback done = std::move(m_done);
            deleteLater();
            done(answer);
        },
        Qt::QueuedConnection);
}

} // namespace ivoreld
