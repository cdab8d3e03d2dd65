/*
 * Strips a plain text editor of its frame, scroll bars and margins, so that its size can follow
 * its content: the constructor applies the style and from then on a change of the text leads to
 * updateSize(). Keys are tested in event() before shortcuts see them and again in keyPressEvent(),
 * and both the keys and a loss of focus end in finish(). There m_done makes sure that the text is
 * handed over a single time.
 */
#include "annotate/TextInput.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <algorithm>
#include <cmath>

#include "annotate/TextAnnotation.h"

namespace ivoreld::annotate
{

namespace
{

// Both key handlers ask here, so they agree on the keys. testFlag() ignores further modifiers:
// Control+Shift+Return ends the editing too.
bool endsEditing(const QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        return true;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    return enter && event->modifiers().testFlag(Qt::ControlModifier);
}

} // namespace

TextInput::TextInput(const Style &style, qreal scale, QWidget *parent)
    : QPlainTextEdit(parent)
    , m_style(style)
    , m_scale(scale)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabChangesFocus(true);
    viewport()->setCursor(Qt::IBeamCursor);
    document()->setDocumentMargin(0);
    setViewportMargins(0, 0, 0, 0);
    setTextStyle(style);
    connect(this, &QPlainTextEdit::textChanged, this, &TextInput::updateSize);
}

void TextInput::placeAt(const QPoint &p)
{
    // With all margins at zero, the border's one pixel is the whole distance from the widget's
    // corner to its text.
    move(p.x() - 1, p.y() - 1);
}

void TextInput::setTextStyle(const Style &style)
{
    m_style = style;
    QFont font = TextAnnotation::font(style);
    // QFont takes whole pixels above zero: a size of 15 at a scale of 1.5 gives 22.5, set as 23,
    // and tiny results are raised to 1.
    font.setPixelSize(std::max(1, int(std::lround(style.fontPixelSize() * m_scale))));
    setFont(font);

    const QColor border = contrastingColor(style.color);
    const QColor text = style.filled ? border : style.color;
    const QColor background = style.filled ? style.color : QColor(0, 0, 0, 0);
    setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: %2; border: %3px dashed %4; "
                                 "selection-background-color: rgb(59, 130, 246); }")
                      .arg(text.name(QColor::HexArgb), background.name(QColor::HexArgb), QString::number(1),
                          border.name(QColor::HexArgb)));
    // A new font alters the extent even when the text stays the same.
    updateSize();
}

void TextInput::finish()
{
    if (m_done)
        return;
    // Set before the signal, since a slot that hides the box makes it lose the focus, which calls
    // finish() again.
    m_done = true;
    Q_EMIT finished(toPlainText());
}

void TextInput::updateSize()
{
    const QFontMetricsF metrics(font());
    const QStringList lines = toPlainText().split(QLatin1Char('\n'));
    const qreal em = metrics.horizontalAdvance(QLatin1Char('M'));
    // Keeps an empty box four M wide; longer lines get one M of spare room for the next character.
    // An empty text still splits into one line, so the height never falls to zero.
    qreal width = 4 * em;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line) + em);
    const qreal height = lines.size() * metrics.lineSpacing();
    resize(int(std::ceil(width)) + 4, int(std::ceil(height)) + 4);
}

bool TextInput::event(QEvent *event)
{
    // A window shortcut on the same keys (a Done on Control+Return, a Cancel on Escape) would otherwise
    // take them before the box sees them: finishing a label must never trigger the window's action.
    if (event->type() == QEvent::ShortcutOverride && endsEditing(static_cast<QKeyEvent *>(event))) {
        // Accepting the override makes Qt send the key as an ordinary press, which reaches
        // keyPressEvent().
        event->accept();
        return true;
    }
    return QPlainTextEdit::event(event);
}

void TextInput::keyPressEvent(QKeyEvent *event)
{
    if (endsEditing(event)) {
        event->accept();
        finish();
        return;
    }
    // Everything else, plain Return included (a line break), is ordinary editing.
    QPlainTextEdit::keyPressEvent(event);
}

void TextInput::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    // A context menu or another window taking the activation only interrupts the typing.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        finish();
}

} // namespace ivoreld::annotate
