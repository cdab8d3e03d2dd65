#pragma once

#include <QRect>
#include <QUndoCommand>
#include <functional>

namespace ivoreld
{

// A change of the capture's selection as a step of the annotations' undo stack, so that Ctrl+Z takes
// back a resize or a move like it takes back a drawn item. The change has already happened when the
// step is pushed; `apply` puts a rectangle back. Nudges with the arrow keys in a row merge into one step.
class SelectionEdit : public QUndoCommand
{
public:
    using Apply = std::function<void(const QRect &)>;
    enum class Kind { Gesture, Nudge };

    SelectionEdit(Apply apply, const QRect &before, const QRect &after, Kind kind);

    void redo() override;
    void undo() override;
    int id() const override;
    bool mergeWith(const QUndoCommand *other) override;

    const QRect &before() const { return m_before; }
    const QRect &after() const { return m_after; }

private:
    Apply m_apply;
    QRect m_before;
    QRect m_after;
    Kind m_kind;
    bool m_applied = true;
};

} // namespace ivoreld
