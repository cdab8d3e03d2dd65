#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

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

    // The real path of the entry's pending copy when its pendingPath names that entry's own file
    // (named after its id) directly inside the pending folder, and the folder is a real folder of
    // this user; empty otherwise. Links are resolved first, so only such files are the history's
    // to read back or delete, whatever a history file claims or a link points to.
    QString ownedPendingCopy(const HistoryEntry &entry) const;
    // Writes the pending copy of an upload; its path, or empty when it could not be kept.
    QString keepPendingCopy(const QString &id, const QString &extension, const QByteArray &data);
    // The same into a given pending folder, safe on any thread; error says why when it returns empty.
    static QString keepPendingCopyIn(const QString &pendingDirectory, const QString &id, const QString &extension,
        const QByteArray &data, QString *error);
    // The bytes of the entry's own pending copy, opened without following a link.
    std::optional<QByteArray> readPendingCopy(const HistoryEntry &entry) const;
    void removePendingCopy(const HistoryEntry &entry);

    const QList<HistoryEntry> &entries() const { return m_entries; }

    // Valid until the next change of the store; copy the entry before changing it.
    const HistoryEntry *find(const QString &id) const;

    void add(const HistoryEntry &entry);
    void update(const HistoryEntry &entry);
    void remove(const QString &id);

    void saveThumbnail(const QString &id, const QImage &image);
    // Scales the image down to fit the thumbnail size and writes it as PNG to `path`, creating the
    // folder when it is missing and refusing one that is not a real folder of this user. Safe on any thread.
    static bool writeThumbnail(const QImage &image, const QString &path);

Q_SIGNALS:
    void entryAdded(const QString &id);
    void entryChanged(const QString &id);
    void entryRemoved(const QString &id);
    // history.json could not be written: the change lives only until the program ends. Emitted
    // when saving starts failing, not again for every change while it keeps failing.
    void writeFailed(const QString &message);

private:
    void load();
    void save();
    QByteArray serialise();
    void dropFiles(const HistoryEntry &entry);
    QString thumbnailDirectory() const;
    QString historyPath() const;

    QString m_directory;
    QList<HistoryEntry> m_entries;
    // The JSON text of each entry as it stands in the file, empty until needed.
    QList<QByteArray> m_serialised;
    bool m_writeFailing = false;
};

} // namespace ivoreld
