#pragma once

#include <QString>

namespace ivoreld
{

// The outcome of one storage request. Default-constructed it is a failure with no HTTP answer.
struct StorageResult {
    bool ok = false;
    int httpStatus = 0; // 0 when no HTTP response arrived
    QString code; // the service's XML error code, empty if none
    QString message; // user-facing description of the failure, empty on success
    bool retryable = false; // transient: the same request may be sent again
};

} // namespace ivoreld
