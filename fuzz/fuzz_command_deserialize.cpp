// Any bytes may arrive on the instance socket: deserializing must never crash, and whatever
// it accepts must survive a round trip through the wire form unchanged.
#include "app/Command.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<ivoreld::Command> command = ivoreld::Command::deserialize(bytes);
    if (!command)
        return 0;
    if (command->delayMs < 0 || command->delayMs > ivoreld::Command::kMaxDelayMs)
        std::abort();
    const std::optional<ivoreld::Command> again = ivoreld::Command::deserialize(command->serialize());
    if (!again || !(*again == *command))
        std::abort();
    return 0;
}
