#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace ivoreld
{

class LinksClient;
class StorageClient;
struct HistoryEntry;
struct LinkResult;
struct LinksConfig;
struct StorageConfig;
struct StorageResult;

// The requests that take one upload online: the object's PUT and the creation of its short link,
// side by side. An attempt is over when every request of it has returned; what is still undone
// then is all the next attempt sends, so a stored object is not sent again and a link is not
// made twice. What the Links service asks for (a group that is gone, a slug that is taken) is
// answered within the attempt, by asking again.
//
// When to try and what the history says are the owner's: the transfer reads the upload's entry
// and reports what came of its requests. Made with std::make_shared; its requests' answers are
// dropped once the last owner lets go of it.
class UploadTransfer : public std::enable_shared_from_this<UploadTransfer>
{
public:
    struct Host {
        // The upload's entry as it stands; null once it has left the history, and then nothing
        // more is asked for it.
        std::function<const HistoryEntry *()> entry;
        // The Links service made the short link.
        std::function<void(const LinkResult &result)> linkCreated;
        // The short link the entry announces changed before it was made: a new slug, or none
        // (empty) when the upload is to end with its direct link.
        std::function<void(const QString &shortUrl)> shortUrlChanged;
        // Every request of the attempt has returned.
        std::function<void()> returned;
    };

    // The clients and the Links connection are the owner's, read at each request, and outlive the transfer.
    UploadTransfer(
        const QString &id, StorageClient *storage, LinksClient *links, const LinksConfig &linksConfig, Host host);

    // `payloadHash`: the SHA-256 of data in hex; empty, and the storage client hashes.
    void setBody(QByteArray data, QByteArray payloadHash);
    // The short link is wanted too, with this slug (empty: the service chooses).
    void requestLink(const QString &slug);

    // One attempt: sends what is undone, the object to `storage` (where the upload goes). With
    // nothing undone, returned is called before this returns.
    void send(const StorageConfig &storage, const HistoryEntry &entry);
    // No further request is made and failures are not acted on; those out are let return.
    void stop() { m_stopped = true; }

    bool inFlight() const { return m_pending > 0; }
    // Both the object and the link, if one is wanted, are there.
    bool complete() const { return m_storageDone && (!m_wantLink || m_linkDone); }
    // Why the last attempt left the upload unfinished, and whether trying again may help.
    const QString &error() const { return m_error; }
    bool retryable() const { return m_retryable; }
    // Why the upload has no short link after all; empty while it may have one.
    const QString &linkError() const { return m_linkError; }

private:
    void createLink();
    void onStored(const StorageResult &result);
    void onLinkCreated(const LinkResult &result);
    void returnedOne();

    QString m_id;
    StorageClient *m_storage;
    LinksClient *m_links;
    const LinksConfig &m_linksConfig;
    Host m_host;
    QByteArray m_data;
    QByteArray m_payloadHash;
    int m_pending = 0;
    bool m_storageDone = false;
    bool m_wantLink = false;
    bool m_linkDone = false;
    QString m_slug;
    int m_slugAttempts = 0;
    bool m_folderDropped = false;
    QString m_error;
    bool m_retryable = true;
    QString m_linkError;
    bool m_stopped = false;
};

} // namespace ivoreld
