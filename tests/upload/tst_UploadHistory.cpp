/*
 * Checks UploadHistory against real files in a temporary folder. Most tests prepare a folder,
 * build a history on it, change it through add(), update() and remove(), and then compare three
 * views of the result: the entries in memory, the JSON on disk and the signals. Others plant
 * damaged files, foreign paths or symbolic links first, to show which files the history may touch.
 * init() gives each test its own folder, so no state passes from one test to the next.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "upload/UploadHistory.h"

using namespace ivoreld;

namespace
{

// Error, short link, link id and both local paths are left unset, and the status keeps its
// default. writesOnlyTheKeysThatCarryValues() depends on this, so a value added here changes the
// keys it must expect.
HistoryEntry makeEntry(const QString &id)
{
    HistoryEntry entry;
    entry.id = id;
    // Five past nine at one hour ahead of UTC: the file must hold it as 2025-03-07T08:05:02Z.
    entry.created = QDateTime(QDate(2025, 3, 7), QTime(9, 5, 2), Qt::OffsetFromUTC, 3600);
    entry.endpoint = QStringLiteral("https://us-east-1.storage.test");
    entry.region = QStringLiteral("us-east-1");
    entry.bucket = QStringLiteral("shots");
    entry.objectKey = QStringLiteral("2025/03/") + id + QStringLiteral(".png");
    entry.contentType = QStringLiteral("image/png");
    entry.publicUrl = QStringLiteral("https://us-east-1.storage.test/shots/2025/03/") + id + QStringLiteral(".png");
    entry.bytes = 1234;
    entry.size = QSize(640, 480);
    return entry;
}

// A file that cannot be opened reads as empty bytes, so a missing file and an empty one look the
// same; tests that care ask QFileInfo::exists() as well.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders first, since the history folder and its subfolders do not exist when a
// test starts.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Parses the file anew on each call, so it shows what is on disk and not what a history object
// remembers. A missing or unreadable file gives an empty array.
QJsonArray storedEntries(const QString &directory)
{
    return QJsonDocument::fromJson(readFile(directory + QStringLiteral("/history.json")))
        .object()
        .value(QLatin1String("entries"))
        .toArray();
}

QStringList ids(const UploadHistory &history)
{
    QStringList result;
    for (const HistoryEntry &entry : history.entries())
        result << entry.id;
    return result;
}

} // namespace

// Each slot builds its own UploadHistory on dir(); a second object on the same folder stands for
// the next start of the program.
class tst_UploadHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    // Reading history.json
    void startsEmptyWithoutAFile();
    void damagedFileIsMovedAside();
    void secondDamagedFileKeepsTheFirst();
    void loadsEntriesInFileOrder();
    void statusNames_data();
    void statusNames();

    // Writing history.json
    void writesOnlyTheKeysThatCarryValues();
    void roundTripsEveryField();
    void fileIsTheIndentedJsonForm();
    void everyChangeIsOnDiskBeforeItsSignal();
    void updateOfUnknownIdChangesNothing();
    void writeFailureKeepsTheEntriesInMemory();

    // Files the history owns
    void capDropsOldestWithItsFiles();
    void removeDropsOwnFilesOnly();
    void neverDeletesFilesOutsideItsFolders();
    void linksNeverLeadOutside_data();
    void linksNeverLeadOutside();
    void thumbnailSize_data();
    void thumbnailSize();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // A subfolder and not the temporary folder itself: it is absent at first, and tests can put
    // files beside it that count as outside the history.
    QString dir() const { return m_dir->path() + QStringLiteral("/history"); }
};

// Qt Test calls this before each test function and each data row. Replacing the pointer deletes
// the previous temporary folder with its contents.
void tst_UploadHistory::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_UploadHistory::startsEmptyWithoutAFile()
{
    // Having no file is the normal first start, so any warning here fails the test, unlike the
    // damaged file below.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    UploadHistory history(dir());
    QVERIFY(history.entries().isEmpty());
    // Building and reading a history must leave the disk alone; the folder appears with the first
    // change.
    QVERIFY(!QFileInfo::exists(dir()));

    history.add(makeEntry(QStringLiteral("aaaaaaaaaaaa")));
    QCOMPARE(storedEntries(dir()).size(), 1);
    QCOMPARE(
        storedEntries(dir()).at(0).toObject().value(QLatin1String("id")).toString(), QStringLiteral("aaaaaaaaaaaa"));
}

void tst_UploadHistory::damagedFileIsMovedAside()
{
    // An object that is opened but not closed cannot be parsed, as after a write that was cut
    // short.
    writeFile(dir() + QStringLiteral("/history.json"), "{");
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^history.json is damaged; starting a new history: .+")));
    UploadHistory history(dir());
    QVERIFY(history.entries().isEmpty());
    QCOMPARE(readFile(dir() + QStringLiteral("/history.json.damaged")), QByteArray("{"));
    // The bad file was moved and not copied, so until the next change there is no history.json at
    // all.
    QVERIFY(!QFileInfo::exists(dir() + QStringLiteral("/history.json")));

    history.add(makeEntry(QStringLiteral("bbbbbbbbbbbb")));
    QCOMPARE(storedEntries(dir()).size(), 1);
    // The first write of the new history must not reach the file that was set aside.
    QCOMPARE(readFile(dir() + QStringLiteral("/history.json.damaged")), QByteArray("{"));
}

void tst_UploadHistory::secondDamagedFileKeepsTheFirst()
{
    // The plain name is already taken by an earlier damaged file. The new one must go to the
    // suffix .2, because overwriting would lose the first.
    writeFile(dir() + QStringLiteral("/history.json.damaged"), "first");
    writeFile(dir() + QStringLiteral("/history.json"), "[1,");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^history.json is damaged")));
    UploadHistory history(dir());
    history.add(makeEntry(QStringLiteral("cccccccccccc")));

    QCOMPARE(readFile(dir() + QStringLiteral("/history.json.damaged")), QByteArray("first"));
    QCOMPARE(readFile(dir() + QStringLiteral("/history.json.damaged.2")), QByteArray("[1,"));
    QCOMPARE(storedEntries(dir()).size(), 1);
}

void tst_UploadHistory::loadsEntriesInFileOrder()
{
    // The second object has no id and must be skipped without costing its neighbours. "Uploaded"
    // with a capital is not a known status name. The last link id is 2^53 + 1, which a double
    // cannot hold, so it survives only if it is read as an integer.
    writeFile(dir() + QStringLiteral("/history.json"), R"({"version": 1, "entries": [
        {"id": "newest", "status": "uploaded", "created": "2025-03-07T08:05:02Z", "width": 10, "height": 20},
        {"status": "failed", "error": "no id, not an upload"},
        {"id": "middle", "status": "Uploaded", "height": 7},
        {"id": "oldest", "status": "deleted", "linkId": 9007199254740993}
    ]})");
    UploadHistory history(dir());
    QCOMPARE(
        ids(history), QStringList({ QStringLiteral("newest"), QStringLiteral("middle"), QStringLiteral("oldest") }));

    const HistoryEntry &newest = history.entries().at(0);
    QCOMPARE(newest.status, HistoryEntry::Status::Uploaded);
    QCOMPARE(newest.created, QDateTime(QDate(2025, 3, 7), QTime(8, 5, 2), Qt::UTC));
    QCOMPARE(newest.size, QSize(10, 20));

    const HistoryEntry &middle = history.entries().at(1);
    // A status that is not recognised reads as Uploading, not as Uploaded.
    QCOMPARE(middle.status, HistoryEntry::Status::Uploading);
    // Width and height are read separately: a missing width becomes 0 while the height of 7 is
    // kept.
    QCOMPARE(middle.size, QSize(0, 7));

    QCOMPARE(history.entries().at(2).linkId, Q_INT64_C(9007199254740993));
}

void tst_UploadHistory::statusNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<HistoryEntry::Status>("status");
    // False where the name read is not the name written back, because the entry fell back to
    // Uploading.
    QTest::addColumn<bool>("roundTrips");
    QTest::newRow("uploading") << "uploading" << HistoryEntry::Status::Uploading << true;
    QTest::newRow("uploaded") << "uploaded" << HistoryEntry::Status::Uploaded << true;
    QTest::newRow("failed") << "failed" << HistoryEntry::Status::Failed << true;
    QTest::newRow("deleted") << "deleted" << HistoryEntry::Status::Deleted << true;
    QTest::newRow("capitalised") << "Failed" << HistoryEntry::Status::Uploading << false;
    QTest::newRow("unknown") << "gone" << HistoryEntry::Status::Uploading << false;
}

void tst_UploadHistory::statusNames()
{
    QFETCH(QString, name);
    QFETCH(HistoryEntry::Status, status);
    QFETCH(bool, roundTrips);
    QJsonObject object { { QLatin1String("id"), QStringLiteral("x") }, { QLatin1String("status"), name } };
    const HistoryEntry entry = HistoryEntry::fromJson(object);
    QCOMPARE(entry.status, status);
    // Traced for "Failed": it reads as Uploading, is written as "uploading", the comparison gives
    // false, and false is what the row expects.
    QCOMPARE(entry.toJson().value(QLatin1String("status")).toString() == name, roundTrips);
}

void tst_UploadHistory::writesOnlyTheKeysThatCarryValues()
{
    UploadHistory history(dir());
    history.add(makeEntry(QStringLiteral("dddddddddddd")));
    const QJsonObject stored = storedEntries(dir()).at(0).toObject();
    QStringList expected;
    // These are the fields makeEntry() sets, plus the status. The keys error, shortUrl, linkId,
    // localPath and pendingPath have no value and must be absent, not empty or zero.
    for (const char *key : { "id", "created", "status", "endpoint", "region", "bucket", "objectKey", "contentType",
             "publicUrl", "bytes", "width", "height" })
        expected << QLatin1String(key);
    // QJsonObject::keys() returns its keys sorted, so the expected list has to be sorted for the
    // comparison.
    expected.sort();
    QCOMPARE(stored.keys(), expected);
    QCOMPARE(stored.value(QLatin1String("created")).toString(), QStringLiteral("2025-03-07T08:05:02Z"));
    QCOMPARE(stored.value(QLatin1String("status")).toString(), QStringLiteral("uploading"));
    // JSON numbers answer true to isDouble() even when they are whole; the point is that the size
    // is not stored as a string.
    QVERIFY(stored.value(QLatin1String("bytes")).isDouble());

    const QJsonObject root = QJsonDocument::fromJson(readFile(dir() + QStringLiteral("/history.json"))).object();
    QCOMPARE(root.value(QLatin1String("version")).toInt(), 1);
    // Four spaces before the key are the indentation of the first level in Qt's indented form.
    QVERIFY(readFile(dir() + QStringLiteral("/history.json")).contains("\n    \"entries\""));
}

void tst_UploadHistory::roundTripsEveryField()
{
    HistoryEntry entry = makeEntry(QStringLiteral("eeeeeeeeeeee"));
    // The 987 milliseconds do not survive, since the file keeps whole seconds: 09:05:02.987 at one
    // hour ahead comes back as 08:05:02 UTC.
    entry.created = QDateTime(QDate(2025, 3, 7), QTime(9, 5, 2, 987), Qt::OffsetFromUTC, 3600);
    entry.status = HistoryEntry::Status::Failed;
    entry.error = QStringLiteral("Cellarium asked us to slow down.");
    entry.shortUrl = QStringLiteral("https://go.test/abcdefgh");
    entry.linkId = 42;
    entry.localPath = QStringLiteral("/home/u/Pictures/Shot é.png");
    entry.pendingPath = dir() + QStringLiteral("/pending/eeeeeeeeeeee.png");
    {
        // The first history is destroyed at the end of this block, so what the second one returns
        // can only come from the disk.
        UploadHistory history(dir());
        history.add(entry);
    }
    UploadHistory reloaded(dir());
    QCOMPARE(reloaded.entries().size(), 1);
    const HistoryEntry &loaded = reloaded.entries().at(0);
    QCOMPARE(loaded.created, QDateTime(QDate(2025, 3, 7), QTime(8, 5, 2), Qt::UTC));
    QCOMPARE(loaded.status, entry.status);
    QCOMPARE(loaded.error, entry.error);
    QCOMPARE(loaded.endpoint, entry.endpoint);
    QCOMPARE(loaded.region, entry.region);
    QCOMPARE(loaded.bucket, entry.bucket);
    QCOMPARE(loaded.objectKey, entry.objectKey);
    QCOMPARE(loaded.contentType, entry.contentType);
    QCOMPARE(loaded.publicUrl, entry.publicUrl);
    QCOMPARE(loaded.bytes, entry.bytes);
    QCOMPARE(loaded.size, entry.size);
    QCOMPARE(loaded.shortUrl, entry.shortUrl);
    QCOMPARE(loaded.linkId, entry.linkId);
    QCOMPARE(loaded.localPath, entry.localPath);
    QCOMPARE(loaded.pendingPath, entry.pendingPath);
    // With a local path set, the name comes from that path; the object key would have given
    // eeeeeeeeeeee.png.
    QCOMPARE(loaded.fileName(), QStringLiteral("Shot é.png"));
    // The entry has both a public and a short link, and the short one is the one to share.
    QCOMPARE(loaded.shareUrl(), entry.shortUrl);
}

void tst_UploadHistory::fileIsTheIndentedJsonForm()
{
    // Whatever the history holds, the file reads exactly as the framework writes such a document.
    const auto check = [this] {
        const QByteArray stored = readFile(dir() + QStringLiteral("/history.json"));
        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(stored, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(stored, parsed.toJson(QJsonDocument::Indented));
    };
    UploadHistory history(dir());
    HistoryEntry tricky = makeEntry(QStringLiteral("llllllllllll"));
    // Quotes, a line break, a tab and a backslash must be escaped, while the euro sign must appear
    // as Qt writes it. The link id below is again one that a double would round.
    tricky.error = QStringLiteral("Tarvona Links: \"quoted\"\nsecond line\t€ \\ done");
    tricky.localPath = QStringLiteral("/home/u/Bilder/Straße ü.png");
    tricky.linkId = 9007199254740993;
    history.add(tricky);
    check();
    history.add(makeEntry(QStringLiteral("mmmmmmmmmmmm")));
    history.add(makeEntry(QStringLiteral("nnnnnnnnnnnn")));
    check();
    // New entries go to the front, so the order is now n, m, l. This update changes the last
    // entry, the next removal takes the middle one, and the two after it take the first and then
    // the only one left, which ends with an empty list.
    tricky.status = HistoryEntry::Status::Failed;
    history.update(tricky);
    check();
    history.remove(QStringLiteral("mmmmmmmmmmmm"));
    check();
    history.remove(QStringLiteral("nnnnnnnnnnnn"));
    history.remove(QStringLiteral("llllllllllll"));
    check();

    UploadHistory reloaded(dir());
    QVERIFY(reloaded.entries().isEmpty());
}

void tst_UploadHistory::everyChangeIsOnDiskBeforeItsSignal()
{
    UploadHistory history(dir());
    QList<QByteArray> seen;
    // Notes two things for each signal, the status in memory and the entries on disk. The slots
    // run directly inside the emit, so both are seen as they stand at that moment.
    const auto record = [&](const QString &id) {
        const HistoryEntry *entry = history.find(id);
        seen << (entry ? HistoryEntry::statusName(entry->status).toUtf8() : QByteArray("none"));
        seen << QJsonDocument(storedEntries(dir())).toJson(QJsonDocument::Compact);
    };
    connect(&history, &UploadHistory::entryAdded, this, record);
    connect(&history, &UploadHistory::entryChanged, this, record);
    connect(&history, &UploadHistory::entryRemoved, this, record);

    HistoryEntry entry = makeEntry(QStringLiteral("ffffffffffff"));
    history.add(entry);
    entry.status = HistoryEntry::Status::Uploaded;
    history.update(entry);
    history.remove(entry.id);

    // Three changes, two notes each.
    QCOMPARE(seen.size(), 6);
    QCOMPARE(seen.at(0), QByteArray("uploading"));
    QVERIFY(seen.at(1).contains("\"status\":\"uploading\""));
    QCOMPARE(seen.at(2), QByteArray("uploaded"));
    QVERIFY(seen.at(3).contains("\"status\":\"uploaded\""));
    // By the time of the removal signal the entry has left both memory and file, so a slot can no
    // longer look it up and has just the id.
    QCOMPARE(seen.at(4), QByteArray("none"));
    QCOMPARE(seen.at(5), QByteArray("[]"));
    // The patterns also match names that merely begin like the history file, so a temporary file
    // left behind by a write would be found.
    QVERIFY(QDir(dir()).entryList({ QStringLiteral("*.json*"), QStringLiteral("*.json.*") }, QDir::Files)
        == QStringList { QStringLiteral("history.json") });
}

void tst_UploadHistory::updateOfUnknownIdChangesNothing()
{
    UploadHistory history(dir());
    history.add(makeEntry(QStringLiteral("gggggggggggg")));
    const QByteArray before = readFile(dir() + QStringLiteral("/history.json"));
    QSignalSpy changed(&history, &UploadHistory::entryChanged);
    QSignalSpy removed(&history, &UploadHistory::entryRemoved);

    // Never added: both calls below must do nothing, without a signal and without adding the
    // stranger.
    HistoryEntry stranger = makeEntry(QStringLiteral("hhhhhhhhhhhh"));
    stranger.status = HistoryEntry::Status::Failed;
    history.update(stranger);
    history.remove(stranger.id);

    QCOMPARE(changed.size(), 0);
    QCOMPARE(removed.size(), 0);
    QCOMPARE(ids(history), QStringList { QStringLiteral("gggggggggggg") });
    QCOMPARE(readFile(dir() + QStringLiteral("/history.json")), before);
}

void tst_UploadHistory::writeFailureKeepsTheEntriesInMemory()
{
    // A folder in the place of the file: nothing can be committed over it.
    QVERIFY(QDir().mkpath(dir() + QStringLiteral("/history.json")));
    UploadHistory history(dir());
    // Each ignoreMessage() stands for one expected message, and one that never comes fails the
    // test. The two lines therefore require a warning for both failing adds, while the signal
    // below comes just once.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not write the history: .+")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not write the history: .+")));
    QSignalSpy added(&history, &UploadHistory::entryAdded);
    QSignalSpy writeFailed(&history, &UploadHistory::writeFailed);
    history.add(makeEntry(QStringLiteral("iiiiiiiiiiii")));
    // The entry counts as added even though it was not saved.
    QCOMPARE(added.size(), 1);
    QCOMPARE(ids(history), QStringList { QStringLiteral("iiiiiiiiiiii") });

    // The user hears of it once, not for every change that follows.
    QCOMPARE(writeFailed.size(), 1);
    // The argument is the text for the user; it names the file with the separators of the platform
    // and ends with the cause.
    const QString message = writeFailed.first().first().toString();
    QVERIFY2(message.startsWith(QStringLiteral("Ivoreld can't save the upload history to ")
                 + QDir::toNativeSeparators(dir() + QStringLiteral("/history.json")) + QStringLiteral(": ")),
        qPrintable(message));
    history.add(makeEntry(QStringLiteral("jjjjjjjjjjjj")));
    QCOMPARE(writeFailed.size(), 1);

    // Once it can be written again, a later failure is told again.
    QVERIFY(QDir(dir() + QStringLiteral("/history.json")).removeRecursively());
    history.add(makeEntry(QStringLiteral("kkkkkkkkkkkk")));
    QCOMPARE(storedEntries(dir()).size(), 3);
    QFile::remove(dir() + QStringLiteral("/history.json"));
    QVERIFY(QDir().mkpath(dir() + QStringLiteral("/history.json")));
    // The successful write in between has reset the reporting, so this failure gives a warning and
    // also a second signal.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not write the history: .+")));
    history.remove(QStringLiteral("kkkkkkkkkkkk"));
    QCOMPARE(writeFailed.size(), 2);
}

void tst_UploadHistory::capDropsOldestWithItsFiles()
{
    // A full history on disk, newest first; the two oldest have a thumbnail and a pending copy.
    const QString pending = dir() + QStringLiteral("/pending/");
    QJsonArray entries;
    // Counting down puts id0000 last, which is where the oldest entry belongs. The number is
    // padded to four digits: 1 becomes id0001.
    for (int i = UploadHistory::kMaxEntries - 1; i >= 0; --i) {
        HistoryEntry entry = makeEntry(QStringLiteral("id%1").arg(i, 4, 10, QLatin1Char('0')));
        if (i < 2) {
            entry.pendingPath = pending + entry.id + QStringLiteral(".png");
            writeFile(entry.pendingPath, "pending bytes");
            writeFile(dir() + QStringLiteral("/thumbnails/") + entry.id + QStringLiteral(".png"), "thumbnail");
        }
        entries.append(entry.toJson());
    }
    // The root has no version key here; the entries must load all the same.
    writeFile(dir() + QStringLiteral("/history.json"),
        QJsonDocument(QJsonObject { { QLatin1String("entries"), entries } }).toJson());
    UploadHistory history(dir());
    QCOMPARE(history.entries().size(), UploadHistory::kMaxEntries);
    QVERIFY(QFileInfo::exists(history.thumbnailPath(QStringLiteral("id0000"))));

    QList<QString> order;
    connect(&history, &UploadHistory::entryRemoved, this,
        [&](const QString &id) { order << QStringLiteral("removed ") + id; });
    connect(
        &history, &UploadHistory::entryAdded, this, [&](const QString &id) { order << QStringLiteral("added ") + id; });
    history.add(makeEntry(QStringLiteral("newcomer")));

    // The dropped entry is announced before the new one, so a listener that mirrors the list does
    // not hold more than kMaxEntries.
    QCOMPARE(order, QList<QString>({ QStringLiteral("removed id0000"), QStringLiteral("added newcomer") }));
    QCOMPARE(history.entries().size(), UploadHistory::kMaxEntries);
    QVERIFY(!history.find(QStringLiteral("id0000")));
    QVERIFY(!QFileInfo::exists(history.thumbnailPath(QStringLiteral("id0000"))));
    QVERIFY(!QFileInfo::exists(history.pendingDirectory() + QStringLiteral("/id0000.png")));
    // The next oldest keeps its files.
    QVERIFY(QFileInfo::exists(history.thumbnailPath(QStringLiteral("id0001"))));
    QVERIFY(QFileInfo::exists(history.pendingDirectory() + QStringLiteral("/id0001.png")));

    const QJsonArray stored = storedEntries(dir());
    QCOMPARE(stored.size(), UploadHistory::kMaxEntries);
    // Front and back of the file show the shift: the newcomer first, and id0001 now the oldest.
    QCOMPARE(stored.first().toObject().value(QLatin1String("id")).toString(), QStringLiteral("newcomer"));
    QCOMPARE(stored.last().toObject().value(QLatin1String("id")).toString(), QStringLiteral("id0001"));
}

void tst_UploadHistory::removeDropsOwnFilesOnly()
{
    UploadHistory history(dir());
    HistoryEntry entry = makeEntry(QStringLiteral("jjjjjjjjjjjj"));
    // The copy the user saved lies outside the history's folders. The entry only refers to it, so
    // removing the entry must leave the file alone.
    entry.localPath = m_dir->path() + QStringLiteral("/Pictures/shot.png");
    entry.pendingPath = history.pendingDirectory() + QStringLiteral("/jjjjjjjjjjjj.png");
    writeFile(entry.localPath, "the user's own copy");
    writeFile(entry.pendingPath, "pending");
    // Saved before the entry is added: a thumbnail depends on the id alone.
    history.saveThumbnail(entry.id, QImage(4, 4, QImage::Format_RGB32));
    history.add(entry);

    history.remove(entry.id);
    QVERIFY(history.entries().isEmpty());
    QVERIFY(!QFileInfo::exists(entry.pendingPath));
    QVERIFY(!QFileInfo::exists(history.thumbnailPath(entry.id)));
    QCOMPARE(readFile(entry.localPath), QByteArray("the user's own copy"));
    QCOMPARE(storedEntries(dir()).size(), 0);
}

void tst_UploadHistory::neverDeletesFilesOutsideItsFolders()
{
    // A history file edited by hand (or by something else) must not make the program delete
    // files it never wrote.
    const QString precious = m_dir->path() + QStringLiteral("/precious.txt");
    const QString besideHistory = dir() + QStringLiteral("/notes.png");
    writeFile(precious, "keep");
    writeFile(besideHistory, "keep");
    writeFile(dir() + QStringLiteral("/elsewhere.png"), "keep");
    QJsonArray entries;
    // One case for each way out: a file elsewhere, a file beside the pending folder, a path that
    // starts with the pending folder but climbs out of it, and an id that climbs. Used as a file
    // name, the last one would turn thumbnails/../elsewhere.png into elsewhere.png in the history
    // folder.
    const QList<std::pair<QString, QString>> cases = {
        { QStringLiteral("a1"), precious },
        { QStringLiteral("a2"), besideHistory },
        { QStringLiteral("a3"), dir() + QStringLiteral("/pending/../notes.png") },
        { QStringLiteral("../elsewhere"), QString() },
    };
    for (const auto &[id, pending] : cases) {
        QJsonObject object = makeEntry(id).toJson();
        if (!pending.isEmpty())
            object.insert(QLatin1String("pendingPath"), pending);
        entries.append(object);
    }
    writeFile(dir() + QStringLiteral("/history.json"),
        QJsonDocument(QJsonObject { { QLatin1String("entries"), entries } }).toJson());

    UploadHistory history(dir());
    QCOMPARE(history.entries().size(), 4);
    QVERIFY(history.ownedPendingCopy(history.entries().first()).isEmpty());
    // Loops over a copy, because remove() changes the list that entries() refers to.
    for (const HistoryEntry &entry : QList<HistoryEntry>(history.entries()))
        history.remove(entry.id);

    QVERIFY(history.entries().isEmpty());
    QCOMPARE(readFile(precious), QByteArray("keep"));
    QCOMPARE(readFile(besideHistory), QByteArray("keep"));
    QCOMPARE(readFile(dir() + QStringLiteral("/elsewhere.png")), QByteArray("keep"));

    // Its own copy, named after the entry, is the history's.
    HistoryEntry own = makeEntry(QStringLiteral("abc"));
    // The file name is made from the id and the extension; that name is what later marks the copy
    // as belonging to this entry.
    own.pendingPath = history.keepPendingCopy(own.id, QStringLiteral("png"), "bytes");
    QCOMPARE(own.pendingPath, history.pendingDirectory() + QStringLiteral("/abc.png"));
    // The result is optional, so a copy that may not be read differs from one that is empty.
    QCOMPARE(history.readPendingCopy(own), std::optional<QByteArray>("bytes"));
}

namespace
{

// Every file under a folder with its bytes (links listed with their targets, not followed).
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    // Without the FollowSymlinks flag the walk does not enter linked folders, and the System flag
    // adds links whose target is missing. A folder is listed with empty bytes, so a newly made one
    // shows up in the comparison too.
    QDirIterator it(
        folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        files.insert(file.filePath(), file.isSymLink() ? file.symLinkTarget().toUtf8() : readFile(file.filePath()));
    }
    return files;
}

} // namespace

void tst_UploadHistory::linksNeverLeadOutside_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("link inside the pending folder") << QStringLiteral("link in pending");
    QTest::newRow("pending folder is a link") << QStringLiteral("pending is a link");
    QTest::newRow("thumbnail folder is a link") << QStringLiteral("thumbnails is a link");
    QTest::newRow("link in place of a thumbnail") << QStringLiteral("thumbnail is a link");
    QTest::newRow("another entry's pending copy") << QStringLiteral("claims another's copy");
}

// The kernel follows links where a text comparison does not: whatever was planted in the
// history's folders, nothing outside them is read, written or deleted, and one entry never
// takes another's pending copy.
void tst_UploadHistory::linksNeverLeadOutside()
{
    QFETCH(QString, layout);
    const QString outside = m_dir->path() + QStringLiteral("/outside");
    const QString pending = dir() + QStringLiteral("/pending");
    const QString thumbnails = dir() + QStringLiteral("/thumbnails");
    const QString id = QStringLiteral("aaaaaaaaaaaa");
    const QString other = QStringLiteral("bbbbbbbbbbbb");
    const QString fresh = QStringLiteral("cccccccccccc");
    // Files outside that carry the names the history would use.
    for (const QString &name : { id, other, fresh })
        writeFile(outside + QStringLiteral("/sub/") + name + QStringLiteral(".png"), "outside " + name.toUtf8());
    for (const QString &name : { id, other, fresh })
        writeFile(outside + QLatin1Char('/') + name + QStringLiteral(".png"), "outside " + name.toUtf8());
    // A link can be created only in a folder that exists.
    QVERIFY(QDir().mkpath(dir()));

    HistoryEntry entry = makeEntry(id);
    entry.status = HistoryEntry::Status::Uploading;
    entry.pendingPath = pending + QLatin1Char('/') + id + QStringLiteral(".png");
    if (layout == QLatin1String("link in pending")) {
        QVERIFY(QDir().mkpath(pending));
        QVERIFY(QFile::link(outside + QStringLiteral("/sub"), pending + QStringLiteral("/link")));
        // Read as text this is pending/aaaaaaaaaaaa.png; the kernel reaches outside/aaaaaaaaaaaa.png.
        entry.pendingPath = pending + QStringLiteral("/link/../") + id + QStringLiteral(".png");
    } else if (layout == QLatin1String("pending is a link")) {
        QVERIFY(QFile::link(outside, pending));
    } else if (layout == QLatin1String("thumbnails is a link")) {
        QVERIFY(QFile::link(outside, thumbnails));
    } else if (layout == QLatin1String("thumbnail is a link")) {
        QVERIFY(QDir().mkpath(thumbnails));
        QVERIFY(QFile::link(outside + QLatin1Char('/') + id + QStringLiteral(".png"),
            thumbnails + QLatin1Char('/') + id + QStringLiteral(".png")));
    } else {
        // Here the place is right, inside the real pending folder, but the file is named after
        // another entry. Checking the folder alone would accept it.
        writeFile(pending + QLatin1Char('/') + other + QStringLiteral(".png"), "the other entry's copy");
        entry.pendingPath = pending + QLatin1Char('/') + other + QStringLiteral(".png");
    }
    const QMap<QString, QByteArray> before = snapshot(outside);
    // Read through the same path as at the end. In the layouts without such a file both reads give
    // empty bytes; where the folder is a link both reach the outside file.
    const QByteArray othersCopy = readFile(pending + QLatin1Char('/') + other + QStringLiteral(".png"));

    UploadHistory history(dir());
    history.add(entry);
    // Holds for each layout. In the two thumbnail layouts the path is the proper one but no file
    // exists there, and that too is not an owned copy.
    QVERIFY(history.ownedPendingCopy(entry).isEmpty());
    QVERIFY(!history.readPendingCopy(entry));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    history.saveThumbnail(id, image);
    // An id without an entry tests the writing of new files. The outside folder already has a file
    // of this name, so writing through a linked folder would change its bytes in the snapshot.
    history.saveThumbnail(fresh, image);
    history.keepPendingCopy(fresh, QStringLiteral("png"), "fresh bytes");
    history.remove(id);

    QCOMPARE(snapshot(outside), before);
    QCOMPARE(readFile(pending + QLatin1Char('/') + other + QStringLiteral(".png")), othersCopy);
}

void tst_UploadHistory::thumbnailSize_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("thumbnail");
    // The longer side is brought to 256 and the other follows: 1080 * 256 / 1920 = 144. In the
    // next row 100 * 256 / 300 = 85.3, stored as 85.
    QTest::newRow("wide screen") << QSize(1920, 1080) << QSize(256, 144);
    QTest::newRow("tall") << QSize(100, 300) << QSize(85, 256);
    QTest::newRow("small stays") << QSize(200, 100) << QSize(200, 100);
    QTest::newRow("exactly the limit") << QSize(256, 256) << QSize(256, 256);
}

void tst_UploadHistory::thumbnailSize()
{
    QFETCH(QSize, image);
    QFETCH(QSize, thumbnail);
    UploadHistory history(dir());
    QImage source(image, QImage::Format_RGB32);
    source.fill(Qt::red);
    history.saveThumbnail(QStringLiteral("kkkkkkkkkkkk"), source);

    QImageReader reader(history.thumbnailPath(QStringLiteral("kkkkkkkkkkkk")));
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage stored = reader.read();
    QCOMPARE(stored.size(), thumbnail);
    // An image of one colour keeps that colour when scaled, and PNG loses nothing, so the
    // comparison can be exact.
    QCOMPARE(stored.pixelColor(stored.width() / 2, stored.height() / 2), QColor(Qt::red));

    // A null image has nothing to store and must not leave an empty or broken file behind.
    history.saveThumbnail(QStringLiteral("null"), QImage());
    QVERIFY(!QFileInfo::exists(history.thumbnailPath(QStringLiteral("null"))));
}

// Runs with a QCoreApplication, so no display is needed; QImage and its readers work without a GUI
// application.
QTEST_GUILESS_MAIN(tst_UploadHistory)
#include "tst_UploadHistory.moc"
