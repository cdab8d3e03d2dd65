#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace ivoreld::test
{

// A stand-in for the Links service on loopback, written from its JSON wire format: it keeps
// links, domains and folders, checks the bearer key, answers slug conflicts with 422 and unknown
// folders with "folder_not_found", and can be told to misbehave (errors, non-JSON bodies,
// redirects, hangs, slow answers) for the next requests.
class FakeLinksService : public QObject
{
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Link {
        qint64 id = 0;
        QString domain;
        QString slug;
        QString target;
        QString title;
        qint64 folderId = 0;
    };
    struct Fault {
        enum class Kind { Answer, Hang, Close };
        Kind kind = Kind::Answer;
        int status = 500;
        QByteArray body;
        QByteArray location;
    };

    explicit FakeLinksService(QObject *parent = nullptr);
    ~FakeLinksService() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    // http://127.0.0.1:port/api
    QString apiBaseUrl() const;

    void setApiKey(const QString &key) { m_apiKey = key; }
    void addDomain(const QString &domain) { m_domains << domain; }
    void addFolder(qint64 id, const QString &name) { m_folders.insert(id, name); }
    void removeFolder(qint64 id) { m_folders.remove(id); }
    // Slugs in use by someone else: creating one of them answers 422.
    void takeSlug(const QString &slug) { m_takenSlugs.insert(slug); }
    // What the service picks when a create names no slug.
    void setChosenSlug(const QString &slug) { m_chosenSlug = slug; }
    // Answers are held back this long (0: at once), for requests arriving from now on.
    void setAnswerDelay(int ms) { m_answerDelayMs = ms; }

    // The next requests get these answers instead of being served, in order.
    void failNext(int count, int status, const QByteArray &body = QByteArray());
    void hangNext(int count = 1);
    void closeNext(int count = 1);
    void redirectNext(int status, const QByteArray &location);
    // Replaces the raw answers for domains and folders.
    void setListBody(const QByteArray &path, const QByteArray &body) { m_listBodies.insert(path, body); }

    QList<Request> requests() const { return m_requests; }
    int requestCount() const { return m_requests.size(); }
    QList<Link> links() const { return m_links.values(); }
    const Link *linkWithSlug(const QString &slug) const;
    bool hasLink(qint64 id) const { return m_links.contains(id); }

Q_SIGNALS:
    void requestReceived();

private:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray location;
    };

    void onReadyRead(QTcpSocket *socket);
    static bool takeRequest(QByteArray &buffer, Request &request);
    void handle(QTcpSocket *socket, const Request &request);
    Answer serve(const Request &request);
    Answer createLink(const Request &request);
    static Answer error(int status, const QString &code, const QString &message);
    void send(QTcpSocket *socket, const Answer &answer);

    QTcpServer m_server;
    QList<QTcpSocket *> m_sockets;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QString m_apiKey = QStringLiteral("links-test-key");
    QStringList m_domains;
    QMap<qint64, QString> m_folders;
    QSet<QString> m_takenSlugs;
    QString m_chosenSlug = QStringLiteral("chosen42");
    QMap<qint64, Link> m_links;
    qint64 m_nextId = 1;
    int m_answerDelayMs = 0;
    QList<Fault> m_faults;
    QMap<QByteArray, QByteArray> m_listBodies;
    QList<Request> m_requests;
};

} // namespace ivoreld::test
