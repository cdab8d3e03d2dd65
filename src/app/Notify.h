#pragma once

#include <QString>
#include <functional>

namespace ivoreld
{

// How a controller tells the user something: a title, a text, and what a click on the notice does
// (where the desktop lets notices be clicked).
using Notify = std::function<void(const QString &title, const QString &text, std::function<void()> onClick)>;

} // namespace ivoreld
