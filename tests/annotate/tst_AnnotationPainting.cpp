// What the items put on the pixels: expectations are computed here from the geometry, never read from files.
#include <QPainter>
#include <QTest>

#include "annotate/BoxAnnotation.h"
#include "annotate/LineAnnotation.h"
#include "annotate/PathAnnotation.h"
#include "annotate/StepAnnotation.h"
#include "annotate/TextAnnotation.h"

using namespace ivoreld::annotate;
using Kind = Annotation::Kind;

namespace
{

const QColor kBlue(59, 130, 246);

QImage canvas(const QColor &color = Qt::white, QSize size = QSize(200, 200))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QImage painted(const Annotation &item, const QImage &background = canvas())
{
    QImage image = background;
    QPainter painter(&image);
    item.paint(&painter, Source {});
    return image;
}

Style styled(int size, const QColor &color = kBlue, bool filled = false)
{
    Style style;
    style.size = size;
    style.color = color;
    style.filled = filled;
    return style;
}

bool close(QRgb actual, const QColor &expected, int slack = 3)
{
    return std::abs(qRed(actual) - expected.red()) <= slack && std::abs(qGreen(actual) - expected.green()) <= slack
        && std::abs(qBlue(actual) - expected.blue()) <= slack;
}

QString describe(QRgb pixel)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

#define VERIFY_COLOR(image, x, y, color)                                                                               \
    QVERIFY2(close((image).pixel((x), (y)), (color)),                                                                  \
        qPrintable(QStringLiteral("at %1, %2: ").arg(x).arg(y) + describe((image).pixel((x), (y)))))

// Pixels of about the colour inside the area.
int count(const QImage &image, const QRect &area, const QColor &color, int slack = 40)
{
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            found += close(image.pixel(x, y), color, slack);
    }
    return found;
}

// The pixels that differ from the background.
QRect inkBounds(const QImage &image, const QColor &background)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!close(image.pixel(x, y), background, 10))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// Which light pixels inside the area, as a mask, for comparing glyphs.
QList<bool> lightMask(const QImage &image, const QRect &area)
{
    QList<bool> mask;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            mask.append(qGray(image.pixel(x, y)) > 180);
    }
    return mask;
}

int overlap(const QList<bool> &a, const QList<bool> &b)
{
    int same = 0, either = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        same += a[i] && b[i];
        either += a[i] || b[i];
    }
    return either ? 1000 * same / either : 0;
}

} // namespace

class tst_AnnotationPainting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outlinedRectangle()
    {
        // Stroke 5 centred on the edges of (50, 50, 100, 60): from 47.5 to 52.5 on the left edge.
        const QImage image = painted(BoxAnnotation(Kind::Rectangle, styled(2), QRectF(50, 50, 100, 60)));
        VERIFY_COLOR(image, 50, 80, kBlue);
        VERIFY_COLOR(image, 48, 80, kBlue);
        VERIFY_COLOR(image, 51, 80, kBlue);
        VERIFY_COLOR(image, 46, 80, Qt::white);
        VERIFY_COLOR(image, 54, 80, Qt::white);
        VERIFY_COLOR(image, 100, 80, Qt::white);
        // Square caps and miter joins: the corner is square, not rounded.
        VERIFY_COLOR(image, 48, 48, kBlue);
        VERIFY_COLOR(image, 151, 111, kBlue);
    }

    void filledShapes()
    {
        const QImage rectangle
            = painted(BoxAnnotation(Kind::Rectangle, styled(2, kBlue, true), QRectF(50, 50, 100, 60)));
        VERIFY_COLOR(rectangle, 100, 80, kBlue);
        VERIFY_COLOR(rectangle, 51, 51, kBlue);
        // No pen: nothing outside the rectangle.
        VERIFY_COLOR(rectangle, 48, 80, Qt::white);

        const QImage ellipse = painted(BoxAnnotation(Kind::Ellipse, styled(2, kBlue, true), QRectF(50, 50, 100, 60)));
        VERIFY_COLOR(ellipse, 100, 80, kBlue);
        VERIFY_COLOR(ellipse, 52, 52, Qt::white); // the corner lies outside the inscribed ellipse
    }

    void outlinedEllipse()
    {
        const QImage image = painted(BoxAnnotation(Kind::Ellipse, styled(2), QRectF(50, 50, 100, 60)));
        VERIFY_COLOR(image, 100, 50, kBlue); // top of the ellipse
        VERIFY_COLOR(image, 150, 80, kBlue); // right end
        VERIFY_COLOR(image, 100, 80, Qt::white);
        VERIFY_COLOR(image, 52, 52, Qt::white);
    }

    void lineEndsAreRound()
    {
        // Stroke 5 with round caps: the line reaches 2.5 beyond each end. (Pixel x covers x … x + 1.)
        const QImage image = painted(LineAnnotation(Kind::Line, styled(2), QPointF(20, 100), QPointF(180, 100)));
        VERIFY_COLOR(image, 100, 100, kBlue);
        VERIFY_COLOR(image, 18, 100, kBlue);
        VERIFY_COLOR(image, 181, 100, kBlue);
        VERIFY_COLOR(image, 16, 100, Qt::white);
        VERIFY_COLOR(image, 184, 100, Qt::white);
        VERIFY_COLOR(image, 100, 96, Qt::white);
        VERIFY_COLOR(image, 100, 103, Qt::white);
    }

    void arrowHead()
    {
        // Size 2: width 5, head 23.5 long with its base at x = 156.5, half as wide as 0.55 × 23.5 = 12.9.
        const QImage image = painted(LineAnnotation(Kind::Arrow, styled(2), QPointF(20, 100), QPointF(180, 100)));
        VERIFY_COLOR(image, 100, 100, kBlue); // shaft
        VERIFY_COLOR(image, 100, 104, Qt::white);
        VERIFY_COLOR(image, 158, 109, kBlue); // near the base corner
        VERIFY_COLOR(image, 158, 90, kBlue);
        VERIFY_COLOR(image, 158, 115, Qt::white);
        VERIFY_COLOR(image, 170, 100, kBlue);
        VERIFY_COLOR(image, 176, 100, kBlue); // just before the tip
        VERIFY_COLOR(image, 183, 100, Qt::white); // no round cap beyond the tip
        // Halfway along the head its width has halved.
        VERIFY_COLOR(image, 168, 105, kBlue);
        VERIFY_COLOR(image, 168, 109, Qt::white);
        // A plain line of the same geometry has no head.
        const QImage line = painted(LineAnnotation(Kind::Line, styled(2), QPointF(20, 100), QPointF(180, 100)));
        VERIFY_COLOR(line, 158, 109, Qt::white);
    }

    void arrowPointsWhereItWasDrawn()
    {
        // Drawn right to left, the head is on the left.
        const QImage image = painted(LineAnnotation(Kind::Arrow, styled(2), QPointF(180, 100), QPointF(20, 100)));
        VERIFY_COLOR(image, 41, 109, kBlue);
        VERIFY_COLOR(image, 158, 109, Qt::white);
    }

    void penDotAndStroke()
    {
        // One point paints a round dot as wide as the stroke (12 for size 4); pixel centres lie at x + 0.5.
        const QImage dot = painted(PathAnnotation(Kind::Pen, styled(4), QPointF(100, 100)));
        VERIFY_COLOR(dot, 100, 100, kBlue);
        VERIFY_COLOR(dot, 104, 100, kBlue);
        VERIFY_COLOR(dot, 100, 96, kBlue);
        VERIFY_COLOR(dot, 108, 100, Qt::white);
        VERIFY_COLOR(dot, 103, 103, kBlue); // distance 4.9 of radius 6
        VERIFY_COLOR(dot, 105, 105, Qt::white); // distance 7.8: round, not square

        PathAnnotation stroke(Kind::Pen, styled(2), QPointF(20, 50));
        stroke.addPoint(QPointF(100, 50));
        stroke.addPoint(QPointF(180, 50));
        const QImage image = painted(stroke);
        VERIFY_COLOR(image, 60, 50, kBlue);
        VERIFY_COLOR(image, 179, 50, kBlue);
        VERIFY_COLOR(image, 60, 55, Qt::white);
    }

    void highlighterBlendsOverWhatIsBelow()
    {
        // A yellow highlighter with alpha 96 over black and white halves.
        QImage background = canvas();
        QPainter(&background).fillRect(0, 0, 100, 200, Qt::black);
        const QColor yellow(255, 220, 0);
        PathAnnotation marker(Kind::Highlighter, styled(1, yellow), QPointF(20, 100));
        marker.addPoint(QPointF(180, 100));
        const QImage image = painted(marker, background);
        const auto blend = [&](int over) {
            return QColor(
                (yellow.red() * 96 + over * 159) / 255, (yellow.green() * 96 + over * 159) / 255, over * 159 / 255);
        };
        VERIFY_COLOR(image, 50, 100, blend(0));
        VERIFY_COLOR(image, 150, 100, blend(255));
        // Half of the width 18 on each side.
        VERIFY_COLOR(image, 150, 107, blend(255));
        VERIFY_COLOR(image, 150, 111, Qt::white);
    }

    void textIsPresent()
    {
        // Outlined text: the style colour inside the glyphs, the contrasting colour (white) around them.
        const QColor grey(128, 128, 128);
        TextAnnotation text(styled(3, kBlue), QPointF(10, 20), QStringLiteral("HELLO"));
        const QImage image = painted(text, canvas(grey, QSize(300, 120)));
        const QRect lines = text.textRect().toAlignedRect();
        QVERIFY2(count(image, lines, kBlue) > 150, qPrintable(QString::number(count(image, lines, kBlue))));
        QVERIFY(count(image, lines, Qt::white) > 100);
        // Nothing outside the bounds.
        QVERIFY(text.boundingRect().toAlignedRect().contains(inkBounds(image, grey)));

        // A longer line paints further to the right; a second line paints lower.
        const QRect shortInk = inkBounds(
            painted(TextAnnotation(styled(3), QPointF(10, 20), QStringLiteral("HI")), canvas(grey, QSize(300, 120))),
            grey);
        const QRect longInk = inkBounds(image, grey);
        QVERIFY(longInk.right() > shortInk.right() + 50);
        const QRect twoLines = inkBounds(painted(TextAnnotation(styled(3), QPointF(10, 20), QStringLiteral("HI\nHI")),
                                             canvas(grey, QSize(300, 120))),
            grey);
        QVERIFY(twoLines.bottom() > shortInk.bottom() + 20);
    }

    void textFollowsMovesAndScales()
    {
        // Drawn once, the text must still land where the item and the painter say on later paints.
        const QColor grey(128, 128, 128);
        TextAnnotation text(styled(2), QPointF(10, 20), QStringLiteral("Moved"));
        const QRect first = inkBounds(painted(text, canvas(grey, QSize(300, 120))), grey);
        text.translate(QPointF(100, 30));
        const QRect second = inkBounds(painted(text, canvas(grey, QSize(300, 120))), grey);
        QCOMPARE(second, first.translated(100, 30));

        // Scaled by the painter or by the image's pixel ratio: the same pixels, twice the size.
        QImage scaled = canvas(grey, QSize(600, 240));
        {
            QPainter painter(&scaled);
            painter.scale(2, 2);
            text.paint(&painter, Source {});
        }
        QImage dense = canvas(grey, QSize(600, 240));
        dense.setDevicePixelRatio(2);
        {
            QPainter painter(&dense);
            text.paint(&painter, Source {});
        }
        dense.setDevicePixelRatio(1);
        QCOMPARE(dense, scaled);
        const QRect big = inkBounds(scaled, grey);
        QVERIFY2(std::abs(big.left() - 2 * second.left()) <= 2 && std::abs(big.width() - 2 * second.width()) <= 4,
            qPrintable(
                QStringLiteral("%1 %2 %3 %4").arg(big.left()).arg(big.width()).arg(second.left()).arg(second.width())));
    }

    void textLabel()
    {
        // Filled: a box of the style colour with padding round(32 / 3) = 11, the text in the contrasting colour.
        const QColor yellow(255, 255, 0);
        TextAnnotation text(styled(3, yellow, true), QPointF(30, 30), QStringLiteral("Label"));
        const QImage image = painted(text, canvas(Qt::white, QSize(300, 120)));
        const QRectF lines = text.textRect();
        VERIFY_COLOR(image, int(lines.left()) - 6, int(lines.center().y()), yellow);
        VERIFY_COLOR(image, int(lines.center().x()), int(lines.top()) - 6, yellow);
        VERIFY_COLOR(image, int(lines.left()) - 14, int(lines.center().y()), Qt::white);
        QVERIFY(count(image, lines.toAlignedRect(), QColor(17, 24, 39)) > 150);
    }

    void stepShowsItsNumber_data()
    {
        QTest::addColumn<int>("number");
        for (int n = 1; n <= 9; ++n)
            QTest::addRow("%d", n) << n;
    }

    void stepShowsItsNumber()
    {
        // The disc's light pixels match the glyph of its own digit better than any other digit's.
        QFETCH(int, number);
        const Style style = styled(4, QColor(220, 38, 38));
        const StepAnnotation step(style, QPointF(100, 100), number);
        const QImage image = painted(step);
        const qreal diameter = style.stepDiameter();
        VERIFY_COLOR(image, 100 - int(diameter / 2) + 8, 100, style.color);
        const QRect inner(100 - 17, 100 - 17, 34, 34);
        const QList<bool> drawn = lightMask(image, inner);

        QFont font = QGuiApplication::font();
        font.setPixelSize(qRound(0.52 * diameter));
        font.setWeight(QFont::Bold);
        int best = -1, bestScore = -1;
        for (int digit = 0; digit <= 9; ++digit) {
            QImage reference = canvas(style.color);
            QPainter painter(&reference);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(step.circle(), Qt::AlignCenter, QString::number(digit));
            painter.end();
            const int score = overlap(drawn, lightMask(reference, inner));
            if (score > bestScore) {
                bestScore = score;
                best = digit;
            }
        }
        QCOMPARE(best, number);
        QVERIFY2(bestScore > 800, qPrintable(QString::number(bestScore)));
    }

    void twoDigitStepsUseASmallerFont()
    {
        // 0.52 × d below 10, 0.42 × d from 10 on: the glyphs of 10 are less tall than those of 9.
        const Style style = styled(4, QColor(17, 24, 39));
        const auto glyphHeight = [&](int number) {
            const QImage image = painted(StepAnnotation(style, QPointF(100, 100), number));
            const QRect inner(100 - 17, 100 - 17, 34, 34); // inside the light outline ring
            QRect bounds;
            for (int y = inner.top(); y <= inner.bottom(); ++y) {
                for (int x = inner.left(); x <= inner.right(); ++x) {
                    if (qGray(image.pixel(x, y)) > 180)
                        bounds |= QRect(x, y, 1, 1);
                }
            }
            return bounds.height();
        };
        const qreal ratio = qreal(glyphHeight(10)) / glyphHeight(9);
        QVERIFY2(ratio > 0.7 && ratio < 0.9, qPrintable(QString::number(ratio)));
    }

    void effectWithoutPixelsIsGrey()
    {
        // Without any pixels to hide, the box is plain grey rather than showing what is below.
        for (const Kind kind : { Kind::Blur, Kind::Pixelate }) {
            const QImage image = painted(BoxAnnotation(kind, styled(2), QRectF(40, 40, 50, 50)));
            VERIFY_COLOR(image, 60, 60, QColor(128, 128, 128));
            VERIFY_COLOR(image, 38, 60, Qt::white);
        }
    }
};

QTEST_MAIN(tst_AnnotationPainting)
#include "tst_AnnotationPainting.moc"
