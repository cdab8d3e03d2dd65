#pragma once

#include <QString>
#include <optional>

// The kinds of file a screen recording becomes: named on the command line, in settings and in
// the history alike, so every layer shares them.
namespace ivoreld
{

enum class RecordingFormat { Mp4, Webm, Gif };

// "mp4", "webm", "gif": the command line's word and the file's suffix.
QString recordingFormatName(RecordingFormat format);
// What the file is served as once uploaded.
QString recordingMimeType(RecordingFormat format);
// Trimmed, letter case ignored.
std::optional<RecordingFormat> recordingFormatFromName(const QString &name);

} // namespace ivoreld
