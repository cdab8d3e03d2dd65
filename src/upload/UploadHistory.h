#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "upload/HistoryEntry.h"

class QImage;

namespace ivoreld
{

// The persistent record of every upload: history.json with all entries (newest first), a
// thumbnail per entry and the pending copies of images still waiting to be uploaded. Every
// change is written to disk at once and announced.
class UploadHistory : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxEntries = 1000;
    static constexpr int kThumbnailSize = 256;

    explicit UploadHistory(const QString &directory, QObject *parent = nullptr);

    static QString defaultDirectory();

    QString directory() const { return m_directory; }
    QString pendingDirectory() const;
    QString thumbnailPath(const QString &id) const;

    // True when path names a file directly inside the pending folder: only such files are the
    // history's to read back or delete, whatever a history file claims.
    bool ownsPendingFile(const QString &path) const;

    const QList<HistoryEntry> &entries() const { return m_entries; }

    // Valid until the next change of the store; copy the entry before changing it.
    const HistoryEntry *find(const QString &id) const;

    void add(const HistoryEntry &entry);
    void update(const HistoryEntry &entry);
    void remove(const QString &id);

    void saveThumbnail(const QString &id, const QImage &image);
    // Scales the image down to fit the thumbnail size and writes it as PNG to `path`, creating the
    // folder. Safe on any thread.
    static bool writeThumbnail(const QImage &image, const QString &path);

Q_SIGNALS:
    void entryAdded(const QString &id);
    void entryChanged(const QString &id);
    void entryRemoved(const QString &id);

private:
    void load();
    void save();
    QByteArray serialise();
    void dropFiles(const HistoryEntry &entry);
    QString historyPath() const;

    QString m_directory;
    QList<HistoryEntry> m_entries;
    // The JSON text of each entry as it stands in the file, empty until needed.
    QList<QByteArray> m_serialised;
};

} // namespace ivoreld
