/*
 * Builds a bar of buttons and keeps it in step with a ToolController, which holds the real state.
 * A click writes a tool or style to the controller, and syncTool() and syncStyle() then read it
 * back into the check marks; the controller's own change signals lead to the same two methods.
 * Icons are drawn apart from the buttons, so that drawIcons() can repeat the work when the palette
 * changes. The constructor has to create the buttons before it draws or syncs, because those
 * methods use most of them without a null check. Custom swatches are the one part rebuilt later.
 */
#include "annotate/AnnotationToolbar.h"

#include <QBoxLayout>
#include <QColorDialog>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QKeySequence>
#include <QToolButton>
#include <QUndoStack>
#include <algorithm>

#include "annotate/Document.h"
#include "annotate/ToolController.h"
#include "annotate/ToolIcons.h"

namespace ivoreld::annotate
{

namespace
{

constexpr int kIconSize = 20;

QString withKey(const QString &label, const QString &key)
{
    return key.isEmpty() ? label : QStringLiteral("%1 (%2)").arg(label, key);
}

// A tool without a key, for which toolKey() gives 0, yields an empty string, and withKey() then
// shows the label without brackets.
QString keyLetter(Tool tool)
{
    const int key = toolKey(tool);
    return key ? QString(QChar(key)) : QString();
}

// Gives the shortcut in the platform's own notation, and an empty string where the platform binds
// no key to it.
QString nativeText(QKeySequence::StandardKey key)
{
    return QKeySequence(key).toString(QKeySequence::NativeText);
}

QFrame *separator(QWidget *parent, bool dark)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    if (dark) {
        line->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 40);"));
        line->setFixedWidth(9);
    }
    return line;
}

} // namespace

// The controller and its document are used at once, so neither may be null. The undo stack is
// fetched a single time, and the undo and redo buttons stay bound to that stack.
AnnotationToolbar::AnnotationToolbar(ToolController *controller, const QList<Tool> &tools, Theme theme, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_theme(theme)
{
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    auto *firstRow = new QHBoxLayout;
    firstRow->setContentsMargins(0, 0, 0, 0);
    firstRow->setSpacing(1);
    rows->addLayout(firstRow);

    const bool dark = theme == Theme::Overlay;
    addToolButtons(tools, firstRow);
    firstRow->addWidget(separator(this, dark));

    m_colorButton = makeButton(QIcon(), tr("Colour and size"));
    m_colorButton->setCheckable(true);
    connect(m_colorButton, &QToolButton::clicked, this, &AnnotationToolbar::togglePalette);
    firstRow->addWidget(m_colorButton);

    m_filledButton = makeButton(QIcon(), withKey(tr("Filled shapes and text labels"), QStringLiteral("F")));
    m_filledButton->setCheckable(true);
    // A click emits clicked() but setChecked() does not, so syncStyle() can set this button
    // without writing the style back in a loop.
    connect(m_filledButton, &QToolButton::clicked, this, [this](bool checked) {
        Style style = m_controller->style();
        style.filled = checked;
        applyStyle(style);
    });
    firstRow->addWidget(m_filledButton);
    firstRow->addWidget(separator(this, dark));

    QUndoStack *stack = m_controller->document()->undoStack();
    m_undoButton = makeButton(QIcon(), withKey(tr("Undo"), nativeText(QKeySequence::Undo)));
    m_redoButton = makeButton(QIcon(), withKey(tr("Redo"), nativeText(QKeySequence::Redo)));
    connect(m_undoButton, &QToolButton::clicked, stack, &QUndoStack::undo);
    connect(m_redoButton, &QToolButton::clicked, stack, &QUndoStack::redo);
    // The stack's signals report later changes only, so the state it has now must be copied by
    // hand.
    m_undoButton->setEnabled(stack->canUndo());
    m_redoButton->setEnabled(stack->canRedo());
    connect(stack, &QUndoStack::canUndoChanged, m_undoButton, &QWidget::setEnabled);
    connect(stack, &QUndoStack::canRedoChanged, m_redoButton, &QWidget::setEnabled);
    firstRow->addWidget(m_undoButton);
    firstRow->addWidget(m_redoButton);
    firstRow->addStretch();

    // Assigned only after makePaletteRow() has returned, which is why changeEvent() can take a
    // non-null row as the sign that the buttons exist.
    m_paletteRow = makePaletteRow();
    m_paletteRow->hide();
    rows->addWidget(m_paletteRow);

    connect(m_controller, &ToolController::toolChanged, this, &AnnotationToolbar::syncTool);
    connect(m_controller, &ToolController::styleChanged, this, &AnnotationToolbar::syncStyle);
    drawIcons();
    syncTool();
    syncStyle();
}

// Leaves out the colour button, whose icon shows the current style colour and comes from
// syncStyle(). A full redraw therefore needs both calls.
void AnnotationToolbar::drawIcons()
{
    const QColor ink = foreground();
    for (auto it = m_toolButtons.cbegin(); it != m_toolButtons.cend(); ++it)
        it.value()->setIcon(toolIcon(it.key(), ink));
    m_filledButton->setIcon(glyphIcon(Glyph::FilledSquare, ink));
    m_undoButton->setIcon(glyphIcon(Glyph::Undo, ink));
    m_redoButton->setIcon(glyphIcon(Glyph::Redo, ink));
    if (m_otherColorButton)
        m_otherColorButton->setIcon(glyphIcon(Glyph::Circle, ink));
    // Stays null in the Window theme, where makePaletteRow() creates no picker.
    if (m_pickColorButton)
        m_pickColorButton->setIcon(glyphIcon(Glyph::Eyedropper, ink));
    for (int i = 0; i < m_sizeButtons.size(); ++i)
        m_sizeButtons.at(i)->setIcon(sizeIcon(i, ink));
    const QColor ring = swatchRing();
    for (const QList<Swatch> *swatches : { &m_swatches, &m_customSwatches }) {
        for (const Swatch &swatch : *swatches)
            swatch.second->setIcon(colorIcon(swatch.first, ring));
    }
}

// Rings in the ink's colour: black and white swatches stand out on a dark bar and a light one.
QColor AnnotationToolbar::swatchRing() const
{
    if (m_theme == Theme::Overlay)
        return QColor(255, 255, 255, 140);
    const QColor ink = foreground();
    return QColor(ink.red(), ink.green(), ink.blue(), 150);
}

void AnnotationToolbar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The desktop turned dark or light while the window is open: the icons are drawn again in
    // its new colours. The overlay's bar stays dark whatever the desktop does.
    // Not before the buttons are all there.
    if (event->type() == QEvent::PaletteChange && m_theme == Theme::Window && m_paletteRow) {
        drawIcons();
        syncStyle();
    }
}

// Read from the palette on each call and not stored, so a redraw after a palette change gets the
// new ink.
QColor AnnotationToolbar::foreground() const
{
    return m_theme == Theme::Overlay ? QColor(Qt::white) : palette().color(QPalette::ButtonText);
}

QToolButton *AnnotationToolbar::makeButton(const QIcon &icon, const QString &toolTip)
{
    auto *button = new QToolButton(this);
    button->setIcon(icon);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    button->setProperty("iconButton", true);
    // Clicking a button leaves the keyboard focus with the widget that had it.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void AnnotationToolbar::addToolButtons(const QList<Tool> &tools, QLayout *row)
{
    for (const Tool tool : tools) {
        QToolButton *button = makeButton(QIcon(), withKey(toolLabel(tool), keyLetter(tool)));
        button->setCheckable(true);
        // The button has already flipped when this runs, so checked is the new state: clicking Pen
        // while Pen is current arrives as false. That either falls back to AdjustSelection or
        // checks the button again. The deselectable flag is read at click time, so setting it
        // after construction works.
        connect(button, &QToolButton::clicked, this, [this, tool, button](bool checked) {
            if (checked)
                m_controller->setTool(tool);
            else if (deselectable)
                m_controller->setTool(Tool::AdjustSelection);
            else
                button->setChecked(true);
            // The buttons are in no exclusive group, so this is what unchecks the previous tool's
            // button.
            syncTool();
        });
        m_toolButtons.insert(tool, button);
        row->addWidget(button);
    }
}

// makeButton() gives each button the toolbar as parent, but adding it to this row's layout moves
// it under paletteRow. Hiding the row therefore hides the swatches and sizes with it.
QWidget *AnnotationToolbar::makePaletteRow()
{
    auto *paletteRow = new QWidget(this);
    auto *row = new QHBoxLayout(paletteRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);

    for (const NamedColor &named : kColors) {
        const QColor color = QColor::fromRgb(named.rgb);
        // The names are only marked for translation in kColors; the lookup happens here, in the
        // same class context.
        QToolButton *swatch = makeButton(QIcon(), tr(named.name));
        swatch->setCheckable(true);
        connect(swatch, &QToolButton::clicked, this, [this, color] { setColor(color); });
        m_swatches.append({ color, swatch });
        row->addWidget(swatch);
    }

    // Kept so that setCustomColors() can insert swatches into the row later.
    m_paletteLayout = row;
    m_otherColorButton = makeButton(QIcon(), tr("Other colour…"));
    connect(m_otherColorButton, &QToolButton::clicked, this, &AnnotationToolbar::chooseOtherColor);
    row->addWidget(m_otherColorButton);
    if (m_theme == Theme::Overlay) {
        m_pickColorButton = makeButton(QIcon(), tr("Pick a colour from the screen"));
        connect(m_pickColorButton, &QToolButton::clicked, this, &AnnotationToolbar::colorPickRequested);
        row->addWidget(m_pickColorButton);
    }

    row->addWidget(separator(paletteRow, m_theme == Theme::Overlay));
    // Labels and keys run from 1 to 5 while style.size runs from 0 to 4: "Size 3" stores 2. The
    // button's index in m_sizeButtons equals the stored size, which syncStyle() relies on.
    for (int n = 1; n <= 5; ++n) {
        QToolButton *size = makeButton(QIcon(), withKey(tr("Size %1").arg(n), QString::number(n)));
        size->setCheckable(true);
        connect(size, &QToolButton::clicked, this, [this, n] {
            Style style = m_controller->style();
            style.size = n - 1;
            applyStyle(style);
        });
        m_sizeButtons.append(size);
        row->addWidget(size);
    }
    row->addStretch();
    return paletteRow;
}

void AnnotationToolbar::setColor(const QColor &color)
{
    Style style = m_controller->style();
    style.color = color;
    applyStyle(style);
}

void AnnotationToolbar::applyStyle(const Style &style)
{
    m_controller->setStyle(style);
    // Also when nothing changed: the click has unchecked an already checked swatch or size.
    syncStyle();
}

// Cancelling changes nothing. An accepted colour is applied first, and is then remembered as a
// custom swatch unless a fixed one already shows it.
void AnnotationToolbar::chooseOtherColor()
{
    QColorDialog dialog(m_controller->style().color, window());
    dialog.setWindowTitle(tr("Annotation Colour"));
    // Over the capture overlay, which stays above every other window.
    if (m_theme == Theme::Overlay)
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (dialog.exec() != QDialog::Accepted || !dialog.selectedColor().isValid())
        return;
    const QColor color = dialog.selectedColor();
    setColor(color);
    // Compared through rgb(), which ignores alpha, so a translucent form of a fixed colour adds no
    // custom swatch.
    const bool fixed = std::any_of(m_swatches.cbegin(), m_swatches.cend(),
        [&color](const Swatch &swatch) { return swatch.first.rgb() == color.rgb(); });
    if (fixed)
        return;
    // Choosing a known colour moves it to the front instead of listing it twice: A, B, C, D
    // becomes C, A, B, D when C is chosen. A new colour E gives E, A, B, C, since
    // setCustomColors() keeps four.
    QList<QColor> colors = customColors();
    colors.removeIf([&color](const QColor &known) { return known.rgb() == color.rgb(); });
    colors.prepend(color);
    setCustomColors(colors);
    // Sends the list as it was kept, after the limit was applied. setCustomColors() itself does
    // not emit this signal, so an owner can restore a remembered list without having it echoed
    // back.
    Q_EMIT customColorsChanged(customColors());
}

// Replaces all custom swatches. The old buttons are deleted immediately, which also takes them out
// of the layout, so this must not run from a custom swatch's own click handler.
void AnnotationToolbar::setCustomColors(const QList<QColor> &colors)
{
    for (const Swatch &swatch : std::as_const(m_customSwatches))
        delete swatch.second;
    m_customSwatches.clear();
    const QColor ring = swatchRing();
    // After the fixed swatches, in front of the dialog's button.
    int index = m_paletteLayout->indexOf(m_otherColorButton);
    for (const QColor &color : colors) {
        // Invalid colours are skipped without using up a place; once four valid ones are in, the
        // rest are dropped.
        if (!color.isValid() || m_customSwatches.size() == kMaxCustomColors)
            continue;
        QToolButton *swatch = makeButton(colorIcon(color, ring), color.name(QColor::HexRgb).toUpper());
        swatch->setCheckable(true);
        connect(swatch, &QToolButton::clicked, this, [this, color] { setColor(color); });
        m_customSwatches.append({ color, swatch });
        // With the eight fixed swatches at positions 0 to 7, the first custom one goes in at 8 and
        // the next at 9, each pushing the dialog's button along.
        m_paletteLayout->insertWidget(index++, swatch);
    }
    // New buttons start unchecked, so the one that matches the current colour has to be marked
    // here.
    syncStyle();
    adjustSize();
    Q_EMIT resized();
}

QList<QColor> AnnotationToolbar::customColors() const
{
    QList<QColor> colors;
    for (const Swatch &swatch : m_customSwatches)
        colors.append(swatch.first);
    return colors;
}

// If the current tool has no button on this bar, they all end up unchecked.
void AnnotationToolbar::syncTool()
{
    const Tool current = m_controller->tool();
    for (auto it = m_toolButtons.cbegin(); it != m_toolButtons.cend(); ++it)
        it.value()->setChecked(it.key() == current);
}

// A style colour that matches no swatch leaves every swatch unchecked; the colour button's icon
// still shows it.
void AnnotationToolbar::syncStyle()
{
    const Style &style = m_controller->style();
    const QColor ink = foreground();
    const QColor ring
        = m_theme == Theme::Overlay ? QColor(255, 255, 255, 200) : QColor(ink.red(), ink.green(), ink.blue(), 200);
    m_colorButton->setIcon(colorIcon(style.color, ring));
    m_filledButton->setChecked(style.filled);
    // Opaque and translucent forms of a colour are the same swatch.
    const QRgb current = style.color.rgb();
    for (const QList<Swatch> *swatches : { &m_swatches, &m_customSwatches }) {
        for (const Swatch &swatch : *swatches)
            swatch.second->setChecked(swatch.first.rgb() == current);
    }
    for (int i = 0; i < m_sizeButtons.size(); ++i)
        m_sizeButtons.at(i)->setChecked(style.size == i);
}

void AnnotationToolbar::togglePalette()
{
    // isVisibleTo() tells whether the row would show if the toolbar did, so toggling also works
    // while the toolbar itself is hidden, when isVisible() would be false either way.
    m_paletteRow->setVisible(!m_paletteRow->isVisibleTo(this));
    m_colorButton->setChecked(m_paletteRow->isVisibleTo(this));
    // Done before the signal, so that receivers find the toolbar at its new size.
    adjustSize();
    Q_EMIT resized();
}

} // namespace ivoreld::annotate
