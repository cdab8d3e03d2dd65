#include "base/CodePages.h"

#include <QFile>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ivoreld
{

namespace
{

// The header line of a mapping: "start-end perms offset dev inode [path]".
bool parseHeader(const QByteArray &line, AddressRange *range, bool *candidate)
{
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 5)
        return false;
    const qsizetype dash = fields[0].indexOf('-');
    if (dash <= 0 || fields[1].size() != 4)
        return false;
    bool startOk = false;
    bool endOk = false;
    range->start = quintptr(fields[0].left(dash).toULongLong(&startOk, 16));
    range->end = quintptr(fields[0].mid(dash + 1).toULongLong(&endOk, 16));
    if (!startOk || !endOk)
        return false;
    const QByteArray &perms = fields[1];
    // A file deleted since it was mapped ("... (deleted)") is no longer in the page cache under its name.
    const bool file = fields.size() >= 6 && fields[5].startsWith('/') && !line.endsWith(" (deleted)");
    *candidate = file && perms[0] == 'r' && perms[1] == '-' && perms[3] == 'p';
    return true;
}

} // namespace

QList<AddressRange> readOnlyFileMappings(const QByteArray &smaps)
{
    QList<AddressRange> ranges;
    AddressRange current;
    bool candidate = false;
    for (const QByteArray &line : smaps.split('\n')) {
        if (line.startsWith("Anonymous:")) {
            // Any page of its own (Anonymous: N kB, N > 0) keeps the mapping out.
            if (candidate && line.mid(10).trimmed().startsWith("0 "))
                ranges.append(current);
            candidate = false;
            continue;
        }
        // Field lines are "Name: value"; a header's first field holds the range.
        const qsizetype space = line.indexOf(' ');
        if (space > 0 && line.at(space - 1) != ':') {
            AddressRange range;
            bool isCandidate = false;
            if (parseHeader(line, &range, &isCandidate)) {
                current = range;
                candidate = isCandidate;
            }
        }
    }
    return ranges;
}

qint64 releaseCodePages()
{
#if defined(__linux__) && defined(MADV_PAGEOUT)
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return 0;
    qint64 covered = 0;
    for (const AddressRange &range : readOnlyFileMappings(smaps.readAll())) {
        // Clean pages of a file: reclaiming them loses nothing, and a page another process also maps
        // is left alone by the kernel.
        if (madvise(reinterpret_cast<void *>(range.start), range.end - range.start, MADV_PAGEOUT) == 0)
            covered += qint64(range.end - range.start);
    }
    return covered;
#else
    return 0;
#endif
}

} // namespace ivoreld
