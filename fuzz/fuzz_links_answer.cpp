// The Links service's answers are outside input: whatever comes back with whatever status, reading
// it must never crash, and every failure must carry a message for the user.
#include <cstdint>
#include <cstdlib>

#include "upload/LinkResult.h"
#include "upload/LinksClient.h"

using namespace ivoreld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the HTTP status (0: no answer at all).
    const int status = (data[0] << 8 | data[1]) % 600;
    const QByteArray body(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const QString networkError = status == 0 ? QStringLiteral("Connection refused") : QString();
    const LinkResult result = LinksClient::parseReply(status, body, networkError, false);
    if (!result.ok && result.message.isEmpty())
        std::abort();
    if (result.ok && (status < 200 || status > 299))
        std::abort();
    for (const LinkFolder &folder : LinksClient::parseFolders(body)) {
        if (folder.id < 1)
            std::abort();
    }
    return 0;
}
