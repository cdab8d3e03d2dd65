#pragma once

#include <QString>

namespace ivoreld
{

// The outcome of one Links request. Default-constructed it is a failure with no HTTP answer.
struct LinkResult {
    bool ok = false;
    int httpStatus = 0; // 0 when no HTTP response arrived
    qint64 id = 0; // the created link's id (create only)
    QString shortUrl; // "https://domain/slug" from a successful create that names both
    QString code; // the service's error code, empty if none
    QString message; // user-facing description of the failure, empty on success
    bool retryable = false; // transient: the same request may be sent again
};

// A folder (group) that short links can be put in.
struct LinkFolder {
    qint64 id = 0;
    QString name;
};

} // namespace ivoreld
