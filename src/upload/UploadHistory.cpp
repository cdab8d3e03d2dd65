/*
 * Keeps the list of uploads in memory, newest first, and mirrors it to history.json, with
 * thumbnails and retry copies in two folders beside it. The list is loaded at construction; add(),
 * update() and remove() change it, rewrite the file and then announce the change. m_serialised
 * runs parallel to m_entries and caches the JSON text of each entry, so the two must be changed at
 * the same index. Ids and stored paths come from a file and are only text, so they are checked
 * before a file is read or deleted on their account.
 */
#include "upload/UploadHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Logging.h"
#include "export/ImageEncoding.h"

namespace ivoreld
{

namespace
{

// Ids become file names; anything that could reach outside the history's folders is refused.
bool isSafeId(const QString &id)
{
    // The id has to stay a single path component. A NUL is refused too, as it would end the name
    // early in system calls. Dots inside a name are fine: "a.b" passes.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return false;
    return !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\')) && !id.contains(QChar(0));
}

// A free name beside the history for a damaged file, so an earlier damaged file is kept too.
QString damagedPath(const QString &historyPath)
{
    const QString first = historyPath + QStringLiteral(".damaged");
    if (!QFileInfo::exists(first))
        return first;
    // The names run history.json.damaged, history.json.damaged.2, history.json.damaged.3 and so
    // on.
    for (int counter = 2;; ++counter) {
        const QString candidate = first + QLatin1Char('.') + QString::number(counter);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

// Files are written into and deleted from the pending and thumbnail folders only while each is
// a real folder of this user: a link in its place would send them somewhere else.
bool isOwnFolder(const QString &path)
{
    struct stat info {
    };
    // lstat() describes a link itself, where stat() would follow it and judge the folder it leads
    // to.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid();
}

bool makeOwnFolder(const QString &path)
{
    // exists() follows links and is false for one that leads nowhere, hence the separate link
    // test.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        // Only the last folder is made with mkdir(), so that it starts out open to this user
        // alone. The result is not looked at, because isOwnFolder() then judges whatever stands at
        // the path.
        QDir().mkpath(QFileInfo(path).absolutePath());
        ::mkdir(QFile::encodeName(path).constData(), S_IRWXU);
    }
    if (isOwnFolder(path))
        return true;
    qCWarning(lcHistory).noquote() << "Not using" << path << "because it is not a folder of this user";
    return false;
}

// QSaveFile writes through a link at its path to the link's target; the name is cleared first.
bool writeReplacing(const QString &path, const std::function<bool(QIODevice &)> &write, QString *error)
{
    QFile::remove(path);
    QSaveFile file(path);
    // commit() puts the complete file in place in one step, so a failed write leaves no partial
    // file under the name.
    if (file.open(QIODevice::WriteOnly) && write(file) && file.commit())
        return true;
    *error = file.errorString();
    return false;
}

} // namespace

UploadHistory::UploadHistory(const QString &directory, QObject *parent)
    : QObject(parent)
    , m_directory(directory)
{
    load();
}

QString UploadHistory::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/history");
}

QString UploadHistory::pendingDirectory() const
{
    return m_directory + QStringLiteral("/pending");
}

QString UploadHistory::thumbnailDirectory() const
{
    return m_directory + QStringLiteral("/thumbnails");
}

QString UploadHistory::thumbnailPath(const QString &id) const
{
    return thumbnailDirectory() + QLatin1Char('/') + id + QStringLiteral(".png");
}

QString UploadHistory::historyPath() const
{
    return m_directory + QStringLiteral("/history.json");
}

// Turns the path stored in an entry into one that may be read or deleted, or into an empty string
// when a test fails. The resolved file has to lie directly in the pending folder and be named
// after the entry.
QString UploadHistory::ownedPendingCopy(const HistoryEntry &entry) const
{
    if (entry.pendingPath.isEmpty() || !isSafeId(entry.id) || !isOwnFolder(pendingDirectory()))
        return QString();
    // The path the kernel would reach, not the text: "pending/link/../x" goes where the link leads.
    const QString real = QFileInfo(entry.pendingPath).canonicalFilePath();
    // The canonical path is empty when the file does not exist.
    if (real.isEmpty())
        return QString();
    const QFileInfo file(real);
    // Both sides are resolved, so a link higher up in the history's location causes no mismatch.
    // Comparing for equality, not for a common start, also rules out subfolders.
    if (file.absolutePath() != QFileInfo(pendingDirectory()).canonicalFilePath())
        return QString();
    // One entry's copy is never another's.
    const QString name = file.fileName();
    // For the id "ab", "ab.png" passes. "abc.png" lacks the dot after the id, and "ab.c.png" has a
    // second dot, so it could belong to the id "ab.c".
    const QString prefix = entry.id + QLatin1Char('.');
    if (!name.startsWith(prefix) || name.indexOf(QLatin1Char('.'), prefix.size()) >= 0)
        return QString();
    return real;
}

QString UploadHistory::keepPendingCopy(const QString &id, const QString &extension, const QByteArray &data)
{
    QString error;
    const QString path = keepPendingCopyIn(pendingDirectory(), id, extension, data, &error);
    // The failure is only logged; the empty path tells the caller that there is no copy.
    if (path.isEmpty())
        qCWarning(lcUpload).noquote() << "Could not keep a copy for retrying:" << error;
    return path;
}

QString UploadHistory::keepPendingCopyIn(const QString &pendingDirectory, const QString &id, const QString &extension,
    const QByteArray &data, QString *error)
{
    if (!isSafeId(id) || !makeOwnFolder(pendingDirectory)) {
        *error = tr("The folder for pending uploads is not usable.");
        return QString();
    }
    // The extension must not contain a dot: "ab" with "tar.gz" would make a name that
    // ownedPendingCopy() refuses later.
    const QString path = pendingDirectory + QLatin1Char('/') + id + QLatin1Char('.') + extension;
    // A short write returns false, which keeps writeReplacing() from committing a truncated copy.
    if (writeReplacing(
            path, [&data](QIODevice &file) { return file.write(data) == data.size(); }, error))
        return path;
    return QString();
}

std::optional<QByteArray> UploadHistory::readPendingCopy(const HistoryEntry &entry) const
{
    const QString path = ownedPendingCopy(entry);
    if (path.isEmpty())
        return std::nullopt;
    // O_NOFOLLOW refuses a link that took the file's place after the checks, and O_NONBLOCK keeps
    // open() from waiting if the name is now a pipe.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    // A second name (a hard link) would make another file's bytes ours to upload.
    struct stat info {
    };
    QFile file;
    // These tests ask the open descriptor, so they hold for the very file that is read, even if
    // the name changes meanwhile. Opening the QFile comes last because once it succeeds the QFile
    // closes the descriptor, and the branch below must not.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::getuid()
        || !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return std::nullopt;
    }
    // An empty copy gives an empty array, which is different from nullopt, the sign that there is
    // no usable copy.
    return file.readAll();
}

void UploadHistory::removePendingCopy(const HistoryEntry &entry)
{
    const QString path = ownedPendingCopy(entry);
    if (!path.isEmpty())
        QFile::remove(path);
}

// The pointer leads into m_entries, so it is good only until the list next changes.
const HistoryEntry *UploadHistory::find(const QString &id) const
{
    for (const HistoryEntry &entry : m_entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

void UploadHistory::add(const HistoryEntry &entry)
{
    m_entries.prepend(entry);
    // An empty slot means the text is yet to be built; serialise() fills it during the save below.
    m_serialised.prepend(QByteArray());
    while (m_entries.size() > kMaxEntries) {
        // Taken out as a copy, because the files and the signal still need its id after it has
        // left the list.
        const HistoryEntry oldest = m_entries.takeLast();
        m_serialised.removeLast();
        dropFiles(oldest);
        Q_EMIT entryRemoved(oldest.id);
    }
    save();
    Q_EMIT entryAdded(entry.id);
}

void UploadHistory::update(const HistoryEntry &entry)
{
    // An id that is not in the list changes nothing: no save and no signal.
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).id == entry.id) {
            m_entries[i] = entry;
            // Without this the save would write the entry's former text again.
            m_serialised[i].clear();
            save();
            Q_EMIT entryChanged(entry.id);
            return;
        }
    }
}

void UploadHistory::remove(const QString &id)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).id == id) {
            const HistoryEntry entry = m_entries.takeAt(i);
            m_serialised.removeAt(i);
            dropFiles(entry);
            save();
            Q_EMIT entryRemoved(id);
            return;
        }
    }
}

void UploadHistory::saveThumbnail(const QString &id, const QImage &image)
{
    // The id is checked here because writeThumbnail() receives a finished path and cannot judge
    // it.
    if (image.isNull() || !isSafeId(id))
        return;
    if (!writeThumbnail(image, thumbnailPath(id)))
        qCWarning(lcHistory) << "Could not save the thumbnail for" << id;
}

bool UploadHistory::writeThumbnail(const QImage &image, const QString &path)
{
    if (image.isNull() || !makeOwnFolder(QFileInfo(path).absolutePath()))
        return false;
    // Images are only ever shrunk: one four times the limit wide and twice the limit high comes
    // out at the limit by half of it, while one that fits is kept as it is.
    const QImage thumbnail = image.width() > kThumbnailSize || image.height() > kThumbnailSize
        ? image.scaled(kThumbnailSize, kThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        : image;
    QString error;
    const QByteArray png = encodeImage(thumbnail, ImageFormat::Png, 0, &error);
    if (png.isEmpty()
        || !writeReplacing(
            path, [&png](QIODevice &file) { return file.write(png) == png.size(); }, &error)) {
        qCWarning(lcHistory).noquote() << "Could not write" << path << ":" << error;
        return false;
    }
    return true;
}

void UploadHistory::load()
{
    QFile file(historyPath());
    // On a first start there is no file yet, and the list simply stays empty.
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcHistory).noquote() << "history.json is damaged; starting a new history:" << error.errorString();
        // Moved aside because the next save() would replace it.
        file.rename(damagedPath(historyPath()));
        return;
    }
    const QJsonArray entries = document.object().value(QLatin1String("entries")).toArray();
    m_entries.reserve(entries.size());
    for (const QJsonValue &value : entries) {
        HistoryEntry entry = HistoryEntry::fromJson(value.toObject());
        // An entry without an id could not be found or changed later, so it is left out.
        if (!entry.id.isEmpty())
            m_entries.append(std::move(entry));
    }
    m_serialised.resize(m_entries.size());
}

QByteArray UploadHistory::serialise()
{
    // The framework's indented form of {"entries": [...], "version": 1}, put together from the
    // entries' own texts, which are kept until the entry changes: a save after one change then
    // costs little more than writing the file.
    m_serialised.resize(m_entries.size());
    // The fixed text around the entries takes 45 bytes, so 64 covers it, and 2 for each entry
    // covers its separator, a comma and a line break.
    qsizetype total = 64;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_serialised.at(i).isEmpty()) {
            const QByteArray text = QJsonDocument(m_entries.at(i).toJson()).toJson(QJsonDocument::Indented);
            QByteArray indented;
            indented.reserve(text.size() + 8 * text.count('\n'));
            // Eight spaces put an entry two levels deep. Splitting at line breaks touches only the
            // layout, since JSON escapes those inside strings.
            for (const QByteArray &line : text.trimmed().split('\n'))
                indented += "        " + line + '\n';
            // Drops the last line break, so that the comma can follow the closing brace directly.
            indented.chop(1);
            m_serialised[i] = indented;
        }
        total += m_serialised.at(i).size() + 2;
    }
    QByteArray document;
    document.reserve(total);
    document += "{\n    \"entries\": [\n";
    for (qsizetype i = 0; i < m_serialised.size(); ++i) {
        document += m_serialised.at(i);
        document += i + 1 < m_serialised.size() ? ",\n" : "\n";
    }
    document += "    ],\n    \"version\": 1\n}\n";
    return document;
}

void UploadHistory::save()
{
    QDir().mkpath(m_directory);
    const QByteArray document = serialise();
    QSaveFile file(historyPath());
    // The former history.json stays in place until commit() succeeds, so a failed save does not
    // damage it.
    if (file.open(QIODevice::WriteOnly) && file.write(document) == document.size() && file.commit()) {
        m_writeFailing = false;
        return;
    }
    qCWarning(lcHistory).noquote() << "Could not write the history:" << file.errorString();
    // exchange() returns the former flag: the first failure in a row is signalled, later ones are
    // only logged, and a successful save clears the flag again.
    if (std::exchange(m_writeFailing, true))
        return;
    Q_EMIT writeFailed(tr("Ivoreld can't save the upload history to %1: %2. Uploads go on, but the list of them "
                          "will be lost when Ivoreld quits.")
                           .arg(QDir::toNativeSeparators(historyPath()), file.errorString()));
}

void UploadHistory::dropFiles(const HistoryEntry &entry)
{
    // The folder is tested again at deletion time, as something else may have taken its place
    // since the thumbnail was written.
    if (isSafeId(entry.id) && isOwnFolder(thumbnailDirectory()))
        QFile::remove(thumbnailPath(entry.id));
    removePendingCopy(entry);
}

} // namespace ivoreld
