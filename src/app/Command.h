#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "base/CaptureMode.h"

namespace ivoreld
{

// One request to the application, whatever it came from: command line, second start, tray, hotkey.
struct Command {
    enum class Kind { Show, Background, Capture, Settings, Quit, Edit, History, CheckUpdates, Import, Pin };

    Kind kind = Kind::Show;
    CaptureMode mode = CaptureMode::Region;
    qint32 delayMs = 0;
    QString path;
    OutputAction action = OutputAction::Default;
    QString activationToken;

    static constexpr qint32 kMaxDelayMs = 60000;

    static QString kindName(Kind kind);

    // A command that needs nothing but its kind.
    static Command ofKind(Kind kind);
    static Command capture(CaptureMode mode, OutputAction action = OutputAction::Default, qint32 delayMs = 0);

    // Compact JSON: the message one instance sends to the other.
    QByteArray serialize() const;
    // No value for anything that is not a well-formed command message.
    static std::optional<Command> deserialize(const QByteArray &bytes);

    friend bool operator==(const Command &, const Command &) = default;
};

} // namespace ivoreld
