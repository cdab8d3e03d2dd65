/*
 * Builds Command values and turns them into compact JSON and back, so that one instance can hand a
 * request to another. serialize writes the fields that matter to the kind, and deserialize reads
 * them back under the same conditions, so a change on one side needs its match on the other. A
 * malformed kind, mode, action or format rejects the whole message, whereas a bad number merely
 * falls back to 0. Both directions take their kind names from kindName.
 */
#include "app/Command.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <cmath>
#include <utility>

namespace ivoreld
{
namespace
{

// The kinds deserialize can recognise; their order has no effect. A kind left out here would still
// serialize, but the receiver would reject its message.
constexpr std::array kKinds { Command::Kind::Show, Command::Kind::Background, Command::Kind::Capture,
    Command::Kind::Settings, Command::Kind::Quit, Command::Kind::Edit, Command::Kind::History,
    Command::Kind::CheckUpdates, Command::Kind::Import, Command::Kind::Pin, Command::Kind::Record,
    Command::Kind::StopRecording };

// Searches kKinds through kindName, so there is no second table of names to keep in step. The
// match is exact: "record-stop" is found, "Record-Stop" is not.
std::optional<Command::Kind> kindFromWireName(const QString &name)
{
    for (Command::Kind kind : kKinds) {
        if (Command::kindName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

// Whole numbers only; anything else counts as none. Clamped to the allowed range.
qint32 millisecondsFromJson(const QJsonValue &value, qint32 maximum)
{
    // A missing key arrives here as an undefined value and gives 0, as does a number sent as a
    // string.
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // With a maximum of 60000, 2500 stays 2500, 90000 becomes 60000, and 1.5 or -5 gives 0.
    // Infinity equals its own truncation, hence the separate finiteness test.
    if (!std::isfinite(number) || std::trunc(number) != number)
        return 0;
    if (number <= 0)
        return 0;
    // Tested before the cast, because converting a double outside the integer's range is
    // undefined.
    if (number >= maximum)
        return maximum;
    return static_cast<qint32>(number);
}

} // namespace

// These strings are the wire format: after a rename, instances from before and after it no longer
// understand each other's messages of that kind.
QString Command::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Show:
        return QStringLiteral("show");
    case Kind::Background:
        return QStringLiteral("background");
    case Kind::Capture:
        return QStringLiteral("capture");
    case Kind::Settings:
        return QStringLiteral("settings");
    case Kind::Quit:
        return QStringLiteral("quit");
    case Kind::Edit:
        return QStringLiteral("edit");
    case Kind::History:
        return QStringLiteral("history");
    case Kind::CheckUpdates:
        return QStringLiteral("check-updates");
    case Kind::Import:
        return QStringLiteral("import");
    case Kind::Pin:
        return QStringLiteral("pin");
    case Kind::Record:
        return QStringLiteral("record");
    case Kind::StopRecording:
        return QStringLiteral("record-stop");
    }
    return {};
}

Command Command::ofKind(Kind kind)
{
    Command command;
    command.kind = kind;
    return command;
}

// Stores the delay as given; the clamp to kMaxDelayMs happens in deserialize.
Command Command::capture(CaptureMode mode, OutputAction action, qint32 delayMs)
{
    Command command;
    command.kind = Kind::Capture;
    command.mode = mode;
    command.action = action;
    command.delayMs = delayMs;
    return command;
}

Command Command::record(CaptureMode mode, OutputAction action, std::optional<RecordingFormat> format, qint32 durationMs)
{
    Command command;
    command.kind = Kind::Record;
    command.mode = mode;
    command.action = action;
    command.format = format;
    command.durationMs = durationMs;
    return command;
}

QByteArray Command::serialize() const
{
    QJsonObject object;
    object.insert(QStringLiteral("kind"), kindName(kind));
    if (kind == Kind::Capture || kind == Kind::Record) {
        object.insert(QStringLiteral("mode"), captureModeName(mode));
        if (kind == Kind::Capture)
            object.insert(QStringLiteral("delayMs"), delayMs);
        // Default is left out, and deserialize turns a missing action back into Default.
        if (action != OutputAction::Default)
            object.insert(QStringLiteral("action"), outputActionName(action));
    }
    if (kind == Kind::Record) {
        if (format)
            object.insert(QStringLiteral("format"), recordingFormatName(*format));
        if (durationMs > 0)
            object.insert(QStringLiteral("durationMs"), durationMs);
    }
    if ((kind == Kind::Edit || kind == Kind::Import || kind == Kind::Pin) && !path.isEmpty())
        object.insert(QStringLiteral("path"), path);
    if (!activationToken.isEmpty())
        object.insert(QStringLiteral("activationToken"), activationToken);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Command> Command::deserialize(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const QJsonValue kindValue = object.value(QStringLiteral("kind"));
    if (!kindValue.isString())
        return std::nullopt;
    const std::optional<Kind> kind = kindFromWireName(kindValue.toString());
    if (!kind)
        return std::nullopt;

    Command command;
    command.kind = *kind;
    if (command.kind == Kind::Capture || command.kind == Kind::Record) {
        const QJsonValue modeValue = object.value(QStringLiteral("mode"));
        // The mode is required for these two kinds: without a string that names one, there is no
        // command.
        const std::optional<CaptureMode> mode
            = modeValue.isString() ? captureModeFromName(modeValue.toString()) : std::nullopt;
        if (!mode)
            return std::nullopt;
        command.mode = *mode;
        if (command.kind == Kind::Capture)
            command.delayMs = millisecondsFromJson(object.value(QStringLiteral("delayMs")), kMaxDelayMs);
        // Absent and invalid differ: without the key the action stays Default, but a wrong type or
        // an unknown name rejects the message.
        if (object.contains(QStringLiteral("action"))) {
            const QJsonValue actionValue = object.value(QStringLiteral("action"));
            const std::optional<OutputAction> action
                = actionValue.isString() ? outputActionFromName(actionValue.toString()) : std::nullopt;
            if (!action)
                return std::nullopt;
            command.action = *action;
        }
    }
    if (command.kind == Kind::Record) {
        if (object.contains(QStringLiteral("format"))) {
            const QJsonValue formatValue = object.value(QStringLiteral("format"));
            command.format = formatValue.isString() ? recordingFormatFromName(formatValue.toString()) : std::nullopt;
            if (!command.format)
                return std::nullopt;
        }
        command.durationMs = millisecondsFromJson(object.value(QStringLiteral("durationMs")), kMaxDurationMs);
    }
    // toString gives an empty string for a missing or non-string value, so a bad path does not
    // reject the message.
    if (command.kind == Kind::Edit || command.kind == Kind::Import || command.kind == Kind::Pin)
        command.path = object.value(QStringLiteral("path")).toString();
    command.activationToken = object.value(QStringLiteral("activationToken")).toString();
    return command;
}

} // namespace ivoreld
