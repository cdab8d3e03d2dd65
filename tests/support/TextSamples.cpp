/*
 * Draws lines of text in a given theme and font, and scores what a reader made of them against the
 * truth. renderLines lays the lines out in logical pixels and leaves the scaling to the image's
 * device pixel ratio. characterAccuracy evens out white space in both texts, then turns the result
 * of editDistance into a share of the truth's length.
 */
#include "support/TextSamples.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

namespace ivoreld::test
{

TextTheme lightTheme()
{
    return { QColor(0xf6, 0xf5, 0xf4), QColor(0x24, 0x1f, 0x31) };
}

TextTheme darkTheme()
{
    return { QColor(0x24, 0x24, 0x24), QColor(0xde, 0xdd, 0xda) };
}

QStringList sampleLines()
{
    return {
        QStringLiteral("Save screenshots to this folder"),
        QStringLiteral("Error: could not connect to the server (code 503)."),
        QStringLiteral("The quick brown fox jumps over 12 lazy dogs."),
        QStringLiteral("$ make install PREFIX=/usr/local"),
    };
}

QImage renderLines(
    const QStringList &lines, const QString &family, int pixelSize, const TextTheme &theme, double pixelRatio)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::PreferAntialias);
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const int margin = pixelSize;
    const int lineHeight = metrics.lineSpacing();
    const QSize logical(width + 2 * margin, int(lines.size()) * lineHeight + 2 * margin);
    // Layout is in logical pixels and storage in device pixels: a 300 by 100 layout at ratio 2
    // gets 600 by 200.
    QImage image(logical * pixelRatio, QImage::Format_RGB32);
    // Set before the painter begins, so that the logical coordinates below are scaled to the full
    // image.
    image.setDevicePixelRatio(pixelRatio);
    image.fill(theme.ground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(theme.ink);
    int baseline = margin + metrics.ascent();
    for (const QString &line : lines) {
        painter.drawText(margin, baseline, line);
        baseline += lineHeight;
    }
    painter.end();
    return image;
}

int editDistance(const QString &a, const QString &b)
{
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    // One row of the distance table is enough: after step i, row[j] is the distance from the first
    // i characters of a to the first j of b.
    std::vector<int> row(y.size() + 1);
    for (qsizetype j = 0; j <= y.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int above = row[j];
            // Here row[j] is still the previous row, row[j - 1] already the current one, and
            // diagonal the previous row's j - 1, saved before it was overwritten.
            row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[y.size()];
}

double characterAccuracy(const QString &read, const QString &truth)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QString a = QString(read).replace(space, QStringLiteral(" ")).trimmed();
    const QString b = QString(truth).replace(space, QStringLiteral(" ")).trimmed();
    // An empty truth has no length to divide by, so only an empty reading scores.
    if (b.isEmpty())
        return a.isEmpty() ? 1.0 : 0.0;
    // A reading can hold more errors than the truth has characters: "abcdef" against "ab" is 4
    // edits over 2, which gives -1 and is raised to 0.
    return std::max(0.0, 1.0 - double(editDistance(a, b)) / double(b.size()));
}

} // namespace ivoreld::test
