#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QSize>
#include <QString>

namespace ivoreld
{

// One upload as the history remembers it. A plain value: the history owns the stored copy,
// callers change a copy and hand it back.
struct HistoryEntry {
    enum class Status { Uploading = 0, Uploaded = 1, Failed = 2, Deleted = 3 };

    QString id;
    QDateTime created;
    Status status = Status::Uploading;
    QString error;
    QString endpoint;
    QString region;
    QString bucket;
    QString objectKey;
    QString contentType;
    QString publicUrl;
    qint64 bytes = 0;
    QSize size;
    QString shortUrl;
    qint64 linkId = 0;
    QString localPath;
    QString pendingPath;

    QJsonObject toJson() const;
    static HistoryEntry fromJson(const QJsonObject &object);

    // The name shown in lists and used as the short link's title.
    QString fileName() const;

    // The link the entry hands out: the short link when there is one.
    QString shareUrl() const { return shortUrl.isEmpty() ? publicUrl : shortUrl; }

    static QString statusName(Status status);
    static Status statusFromName(const QString &name);
};

} // namespace ivoreld
