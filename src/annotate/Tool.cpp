/*
 * Answers questions about a tool from a single table of labels and letter keys, searched from the
 * start by find(). Values without a row yield null there, and the callers turn that into an empty
 * label, a key of 0 or the word "unknown". The range test and the stream operators bypass the
 * table and depend on the numeric order of the enumeration instead.
 */
#include "annotate/Tool.h"

#include <QCoreApplication>

namespace ivoreld::annotate
{

namespace
{

struct ToolInfo {
    Tool tool;
    // Source text, only marked for translation here; toolLabel() looks it up at each call, under
    // the same context string as in the table.
    const char *label;
    int key;
};

constexpr ToolInfo kTools[] = {
    { Tool::AdjustSelection, QT_TRANSLATE_NOOP("ivoreld::annotate::Tool", "Adjust selection"), 0 },
    { Tool::Select, QT_TRANSLATE_NOOP("ivoreld::annotate::Tool", "Select"), Qt::Key_V },
    { Tool::Rectangle, QT_TRANSLATE_NOOP("ivoreld::annotate::Tool", "Rectangle"), Qt::Key_R },
    { Tool::Ellipse, QT_TRANSLATE_NOOP("ivoreld::annotate::Tool", "Ellipse"), Qt::Key_E },
    { Tool::Line, QT_TRANSLATE_NOOP("ivoreld::annotate::Tool", "Line"), Qt::Key_L },
    { Tool::Arrow, QT_TRANSLATE_NOOP("ivoreld::annotate::Tool", "Arrow"), Qt::Key_A },
    { Tool::Pen, QT_TRANSLATE_NOOP("ivoreld::annotate::Tool", "Pen"), Qt::Key_P },
    { Tool::Highlighter, QT_TRANSLATE_NOOP("ivoreld::annotate::Tool", "Highlighter"), Qt::Key_H },
    { Tool::Text, QT_TRANSLATE_NOOP("ivoreld::annotate::Tool", "Text"), Qt::Key_T },
    { Tool::NumberedStep, QT_TRANSLATE_NOOP("ivoreld::annotate::Tool", "Numbered step"), Qt::Key_N },
    { Tool::Blur, QT_TRANSLATE_NOOP("ivoreld::annotate::Tool", "Blur"), Qt::Key_B },
    { Tool::Pixelate, QT_TRANSLATE_NOOP("ivoreld::annotate::Tool", "Pixelate"), Qt::Key_X },
    { Tool::Crop, QT_TRANSLATE_NOOP("ivoreld::annotate::Tool", "Crop"), Qt::Key_C },
};

const ToolInfo *find(Tool tool)
{
    for (const ToolInfo &info : kTools) {
        if (info.tool == tool)
            return &info;
    }
    return nullptr;
}

} // namespace

QString toolLabel(Tool tool)
{
    const ToolInfo *info = find(tool);
    return info ? QCoreApplication::translate("ivoreld::annotate::Tool", info->label) : QString();
}

int toolKey(Tool tool)
{
    const ToolInfo *info = find(tool);
    return info ? info->key : 0;
}

bool isDrawingTool(Tool tool)
{
    // Compares positions: 2 (Rectangle) to 11 (Pixelate) pass, while 0, 1 and 12 (Crop) do not. A
    // tool inserted between the two ends counts as a drawing tool without a change here.
    return int(tool) >= int(Tool::Rectangle) && int(tool) <= int(Tool::Pixelate);
}

QDebug operator<<(QDebug debug, Tool tool)
{
    QDebugStateSaver saver(debug);
    const ToolInfo *info = find(tool);
    debug.nospace() << "Tool(" << (info ? info->label : "unknown") << ')';
    return debug;
}

QDataStream &operator<<(QDataStream &stream, Tool tool)
{
    // The fixed width keeps the format independent of the enumeration's underlying type.
    return stream << qint32(tool);
}

QDataStream &operator>>(QDataStream &stream, Tool &tool)
{
    qint32 value = 0;
    stream >> value;
    tool = Tool(value);
    return stream;
}

} // namespace ivoreld::annotate
