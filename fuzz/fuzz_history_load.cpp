// history.json may be damaged, or written by another program: loading it must never crash, must
// keep only entries it can name, must never claim a file outside its own pending folder, and what
// it writes back must read back the same.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "upload/UploadHistory.h"

using namespace ivoreld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        qputenv("QT_LOGGING_RULES", "ivoreld.*=false");
        return true;
    }();
    (void)quiet;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("history"));
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/history.json"));
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    file.write(reinterpret_cast<const char *>(data), qsizetype(size));
    file.close();

    QStringList ids;
    {
        UploadHistory history(folder);
        for (const HistoryEntry &entry : history.entries()) {
            if (entry.id.isEmpty())
                std::abort();
            const QString owned = history.ownedPendingCopy(entry);
            if (!owned.isEmpty()
                && QFileInfo(owned).absolutePath() != QFileInfo(history.pendingDirectory()).canonicalFilePath())
                std::abort();
            ids << entry.id;
        }
        if (history.entries().isEmpty())
            return 0;
        // A change writes the whole file again.
        HistoryEntry first = history.entries().first();
        first.error = QStringLiteral("rewritten");
        history.update(first);
    }
    UploadHistory reread(folder);
    QStringList again;
    for (const HistoryEntry &entry : reread.entries())
        again << entry.id;
    if (again != ids)
        std::abort();
    return 0;
}
