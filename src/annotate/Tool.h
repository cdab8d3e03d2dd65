#pragma once

#include <QDataStream>
#include <QDebug>
#include <QMetaType>
#include <QString>

namespace ivoreld::annotate
{

// What a press on the capture or the editor does. The order is stable: it is streamed and shown in that order.
enum class Tool {
    AdjustSelection,
    Select,
    Rectangle,
    Ellipse,
    Line,
    Arrow,
    Pen,
    Highlighter,
    Text,
    NumberedStep,
    Blur,
    Pixelate,
    Crop,
};

// Translated label; empty for values outside the enumeration.
QString toolLabel(Tool tool);
// The key code of the tool's letter shortcut; 0 for AdjustSelection and unknown values.
int toolKey(Tool tool);
// Rectangle … Pixelate: tools whose drag makes a new item.
bool isDrawingTool(Tool tool);

QDebug operator<<(QDebug debug, Tool tool);
QDataStream &operator<<(QDataStream &stream, Tool tool);
QDataStream &operator>>(QDataStream &stream, Tool &tool);

} // namespace ivoreld::annotate

Q_DECLARE_METATYPE(ivoreld::annotate::Tool)
