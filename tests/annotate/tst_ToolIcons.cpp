// The icons drawn in code: looked at pixel by pixel at one and two device pixels per logical unit.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include "annotate/ToolIcons.h"

using namespace ivoreld::annotate;

namespace
{

// Three different channel values, so swapped channels would show in the colour check.
const QColor kInk(30, 144, 255);

// Gives 20 × ratio pixels a side, 40 at ratio 2. One common format without premultiplied alpha
// lets two results be compared with == and their alpha and colour be read directly.
QImage render(const QIcon &icon, qreal ratio, QIcon::Mode mode = QIcon::Normal)
{
    return icon.pixmap(QSize(20, 20), ratio, mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Every painted pixel is counted as either opaque or partial, so both at 0 means an empty image.
// opaqueHaveInk stays true if no pixel is opaque, so it proves something only together with opaque
// > 0.
struct Coverage {
    int opaque = 0; // alpha 255
    int partial = 0; // strictly between 0 and 255: antialiased edges
    int outsideBorder = 0; // painted pixels in the outermost logical unit
    int maxAlpha = 0;
    bool opaqueHaveInk = true;
};

Coverage coverage(const QImage &image, const QColor &ink)
{
    Coverage result;
    // Works only for icons rendered at 20 logical units: 20 pixels give 1, 40 give 2.
    const int ratio = image.width() / 20;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            result.maxAlpha = std::max(result.maxAlpha, alpha);
            if (alpha == 255) {
                ++result.opaque;
                // Only solid pixels are held to the exact ink, since rounding at low alpha can
                // shift the colour of an edge pixel.
                if (QColor::fromRgb(pixel).rgb() != ink.rgb())
                    result.opaqueHaveInk = false;
            } else {
                ++result.partial;
            }
            // At ratio 2 the border is two pixels wide: columns 0, 1, 38 and 39, and the same
            // rows.
            if (x < ratio || y < ratio || x >= image.width() - ratio || y >= image.height() - ratio)
                ++result.outsideBorder;
        }
    }
    return result;
}

// Half-open horizontal extent of painted pixels on one row.
int paintedWidth(const QImage &image, int row)
{
    int first = -1;
    int last = -1;
    for (int x = 0; x < image.width(); ++x) {
        // A pixel counts from about half coverage, so faint edges do not widen the result.
        if (qAlpha(image.pixel(x, row)) > 127) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    // Gaps between the first and last painted pixel count as well. Pixels 17 to 22 give 6, an
    // empty row gives 0.
    return first < 0 ? 0 : last - first + 1;
}

QList<std::pair<QString, QIcon>> allShapes(const QColor &ink)
{
    QList<std::pair<QString, QIcon>> icons;
    // Walks the enumeration by number, so the tools from AdjustSelection to Crop have to stay
    // consecutive.
    for (int tool = int(Tool::AdjustSelection); tool <= int(Tool::Crop); ++tool) {
        QString name;
        QDebug(&name).noquote() << Tool(tool);
        // QDebug puts a space after each value. It is trimmed because other tests look for exact
        // names such as "Tool(Select)".
        icons.append({ name.trimmed(), toolIcon(Tool(tool), ink) });
    }
    // These names label the glyphs 0 to 5 by position, so their order has to follow the
    // enumeration, and the loop bound has to follow the length of this list.
    const char *glyphs[] = { "Undo", "Redo", "FilledSquare", "Circle", "Trash", "ChevronDown" };
    for (int glyph = 0; glyph < 6; ++glyph)
        icons.append({ QString::fromLatin1(glyphs[glyph]), glyphIcon(Glyph(glyph), ink) });
    return icons;
}

} // namespace

class tst_ToolIcons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strokesAreInkAntialiasedAndInsideTheSquare_data();
    void strokesAreInkAntialiasedAndInsideTheSquare();
    void twiceTheDensityIsDrawnNotScaled_data();
    void twiceTheDensityIsDrawnNotScaled();
    void disabledIconsAreFaint();
    void everyToolAndGlyphLooksDifferent();
    void redoMirrorsUndo();
    void sizeDotsGrowStepByStep();
    void swatchIsFillInsideRing();
    void unknownValuesDrawNothing();
    void iconsKeepWhatTheyDrew();
};

void tst_ToolIcons::strokesAreInkAntialiasedAndInsideTheSquare_data()
{
    QTest::addColumn<QIcon>("icon");
    QTest::addColumn<qreal>("ratio");
    for (const qreal ratio : { 1.0, 2.0 }) {
        for (const auto &[name, icon] : allShapes(kInk))
            QTest::addRow("%s at %gx", qPrintable(name), ratio) << icon << ratio;
        for (int step = 0; step < 5; ++step)
            QTest::addRow("size %d at %gx", step, ratio) << sizeIcon(step, kInk) << ratio;
    }
}

void tst_ToolIcons::strokesAreInkAntialiasedAndInsideTheSquare()
{
    QFETCH(QIcon, icon);
    QFETCH(qreal, ratio);

    const QPixmap pixmap = icon.pixmap(QSize(20, 20), ratio);
    // An icon may return a smaller or coarser pixmap than requested, so size and density are
    // checked before the pixels: 40 × 40 at ratio 2.
    QCOMPARE(pixmap.size(), QSize(20, 20) * ratio);
    QCOMPARE(pixmap.devicePixelRatio(), ratio);

    const Coverage seen = coverage(render(icon, ratio), kInk);
    QVERIFY2(seen.opaque > 0, "no solid stroke");
    QVERIFY2(seen.opaqueHaveInk, "solid pixels in another colour than the one asked for");
    QVERIFY2(seen.partial > 0, "hard edges: not antialiased");
    // Strokes keep one logical unit away from each side, so nothing is cut off at the edge.
    QCOMPARE(seen.outsideBorder, 0);
}

void tst_ToolIcons::twiceTheDensityIsDrawnNotScaled_data()
{
    QTest::addColumn<QIcon>("icon");
    for (const auto &[name, icon] : allShapes(kInk)) {
        // Squares on whole units have no blurred edge at any density.
        if (name != QLatin1String("Tool(Pixelate)"))
            QTest::newRow(qPrintable(name)) << icon;
    }
}

void tst_ToolIcons::twiceTheDensityIsDrawnNotScaled()
{
    QFETCH(QIcon, icon);
    const Coverage single = coverage(render(icon, 1), kInk);
    const Coverage twice = coverage(render(icon, 2), kInk);
    // Drawn at the finer density, a stroke's solid core grows with the area while its blurred edge grows only
    // with the length: the share of blurred pixels falls. A 1× image scaled up would keep or raise it.
    const qreal singleBlur = qreal(single.partial) / (single.partial + single.opaque);
    const qreal twiceBlur = qreal(twice.partial) / (twice.partial + twice.opaque);
    QVERIFY2(twiceBlur < singleBlur, qPrintable(QStringLiteral("%1 vs %2").arg(twiceBlur).arg(singleBlur)));
    // Twice the density has four times the pixels. Asking for more than double leaves room for
    // thin strokes and rounding.
    QVERIFY(twice.opaque > 2 * single.opaque);
}

// A faded drawing has no opaque pixel to count, so the strongest alpha in the image stands for its
// opacity. 30 % of 255 is 76.5, and 70 to 84 allows for rounding.
void tst_ToolIcons::disabledIconsAreFaint()
{
    const QIcon icon = toolIcon(Tool::Rectangle, kInk);
    for (const qreal ratio : { 1.0, 2.0, 3.0 }) {
        const int normal = coverage(render(icon, ratio, QIcon::Normal), kInk).maxAlpha;
        const int disabled = coverage(render(icon, ratio, QIcon::Disabled), kInk).maxAlpha;
        QCOMPARE(normal, 255);
        // 30 % opacity.
        QVERIFY2(disabled >= 70 && disabled <= 84, qPrintable(QString::number(disabled)));
    }
}

// Compares each pair once. Adjust and Select are meant to share one picture, so that pair has to
// be equal and the others have to differ. Adjust comes first in the list, which is why only that
// order is tested.
void tst_ToolIcons::everyToolAndGlyphLooksDifferent()
{
    const auto icons = allShapes(kInk);
    for (int i = 0; i < icons.size(); ++i) {
        for (int j = i + 1; j < icons.size(); ++j) {
            const bool samePointer
                = icons[i].first.contains(QLatin1String("Adjust")) && icons[j].first == QLatin1String("Tool(Select)");
            const bool same = render(icons[i].second, 2) == render(icons[j].second, 2);
            QVERIFY2(same == samePointer, qPrintable(icons[i].first + QLatin1String(" / ") + icons[j].first));
        }
    }
}

void tst_ToolIcons::redoMirrorsUndo()
{
    for (const qreal ratio : { 1.0, 2.0 }) {
        const QImage undo = render(glyphIcon(Glyph::Undo, kInk), ratio);
        const QImage redo = render(glyphIcon(Glyph::Redo, kInk), ratio);
        // Two equal images that are symmetrical, or empty, would pass the mirror check below
        // without proving anything.
        QVERIFY(undo != redo);
        int differing = 0;
        for (int y = 0; y < undo.height(); ++y) {
            for (int x = 0; x < undo.width(); ++x) {
                // Column x is held against its mirror: at 40 pixels, 0 against 39 and 1 against
                // 38. A difference of up to 8 in alpha passes, as mirrored curves need not round
                // alike.
                if (std::abs(qAlpha(undo.pixel(x, y)) - qAlpha(redo.pixel(undo.width() - 1 - x, y))) > 8)
                    ++differing;
            }
        }
        QCOMPARE(differing, 0);
    }
}

void tst_ToolIcons::sizeDotsGrowStepByStep()
{
    // Radii 1.5, 2.9, 4.3, 5.7 and 7.1 logical units: diameters 6, 11.6, 17.2, 22.8 and 28.4 pixels at 2×.
    const qreal diameters[] = { 6, 11.6, 17.2, 22.8, 28.4 };
    int previous = 0;
    for (int step = 0; step < 5; ++step) {
        const QImage image = render(sizeIcon(step, kInk), 2);
        // Row 20 runs through the middle of the 40 pixel image, where the dot is widest.
        const int width = paintedWidth(image, 20);
        QVERIFY2(std::abs(width - diameters[step]) <= 1.5, qPrintable(QString::number(width)));
        QVERIFY(width > previous);
        previous = width;
        // Round: as tall as wide.
        int height = 0;
        for (int y = 0; y < image.height(); ++y)
            height += qAlpha(image.pixel(20, y)) > 127 ? 1 : 0;
        QVERIFY(std::abs(height - width) <= 1);
    }
}

void tst_ToolIcons::swatchIsFillInsideRing()
{
    const QColor fill(234, 179, 8);
    // The ring is translucent white, so over the fill it lightens instead of replacing. At full
    // coverage red goes from 234 to about 246 and blue from 8 to about 144.
    const QColor ring(255, 255, 255, 140);
    const QImage image = render(colorIcon(fill, ring), 2);
    QCOMPARE(QColor::fromRgba(image.pixel(20, 20)), fill);
    // The ring runs through x = 3 logical units: pixels 5 and 6 at 2×, a light line over the fill.
    const QColor edge = QColor::fromRgba(image.pixel(6, 20));
    QVERIFY2(edge.red() > fill.red() && edge.blue() > fill.blue(), qPrintable(edge.name(QColor::HexArgb)));
    // Nothing outside the disc.
    QCOMPARE(qAlpha(image.pixel(2, 20)), 0);
    // Pixel 2 lies at logical unit 1, well outside the ring at 3. One point at the left and one at
    // the top are enough for a round shape.
    QCOMPARE(qAlpha(image.pixel(20, 2)), 0);
}

void tst_ToolIcons::unknownValuesDrawNothing()
{
    // Integers outside either enumeration must give a transparent picture, not some other tool's
    // drawing.
    for (const QIcon &icon : { toolIcon(Tool(99), kInk), glyphIcon(Glyph(42), kInk) }) {
        const Coverage seen = coverage(render(icon, 2), kInk);
        QCOMPARE(seen.opaque + seen.partial, 0);
        // Still a 20 × 20 icon, so a button keeps its size.
        QCOMPARE(icon.pixmap(QSize(20, 20), 2.0).size(), QSize(40, 40));
    }
}

void tst_ToolIcons::iconsKeepWhatTheyDrew()
{
    // Drawn once per size and mode and kept with the icon (and its copies), not drawn again for
    // every paint of a button.
    const QIcon icon = toolIcon(Tool::Arrow, kInk);
    const QIcon copy = icon;
    for (const QIcon::Mode mode : { QIcon::Normal, QIcon::Disabled }) {
        const QPixmap drawn = icon.pixmap(QSize(20, 20), 1.0, mode);
        // Equal cache keys mean the same stored pixmap, not just equal pixels. The original icon
        // draws first, so the copy has to find that result.
        QCOMPARE(copy.pixmap(QSize(20, 20), 1.0, mode).cacheKey(), drawn.cacheKey());
    }
    // The mode is part of what is kept, otherwise a disabled button could show the solid drawing.
    QVERIFY(icon.pixmap(QSize(20, 20), 1.0, QIcon::Normal).cacheKey()
        != icon.pixmap(QSize(20, 20), 1.0, QIcon::Disabled).cacheKey());
    // Hovered and selected buttons show the normal drawing.
    QCOMPARE(render(icon, 1, QIcon::Active), render(icon, 1, QIcon::Normal));
    QCOMPARE(render(icon, 2, QIcon::Selected), render(icon, 2, QIcon::Normal));
}

// Pixmaps need a GUI application object, which this macro creates before the tests run.
QTEST_MAIN(tst_ToolIcons)
#include "tst_ToolIcons.moc"
