#pragma once

#include <QColor>
#include <QPalette>

// The program's own light and dark palettes for the Fusion style.
namespace ivoreld::appearance
{

// The accent used when the desktop does not give one.
QColor defaultAccent(bool dark);

// Every colour group filled; `accent` may be invalid, which means the default accent.
QPalette lightPalette(const QColor &accent = QColor());
QPalette darkPalette(const QColor &accent = QColor());

} // namespace ivoreld::appearance
