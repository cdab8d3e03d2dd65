/*
 * Maps each recording format to its lower-case word and its MIME type, and finds a format from a
 * word by comparing with those same words, so both directions share one spelling.
 */
#include "base/RecordingFormat.h"

#include <array>

namespace ivoreld
{

QString recordingFormatName(RecordingFormat format)
{
    switch (format) {
    case RecordingFormat::Mp4:
        return QStringLiteral("mp4");
    case RecordingFormat::Webm:
        return QStringLiteral("webm");
    case RecordingFormat::Gif:
        return QStringLiteral("gif");
    }
    // Reached only by a value outside the enumeration, which yields an empty string.
    return {};
}

QString recordingMimeType(RecordingFormat format)
{
    switch (format) {
    case RecordingFormat::Mp4:
        return QStringLiteral("video/mp4");
    case RecordingFormat::Webm:
        return QStringLiteral("video/webm");
    case RecordingFormat::Gif:
        return QStringLiteral("image/gif");
    }
    return {};
}

std::optional<RecordingFormat> recordingFormatFromName(const QString &name)
{
    const QString word = name.trimmed();
    // A format added to the enumeration must be added to this list too, or its word is not
    // recognised. " WebM " is trimmed to "WebM" and matches "webm"; empty text matches nothing.
    for (RecordingFormat format : { RecordingFormat::Mp4, RecordingFormat::Webm, RecordingFormat::Gif }) {
        if (word.compare(recordingFormatName(format), Qt::CaseInsensitive) == 0)
            return format;
    }
    return std::nullopt;
}

} // namespace ivoreld
