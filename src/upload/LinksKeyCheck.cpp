/*
 * Joins one or two simultaneous Links requests into a single answer. Their callbacks share a
 * record that counts the replies still due, and the last to arrive settles the outcome and runs
 * the caller's callback.
 */
#include "upload/LinksKeyCheck.h"

#include <memory>

#include "upload/LinksClient.h"

namespace ivoreld
{

void checkLinksKey(
    LinksClient *client, const LinksConfig &config, bool withFolders, std::function<void(const LinksKeyCheck &)> done)
{
    struct Pending {
        int outstanding = 0;
        bool failed = false;
        LinksKeyCheck check;
        std::function<void(const LinksKeyCheck &)> done;

        // Call once per reply, after storing its part, since the last call hands the record out.
        void answered()
        {
            if (--outstanding != 0)
                return;
            check.ok = !failed;
            if (failed) {
                check.domains.clear();
                check.folders.clear();
            }
            done(check);
        }
    };
    auto pending = std::make_shared<Pending>();
    // Set in full before the first request starts, so one answer cannot complete a check that
    // needs two.
    pending->outstanding = withFolders ? 2 : 1;
    pending->done = std::move(done);

    client->domains(config, [pending](const LinkResult &result, const QStringList &domains) {
        if (result.ok) {
            pending->check.domains = domains;
        } else {
            pending->failed = true;
            // Overwrites a groups message that came first, while the groups callback fills only an
            // empty one, so arrival order does not matter.
            pending->check.message = result.message;
        }
        pending->answered();
    });
    if (!withFolders)
        return;
    client->folders(config, [pending](const LinkResult &result, const QList<LinkFolder> &folders) {
        if (result.ok) {
            pending->check.folders = folders;
        } else {
            pending->failed = true;
            if (pending->check.message.isEmpty())
                pending->check.message = result.message;
        }
        pending->answered();
    });
}

} // namespace ivoreld
