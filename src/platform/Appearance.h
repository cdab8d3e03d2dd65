#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QApplication;
class QWidget;

// The program's look: its own light and dark palettes over Fusion, following the desktop's
// colour scheme and accent; the application icon; colours for status texts.
namespace ivoreld::appearance
{

// Status colours for labels: success, warning, error.
enum class Tone { Good, Warning, Bad };

// Before the application object exists.
void prepare();
// Once, right after the application object exists. Leaves any style but Fusion alone.
void apply(QApplication &application);

QIcon appIcon();

// The tone's colour for the current palette; invalid for a value outside the enumeration.
QColor color(Tone tone);
void setTone(QWidget *widget, Tone tone);
void clearTone(QWidget *widget);

// One line for the diagnostics report. May wait briefly for the desktop's colour scheme.
QString describe();

} // namespace ivoreld::appearance
