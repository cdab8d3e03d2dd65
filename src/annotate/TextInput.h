#pragma once

#include <QPlainTextEdit>

#include "annotate/Style.h"

namespace ivoreld::annotate
{

// The multi-line box in which the text of a text item is typed in place, drawn in the item's own colours
// and font size so that the label looks like the item it becomes. It grows with its text and ends once, on
// Escape, Control+Return, losing the focus or the host's finish().
class TextInput : public QPlainTextEdit
{
    Q_OBJECT

public:
    // `scale`: device-independent pixels per document unit (the editor's zoom; 1 on the capture overlay).
    TextInput(const Style &style, qreal scale, QWidget *parent = nullptr);

    const Style &textStyle() const { return m_style; }
    qreal scale() const { return m_scale; }
    bool isDone() const { return m_done; }

    // Moves the box so that its text, inside the one-pixel border, starts at `p` (parent coordinates).
    void placeAt(const QPoint &p);
    void setTextStyle(const Style &style);
    // Emits finished() with the text typed so far; later calls do nothing.
    void finish();
    // Fits the box to its text.
    void updateSize();

Q_SIGNALS:
    void finished(const QString &text);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool m_done = false;
    Style m_style;
    qreal m_scale = 1.0;
};

} // namespace ivoreld::annotate
