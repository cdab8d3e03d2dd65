#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "base/CaptureMode.h"
#include "base/RecordingFormat.h"

namespace ivoreld
{

// One request to the application, whatever it came from: command line, second start, tray, hotkey.
struct Command {
    enum class Kind {
        Show,
        Background,
        Capture,
        Settings,
        Quit,
        Edit,
        History,
        CheckUpdates,
        Import,
        Pin,
        // Starts recording `mode`, or stops the recording under way: one shortcut toggles.
        Record,
        StopRecording,
    };

    Kind kind = Kind::Show;
    CaptureMode mode = CaptureMode::Region;
    qint32 delayMs = 0;
    QString path;
    OutputAction action = OutputAction::Default;
    QString activationToken;
    // Recording only: the settings' format when none is given, and no limit but the settings' own at 0.
    std::optional<RecordingFormat> format;
    qint32 durationMs = 0;

    static constexpr qint32 kMaxDelayMs = 60000;
    // The longest recording a command may ask for: an hour.
    static constexpr qint32 kMaxDurationMs = 3600 * 1000;

    static QString kindName(Kind kind);

    // A command that needs nothing but its kind.
    static Command ofKind(Kind kind);
    static Command capture(CaptureMode mode, OutputAction action = OutputAction::Default, qint32 delayMs = 0);
    static Command record(CaptureMode mode, OutputAction action = OutputAction::Default,
        std::optional<RecordingFormat> format = std::nullopt, qint32 durationMs = 0);

    // Compact JSON: the message one instance sends to the other.
    QByteArray serialize() const;
    // No value for anything that is not a well-formed command message.
    static std::optional<Command> deserialize(const QByteArray &bytes);

    friend bool operator==(const Command &, const Command &) = default;
};

} // namespace ivoreld
