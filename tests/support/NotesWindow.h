#pragma once

#include <QLabel>
#include <QPoint>
#include <QStringList>
#include <memory>

namespace ivoreld::test
{

// A window titled "Deployment notes" that shows the lines as a terminal or an editor would, black
// monospace on white in a size the text engine reads well, at `at`; shown, not yet exposed.
std::unique_ptr<QLabel> notesWindow(const QStringList &lines, const QPoint &at);

} // namespace ivoreld::test
