/*
 * Builds a plain label window with fixed font, colours and padding, so its look does not follow
 * the desktop's theme; the caller owns it, and destroying it closes the window.
 */
#include "support/NotesWindow.h"

#include <QFont>

namespace ivoreld::test
{

std::unique_ptr<QLabel> notesWindow(const QStringList &lines, const QPoint &at)
{
    auto window = std::make_unique<QLabel>();
    window->setWindowTitle(QStringLiteral("Deployment notes"));
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(22);
    window->setFont(font);
    window->setStyleSheet(QStringLiteral("background: white; color: black; padding: 24px;"));
    window->setText(lines.join(QLatin1Char('\n')));
    window->move(at);
    window->show();
    return window;
}

} // namespace ivoreld::test
