/*
 * Maps capture modes and output actions to two kinds of text: fixed names, which can be read back
 * into enum values, and translated labels for display. Reading back walks an array of the values
 * and compares the input with the name the switch gives for each, so a name is spelled in one
 * place only. Nothing here keeps state that changes.
 */
#include "base/CaptureMode.h"

#include <QCoreApplication>
#include <array>

namespace ivoreld
{
namespace
{

// The modes captureModeFromName() searches. A mode missing here could still have a name and a
// label, but that name would not be read back.
constexpr std::array kModes { CaptureMode::Region, CaptureMode::Screen, CaptureMode::AllScreens, CaptureMode::Window,
    CaptureMode::LastRegion };
// Likewise for outputActionFromName(): a new action belongs here as well as in both of its
// switches below.
constexpr std::array kActions { OutputAction::Default, OutputAction::Copy, OutputAction::Save, OutputAction::SaveAs,
    OutputAction::Edit, OutputAction::Upload, OutputAction::Text, OutputAction::Pin };

} // namespace

QString captureModeName(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::Region:
        return QStringLiteral("region");
    case CaptureMode::Screen:
        return QStringLiteral("screen");
    case CaptureMode::AllScreens:
        return QStringLiteral("all-screens");
    case CaptureMode::Window:
        return QStringLiteral("window");
    case CaptureMode::LastRegion:
        return QStringLiteral("last-region");
    }
    // Reached only by a value that is no enumerator; the result is then a null string.
    return {};
}

QString captureModeLabel(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::Region:
        // A free function has no tr() of its own, so the context is passed by hand; a catalogue
        // finds a text by context and source text together.
        return QCoreApplication::translate("CaptureMode", "Region");
    case CaptureMode::Screen:
        return QCoreApplication::translate("CaptureMode", "Current screen");
    case CaptureMode::AllScreens:
        return QCoreApplication::translate("CaptureMode", "All screens");
    case CaptureMode::Window:
        return QCoreApplication::translate("CaptureMode", "Window");
    case CaptureMode::LastRegion:
        return QCoreApplication::translate("CaptureMode", "Last region");
    }
    return {};
}

std::optional<CaptureMode> captureModeFromName(const QString &name)
{
    for (CaptureMode mode : kModes) {
        // "Last-Region" matches, while " region" with its leading space does not.
        if (name.compare(captureModeName(mode), Qt::CaseInsensitive) == 0)
            return mode;
    }
    return std::nullopt;
}

QString outputActionName(OutputAction action)
{
    switch (action) {
    case OutputAction::Default:
        return QStringLiteral("default");
    case OutputAction::Copy:
        return QStringLiteral("copy");
    case OutputAction::Save:
        return QStringLiteral("save");
    case OutputAction::SaveAs:
        return QStringLiteral("save-as");
    case OutputAction::Edit:
        return QStringLiteral("edit");
    case OutputAction::Upload:
        return QStringLiteral("upload");
    case OutputAction::Text:
        return QStringLiteral("text");
    case OutputAction::Pin:
        return QStringLiteral("pin");
    }
    return {};
}

QString outputActionLabel(OutputAction action)
{
    switch (action) {
    case OutputAction::Default:
        return QCoreApplication::translate("OutputAction", "After-capture actions");
    case OutputAction::Copy:
        return QCoreApplication::translate("OutputAction", "Copy image");
    case OutputAction::Save:
        return QCoreApplication::translate("OutputAction", "Save to folder");
    case OutputAction::SaveAs:
        return QCoreApplication::translate("OutputAction", "Save as…");
    case OutputAction::Edit:
        return QCoreApplication::translate("OutputAction", "Open in editor");
    case OutputAction::Upload:
        return QCoreApplication::translate("OutputAction", "Upload and copy link");
    case OutputAction::Text:
        return QCoreApplication::translate("OutputAction", "Copy text");
    case OutputAction::Pin:
        return QCoreApplication::translate("OutputAction", "Pin to the screen");
    }
    return {};
}

std::optional<OutputAction> outputActionFromName(const QString &name)
{
    // " Save-As " becomes "Save-As" and matches save-as; "save" gives Save and not SaveAs, since
    // whole names are compared.
    const QString trimmed = name.trimmed();
    for (OutputAction action : kActions) {
        if (trimmed.compare(outputActionName(action), Qt::CaseInsensitive) == 0)
            return action;
    }
    // Empty or blank input ends here too, as no action has an empty name.
    return std::nullopt;
}

} // namespace ivoreld
