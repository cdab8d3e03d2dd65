// Input no user means to give: empty and reversed drags, zero-size boxes, points that are not finite, huge
// strokes and texts, undo and redo beyond the ends. Each gives the ordinary result or is refused; none crashes.
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QUndoStack>
#include <cmath>

#include "annotate/BoxAnnotation.h"
#include "annotate/Document.h"
#include "annotate/LineAnnotation.h"
#include "annotate/PathAnnotation.h"
#include "annotate/StepAnnotation.h"
#include "annotate/TextAnnotation.h"
#include "annotate/ToolController.h"

using namespace ivoreld::annotate;
using Kind = Annotation::Kind;

namespace
{

QImage flat(int width, int height, const QColor &color = Qt::white)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so without the fill the later pixel comparisons
    // would read garbage.
    image.fill(color);
    return image;
}

// Paints the document over its image, hit tests around and renders: everything a host does with items.
void exercise(const Document &document)
{
    // Nothing is checked in here and the results are dropped: the helper passes when each call
    // returns. The document comes as a const reference, so a test can go on checking it
    // afterwards.
    QImage target = flat(200, 150);
    QPainter painter(&target);
    document.paint(&painter, QRectF());
    document.paint(&painter, QRectF(10, 10, 50, 50));
    painter.end();
    for (const QPointF p : { QPointF(0, 0), QPointF(50, 50), QPointF(-1e300, 1e300), QPointF(qQNaN(), 1) })
        document.itemAt(p, 4);
    // The tolerance can be nonsense too, not just the point: once NaN, once minus infinity, at an
    // ordinary point.
    document.itemAt(QPointF(5, 5), qQNaN());
    document.itemAt(QPointF(5, 5), -qInf());
    document.render();
    document.cloneItems(QPointF(qInf(), 0));
}

} // namespace

// Each test builds its own Document, so nothing carries over from one to the next. A slot ending
// in _data fills the table for the slot of the same name, which then runs once per row.
class tst_AnnotationBadInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The "kept" column says whether the item survives the release. One short side is enough to
    // lose a box: the drag from (10, 10) to (11, 90) is 80 high but 1 wide. A step or a
    // highlighter dot is complete after a click, so those two stay.
    void dragsThatAreEmptyOrReversed_data()
    {
        QTest::addColumn<Tool>("tool");
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<bool>("kept");
        QTest::newRow("rectangle click") << Tool::Rectangle << QPointF(5, 5) << QPointF(5, 5) << false;
        QTest::newRow("rectangle reversed") << Tool::Rectangle << QPointF(90, 80) << QPointF(10, 10) << true;
        QTest::newRow("rectangle one unit thin") << Tool::Rectangle << QPointF(10, 10) << QPointF(11, 90) << false;
        QTest::newRow("blur click") << Tool::Blur << QPointF(5, 5) << QPointF(5, 5) << false;
        QTest::newRow("pixelate reversed") << Tool::Pixelate << QPointF(90, 80) << QPointF(10, 10) << true;
        QTest::newRow("line click") << Tool::Line << QPointF(5, 5) << QPointF(5, 5) << false;
        QTest::newRow("arrow reversed") << Tool::Arrow << QPointF(90, 80) << QPointF(10, 10) << true;
        QTest::newRow("arrow of 2") << Tool::Arrow << QPointF(10, 10) << QPointF(12, 10) << false;
        QTest::newRow("step click") << Tool::NumberedStep << QPointF(5, 5) << QPointF(5, 5) << true;
        QTest::newRow("highlighter click") << Tool::Highlighter << QPointF(5, 5) << QPointF(5, 5) << true;
    }

    void dragsThatAreEmptyOrReversed()
    {
        QFETCH(Tool, tool);
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        Document document;
        document.setImage(flat(100, 100), 1);
        ToolController tools(&document);
        tools.setTool(tool);
        tools.press(from, Qt::NoModifier, 4);
        // No move comes in between, so the end point reaches the item through release alone.
        tools.release(to, Qt::NoModifier);
        QTEST(document.items().size() == 1, "kept");
        // Both box rows that are kept drag from (90, 80) to (10, 10), so the normalised rectangle
        // starts at (10, 10) and measures 80 by 70. The cast gives null for the arrow, step and
        // highlighter, and an empty list is caught before items()[0] is touched.
        if (auto *box = document.items().isEmpty() ? nullptr : dynamic_cast<BoxAnnotation *>(document.items()[0].get()))
            QCOMPARE(box->rect, QRectF(10, 10, 80, 70));
        exercise(document);
    }

    void zeroSizeBoxesInTheDocument()
    {
        // Items that a host might insert directly, bypassing the drag rules.
        Document document;
        document.setImage(flat(100, 100), 2);
        for (const Kind kind : { Kind::Rectangle, Kind::Ellipse, Kind::Blur, Kind::Pixelate }) {
            document.insertItem(0, std::make_shared<BoxAnnotation>(kind, Style(), QRectF(20, 20, 0, 0)));
            // Index 99 is past the end and -5 below lies before the start; the count further down
            // shows that such positions are accepted and lose no item. The negative size is one
            // that a drag would have normalised.
            document.insertItem(99, std::make_shared<BoxAnnotation>(kind, Style(), QRectF(30, 30, -10, -10)));
            document.insertItem(-5, std::make_shared<BoxAnnotation>(kind, Style(), QRectF(500, 500, 10, 10)));
        }
        document.insertItem(0, std::make_shared<LineAnnotation>(Kind::Arrow, Style(), QPointF(4, 4), QPointF(4, 4)));
        document.insertItem(0, std::make_shared<TextAnnotation>(Style(), QPointF(4, 4), QString()));
        // Four kinds with three boxes each, plus the arrow of no length and the empty text: 4 × 3
        // + 2 = 14.
        QCOMPARE(document.items().size(), 14);
        exercise(document);
        // The zero-size effect boxes hide nothing and change nothing.
        const QImage rendered = document.render();
        QCOMPARE(rendered.pixel(80, 80), qRgb(255, 255, 255));
    }

    void pointsThatAreNotFinite()
    {
        const qreal nan = qQNaN(), inf = qInf();
        Document document;
        document.setImage(flat(100, 100), 1);
        ToolController tools(&document);
        for (const Tool tool : { Tool::Rectangle, Tool::Ellipse, Tool::Line, Tool::Arrow, Tool::Pen, Tool::Highlighter,
                 Tool::NumberedStep, Tool::Blur, Tool::Pixelate, Tool::Text, Tool::Select }) {
            tools.setTool(tool);
            // A press at a point that is not finite is refused outright, for the drawing tools as
            // well as for Text and Select, and must leave no drag behind.
            QVERIFY(!tools.press(QPointF(nan, 5), Qt::NoModifier, 4));
            QVERIFY(!tools.dragging());
            // A drag that starts well and then receives nonsense keeps its last good geometry.
            if (tool != Tool::Text && tool != Tool::Select) {
                QVERIFY(tools.press(QPointF(10, 10), Qt::NoModifier, 4));
                tools.move(QPointF(50, 50), Qt::NoModifier);
                tools.move(QPointF(inf, 5), Qt::ShiftModifier);
                tools.move(QPointF(5, -inf), Qt::NoModifier);
                // The release still ends the drag although its point is unusable; the item keeps
                // what the move to (50, 50) gave it.
                tools.release(QPointF(nan, nan), Qt::NoModifier);
                QVERIFY(!tools.dragging());
                const QRectF bounds = document.items().last()->boundingRect();
                // The last good point is (50, 50), so a right edge below 70 leaves room for the
                // stroke, arrow head or disc, yet shows that no infinite point got in. The label
                // names the tool that failed.
                QVERIFY2(std::isfinite(bounds.width()) && bounds.right() < 70, qPrintable(toolLabel(tool)));
            }
        }
        // Eleven tools are tried, and Text and Select add no item here: 11 - 2 = 9.
        QCOMPARE(document.items().size(), 9);
        // Moving a selection by nonsense leaves it where it was.
        tools.setTool(Tool::Select);
        Annotation *item = document.items().first().get();
        tools.select(item);
        const QRectF before = item->boundingRect();
        tools.press(QPointF(30, 30), Qt::NoModifier, 4);
        tools.move(QPointF(nan, 30), Qt::NoModifier);
        tools.release(QPointF(30, inf), Qt::NoModifier);
        QCOMPARE(item->boundingRect(), before);
        // Items built directly with nonsense stay where something finite put them.
        StepAnnotation step(Style(), QPointF(nan, 0), 1);
        QCOMPARE(step.center, QPointF());
        BoxAnnotation box(Kind::Rectangle, Style(), QRectF(0, 0, 10, 10));
        // Shift asks for a square, whose side would be infinite here; the drag is refused as a
        // whole and the rectangle from the constructor stays.
        box.setDrag(QPointF(0, 0), QPointF(inf, inf), Qt::ShiftModifier);
        QCOMPARE(box.rect, QRectF(0, 0, 10, 10));
        exercise(document);
    }

    void hugeCoordinates()
    {
        // Far outside any image, but finite: painted (clipped away) and hit tested without trouble.
        Document document;
        document.setImage(flat(100, 100), 1);
        // These values pass a check for finite numbers but strain the arithmetic behind it: 1e30
        // does not fit an int, and 1e300 squared overflows a double.
        document.add(std::make_shared<BoxAnnotation>(Kind::Blur, Style(), QRectF(-1e9, -1e9, 2e9, 2e9)));
        document.add(std::make_shared<BoxAnnotation>(Kind::Ellipse, Style(), QRectF(-1e30, -1e30, 2e30, 2e30)));
        document.add(std::make_shared<LineAnnotation>(Kind::Arrow, Style(), QPointF(-1e30, 0), QPointF(1e30, 50)));
        document.add(std::make_shared<StepAnnotation>(Style(), QPointF(1e300, 1e300), 1));
        exercise(document);
        // The blur covering everything hides the whole image.
        QImage stripes = flat(100, 100);
        // Each painter is a temporary that ends with its statement, so none is still active on the
        // image when it goes to setImage. Even rows turn black, odd rows stay white.
        for (int y = 0; y < 100; y += 2)
            QPainter(&stripes).fillRect(0, y, 100, 1, Qt::black);
        // Setting another image must keep the items, since the check below relies on the blur
        // added above.
        document.setImage(stripes, 1);
        const QImage rendered = document.render();
        // Row 50 is black and row 51 white, a difference of 255 without the blur.
        QVERIFY(std::abs(qGray(rendered.pixel(50, 50)) - qGray(rendered.pixel(50, 51))) < 20);
    }

    void aPathOfAHundredThousandPoints()
    {
        Document document;
        document.setImage(flat(400, 300), 1);
        ToolController tools(&document);
        tools.setTool(Tool::Pen);
        tools.press(QPointF(10, 10), Qt::NoModifier, 4);
        // x sweeps from 10 to 389 and y grows by one per sweep, with a wobble of up to 0.9.
        // Neighbouring points are at least 1 apart, so they are not dropped as too close. The last
        // sweep is 99999 / 380 = 263, so y stays below 274 and the point (395, 295) is clear of
        // the stroke.
        for (int i = 1; i < 100000; ++i)
            tools.move(QPointF(10 + (i % 380), 10 + (i / 380) % 280 + std::sin(i) * 0.9), Qt::NoModifier);
        tools.release(QPointF(200, 200), Qt::NoModifier);
        QCOMPARE(document.items().size(), 1);
        auto *path = static_cast<PathAnnotation *>(document.items().first().get());
        QVERIFY(path->points().size() > 90000);
        QVERIFY(path->hitTest(QPointF(200, 200), 4));
        QVERIFY(!path->hitTest(QPointF(395, 295), 1));
        exercise(document);
        QCOMPARE(document.render().pixel(200, 200), Style().color.rgb());
        tools.setTool(Tool::Select);
        tools.press(QPointF(200, 200), Qt::NoModifier, 4);
        tools.release(QPointF(220, 210), Qt::NoModifier);
        // One undo is for the move made with the Select tool, the other for the stroke itself; the
        // single redo then brings back just the stroke.
        document.undoStack()->undo();
        document.undoStack()->undo();
        QVERIFY(document.items().isEmpty());
        document.undoStack()->redo();
        QCOMPARE(document.items().size(), 1);
    }

    void aMegabyteOfText_data()
    {
        QTest::addColumn<QString>("text");
        QString lines;
        // The number is the text's length so far, padded to 8, so no two lines are alike. A line
        // has 76 characters, which makes 13798 lines.
        while (lines.size() < 1024 * 1024)
            lines += QStringLiteral("%1 The quick brown fox jumps over the lazy dog, then naps in the sun.\n")
                         .arg(lines.size(), 8);
        QTest::newRow("lines") << lines;
        QTest::newRow("one line") << QString(1024 * 1024, QLatin1Char('W'));
    }

    void aMegabyteOfText()
    {
        QFETCH(QString, text);
        Document document;
        document.setImage(flat(400, 300, Qt::black), 1);
        ToolController tools(&document);
        tools.setTool(Tool::Text);
        tools.press(QPointF(50, 50), Qt::NoModifier, 4);
        tools.commitText(text);
        QCOMPARE(document.items().size(), 1);
        auto *item = static_cast<TextAnnotation *>(document.items().first().get());
        QCOMPARE(item->text.size(), text.size());
        // The text starts at x = 50 in an image 400 wide, so a width above 350 means that it runs
        // past the right edge.
        QVERIFY(item->textRect().width() > 350);
        QVERIFY(item->hitTest(QPointF(100, 60), 4));
        exercise(document);
        // The first characters show at the top left of the rendered image.
        const QImage rendered = document.render();
        // Antialiased edges blend with the black background and do not match the colour exactly,
        // so matching pixels are counted over an area instead of testing one.
        int coloured = 0;
        for (int y = 40; y < 80; ++y) {
            for (int x = 48; x < 200; ++x)
                coloured += rendered.pixel(x, y) == Style().color.rgb();
        }
        QVERIFY2(coloured > 100, qPrintable(QString::number(coloured)));
        // Re-editing it and committing the same text changes nothing.
        tools.setTool(Tool::Select);
        QVERIFY(tools.editTextAt(QPointF(100, 60), 4));
        tools.commitText(text);
        // The one command is the first commit; committing unchanged text must not push another.
        QCOMPARE(document.undoStack()->count(), 1);
    }

    void undoAndRedoBeyondBothEnds()
    {
        Document document;
        document.setImage(flat(100, 100), 1);
        ToolController tools(&document);
        tools.setTool(Tool::Rectangle);
        tools.press(QPointF(10, 10), Qt::NoModifier, 4);
        tools.release(QPointF(40, 40), Qt::NoModifier);
        document.crop(QRectF(5, 5, 50, 50));
        // Only two commands exist, the rectangle and the crop. The key must still count as handled
        // once there is nothing left to undo.
        for (int i = 0; i < 5; ++i) {
            QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
            QVERIFY(tools.handleKey(&undo));
        }
        QVERIFY(document.items().isEmpty());
        QCOMPARE(document.image().size(), QSize(100, 100));
        QCOMPARE(document.undoStack()->index(), 0);
        for (int i = 0; i < 5; ++i)
            document.undoStack()->redo();
        QCOMPARE(document.items().size(), 1);
        QCOMPARE(document.image().size(), QSize(50, 50));
        // The crop starts at (5, 5), so the rectangle drawn at (10, 10) moves to (5, 5) and keeps
        // its size of 30 by 30.
        QCOMPARE(static_cast<BoxAnnotation *>(document.items().first().get())->rect, QRectF(5, 5, 30, 30));
        exercise(document);
    }

    void cropOutsideTheImage()
    {
        Document document;
        document.setImage(flat(100, 100), 1);
        // None of these shares any area with the image: the first three merely touch its border
        // (the third ends at -1e300 + 1e300 = 0), the others are empty or NaN. A refused crop must
        // not leave a command to undo.
        for (const QRectF rect : { QRectF(100, 100, 50, 50), QRectF(-50, -50, 50, 50), QRectF(-1e300, 0, 1e300, 1e300),
                 QRectF(0, 0, 0, 0), QRectF(50, 50, -0.0, 0), QRectF(0, 0, qQNaN(), qQNaN()) })
            document.crop(rect);
        QCOMPARE(document.undoStack()->count(), 0);
        // Partly outside: the part inside is kept.
        document.crop(QRectF(60, -20, 100, 50));
        // x runs from 60 to 160 and is cut at 100, leaving 40; y runs from -20 to 30 and is cut at
        // 0, leaving 30.
        QCOMPARE(document.image().size(), QSize(40, 30));
    }
};

QTEST_MAIN(tst_AnnotationBadInput)
#include "tst_AnnotationBadInput.moc"
