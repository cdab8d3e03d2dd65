// A storage service's XML error bodies are outside input: reading one must never crash and must
// always leave a message for the user.
#include <cstdint>
#include <cstdlib>

#include "upload/StorageClient.h"

using namespace ivoreld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    StorageResult result;
    result.httpStatus = 400 + data[0] % 200;
    StorageClient::describeError(result, QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
    if (result.ok || result.message.isEmpty())
        std::abort();
    return 0;
}
