#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "upload/LinkResult.h"
#include "upload/LinksConfig.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace ivoreld
{

// Talks to the Links service's JSON API: creates and deletes short links and lists the domains
// and folders an API key may use. Every callback runs exactly once, from the event loop, unless
// the client was destroyed first: then it is dropped silently.
//
// Requests carry the API key as a bearer token, so redirects are never followed: the key would
// travel to wherever a redirect points, and a POST would be re-sent as a GET. A 3xx is a failure
// naming its target. For the same reason the key goes only to an https address, or over plain
// http to this computer: any other address fails at once, and nothing is sent.
class LinksClient : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(const LinkResult &result)>;
    using DomainsCallback = std::function<void(const LinkResult &result, const QStringList &domains)>;
    using FoldersCallback = std::function<void(const LinkResult &result, const QList<LinkFolder> &folders)>;

    static constexpr int kTransferTimeoutMs = 30000;
    // The transfer time-out counts silence; every request also ends after this long in all, and
    // an answer larger than kMaxAnswerBytes is not read.
    static constexpr int kDeadlineMs = 60000;
    static constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;
    static constexpr int kSlugLength = 8;

    // The network access manager is shared and not owned.
    explicit LinksClient(QNetworkAccessManager *network, QObject *parent = nullptr);

    void create(
        const LinksConfig &config, const QString &target, const QString &slug, const QString &title, Callback done);
    // A link that is already gone (404) counts as deleted.
    void remove(const LinksConfig &config, qint64 id, Callback done);
    void domains(const LinksConfig &config, DomainsCallback done);
    void folders(const LinksConfig &config, FoldersCallback done);

    static QString randomSlug();

    // A shorter limit lets tests reach the time-out path quickly.
    void setTransferTimeout(int ms) { m_timeoutMs = ms; }
    void setDeadline(int ms) { m_deadlineMs = ms; }

    // The service's answers are outside input: these read them alone, whatever they hold.
    // networkError is used when no answer came (status 0); lasting says it will not go away.
    static LinkResult parseReply(int status, const QByteArray &body, const QString &networkError, bool lasting);
    static QList<LinkFolder> parseFolders(const QByteArray &body);

private:
    // Sends the request, or refuses it when the address would expose the key (fieldcheck::linksAddressProblem),
    // and calls done once either way.
    void request(const LinksConfig &config, const QByteArray &method, const QString &path, const QByteArray &body,
        std::function<void(const LinkResult &, const QByteArray &)> done);
    QNetworkReply *send(
        const LinksConfig &config, const QByteArray &method, const QString &path, const QByteArray &body);
    // Calls done with the reply's status, body and error text once it has finished.
    void whenFinished(QNetworkReply *reply, std::function<void(const LinkResult &, const QByteArray &)> done);

    QNetworkAccessManager *m_network;
    int m_timeoutMs = kTransferTimeoutMs;
    int m_deadlineMs = kDeadlineMs;
};

} // namespace ivoreld
