#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

// Text drawn as a desktop shows it, with the truth it must be read as: the material that text
// recognition is measured on, in the tests and the benchmarks alike.
namespace ivoreld::test
{

struct TextTheme {
    QColor ground;
    QColor ink;
};
TextTheme lightTheme();
TextTheme darkTheme();

// Ordinary interface text: labels, a message, a command line, numbers.
QStringList sampleLines();

// The lines drawn antialiased in the font family at `pixelSize` (logical pixels), on an image of
// `pixelRatio` device pixels per logical pixel, with a margin around.
QImage renderLines(
    const QStringList &lines, const QString &family, int pixelSize, const TextTheme &theme, double pixelRatio = 1.0);

// Edit distance over Unicode code points.
int editDistance(const QString &a, const QString &b);
// 1 − errors / truth length, on text whose runs of white space count as one space each.
double characterAccuracy(const QString &read, const QString &truth);

} // namespace ivoreld::test
