#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QWidget>
#include <utility>

#include "annotate/Style.h"
#include "annotate/Tool.h"

class QHBoxLayout;
class QToolButton;

namespace ivoreld::annotate
{

class ToolController;

// A fixed swatch colour and its untranslated name (the button's tool tip).
struct NamedColor {
    const char *name;
    QRgb rgb;
};

// The swatch colours, in the order shown. Red is also the default colour of a style.
inline constexpr NamedColor kColors[] = {
    { QT_TRANSLATE_NOOP("ivoreld::annotate::AnnotationToolbar", "Red"), qRgb(239, 68, 68) },
    { QT_TRANSLATE_NOOP("ivoreld::annotate::AnnotationToolbar", "Orange"), qRgb(249, 115, 22) },
    { QT_TRANSLATE_NOOP("ivoreld::annotate::AnnotationToolbar", "Yellow"), qRgb(234, 179, 8) },
    { QT_TRANSLATE_NOOP("ivoreld::annotate::AnnotationToolbar", "Green"), qRgb(34, 197, 94) },
    { QT_TRANSLATE_NOOP("ivoreld::annotate::AnnotationToolbar", "Blue"), qRgb(59, 130, 246) },
    { QT_TRANSLATE_NOOP("ivoreld::annotate::AnnotationToolbar", "Purple"), qRgb(168, 85, 247) },
    { QT_TRANSLATE_NOOP("ivoreld::annotate::AnnotationToolbar", "Black"), qRgb(17, 24, 39) },
    { QT_TRANSLATE_NOOP("ivoreld::annotate::AnnotationToolbar", "White"), qRgb(255, 255, 255) },
};

// Tool buttons, a colour-and-size palette row, a "filled" toggle and undo/redo for one tool controller:
// it shows the controller's tool and style and changes them, and runs the document's undo stack.
//
// The capture overlay puts it on its dark floating bar (Overlay), the editor on its tool bar (Window).
// In the window theme the icons are drawn again whenever the palette changes.
class AnnotationToolbar : public QWidget
{
    Q_OBJECT

public:
    enum class Theme {
        Overlay, // white icons on a dark bar; a picker for colours of the screen
        Window, // icons in the palette's button-text colour; an "Other colour…" button
    };
    using Swatch = std::pair<QColor, QToolButton *>;

    // The tools are shown in the order given. The controller must outlive the toolbar.
    AnnotationToolbar(ToolController *controller, const QList<Tool> &tools, Theme theme, QWidget *parent = nullptr);

    // Whether a click on the checked tool button unchecks it and goes back to adjusting the selection.
    // Set by the owner right after construction.
    bool deselectable = false;

    Theme theme() const { return m_theme; }
    QColor foreground() const;
    // A focus-less, auto-raised tool button with a 20 × 20 icon, marked with the "iconButton" property
    // that the capture overlay's style sheet pads.
    QToolButton *makeButton(const QIcon &icon, const QString &toolTip);

    QToolButton *toolButton(Tool tool) const { return m_toolButtons.value(tool); }
    QToolButton *colorButton() const { return m_colorButton; }
    QToolButton *filledButton() const { return m_filledButton; }
    QToolButton *undoButton() const { return m_undoButton; }
    QToolButton *redoButton() const { return m_redoButton; }
    QWidget *paletteRow() const { return m_paletteRow; }
    const QList<QToolButton *> &sizeButtons() const { return m_sizeButtons; }
    const QList<Swatch> &swatches() const { return m_swatches; }

    void syncTool();
    void syncStyle();
    void togglePalette();

    // Colours chosen with the colour dialog, newest first, shown after the fixed swatches.
    static constexpr int kMaxCustomColors = 4;
    void setCustomColors(const QList<QColor> &colors);
    QList<QColor> customColors() const;
    QToolButton *otherColorButton() const { return m_otherColorButton; }
    QToolButton *pickColorButton() const { return m_pickColorButton; }

Q_SIGNALS:
    // A colour was chosen in the colour dialog: the list to remember.
    void customColorsChanged(const QList<QColor> &colors);
    // The picker button was clicked: the owner lets the user pick a colour of the screen.
    void colorPickRequested();
    // The palette row was shown or hidden: the toolbar's size hint changed.
    void resized();

protected:
    void changeEvent(QEvent *event) override;

private:
    void drawIcons();
    QColor swatchRing() const;
    void addToolButtons(const QList<Tool> &tools, QLayout *row);
    QWidget *makePaletteRow();
    void chooseOtherColor();
    void setColor(const QColor &color);
    void applyStyle(const Style &style);

    ToolController *m_controller;
    Theme m_theme;
    QHash<Tool, QToolButton *> m_toolButtons;
    QToolButton *m_colorButton = nullptr;
    QToolButton *m_filledButton = nullptr;
    QToolButton *m_undoButton = nullptr;
    QToolButton *m_redoButton = nullptr;
    QWidget *m_paletteRow = nullptr;
    QList<QToolButton *> m_sizeButtons;
    QList<Swatch> m_swatches;
    QList<Swatch> m_customSwatches;
    QHBoxLayout *m_paletteLayout = nullptr;
    QToolButton *m_otherColorButton = nullptr;
    QToolButton *m_pickColorButton = nullptr;
};

} // namespace ivoreld::annotate
