// The update manifest comes from the network: any bytes at all. Reading one must never crash, a
// refusal must say why, and what is accepted obeys the rules the updater relies on: a version that
// compares, a download only with a well-formed checksum and an acceptable address.
#include <QUrl>
#include <cstdint>
#include <cstdlib>

#include "update/UpdateManifest.h"

using namespace ivoreld;

namespace
{

bool acceptable(const QUrl &url, bool requireHttps)
{
    return url.scheme() == QLatin1String("https") || (!requireHttps && url.scheme() == QLatin1String("http"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the download's key and whether plain http is allowed.
    const bool requireHttps = data[0] & 1;
    const QString key = (data[0] & 2) ? QStringLiteral("linux-x86_64") : update::platformKeyFor(QString());
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // Two version texts (split at the first line break) never both outrank each other, and none
    // outranks itself.
    const QString text = QString::fromUtf8(bytes);
    const QString first = text.section(QLatin1Char('\n'), 0, 0);
    const QString second = text.section(QLatin1Char('\n'), 1);
    if (update::isNewer(first, first) || (update::isNewer(first, second) && update::isNewer(second, first)))
        std::abort();

    QString error;
    const std::optional<UpdateInfo> info = update::parseManifest(bytes, key, &error, requireHttps);
    if (!info) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    if (update::isNewer(info->version, info->version))
        std::abort();
    if (info->url.isEmpty() != info->sha256.isEmpty())
        std::abort();
    if (!info->url.isEmpty()) {
        if (key.isEmpty() || !acceptable(info->url, requireHttps) || info->sha256.size() != 64
            || info->sha256 != info->sha256.toLower())
            std::abort();
        for (const char c : info->sha256) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                std::abort();
        }
    } else if (info->size != 0) {
        std::abort();
    }
    if (!info->page.isEmpty() && !acceptable(info->page, requireHttps))
        std::abort();
    if (update::isNewer(info->version, QStringLiteral("0.1.7"))
        && update::isNewer(QStringLiteral("0.1.7"), info->version))
        std::abort();
    return 0;
}
