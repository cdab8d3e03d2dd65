/*
 * Builds the capture overlay's help rows and hint texts as plain translated strings, keeping no
 * state, so each call uses the translation in force at that moment.
 */
#include "capture/OverlayHelp.h"

#include <QCoreApplication>
#include <QKeySequence>

namespace ivoreld::overlay
{

namespace
{

// Free functions have no class to supply a translation context, so it is fixed here; changing the
// string would orphan the existing translations.
QString tr(const char *text)
{
    return QCoreApplication::translate("ivoreld::overlay::Help", text);
}

// Gives the platform's own spelling: Ctrl+A stays so on Linux but appears as ⌘A on macOS.
QString native(const QKeySequence &keys)
{
    return keys.toString(QKeySequence::NativeText);
}

} // namespace

QList<HelpLine> toolHelpLines(const QList<annotate::Tool> &tools)
{
    QList<HelpLine> lines;
    for (const annotate::Tool tool : tools) {
        // A key of 0 means no letter, and the tool gets no row. Qt's letter key codes equal the
        // capitals' character codes, so 0x41 shows as "A".
        if (const int key = annotate::toolKey(tool))
            lines.append({ QString(QChar(key)), annotate::toolLabel(tool) });
    }
    return lines;
}

QList<HelpLine> helpLines()
{
    const QString slash = QStringLiteral(" / ");
    // These rows are written by hand, so a changed shortcut must be changed here too.
    return {
        { tr("Drag, click"), tr("Select an area, a window or a screen") },
        { tr("Arrows, Shift+Arrows"), tr("Move the selection by 1 or 10") },
        { native(Qt::CTRL | Qt::Key_Right), tr("Resize the selection") },
        { native(Qt::CTRL | Qt::Key_A), tr("Select all screens") },
        { tr("1–5, wheel, + −"), tr("Size of the tool") },
        { QStringLiteral("F"), tr("Filled shapes and text labels") },
        { tr("Delete"), tr("Remove the selected item") },
        { native(QKeySequence::Undo) + slash + native(QKeySequence::Redo), tr("Undo, redo") },
        { tr("Return"), tr("Done: run your after-capture actions") },
        { native(Qt::CTRL | Qt::Key_C) + slash + native(Qt::CTRL | Qt::Key_S) + slash + native(Qt::CTRL | Qt::Key_U),
            tr("Copy, save, upload") },
        { native(Qt::CTRL | Qt::SHIFT | Qt::Key_S), tr("Save as") },
        { native(Qt::CTRL | Qt::Key_E), tr("Open in the editor") },
        { tr("Esc"), tr("Leave the tool; again to cancel") },
        { tr("F1, ?"), tr("Show or hide these keys") },
    };
}

QString keyHintText()
{
    return tr("Tip: press F1 or ? to see the keys  ·  click to dismiss");
}

QString recordingHintText()
{
    return tr("Choose what to record, then press Return to start  ·  Esc cancels");
}

} // namespace ivoreld::overlay
