#include "upload/UploadHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include "base/Logging.h"
#include "export/ImageSaving.h"

namespace ivoreld
{

namespace
{

// Ids become file names; anything that could reach outside the history's folders is refused.
bool isSafeId(const QString &id)
{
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
    for (int counter = 2;; ++counter) {
        const QString candidate = first + QLatin1Char('.') + QString::number(counter);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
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

QString UploadHistory::thumbnailPath(const QString &id) const
{
    return m_directory + QStringLiteral("/thumbnails/") + id + QStringLiteral(".png");
}

QString UploadHistory::historyPath() const
{
    return m_directory + QStringLiteral("/history.json");
}

bool UploadHistory::ownsPendingFile(const QString &path) const
{
    if (path.isEmpty())
        return false;
    const QFileInfo file(path);
    if (file.isSymLink())
        return false;
    const QString folder = QDir::cleanPath(QFileInfo(pendingDirectory()).absoluteFilePath());
    return QDir::cleanPath(file.absolutePath()) == folder && isSafeId(file.fileName());
}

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
    m_serialised.prepend(QByteArray());
    while (m_entries.size() > kMaxEntries) {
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
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).id == entry.id) {
            m_entries[i] = entry;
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
    if (image.isNull())
        return;
    if (!isSafeId(id) || !writeThumbnail(image, thumbnailPath(id)))
        qCWarning(lcHistory) << "Could not save the thumbnail for" << id;
}

bool UploadHistory::writeThumbnail(const QImage &image, const QString &path)
{
    if (image.isNull())
        return false;
    const QImage thumbnail = image.width() > kThumbnailSize || image.height() > kThumbnailSize
        ? image.scaled(kThumbnailSize, kThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        : image;
    return saveImage(thumbnail, path, ImageFormat::Png, 0).ok();
}

void UploadHistory::load()
{
    QFile file(historyPath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcHistory).noquote() << "history.json is damaged; starting a new history:" << error.errorString();
        file.rename(damagedPath(historyPath()));
        return;
    }
    const QJsonArray entries = document.object().value(QLatin1String("entries")).toArray();
    m_entries.reserve(entries.size());
    for (const QJsonValue &value : entries) {
        HistoryEntry entry = HistoryEntry::fromJson(value.toObject());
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
    qsizetype total = 64;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_serialised.at(i).isEmpty()) {
            const QByteArray text = QJsonDocument(m_entries.at(i).toJson()).toJson(QJsonDocument::Indented);
            QByteArray indented;
            indented.reserve(text.size() + 8 * text.count('\n'));
            for (const QByteArray &line : text.trimmed().split('\n'))
                indented += "        " + line + '\n';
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
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcHistory).noquote() << "Could not write the history:" << file.errorString();
        return;
    }
    file.write(document);
    if (!file.commit())
        qCWarning(lcHistory).noquote() << "Could not write the history:" << file.errorString();
}

void UploadHistory::dropFiles(const HistoryEntry &entry)
{
    if (isSafeId(entry.id))
        QFile::remove(thumbnailPath(entry.id));
    if (ownsPendingFile(entry.pendingPath))
        QFile::remove(entry.pendingPath);
}

} // namespace ivoreld
