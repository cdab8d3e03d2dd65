// Setup files come from downloads and mail attachments: any bytes at all. Reading one must never
// crash, and every file that is refused, wholly or in part, must say why.
#include <QCoreApplication>
#include <QUrl>
#include <cstdint>
#include <cstdlib>

#include "settings/AppSettings.h"
#include "settings/SetupFile.h"

using namespace ivoreld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const setup::Result result = setup::parse(bytes);
    if (!result.file) {
        if (result.error.isEmpty())
            std::abort();
        return 0;
    }
    const setup::File &file = *result.file;
    if (!result.error.isEmpty() || result.newerVersion || (!file.storage && !file.links))
        std::abort();
    for (const QString &line : file.problems) {
        if (line.isEmpty() || !line.contains(QLatin1String(": ")))
            std::abort();
    }
    // What is accepted obeys the rules the rest of the program relies on.
    if (file.storage) {
        if (!file.storage->endpoint.startsWith(QLatin1String("https://")) || file.storage->secretAccessKey.isEmpty()
            || file.storage->bucket.isEmpty())
            std::abort();
        if (!file.storage->manageUrl.isEmpty() && !setup::isTarvonaHost(QUrl(file.storage->manageUrl).host()))
            std::abort();
    }
    if (file.links && (file.links->token.isEmpty() || file.links->domain != file.links->domain.toLower()))
        std::abort();
    for (const QString &host : file.foreignHosts) {
        if (host.isEmpty() || setup::isTarvonaHost(host))
            std::abort();
    }
    AppSettings settings;
    QMap<QString, QString> secrets;
    const QList<setup::Change> rows = setup::changes(file, settings);
    setup::apply(file, settings, secrets);
    for (const setup::Change &row : rows) {
        // A secret never shows in the review.
        for (const QString &secret : std::as_const(secrets)) {
            // A secret that is also the value of a visible field (the same text written twice in
            // the file) may show as that field.
            if (bytes.count(secret.toUtf8()) > 1)
                continue;
            if (row.now == secret || row.after == secret)
                std::abort();
        }
    }
    return 0;
}
