/*
 * Deletes an upload's stored object and short link at the same time and reports both outcomes in
 * one callback. run does not repeat the checks of refusal, so callers ask that first. Each answer
 * goes through one shared finish step, which gathers the error messages and calls done after the
 * last.
 */
#include "upload/RemoteDeletion.h"

#include <memory>

#include "upload/HistoryEntry.h"
#include "upload/LinkResult.h"
#include "upload/LinksClient.h"
#include "upload/LinksConfig.h"
#include "upload/StorageClient.h"
#include "upload/StorageConfig.h"
#include "upload/StorageResult.h"

namespace ivoreld
{

RemoteDeletion::RemoteDeletion(StorageClient *storage, LinksClient *links)
    : m_storage(storage)
    , m_links(links)
{
}

QString RemoteDeletion::refusal(const HistoryEntry &entry, const StorageConfig &storage, const LinksConfig &links)
{
    const bool withLink = entry.linkId != 0;
    // An entry without an object key skips the storage checks, so a link alone can be deleted with
    // no storage set up.
    if (!entry.objectKey.isEmpty()) {
        if (!storage.isComplete())
            return tr("Set up Cellarium in Settings to delete uploads.");
        if (!storage.canDelete) {
            return tr("This Cellarium access key may only upload, so Ivoreld can't delete the image. "
                      "Delete it in the Tarvona dashboard, or use a key with delete permission.");
        }
    }
    if (withLink && links.apiKey.isEmpty())
        return tr("Add your Links API key in Settings to delete the short link.");
    return QString();
}

void RemoteDeletion::run(
    const HistoryEntry &entry, const StorageConfig &storage, const LinksConfig &links, Done done) const
{
    struct State {
        int outstanding = 0;
        QStringList errors;
        Done done;
    };
    // The callbacks share this state and do not capture the RemoteDeletion itself, which need not
    // outlive the requests.
    const auto state = std::make_shared<State>();
    state->done = std::move(done);
    const auto finish = [state](bool ok, const QString &message) {
        if (!ok)
            state->errors << message;
        if (--state->outstanding > 0)
            return;
        state->done(state->errors);
    };

    const bool withObject = !entry.objectKey.isEmpty();
    const bool withLink = entry.linkId != 0;
    // Counted before either request starts: with both, the first answer takes 2 to 1 and returns,
    // the second reaches 0 and calls done.
    state->outstanding = (withObject ? 1 : 0) + (withLink ? 1 : 0);
    if (state->outstanding == 0) {
        state->outstanding = 1;
        finish(true, QString());
        return;
    }
    if (withObject) {
        // A 404 is accepted here for the object; LinksClient::remove already counts it as deleted
        // for links.
        m_storage->remove(storage, entry.objectKey,
            [finish](const StorageResult &result) { finish(result.ok || result.httpStatus == 404, result.message); });
    }
    if (withLink)
        m_links->remove(links, entry.linkId, [finish](const LinkResult &result) { finish(result.ok, result.message); });
}

} // namespace ivoreld
