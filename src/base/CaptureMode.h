#pragma once

#include <QString>
#include <optional>

// What a capture takes and what confirming it does: named in settings, on the command line
// and in hotkeys alike, so every layer shares them.
namespace ivoreld
{

enum class CaptureMode { Region, Screen, AllScreens, Window, LastRegion };

// What confirming a capture does.
enum class OutputAction { Default, Copy, Save, SaveAs, Edit, Upload, Text, Pin };

QString captureModeName(CaptureMode mode);
QString captureModeLabel(CaptureMode mode);
// Exact name, letter case ignored, no trimming.
std::optional<CaptureMode> captureModeFromName(const QString &name);

QString outputActionName(OutputAction action);
QString outputActionLabel(OutputAction action);
// Trimmed, letter case ignored.
std::optional<OutputAction> outputActionFromName(const QString &name);

} // namespace ivoreld
