/*
 * Converts a history entry to and from its JSON form and derives its display name. toJson and
 * fromJson must use the same keys, or a field is lost on the round trip. Reading reports no error:
 * a missing or mistyped text becomes empty and a number 0, so a damaged object still yields an
 * entry.
 */
#include "upload/HistoryEntry.h"

namespace ivoreld
{

namespace
{

// Omitting an empty value loses nothing, because fromJson reads an absent key as an empty string.
void insertIfSet(QJsonObject &object, QLatin1String key, const QString &value)
{
    if (!value.isEmpty())
        object.insert(key, value);
}

} // namespace

// These words are the stored format: if one changes here, statusFromName reads entries already
// saved with it as Uploading.
QString HistoryEntry::statusName(Status status)
{
    switch (status) {
    case Status::Uploaded:
        return QStringLiteral("uploaded");
    case Status::Failed:
        return QStringLiteral("failed");
    case Status::Deleted:
        return QStringLiteral("deleted");
    case Status::Uploading:
        break;
    }
    return QStringLiteral("uploading");
}

HistoryEntry::Status HistoryEntry::statusFromName(const QString &name)
{
    if (name == QLatin1String("uploaded"))
        return Status::Uploaded;
    if (name == QLatin1String("failed"))
        return Status::Failed;
    if (name == QLatin1String("deleted"))
        return Status::Deleted;
    // Unknown and missing words end here too, not just "uploading".
    return Status::Uploading;
}

QJsonObject HistoryEntry::toJson() const
{
    QJsonObject object;
    object.insert(QLatin1String("id"), id);
    // Whole seconds in UTC: the file reads the same whatever the user's time zone.
    object.insert(QLatin1String("created"), created.toUTC().toString(Qt::ISODate));
    object.insert(QLatin1String("status"), statusName(status));
    object.insert(QLatin1String("endpoint"), endpoint);
    object.insert(QLatin1String("region"), region);
    object.insert(QLatin1String("bucket"), bucket);
    object.insert(QLatin1String("objectKey"), objectKey);
    object.insert(QLatin1String("contentType"), contentType);
    object.insert(QLatin1String("publicUrl"), publicUrl);
    object.insert(QLatin1String("bytes"), bytes);
    // An unset QSize is written as -1 by -1, which detailsText leaves out; absent keys would read
    // back as 0 by 0, which it shows.
    object.insert(QLatin1String("width"), size.width());
    object.insert(QLatin1String("height"), size.height());
    insertIfSet(object, QLatin1String("error"), error);
    insertIfSet(object, QLatin1String("shortUrl"), shortUrl);
    insertIfSet(object, QLatin1String("localPath"), localPath);
    insertIfSet(object, QLatin1String("pendingPath"), pendingPath);
    if (linkId != 0)
        object.insert(QLatin1String("linkId"), linkId);
    return object;
}

HistoryEntry HistoryEntry::fromJson(const QJsonObject &object)
{
    const auto text = [&object](const char *key) { return object.value(QLatin1String(key)).toString(); };
    const auto number = [&object](const char *key) { return object.value(QLatin1String(key)).toInteger(); };

    HistoryEntry entry;
    entry.id = text("id");
    // The stored text ends in Z, so the time comes back as UTC, without its milliseconds.
    entry.created = QDateTime::fromString(text("created"), Qt::ISODate);
    entry.status = statusFromName(text("status"));
    entry.error = text("error");
    entry.endpoint = text("endpoint");
    entry.region = text("region");
    entry.bucket = text("bucket");
    entry.objectKey = text("objectKey");
    entry.contentType = text("contentType");
    entry.publicUrl = text("publicUrl");
    entry.bytes = number("bytes");
    entry.size = QSize(static_cast<int>(number("width")), static_cast<int>(number("height")));
    entry.shortUrl = text("shortUrl");
    entry.linkId = number("linkId");
    entry.localPath = text("localPath");
    entry.pendingPath = text("pendingPath");
    return entry;
}

QString HistoryEntry::fileName() const
{
    const QString &path = localPath.isEmpty() ? objectKey : localPath;
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole name; for "a/b.png" it gives
    // 1, and mid(2) leaves "b.png".
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace ivoreld
