#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <functional>

namespace ivoreld
{

class LinksClient;
class StorageClient;
struct HistoryEntry;
struct LinksConfig;
struct StorageConfig;

// Takes an upload's remote copies down: its object in the storage and its short link, side by
// side. A copy that is already gone counts as taken down. What becomes of the upload's entry is
// left to the caller.
class RemoteDeletion
{
    Q_DECLARE_TR_FUNCTIONS(RemoteDeletion)

public:
    // What each failed request said; empty when every copy is gone.
    using Done = std::function<void(const QStringList &errors)>;

    // The clients are shared and not owned.
    RemoteDeletion(StorageClient *storage, LinksClient *links);

    // Why the entry's copies cannot be taken down with these connections; empty when they can.
    static QString refusal(const HistoryEntry &entry, const StorageConfig &storage, const LinksConfig &links);

    // Deletes what the entry has online: the object from `storage` (where it was sent), the short
    // link through `links`. done is called once, from the event loop, or before this returns when
    // the entry has nothing online; it is dropped when a client is destroyed first. Ask refusal first.
    void run(const HistoryEntry &entry, const StorageConfig &storage, const LinksConfig &links, Done done) const;

private:
    StorageClient *m_storage;
    LinksClient *m_links;
};

} // namespace ivoreld
