/*
 * Checks which memory mappings may be handed back to the kernel, and that handing them back works.
 * The first test gives made-up smaps text to readOnlyFileMappings() and compares the address
 * ranges. The second maps a file of its own, calls releaseCodePages() and reads the process's real
 * smaps before and after to see the resident size drop. It relies on Linux's /proc and on the
 * kernel accepting such requests, and skips where nothing was released.
 */
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mman.h>
#include <unistd.h>

#include "base/CodePages.h"

using namespace ivoreld;

namespace
{

// One mapping of /proc/self/smaps: its header and the lines the selection reads.
QByteArray mapping(const char *header, int anonymousKb)
{
    // Only the anonymous size varies. The text ends with a line break, so several mappings can be
    // joined with a plus.
    return QByteArray(header) + "\nSize:                132 kB\nRss:                  64 kB\nAnonymous:        "
        + QByteArray::number(anonymousKb) + " kB\nVmFlags: rd mr mw me sd\n";
}

// The resident size, in kB, of the mappings of one file in this process.
qint64 residentKbOf(const QByteArray &path)
{
    // Gives -1 when smaps can't be read, which then fails the check for at least 4000 kB.
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    bool inFile = false;
    // Sums over all mappings of the file, as one file can have several. "Rss:   64 kB" loses its
    // first four characters, is trimmed and split, and adds 64.
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        // A mapping's header starts with its address range; the lines about it with "Name:".
        const QByteArray first = line.left(line.indexOf(' '));
        // The space put before the path makes it match as a whole: "/a" is not found at the end of
        // "/b/a".
        if (first.contains('-') && !first.endsWith(':'))
            inFile = line.endsWith(QByteArray(' ' + path));
        else if (inFile && line.startsWith("Rss:"))
            total += line.mid(4).trimmed().split(' ').first().toLongLong();
    }
    return total;
}

} // namespace

class tst_CodePages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A mapping is chosen when it is read-only, private, backed by a file that still exists, and
    // has no anonymous pages. Most of the refused rows break a single one of these rules.
    void choosesCleanReadOnlyMappingsOfFiles_data()
    {
        QTest::addColumn<QByteArray>("smaps");
        QTest::addColumn<QList<AddressRange>>("expected");
        const QList<AddressRange> none;
        // The end is the first address after the mapping: 0x21000 bytes, or 132 kB, from the
        // start.
        QTest::newRow("code of a library")
            << mapping("7f10a0000000-7f10a0021000 r-xp 00032000 fe:00 4242   /usr/lib/libexample.so.1", 0)
            << QList<AddressRange> { { 0x7f10a0000000, 0x7f10a0021000 } };
        QTest::newRow("read-only data, path with spaces")
            << mapping("55e0c0000000-55e0c0004000 r--p 00000000 fe:00 17   /opt/My Apps/ivoreld", 0)
            << QList<AddressRange> { { 0x55e0c0000000, 0x55e0c0004000 } };
        // Relocated tables are written at load, then made read-only: pages of their own.
        QTest::newRow("relocated read-only table")
            << mapping("7f10a0021000-7f10a0025000 r--p 00050000 fe:00 4242   /usr/lib/libexample.so.1", 8) << none;
        // Anonymous is 0 here, so the write permission alone must rule it out.
        QTest::newRow("writable data of a file")
            << mapping("7f10a0025000-7f10a0026000 rw-p 00054000 fe:00 4242   /usr/lib/libexample.so.1", 0) << none;
        QTest::newRow("shared file mapping")
            << mapping("7f10b0000000-7f10b0100000 r--s 00000000 fe:00 99   /var/cache/fontconfig/x.cache-8", 0)
            << none;
        // Permissions and anonymous size would both pass; it is refused for having no file.
        QTest::newRow("anonymous memory") << mapping("7f10c0000000-7f10c0021000 r--p 00000000 00:00 0", 0) << none;
        QTest::newRow("heap") << mapping("55e0c1000000-55e0c1200000 r--p 00000000 00:00 0   [heap]", 0) << none;
        QTest::newRow("kernel's code page")
            << mapping("7ffd10000000-7ffd10002000 r-xp 00000000 00:00 0   [vdso]", 0) << none;
        QTest::newRow("deleted file")
            << mapping("7f10d0000000-7f10d0010000 r-xp 00000000 fe:00 77   /tmp/old.so (deleted)", 0) << none;
        // The middle mapping has 4 kB of its own and drops out, so the ranges around it stay two
        // and are not joined across the gap.
        QTest::newRow("several, in order")
            << mapping("1000-3000 r--p 00000000 fe:00 1   /a", 0) + mapping("3000-4000 r--p 00000000 fe:00 1   /a", 4)
                + mapping("4000-8000 r-xp 00001000 fe:00 1   /a", 0)
            << QList<AddressRange> { { 0x1000, 0x3000 }, { 0x4000, 0x8000 } };
        QTest::newRow("garbled") << QByteArray("zz-yy r-xp 0 0 0 /a\nAnonymous: 0 kB\nnot smaps at all\n") << none;
        QTest::newRow("empty") << QByteArray() << none;
    }

    void choosesCleanReadOnlyMappingsOfFiles()
    {
        QFETCH(QByteArray, smaps);
        QFETCH(QList<AddressRange>, expected);
        QCOMPARE(readOnlyFileMappings(smaps), expected);
    }

    void givesBackThePagesOnlyThisProcessUses()
    {
        // A file of 4 MiB that only this process maps, read-only, every page read once.
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("mapped")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // 4 << 20 is 4194304 bytes, or 4096 kB.
        QByteArray content(4 << 20, Qt::Uninitialized);
        // A varying pattern, so that pages coming back as zeros or in the wrong place would show.
        // Byte 100, for example, is 13100 >> 7 = 102.
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char((i * 131) >> 7);
        QCOMPARE(file.write(content), content.size());
        // Written out, as a library's file is: the kernel reclaims clean pages only.
        QVERIFY(file.flush());
        QCOMPARE(::fsync(file.handle()), 0);
        // Read-only and private, the kind of mapping the selection accepts. As nothing writes to
        // it, no anonymous pages arise.
        void *mapped = mmap(nullptr, size_t(content.size()), PROT_READ, MAP_PRIVATE, file.handle(), 0);
        QVERIFY(mapped != MAP_FAILED);
        // Unmaps on every way out, a failed check or the skip included, and before the file and
        // its folder go.
        const auto unmap = qScopeGuard([&] { munmap(mapped, size_t(content.size())); });
        // smaps lists resolved paths, so a temporary folder reached through a symbolic link would
        // not match by its plain name.
        const QByteArray path = QFile::encodeName(QFileInfo(file.fileName()).canonicalFilePath());
        const char *bytes = static_cast<const char *>(mapped);
        // Compares without copying, which reads every byte and so brings all pages into memory for
        // the measurement.
        QCOMPARE(QByteArray::fromRawData(bytes, content.size()), content);
        const qint64 before = residentKbOf(path);
        QVERIFY2(before >= 4000, qPrintable(QString::number(before)));

        if (releaseCodePages() == 0)
            QSKIP("The kernel takes no page-out requests");
        const qint64 after = residentKbOf(path);
        // From 4096 kB, less than 1024 kB may remain. Some slack is left because the kernel need
        // not take every page.
        QVERIFY2(after < before / 4, qPrintable(QStringLiteral("%1 kB before, %2 kB after").arg(before).arg(after)));
        // Nothing is lost: what is read again comes back from the file.
        QCOMPARE(QByteArray::fromRawData(bytes, content.size()), content);
    }
};

// No window is involved, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_CodePages)
#include "tst_CodePages.moc"
