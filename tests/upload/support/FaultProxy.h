#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

namespace ivoreld::test
{

// A loopback HTTP proxy in front of a real service that makes it fail on demand: the next
// requests can be answered with an error, left hanging, cut off, or held back until released.
// Requests that pass are forwarded unchanged (the Host header included, so signatures still
// verify), one upstream connection each.
class FaultProxy : public QObject
{
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray path;
        int status = 0; // the answer that went back; 0 while none has
    };

    explicit FaultProxy(quint16 upstreamPort, QObject *parent = nullptr);
    ~FaultProxy() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }

    // The next count requests (whose method matches, when one is given) get this answer.
    void failNext(int count, int status, const QByteArray &body, const QByteArray &method = QByteArray());
    void hangNext(int count, const QByteArray &method = QByteArray());
    void closeNext(int count, const QByteArray &method = QByteArray());
    // Held requests are forwarded when release() is called.
    void holdNext(int count, const QByteArray &method = QByteArray());
    void release();
    int heldCount() const { return m_held.size(); }

    QList<Request> requests() const { return m_requests; }
    // The requests with this method, in arrival order.
    QList<Request> requests(const QByteArray &method) const;

Q_SIGNALS:
    void requestReceived();
    void answered();

private:
    enum class Action { Forward, Fail, Hang, Close, Hold };
    struct Rule {
        Action action = Action::Forward;
        QByteArray method;
        int status = 0;
        QByteArray body;
    };
    struct Pending {
        QPointer<QTcpSocket> client;
        QByteArray raw;
        int index = 0;
    };

    void onReadyRead(QTcpSocket *client);
    void dispatch(QTcpSocket *client, const QByteArray &raw, const QByteArray &method, const QByteArray &path);
    void forward(const Pending &pending);
    static QByteArray withConnectionClose(const QByteArray &raw);

    QTcpServer m_server;
    quint16 m_upstreamPort;
    QList<Rule> m_rules;
    QList<Pending> m_held;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_sockets;
};

} // namespace ivoreld::test
