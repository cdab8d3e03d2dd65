#include "capture/SelectionEdit.h"

#include <QCoreApplication>
#include <utility>

namespace ivoreld
{

namespace
{

// Any number unique among the merging steps of the stack.
constexpr int kNudgeId = 0x5e1;

} // namespace

SelectionEdit::SelectionEdit(Apply apply, const QRect &before, const QRect &after, Kind kind)
    : QUndoCommand(QCoreApplication::translate("ivoreld::SelectionEdit", "Change selection"))
    , m_apply(std::move(apply))
    , m_before(before)
    , m_after(after)
    , m_kind(kind)
{
}

void SelectionEdit::redo()
{
    // The stack runs a step as it is pushed: that first time the selection is already there.
    if (std::exchange(m_applied, false))
        return;
    m_apply(m_after);
}

void SelectionEdit::undo()
{
    m_apply(m_before);
}

int SelectionEdit::id() const
{
    return m_kind == Kind::Nudge ? kNudgeId : -1;
}

bool SelectionEdit::mergeWith(const QUndoCommand *other)
{
    if (other->id() != id())
        return false;
    m_after = static_cast<const SelectionEdit *>(other)->m_after;
    return true;
}

} // namespace ivoreld
