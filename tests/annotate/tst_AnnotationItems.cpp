// Geometry of the items: what a drag makes, when an item is too small to keep, bounds, hit testing, clones.
#include <QLineF>
#include <QTest>
#include <cmath>

#include "annotate/AnnotationFactory.h"
#include "annotate/BoxAnnotation.h"
#include "annotate/LineAnnotation.h"
#include "annotate/PathAnnotation.h"
#include "annotate/StepAnnotation.h"
#include "annotate/TextAnnotation.h"

using namespace ivoreld::annotate;
using Kind = Annotation::Kind;

// Test tables store their values through Qt's meta-type system, so Kind is declared to it before
// it serves as a column type.
Q_DECLARE_METATYPE(Kind)

namespace
{

// The other fields keep their defaults, so that the expected numbers below depend on size and fill
// alone.
Style sized(int size, bool filled = false)
{
    Style style;
    style.size = size;
    style.filled = filled;
    return style;
}

// For points computed with sine and cosine, which miss the exact value by a rounding error.
bool near(const QPointF &a, const QPointF &b)
{
    return QLineF(a, b).length() < 1e-9;
}

} // namespace

// The items are built and called directly, with no Document or ToolController around them, so a
// failure here points at the item or the factory itself. The expected values are written out as
// numbers, so changing a margin, a minimum size or a snapping rule in an item means changing its
// rows here too.
class tst_AnnotationItems : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Where "made" is false, the kind is a mere filler: the test returns before reading it.
    // Tool(42) matches no enumerator and must give no item, like the tools that do not draw.
    void factoryMakesOneItemPerDrawingTool_data()
    {
        QTest::addColumn<Tool>("tool");
        QTest::addColumn<bool>("made");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("rectangle") << Tool::Rectangle << true << Kind::Rectangle;
        QTest::newRow("ellipse") << Tool::Ellipse << true << Kind::Ellipse;
        QTest::newRow("line") << Tool::Line << true << Kind::Line;
        QTest::newRow("arrow") << Tool::Arrow << true << Kind::Arrow;
        QTest::newRow("pen") << Tool::Pen << true << Kind::Pen;
        QTest::newRow("highlighter") << Tool::Highlighter << true << Kind::Highlighter;
        QTest::newRow("step") << Tool::NumberedStep << true << Kind::Step;
        QTest::newRow("blur") << Tool::Blur << true << Kind::Blur;
        QTest::newRow("pixelate") << Tool::Pixelate << true << Kind::Pixelate;
        QTest::newRow("text comes from a text box") << Tool::Text << false << Kind::Text;
        QTest::newRow("select") << Tool::Select << false << Kind::Text;
        QTest::newRow("adjust") << Tool::AdjustSelection << false << Kind::Text;
        QTest::newRow("crop") << Tool::Crop << false << Kind::Text;
        QTest::newRow("unknown") << Tool(42) << false << Kind::Text;
    }

    void factoryMakesOneItemPerDrawingTool()
    {
        QFETCH(Tool, tool);
        QFETCH(bool, made);
        const Style style = sized(3, true);
        const QPointF at(12.5, 40);
        // The 7 is the number for a step; the other items are made from the same call and have no
        // use for it in these checks.
        const std::unique_ptr<Annotation> item = createAnnotation(tool, style, at, 7);
        QCOMPARE(bool(item), made);
        // There is no item to look at in these rows, and the checks below would dereference null.
        if (!made)
            return;
        QTEST(item->kind, "kind");
        QCOMPARE(item->style, style);
        // A new box has the size -1 by -1, which counts as empty, so a click without a drag is not
        // kept. Each cast gives null for items of another class, so an item meets just the checks
        // that fit it.
        if (auto *box = dynamic_cast<BoxAnnotation *>(item.get()))
            QCOMPARE(box->rect, QRectF(at, QSizeF(-1, -1)));
        if (auto *line = dynamic_cast<LineAnnotation *>(item.get())) {
            QCOMPARE(line->p1, at);
            QCOMPARE(line->p2, at);
        }
        if (auto *path = dynamic_cast<PathAnnotation *>(item.get()))
            QCOMPARE(path->points(), QList<QPointF> { at });
        if (auto *step = dynamic_cast<StepAnnotation *>(item.get())) {
            QCOMPARE(step->center, at);
            QCOMPARE(step->number, 7);
        }
    }

    void factoryRefusesPointsThatAreNotFinite()
    {
        // NaN in x alone, infinity in y alone, and both at once: one bad coordinate is enough for
        // a refusal.
        for (const QPointF p : { QPointF(qQNaN(), 1), QPointF(1, qInf()), QPointF(-qInf(), -qInf()) })
            QVERIFY(!createAnnotation(Tool::Rectangle, Style(), p, 1));
    }

    // With Shift the longer of the two distances becomes the side, and the square grows from the
    // start towards the pointer. For (10, 10) to (5, -20) the distances are 5 and 30, so the side
    // is 30 and the corner lies at 10 - 30 = -20 in both directions.
    void boxDrags_data()
    {
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<QPointF>("current");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<QRectF>("rect");
        QTest::newRow("plain") << QPointF(10, 10) << QPointF(30, 15) << false << QRectF(10, 10, 20, 5);
        QTest::newRow("reversed is normalised")
            << QPointF(30, 40) << QPointF(10, 10) << false << QRectF(10, 10, 20, 30);
        QTest::newRow("shift makes a square") << QPointF(10, 10) << QPointF(30, 15) << true << QRectF(10, 10, 20, 20);
        QTest::newRow("shift to the left") << QPointF(10, 10) << QPointF(-10, 15) << true << QRectF(-10, 10, 20, 20);
        QTest::newRow("shift up and left") << QPointF(10, 10) << QPointF(5, -20) << true << QRectF(-20, -20, 30, 30);
        QTest::newRow("empty drag") << QPointF(7, 7) << QPointF(7, 7) << false << QRectF(7, 7, 0, 0);
    }

    void boxDrags()
    {
        QFETCH(QPointF, start);
        QFETCH(QPointF, current);
        QFETCH(bool, shift);
        // The four kinds share one drag rule, so each row must hold for all of them.
        for (const Kind kind : { Kind::Rectangle, Kind::Ellipse, Kind::Blur, Kind::Pixelate }) {
            BoxAnnotation box(kind, Style(), QRectF(start, QSizeF(-1, -1)));
            box.setDrag(start, current, shift ? Qt::ShiftModifier : Qt::NoModifier);
            QTEST(box.rect, "rect");
        }
    }

    // A box needs at least 2 units on both sides: 50 by 1.99 is empty, 2 by 2 is not. The row "as
    // created" is the size that the factory gives a new box.
    void emptiness_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<bool>("empty");
        QTest::newRow("1 wide") << QRectF(0, 0, 1, 50) << true;
        QTest::newRow("1.99 high") << QRectF(0, 0, 50, 1.99) << true;
        QTest::newRow("2 × 2") << QRectF(0, 0, 2, 2) << false;
        QTest::newRow("0 × 0") << QRectF(5, 5, 0, 0) << true;
        QTest::newRow("as created") << QRectF(5, 5, -1, -1) << true;
    }

    void emptiness()
    {
        QFETCH(QRectF, rect);
        QTEST(BoxAnnotation(Kind::Rectangle, Style(), rect).isEmpty(), "empty");
    }

    // Each kind has its own idea of empty. A line needs a length of 3, so 2.9 is too short; text
    // needs something besides white space; a pen stroke of one point and a step are worth keeping
    // as they are.
    void otherItemsEmptiness()
    {
        LineAnnotation line(Kind::Line, Style(), QPointF(0, 0), QPointF(2.9, 0));
        QVERIFY(line.isEmpty());
        line.p2 = QPointF(3, 0);
        QVERIFY(!line.isEmpty());
        QVERIFY(!PathAnnotation(Kind::Pen, Style(), QPointF(1, 1)).isEmpty());
        QVERIFY(TextAnnotation(Style(), QPointF(), QStringLiteral("   \n\t ")).isEmpty());
        QVERIFY(!TextAnnotation(Style(), QPointF(), QStringLiteral(" a ")).isEmpty());
        QVERIFY(!StepAnnotation(Style(), QPointF(), 1).isEmpty());
    }

    void boundingRects()
    {
        // Outlines reach half the stroke beyond the rectangle, plus one for antialiasing.
        QCOMPARE(
            BoxAnnotation(Kind::Rectangle, sized(2), QRectF(10, 10, 20, 20)).boundingRect(), QRectF(6.5, 6.5, 27, 27));
        // A blur has no outline, so just the one unit is added, whatever the size: 10 - 1 = 9 and
        // 20 + 2 = 22.
        QCOMPARE(BoxAnnotation(Kind::Blur, sized(4), QRectF(10, 10, 20, 20)).boundingRect(), QRectF(9, 9, 22, 22));
        // The end points are given right to left. Their box is (10, 5, 20, 15), and a margin of 3
        // on each side makes it (7, 2, 26, 21).
        QCOMPARE(
            LineAnnotation(Kind::Line, sized(0), QPointF(30, 5), QPointF(10, 20)).boundingRect(), QRectF(7, 2, 26, 21));
        // An arrow's head is wider than its stroke.
        QCOMPARE(LineAnnotation(Kind::Arrow, sized(2), QPointF(0, 0), QPointF(100, 0)).boundingRect(),
            QRectF(0, 0, 100, 0).adjusted(-16.1, -16.1, 16.1, 16.1));
        // The points span (10, 10, 30, 10); a highlighter of size 1 reaches 11 beyond them on each
        // side.
        PathAnnotation path(Kind::Highlighter, sized(1), QPointF(10, 10));
        path.addPoint(QPointF(40, 20));
        QCOMPARE(path.boundingRect(), QRectF(10, 10, 30, 10).adjusted(-11, -11, 11, 11));
        QCOMPARE(StepAnnotation(sized(2), QPointF(50, 50), 1).boundingRect(), QRectF(32, 32, 36, 36));
        // At size 2 the disc has a radius of 16, so it runs from 34 to 66 around the centre at 50;
        // the bounds above reach 2 further.
        QCOMPARE(StepAnnotation(sized(2), QPointF(50, 50), 1).circle(), QRectF(34, 34, 32, 32));

        TextAnnotation text(sized(2), QPointF(10, 10), QStringLiteral("One\n\nThree"));
        const QRectF lines = text.textRect();
        // The expected sizes come from the font that the item itself uses, so the test does not
        // depend on which fonts are installed. The empty middle line counts towards the height,
        // and the widest line sets the width.
        const QFontMetricsF metrics(TextAnnotation::font(text.style));
        QCOMPARE(lines.topLeft(), QPointF(10, 10));
        QCOMPARE(lines.height(), 3 * metrics.lineSpacing());
        QCOMPARE(lines.width(),
            std::max(
                metrics.horizontalAdvance(QStringLiteral("One")), metrics.horizontalAdvance(QStringLiteral("Three"))));
        // 24 is the font's pixel size, checked below. Unfilled text has an outline around its
        // letters, and the bounds grow with it by about 5.43.
        const qreal outline = 24.0 / 7 + 2;
        QCOMPARE(text.boundingRect(), lines.adjusted(-outline, -outline, outline, outline));
        // With the fill on, the margin follows the label's padding instead: 8 plus 1 gives the 9
        // below. The text's own rectangle does not change.
        text.style.filled = true;
        QCOMPARE(TextAnnotation::labelPadding(text.style), 8.0);
        QCOMPARE(text.boundingRect(), lines.adjusted(-9, -9, 9, 9));
        QCOMPARE(TextAnnotation::font(text.style).pixelSize(), 24);
        QCOMPARE(TextAnnotation::font(text.style).weight(), QFont::Bold);
    }

    // The head grows with the size: 13, 23.5 and 48 for sizes 0, 2 and 4 on a line of 100. It
    // never gets longer than the line, so at size 0 a line of 5 has a head of 5, not 13.
    void arrowHeads_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("length");
        QTest::addColumn<qreal>("head");
        QTest::newRow("short arrow, head as long as the line") << 0 << 5.0 << 5.0;
        QTest::newRow("size 2") << 2 << 100.0 << 23.5;
        QTest::newRow("size 0 never below 10") << 0 << 100.0 << 13.0;
        QTest::newRow("size 4") << 4 << 100.0 << 48.0;
    }

    void arrowHeads()
    {
        QFETCH(int, size);
        QFETCH(qreal, length);
        // The line starts away from the origin, so that a length taken from the end point alone
        // would be wrong.
        QTEST(LineAnnotation(Kind::Arrow, sized(size), QPointF(3, 4), QPointF(3 + length, 4)).headLength(), "head");
    }

    // The angle goes to the nearest multiple of 45 degrees, so the turning point is 22.5 away: 20
    // falls back to 0 while 40 goes on to 45. Negative angles and the one near 180 cover the other
    // half of the circle.
    void shiftSnapsLines_data()
    {
        QTest::addColumn<qreal>("degrees");
        QTest::addColumn<qreal>("snapped");
        QTest::newRow("40 to 45") << 40.0 << 45.0;
        QTest::newRow("20 to 0") << 20.0 << 0.0;
        QTest::newRow("-100 to -90") << -100.0 << -90.0;
        QTest::newRow("170 to 180") << 170.0 << 180.0;
        QTest::newRow("-130 to -135") << -130.0 << -135.0;
    }

    void shiftSnapsLines()
    {
        QFETCH(qreal, degrees);
        QFETCH(qreal, snapped);
        const QPointF start(50, 60);
        const qreal radians = degrees * M_PI / 180;
        // The pointer is 80 units from the start. Snapping turns the line about its start and
        // keeps that length, so the expected end below is 80 units away as well.
        const QPointF current = start + 80 * QPointF(std::cos(radians), std::sin(radians));
        LineAnnotation line(Kind::Line, Style(), start, start);
        line.setDrag(start, current, Qt::ShiftModifier);
        QCOMPARE(line.p1, start);
        const qreal expected = snapped * M_PI / 180;
        QVERIFY2(near(line.p2, start + 80 * QPointF(std::cos(expected), std::sin(expected))),
            qPrintable(QStringLiteral("%1, %2").arg(line.p2.x()).arg(line.p2.y())));
        // The same line is dragged again without Shift: the end must be the pointer's place
        // exactly, with nothing left of the earlier snapping.
        line.setDrag(start, current, Qt::NoModifier);
        QCOMPARE(line.p2, current);
        // A drag of no length stays where it is.
        line.setDrag(start, start, Qt::ShiftModifier);
        QCOMPARE(line.p2, start);
    }

    void penDropsPointsTooClose()
    {
        PathAnnotation pen(Kind::Pen, Style(), QPointF(10, 10));
        pen.addPoint(QPointF(10.3, 10.3)); // 0.42 away: dropped
        // For a path, a drag step appends the current point; the start is unused because the path
        // already has its first point.
        pen.setDrag(QPointF(500, 500), QPointF(10.4, 10), Qt::NoModifier); // 0.4 away, start ignored
        QCOMPARE(pen.points().size(), 1);
        // Exactly 0.5 is far enough. The distance is taken from the last point kept, (10, 10), not
        // from the dropped (10.4, 10), so a slow movement still adds a point in the end.
        pen.setDrag(QPointF(500, 500), QPointF(10.5, 10), Qt::NoModifier);
        QCOMPARE(pen.points(), (QList<QPointF> { QPointF(10, 10), QPointF(10.5, 10) }));
        pen.addPoint(QPointF(qQNaN(), 3));
        QCOMPARE(pen.points().size(), 2);
    }

    void smoothPathRunsThroughMidpoints()
    {
        PathAnnotation pen(Kind::Pen, Style(), QPointF(0, 0));
        pen.addPoint(QPointF(10, 0));
        pen.addPoint(QPointF(10, 10));
        const QPainterPath path = pen.smoothPath();
        // A move, two curves (each a cubic of three elements) ending at the midpoints (5, 0) and (10, 5), and a
        // straight line to the last point.
        QCOMPARE(path.elementCount(), 8);
        // A cubic takes two control points and then its end point, so with the move at 0 the
        // curves end at elements 3 and 6 and the line is element 7: 1 + 3 + 3 + 1 = 8.
        QCOMPARE(QPointF(path.elementAt(0)), QPointF(0, 0));
        QCOMPARE(QPointF(path.elementAt(3)), QPointF(5, 0));
        QCOMPARE(QPointF(path.elementAt(6)), QPointF(10, 5));
        QVERIFY(path.elementAt(7).isLineTo());
        QCOMPARE(QPointF(path.elementAt(7)), QPointF(10, 10));
        // A path started at a point that is not finite has nothing to draw, rather than a curve
        // through NaN.
        QVERIFY(PathAnnotation(Kind::Pen, Style(), QPointF(qQNaN(), 0)).smoothPath().isEmpty());
    }

    void hitTesting_data()
    {
        QTest::addColumn<int>("item");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("hit");
        // 0: outlined rectangle (10, 10, 100, 60), stroke 3; 1: the same filled; 2: a blur box there;
        // 3: an outlined ellipse there; 4: a line (10, 100)–(110, 100); 5: a pen stroke; 6: text; 7: a step.
        // Tolerance 4: outlines are hit within 4 + 1.5 of the outline.
        QTest::newRow("outline on the edge") << 0 << QPointF(10, 40) << true;
        // The left edge is at x = 10 and the reach is 5.5: 4.6 is 5.4 away and hits, while 4.4 is
        // 5.6 away and misses.
        QTest::newRow("outline within reach outside") << 0 << QPointF(4.6, 40) << true;
        QTest::newRow("outline beyond reach outside") << 0 << QPointF(4.4, 40) << false;
        QTest::newRow("outline within reach inside") << 0 << QPointF(15.4, 40) << true;
        QTest::newRow("outline middle") << 0 << QPointF(60, 40) << false;
        QTest::newRow("filled middle") << 1 << QPointF(60, 40) << true;
        // The bottom edge is at y = 70, so this point is 6 below it, beyond the reach even when
        // filled.
        QTest::newRow("filled beyond reach") << 1 << QPointF(60, 76) << false;
        QTest::newRow("blur middle") << 2 << QPointF(60, 40) << true;
        QTest::newRow("blur edge within reach") << 2 << QPointF(60, 74) << true;
        QTest::newRow("ellipse top") << 3 << QPointF(60, 10) << true;
        // The corner lies inside the bounding rectangle but far from the curve, so a test of the
        // bounds alone would wrongly report a hit.
        QTest::newRow("ellipse bounding corner") << 3 << QPointF(12, 12) << false;
        QTest::newRow("ellipse middle") << 3 << QPointF(60, 40) << false;
        // 5 away from the line is within the 5.5, and 6 in the next row is not. Past the end, x =
        // 115 is 5 from the end at 110, so the reach goes around the ends too.
        QTest::newRow("line near") << 4 << QPointF(60, 105) << true;
        QTest::newRow("line far") << 4 << QPointF(60, 106) << false;
        QTest::newRow("line beyond the end, round cap") << 4 << QPointF(115, 100) << true;
        QTest::newRow("pen on the stroke") << 5 << QPointF(30, 150) << true;
        QTest::newRow("pen off the stroke") << 5 << QPointF(30, 170) << false;
        QTest::newRow("text inside") << 6 << QPointF(205, 15) << true;
        QTest::newRow("text beyond") << 6 << QPointF(195, 50) << false;
        QTest::newRow("step centre") << 7 << QPointF(300, 300) << true;
        // The disc has a radius of 16, so the reach is 20 from the centre. This point is 13 off in
        // both directions, about 18.4 away; the next is 17 off, about 24, and misses.
        QTest::newRow("step within reach of the disc") << 7 << QPointF(287, 287) << true;
        QTest::newRow("step beyond reach") << 7 << QPointF(283, 283) << false;
        QTest::newRow("not finite") << 0 << QPointF(qQNaN(), 40) << false;
    }

    void hitTesting()
    {
        QFETCH(int, item);
        QFETCH(QPointF, point);
        const QRectF area(10, 10, 100, 60);
        // The positions must match the numbers listed in the data function: inserting an item in
        // the middle would shift those after it and silently change what the rows test.
        std::vector<std::unique_ptr<Annotation>> items;
        items.push_back(std::make_unique<BoxAnnotation>(Kind::Rectangle, sized(1), area));
        items.push_back(std::make_unique<BoxAnnotation>(Kind::Rectangle, sized(1, true), area));
        items.push_back(std::make_unique<BoxAnnotation>(Kind::Blur, sized(1), area));
        items.push_back(std::make_unique<BoxAnnotation>(Kind::Ellipse, sized(1), area));
        items.push_back(std::make_unique<LineAnnotation>(Kind::Line, sized(1), QPointF(10, 100), QPointF(110, 100)));
        auto pen = std::make_unique<PathAnnotation>(Kind::Pen, sized(1), QPointF(10, 150));
        // The points go in before the stroke is moved into the list, since the local pointer is
        // null after that.
        pen->addPoint(QPointF(50, 150));
        pen->addPoint(QPointF(90, 150));
        items.push_back(std::move(pen));
        items.push_back(std::make_unique<TextAnnotation>(sized(1), QPointF(200, 10), QStringLiteral("Hi")));
        items.push_back(std::make_unique<StepAnnotation>(sized(2), QPointF(300, 300), 1));
        QTEST(items[std::size_t(item)]->hitTest(point, 4), "hit");
    }

    void clonesAreIndependentCopies()
    {
        BoxAnnotation box(Kind::Pixelate, sized(3, true), QRectF(1, 2, 30, 40));
        std::unique_ptr<Annotation> copy = box.clone();
        auto *copied = dynamic_cast<BoxAnnotation *>(copy.get());
        // The copy comes back as a plain Annotation, so the cast also proves that it kept its
        // class; it must succeed before the copy is read.
        QVERIFY(copied);
        QCOMPARE(copied->kind, Kind::Pixelate);
        QCOMPARE(copied->style, box.style);
        QCOMPARE(copied->rect, box.rect);
        // Moving the copy and finding the original unmoved shows that they share no geometry.
        copied->translate(QPointF(5, 5));
        QCOMPARE(box.rect, QRectF(1, 2, 30, 40));
        QCOMPARE(copied->rect, QRectF(6, 7, 30, 40));

        TextAnnotation text(sized(0), QPointF(3, 3), QStringLiteral("a\nb"));
        std::unique_ptr<Annotation> textCopy = text.clone();
        textCopy->translate(QPointF(-3, 1));
        QCOMPARE(static_cast<TextAnnotation *>(textCopy.get())->text, QStringLiteral("a\nb"));
        QCOMPARE(static_cast<TextAnnotation *>(textCopy.get())->position, QPointF(0, 4));
        QCOMPARE(text.position, QPointF(3, 3));
    }

    void translateMovesEveryPoint()
    {
        PathAnnotation pen(Kind::Pen, Style(), QPointF(1, 1));
        pen.addPoint(QPointF(5, 5));
        pen.translate(QPointF(10, -1));
        QCOMPARE(pen.points(), (QList<QPointF> { QPointF(11, 0), QPointF(15, 4) }));
        // An infinite offset is refused as a whole, so no point of the stroke moves.
        pen.translate(QPointF(qInf(), 0));
        QCOMPARE(pen.points(), (QList<QPointF> { QPointF(11, 0), QPointF(15, 4) }));
        LineAnnotation line(Kind::Arrow, Style(), QPointF(0, 0), QPointF(10, 0));
        line.translate(QPointF(2, 3));
        QCOMPARE(line.p1, QPointF(2, 3));
        QCOMPARE(line.p2, QPointF(12, 3));
        StepAnnotation step(Style(), QPointF(0, 0), 1);
        // Dragging a step puts its centre at the pointer, (8, 9), whatever the start; the move by
        // (1, 1) then gives (9, 10).
        step.setDrag(QPointF(), QPointF(8, 9), Qt::NoModifier);
        step.translate(QPointF(1, 1));
        QCOMPARE(step.center, QPointF(9, 10));
    }
};

// The macro supplies main() and the application object that fonts need. The include below it
// brings in the generated meta-object code, because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tst_AnnotationItems)
#include "tst_AnnotationItems.moc"
