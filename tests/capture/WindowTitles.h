#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>

#include "capture/WindowList.h"

// Window lists told by their titles, for readable comparisons.
namespace ivoreld::test
{

inline QStringList names(std::initializer_list<const char *> texts)
{
    QStringList result;
    for (const char *text : texts)
        result.append(QString::fromUtf8(text));
    return result;
}

inline QStringList titles(const QList<WindowInfo> &windows)
{
    QStringList result;
    for (const WindowInfo &window : windows)
        result.append(window.title);
    return result;
}

// A copy, so that it outlives the list it came from.
inline std::optional<WindowInfo> byTitle(const QList<WindowInfo> &windows, const QString &title)
{
    for (const WindowInfo &window : windows) {
        if (window.title == title)
            return window;
    }
    return std::nullopt;
}

// The title of the window that windowAt finds at the point; empty when none.
inline QString titleAt(const QList<WindowInfo> &windows, const QPoint &point)
{
    const WindowInfo *found = windowAt(windows, point);
    return found ? found->title : QString();
}

} // namespace ivoreld::test
