/*
 * Drives an annotation Document through its public calls and checks the item order, the rendered
 * pixels, the signals and the undo stack after each step. Tests build a fresh Document, feed it
 * random noise or a source callback, and keep shared pointers to the items they add, so later
 * checks can compare identity and read geometry directly. The first tests cover editing and undo,
 * the middle ones image, scale, crop, rendering and hit testing, and the last ones the blur and
 * pixelate effects. Effects are judged by comparing the output with the noise underneath, which
 * needs the helpers that count equal pixels and check block grids.
 */
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include "annotate/BoxAnnotation.h"
#include "annotate/Document.h"
#include "annotate/LineAnnotation.h"
#include "annotate/StepAnnotation.h"

using namespace ivoreld::annotate;
using Kind = Annotation::Kind;

namespace
{

// A fixed seed gives the same picture on each run, and two seeds give different ones. The alpha
// byte is forced to 0xff, leaving 24 random bits per pixel, so two pixels match by chance about
// once in 16 million. That is what makes "still equal to the original" a usable sign that an
// effect did not cover a pixel.
QImage noise(int width, int height, quint32 seed = 1)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, 0xff000000u | (random.generate() & 0xffffffu));
    }
    return image;
}

// Fields other than these two keep the Style defaults, so tests can compare painted pixels with
// Style().color.
Style sized(int size, bool filled = false)
{
    Style style;
    style.size = size;
    style.filled = filled;
    return style;
}

// Returns a shared pointer because the test keeps its own reference: the item stays readable after
// the document removes it, and undo can be checked by pointer.
std::shared_ptr<BoxAnnotation> box(const QRectF &rect, Kind kind = Kind::Rectangle, const Style &style = Style())
{
    return std::make_shared<BoxAnnotation>(kind, style, rect);
}

// The position merely follows from the number, so step(2) sits at (20, 10); the numbering tests
// depend on the number alone.
std::shared_ptr<StepAnnotation> step(int number)
{
    return std::make_shared<StepAnnotation>(Style(), QPointF(10 * number, 10), number);
}

// The share of pixels in the area that still equal the original's.
qreal originalShare(const QImage &rendered, const QImage &original, const QRect &area)
{
    // Counts equal pixels; each comparison adds 0 or 1. The area must not be empty, since its
    // pixel count is the divisor, and it must lie inside both images.
    int same = 0;
    // QRect::bottom() and right() name the last row and column inside the rectangle, hence <= here
    // where the loops over an image's width and height use <.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            same += rendered.pixel(x, y) == original.pixel(x, y);
    }
    return qreal(same) / (area.width() * area.height());
}

// Walks the size of a, so b must be at least as large. Pixels inside the area are ignored, whether
// they differ or not.
bool sameOutside(const QImage &a, const QImage &b, const QRect &area)
{
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (!area.contains(x, y) && a.pixel(x, y) != b.pixel(x, y))
                return false;
        }
    }
    return true;
}

// Compares each pixel with the top left pixel of its block. The grid starts at the area's corner,
// not at the image's, and blocks cut off at the right or bottom edge are accepted. A finer common
// divisor of the real block size passes too, so callers also compare two pixels across a block
// edge. The block must be above 0.
bool uniformBlocks(const QImage &image, const QRect &area, int block)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Integer division rounds down to the block's start: with area.left() 40 and block 32,
            // x = 75 gives 35 / 32 * 32 = 32, so the reference column is 72.
            const int left = area.left() + (x - area.left()) / block * block;
            const int top = area.top() + (y - area.top()) / block * block;
            if (image.pixel(x, y) != image.pixel(left, top))
                return false;
        }
    }
    return true;
}

// Raw pointers in stacking order, first added first. Comparing them tests identity, so an equal
// copy in an item's place would fail.
QList<const Annotation *> order(const Document &document)
{
    QList<const Annotation *> items;
    for (const auto &item : document.items())
        items.append(item.get());
    return items;
}

} // namespace

// Qt Test runs the private slots as test functions and calls a slot ending in _data first to fill
// the rows for its namesake. No state is kept in members, so tests can run alone or in any order.
class tst_Document : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void undoAndRedoOfAdd()
    {
        Document document;
        const auto first = box(QRectF(0, 0, 10, 10));
        const auto second = box(QRectF(20, 0, 10, 10));
        document.add(first);
        document.add(second);
        QCOMPARE(order(document), (QList<const Annotation *> { first.get(), second.get() }));
        // The spies start after the two adds, so they record what undo emits and nothing earlier.
        QSignalSpy removed(&document, &Document::itemRemoved);
        QSignalSpy changed(&document, &Document::changed);
        document.undoStack()->undo();
        QCOMPARE(order(document), QList<const Annotation *> { first.get() });
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.at(0).at(0).value<const Annotation *>(), second.get());
        // Reads the last signal and does not count them, so extra notifications are allowed. The
        // rectangle must cover the item that vanished, or its picture would stay on screen.
        QCOMPARE(changed.last().at(0).toRectF(), second->boundingRect());
        document.undoStack()->redo();
        QCOMPARE(order(document), (QList<const Annotation *> { first.get(), second.get() }));
        QCOMPARE(document.undoStack()->text(0), QStringLiteral("Add"));
    }

    // Removes the middle of three items, because restoring by appending would give a, c, b and
    // change which item covers which.
    void undoOfDeleteRestoresThePlace()
    {
        Document document;
        const auto a = box(QRectF(0, 0, 10, 10)), b = box(QRectF(5, 5, 10, 10)), c = box(QRectF(9, 9, 10, 10));
        document.add(a);
        document.add(b);
        document.add(c);
        document.remove(b.get());
        QCOMPARE(order(document), (QList<const Annotation *> { a.get(), c.get() }));
        QCOMPARE(document.undoStack()->undoText(), QStringLiteral("Delete"));
        document.undoStack()->undo();
        QCOMPARE(order(document), (QList<const Annotation *> { a.get(), b.get(), c.get() }));
        document.undoStack()->redo();
        QCOMPARE(order(document), (QList<const Annotation *> { a.get(), c.get() }));
    }

    // A replacement takes over the old item's index and costs a single undo step. The old item is
    // first in the list, so a remove followed by an append would show up as a wrong order.
    void replaceIsOneChange()
    {
        Document document;
        const auto old = box(QRectF(0, 0, 10, 10));
        const auto other = box(QRectF(50, 0, 10, 10));
        document.add(old);
        document.add(other);
        const auto changedItem = box(QRectF(0, 0, 10, 10), Kind::Rectangle, sized(4));
        QSignalSpy removed(&document, &Document::itemRemoved);
        QSignalSpy changed(&document, &Document::changed);
        document.replace(old.get(), changedItem);
        QCOMPARE(order(document), (QList<const Annotation *> { changedItem.get(), other.get() }));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.at(0).at(0).value<const Annotation *>(), old.get());
        // The two styles can have different bounds, so the repaint area has to join what
        // disappears with what appears.
        QCOMPARE(changed.last().at(0).toRectF(), old->boundingRect().united(changedItem->boundingRect()));
        QCOMPARE(document.undoStack()->undoText(), QStringLiteral("Change"));
        document.undoStack()->undo();
        QCOMPARE(order(document), (QList<const Annotation *> { old.get(), other.get() }));
    }

    // The third argument of moveItem tells whether the item has already been moved by the caller.
    // With true, pushing the command must leave the item alone, yet a later redo must move it.
    void aLiveMoveIsRecordedOnce()
    {
        Document document;
        const auto item = box(QRectF(10, 10, 20, 20));
        document.add(item);
        item->translate(QPointF(12, -3)); // the live drag
        document.moveItem(item.get(), QPointF(12, -3), true);
        // 10 + 12 = 22 and 10 - 3 = 7. Applying the offset a second time on push would give (34,
        // 4).
        QCOMPARE(item->rect, QRectF(22, 7, 20, 20));
        // One entry for the add and one for the move.
        QCOMPARE(document.undoStack()->count(), 2);
        QCOMPARE(document.undoStack()->undoText(), QStringLiteral("Move"));
        QSignalSpy changed(&document, &Document::changed);
        document.undoStack()->undo();
        QCOMPARE(item->rect, QRectF(10, 10, 20, 20));
        // After the undo the item is back at its old place, so shifting its bounds by (12, -3)
        // gives the place it left; both need repainting.
        QCOMPARE(changed.last().at(0).toRectF(), item->boundingRect().united(item->boundingRect().translated(12, -3)));
        document.undoStack()->redo();
        QCOMPARE(item->rect, QRectF(22, 7, 20, 20));

        // Not applied yet: the push moves it.
        document.moveItem(item.get(), QPointF(1, 1), false);
        // Starts from the redone position (22, 7) and adds (1, 1).
        QCOMPARE(item->rect, QRectF(23, 8, 20, 20));
    }

    // Covers null items, items the document does not hold, a zero offset and a NaN offset. An
    // empty command would be more than a useless undo step: QUndoStack::push also drops whatever
    // could still be redone.
    void editsThatChangeNothingPushNothing()
    {
        Document document;
        const auto item = box(QRectF(10, 10, 20, 20));
        const auto stranger = box(QRectF(10, 10, 20, 20));
        document.add(item);
        document.add(nullptr);
        document.remove(stranger.get());
        document.remove(nullptr);
        document.replace(stranger.get(), box(QRectF()));
        document.replace(item.get(), nullptr);
        document.moveItem(item.get(), QPointF(0, 0), false);
        document.moveItem(stranger.get(), QPointF(3, 3), false);
        document.moveItem(item.get(), QPointF(qQNaN(), 3), false);
        document.crop(QRectF(0, 0, 5, 5)); // no image
        // The single entry is the valid add at the start.
        QCOMPARE(document.undoStack()->count(), 1);
        QCOMPARE(item->rect, QRectF(10, 10, 20, 20));
    }

    // The next number is one above the highest step present, not the number of steps plus one and
    // not a running counter: 1, 2, 5 gives 6, and removing 5 brings it back to 3.
    void stepNumbers()
    {
        Document document;
        QCOMPARE(document.nextStepNumber(), 1);
        document.add(step(1));
        document.add(step(2));
        const auto five = step(5);
        document.add(five);
        // A box carries no number and must not influence the result.
        document.add(box(QRectF(0, 0, 9, 9)));
        QCOMPARE(document.nextStepNumber(), 6);
        document.remove(five.get());
        QCOMPARE(document.nextStepNumber(), 3);
        document.undoStack()->undo();
        QCOMPARE(document.nextStepNumber(), 6);
    }

    void cropAlignsOutwardAndMovesItems()
    {
        // At scale 2 the document rectangle (10.3, 5, 20, 20) touches the pixels (20.6, 10) to (60.6, 50).
        Document document;
        const QImage image = noise(100, 100);
        document.setImage(image, 2);
        QCOMPARE(document.size(), QSizeF(50, 50));
        const auto item = box(QRectF(20, 20, 10, 10));
        document.add(item);
        // Remembered because the crop has to raise it; the source hands this number to effects,
        // which use it to notice that the pixels beneath have changed.
        const int revision = document.revision();
        QSignalSpy imageChanged(&document, &Document::imageChanged);
        QSignalSpy changed(&document, &Document::changed);
        document.crop(QRectF(10.3, 5, 20, 20));
        QCOMPARE(document.undoStack()->undoText(), QStringLiteral("Crop"));
        // Pixel edges are rounded away from the centre: 20.6 down to 20 and 60.6 up to 61 make 41
        // columns, while 10 and 50 are exact and make 40 rows.
        QCOMPARE(document.image(), image.copy(20, 10, 41, 40));
        QCOMPARE(document.size(), QSizeF(20.5, 20));
        // Items move by the aligned origin, pixel (20, 10) / 2 = (10, 5), not by the requested
        // 10.3. Using 10.3 would shift them against the image by a fraction of a pixel.
        QCOMPARE(item->rect, QRectF(10, 15, 10, 10));
        QCOMPARE(imageChanged.size(), 1);
        // Image and items have all moved, so the signal carries a null rectangle instead of one
        // item's bounds.
        QVERIFY(changed.last().at(0).toRectF().isNull());
        QVERIFY(document.revision() > revision);
        document.undoStack()->undo();
        QCOMPARE(document.image(), image);
        QCOMPARE(item->rect, QRectF(20, 20, 10, 10));
        document.undoStack()->redo();
        QCOMPARE(document.image().size(), QSize(41, 40));
    }

    // Rows fall into three groups: areas that cover the whole image once clipped, areas that share
    // no pixel with it, and values that cannot be turned into pixels.
    void cropsThatDoNothing_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::newRow("whole image") << QRectF(0, 0, 80, 60);
        QTest::newRow("larger than the image") << QRectF(-10, -10, 500, 500);
        QTest::newRow("outside to the right") << QRectF(81, 0, 20, 20);
        QTest::newRow("outside above") << QRectF(10, -30, 20, 20);
        // The image spans 0 to 80 and its last column is 79, so an area starting at 80 meets the
        // edge but holds no pixel.
        QTest::newRow("touching the edge") << QRectF(80, 0, 20, 20);
        // 1e300 does not fit an int, so the range has to be dealt with before converting to pixel
        // coordinates.
        QTest::newRow("far away") << QRectF(1e300, 1e300, 1e300, 1e300);
        QTest::newRow("NaN") << QRectF(qQNaN(), 0, 10, 10);
        QTest::newRow("infinite") << QRectF(0, 0, qInf(), 10);
    }

    void cropsThatDoNothing()
    {
        QFETCH(QRectF, rect);
        Document document;
        // Scale 1 makes document units equal to pixels. Setting the image adds no undo entry,
        // which is why the count below is 0.
        document.setImage(noise(80, 60), 1);
        document.crop(rect);
        QCOMPARE(document.undoStack()->count(), 0);
        QCOMPARE(document.image().size(), QSize(80, 60));
    }

    void reversedCropIsTheSameArea()
    {
        Document document;
        const QImage image = noise(80, 60);
        document.setImage(image, 1);
        // The second point lies above and left of the first, giving width -40 and height -20.
        // Normalised, that is (10, 20, 40, 20).
        document.crop(QRectF(QPointF(50, 40), QPointF(10, 20)));
        QCOMPARE(document.image(), image.copy(10, 20, 40, 20));
    }

    void sourceCutsTheImage()
    {
        Document document;
        // With neither an image nor a provider the callback is empty, so code using a Source has
        // to test it before calling.
        QVERIFY(!document.source().pixels);
        QCOMPARE(document.source().revision, 0);
        const QImage image = noise(100, 80);
        document.setImage(image, 2);
        const Source source = document.source();
        QVERIFY(source.pixels);
        QCOMPARE(source.revision, document.revision());
        const SourcePixels part = source.pixels(QRectF(10.2, 5, 10, 10));
        QCOMPARE(part.image, image.copy(20, 10, 21, 20));
        // The returned rectangle describes the pixels really delivered, in document units, and not
        // the request: 10.2 to 20.2 becomes pixels 20 to 41, which is 10 to 20.5. A caller must
        // place the image by this rectangle.
        QCOMPARE(part.rect, QRectF(10, 5, 10.5, 10));
        // In pixels the request runs from (90, 70) to (130, 110); the 100 by 80 image leaves 10 by
        // 10 of it.
        const SourcePixels clipped = source.pixels(QRectF(45, 35, 20, 20));
        QCOMPARE(clipped.image, image.copy(90, 70, 10, 10));
        const SourcePixels outside = source.pixels(QRectF(60, 0, 10, 10));
        QVERIFY(outside.image.isNull());
        QCOMPARE(outside.rect, QRectF());

        // A provider takes precedence and changes the revision.
        const int revision = document.revision();
        document.setSourceProvider([](const QRectF &rect) {
            return SourcePixels { QImage(1, 1, QImage::Format_RGB32), rect };
        });
        QVERIFY(document.revision() > revision);
        QCOMPARE(document.source().pixels(QRectF(1, 2, 3, 4)).rect, QRectF(1, 2, 3, 4));
    }

    // Zero is not tried here; a negative scale and NaN both fall back to 1. NaN needs its own care
    // because it compares false with everything, so a test for scale <= 0 lets it through.
    void setImageKeepsAPositiveScale()
    {
        Document document;
        QSignalSpy imageChanged(&document, &Document::imageChanged);
        document.setImage(noise(10, 10), -2);
        QCOMPARE(document.scale(), 1.0);
        document.setImage(noise(10, 10), qQNaN());
        QCOMPARE(document.scale(), 1.0);
        document.setImage(noise(10, 10), 1.5);
        QCOMPARE(document.scale(), 1.5);
        QCOMPARE(imageChanged.size(), 3);
        QCOMPARE(document.undoStack()->count(), 0);
    }

    void renderWithoutItemsOnlyConverts()
    {
        Document document;
        QVERIFY(document.render().isNull());
        QImage rgb(30, 20, QImage::Format_RGB888);
        rgb.fill(Qt::green);
        // QPainter scales by an image's device pixel ratio. If the ratio survived next to the
        // document's own scale of 2, items would be drawn at four times their size, so the
        // rendered image must report 1.
        rgb.setDevicePixelRatio(2);
        document.setImage(rgb, 2);
        const QImage rendered = document.render();
        QCOMPARE(rendered.format(), QImage::Format_RGB32);
        QCOMPARE(rendered.devicePixelRatio(), 1.0);
        QCOMPARE(rendered.pixel(5, 5), qRgb(0, 255, 0));
        QImage argb(30, 20, QImage::Format_ARGB32);
        argb.fill(Qt::transparent);
        document.setImage(argb, 1);
        // The format follows the alpha channel: images without one become RGB32, those with one
        // become premultiplied.
        QCOMPARE(document.render().format(), QImage::Format_ARGB32_Premultiplied);
    }

    void renderScalesItemsAndKeepsHiddenOnes()
    {
        Document document;
        QImage white(100, 100, QImage::Format_RGB32);
        white.fill(Qt::white);
        document.setImage(white, 2);
        const auto item = box(QRectF(10, 10, 20, 20), Kind::Rectangle, sized(1, true));
        document.add(item);
        document.setHidden(item.get()); // a text box being edited still ends up in the saved image
        const QImage rendered = document.render();
        QCOMPARE(rendered.size(), QSize(100, 100));
        // At scale 2 the box from 10 to 30 covers pixels 20 to 60. The samples take its centre and
        // a point just inside the corner, then one column just outside on either side.
        QCOMPARE(rendered.pixel(40, 40), Style().color.rgb());
        QCOMPARE(rendered.pixel(21, 21), Style().color.rgb());
        QCOMPARE(rendered.pixel(19, 40), qRgb(255, 255, 255));
        QCOMPARE(rendered.pixel(61, 40), qRgb(255, 255, 255));
    }

    void paintSkipsHiddenItemsAndItemsOutsideTheArea()
    {
        Document document;
        const auto left = box(QRectF(10, 10, 20, 20), Kind::Rectangle, sized(1, true));
        const auto right = box(QRectF(60, 10, 20, 20), Kind::Rectangle, sized(1, true));
        document.add(left);
        document.add(right);
        const auto paint = [&](const QRectF &area) {
            QImage image(100, 50, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            document.paint(&painter, area);
            return image;
        };
        const QRgb red = Style().color.rgb();
        // A null area means no restriction, so both boxes appear.
        QImage image = paint(QRectF());
        QCOMPARE(image.pixel(20, 20), red);
        QCOMPARE(image.pixel(70, 20), red);
        image = paint(QRectF(0, 0, 40, 40)); // no clip: only the area decides
        QCOMPARE(image.pixel(20, 20), red);
        QCOMPARE(image.pixel(70, 20), qRgb(255, 255, 255));

        QSignalSpy changed(&document, &Document::changed);
        document.setHidden(left.get());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toRectF(), left->boundingRect());
        image = paint(QRectF());
        QCOMPARE(image.pixel(20, 20), qRgb(255, 255, 255));
        QCOMPARE(document.itemAt(QPointF(20, 20), 4), left.get()); // still hit: it is being edited
        // Hiding a different item reports two changes, one for the item that reappears and one for
        // the item that vanishes, taking the count from 1 to 3. Setting the same item again
        // reports nothing.
        document.setHidden(right.get());
        QCOMPARE(changed.size(), 3);
        document.setHidden(right.get());
        QCOMPARE(changed.size(), 3);
    }

    // The boxes overlap from 20 to 50. Point (30, 30) lies in both and must give the one added
    // last; (5, 5) lies in the lower one alone, and a miss gives null.
    void itemAtFindsTheTopmost()
    {
        Document document;
        const auto bottom = box(QRectF(0, 0, 50, 50), Kind::Rectangle, sized(1, true));
        const auto top = box(QRectF(20, 20, 50, 50), Kind::Rectangle, sized(1, true));
        document.add(bottom);
        document.add(top);
        QCOMPARE(document.itemAt(QPointF(30, 30), 4), top.get());
        QCOMPARE(document.itemAt(QPointF(5, 5), 4), bottom.get());
        QCOMPARE(document.itemAt(QPointF(200, 200), 4), nullptr);
    }

    void clonesAreShiftedCopies()
    {
        Document document;
        const auto item = box(QRectF(10, 10, 20, 20));
        document.add(item);
        document.add(std::make_shared<LineAnnotation>(Kind::Arrow, Style(), QPointF(0, 0), QPointF(5, 5)));
        const Document::Items clones = document.cloneItems(QPointF(-10, -5));
        QCOMPARE(clones.size(), 2);
        QVERIFY(clones[0].get() != item.get());
        // The clones keep the document's order, which is what makes these two casts valid: the box
        // comes first and the arrow second.
        QCOMPARE(static_cast<BoxAnnotation *>(clones[0].get())->rect, QRectF(0, 5, 20, 20));
        QCOMPARE(static_cast<LineAnnotation *>(clones[1].get())->p2, QPointF(-5, 0));
        QCOMPARE(item->rect, QRectF(10, 10, 20, 20));
    }

    // Each call to the provider means an effect was computed anew, so the counter shows when the
    // cached result was reused.
    void effectsAreComputedOnceUntilSomethingChanges()
    {
        Document document;
        const QImage desktop = noise(200, 200);
        int reads = 0;
        document.setSourceProvider([&](const QRectF &rect) {
            ++reads;
            const QRect part = rect.toAlignedRect();
            return SourcePixels { desktop.copy(part), QRectF(part) };
        });
        const auto blur = box(QRectF(20, 20, 60, 40), Kind::Blur);
        document.add(blur);
        QImage target = desktop;
        const auto paint = [&] {
            QPainter painter(&target);
            document.paint(&painter, QRectF());
        };
        paint();
        paint();
        QCOMPARE(reads, 1);
        // Style and rectangle are changed on the item itself, without telling the document. The
        // cache must therefore compare the values it was computed from and cannot wait for a
        // notification.
        blur->style.size = 3;
        paint();
        QCOMPARE(reads, 2);
        blur->rect.translate(1, 0);
        paint();
        QCOMPARE(reads, 3);
        blur->style.color = Qt::blue; // the colour plays no part in the effect
        paint();
        QCOMPARE(reads, 3);
        // Box and style stay as they are; the new provider raises the revision, and that alone
        // must make the cached result stale.
        document.setSourceProvider([&](const QRectF &rect) {
            ++reads;
            return SourcePixels { desktop.copy(rect.toAlignedRect()), rect };
        });
        paint();
        QCOMPARE(reads, 4);
        // A clone carries the cache along.
        std::unique_ptr<Annotation> clone = blur->clone();
        QImage other = desktop;
        QPainter painter(&other);
        // Painted outside the document but with the same source, revision, size and rectangle, so
        // the copied cache still applies and the provider is not asked.
        clone->paint(&painter, document.source());
        QCOMPARE(reads, 4);
    }

    void effectsHideTheOriginalPixels_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<int>("block");
        // Blocks of half the box's smaller side, or the size step's strength where that is larger.
        QTest::newRow("pixelate, smallest") << Kind::Pixelate << 0 << QRect(40, 30, 84, 63) << 32;
        QTest::newRow("pixelate, default, thin box") << Kind::Pixelate << 1 << QRect(40, 30, 150, 20) << 10;
        QTest::newRow("pixelate, largest, thin box") << Kind::Pixelate << 4 << QRect(40, 30, 150, 20) << 22;
        QTest::newRow("blur, smallest") << Kind::Blur << 0 << QRect(40, 30, 84, 63) << 0;
        QTest::newRow("blur, largest") << Kind::Blur << 4 << QRect(40, 30, 84, 63) << 0;
    }

    void effectsHideTheOriginalPixels()
    {
        QFETCH(Kind, kind);
        QFETCH(int, size);
        QFETCH(QRect, area);
        QFETCH(int, block);
        Document document;
        const QImage image = noise(240, 160);
        document.setImage(image, 1);
        document.add(box(QRectF(area), kind, sized(size)));
        const QImage rendered = document.render();
        // A small share is tolerated because a computed colour may happen to equal the original;
        // the measured share is printed on failure.
        QVERIFY2(originalShare(rendered, image, area) < 0.02,
            qPrintable(QString::number(originalShare(rendered, image, area))));
        QVERIFY(sameOutside(rendered, image, area));
        if (kind == Kind::Pixelate) {
            QVERIFY(uniformBlocks(rendered, area, block));
            // Not a coarser grid than that either: the next pixel across a block's edge differs.
            QVERIFY(
                rendered.pixel(area.left() + block - 1, area.top()) != rendered.pixel(area.left() + block, area.top()));
        }
    }

    void effectsInACaptureHideTheDesktop()
    {
        // A capture session: no image of its own, the pixels come from the frozen desktop.
        const QImage desktop = noise(300, 200, 9);
        Document document;
        document.setSourceProvider([&](const QRectF &rect) {
            // QImage::copy pads whatever lies beyond the image, so the request is cut to the
            // desktop first and the rectangle returned matches real pixels.
            const QRect part = rect.toAlignedRect().intersected(desktop.rect());
            return SourcePixels { desktop.copy(part), QRectF(part) };
        });
        const QRect area(100, 50, 70, 70);
        document.add(box(QRectF(area), Kind::Pixelate));
        QImage shown = desktop;
        {
            // The inner scope ends the painter before the pixels of the image are examined.
            QPainter painter(&shown);
            // The clip leaves a margin around the box, so an effect spilling over its edge would
            // be drawn and then caught by sameOutside.
            painter.setClipRect(QRect(90, 40, 100, 100));
            document.paint(&painter, QRectF(90, 40, 100, 100));
        }
        QVERIFY(originalShare(shown, desktop, area) < 0.02);
        // Half the box's side: the default size step alone would give blocks of 7.
        QVERIFY(uniformBlocks(shown, area, 35));
        // Blocks start at x = 100, so the first edge lies between columns 134 and 135.
        QVERIFY(shown.pixel(134, 50) != shown.pixel(135, 50));
        QVERIFY(sameOutside(shown, desktop, area));
    }

    void croppingKeepsTheEffectOverTheSamePixels_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("pixelate") << Kind::Pixelate;
        QTest::newRow("blur") << Kind::Blur;
    }

    // Cropping moves the image and the box together, so the effect must come out identical pixel
    // for pixel. This holds only if its grid is tied to the box and not to the image's corner.
    void croppingKeepsTheEffectOverTheSamePixels()
    {
        QFETCH(Kind, kind);
        Document document;
        const QImage image = noise(240, 160, 4);
        document.setImage(image, 1);
        const QRect area(60, 40, 70, 56);
        const auto effect = box(QRectF(area), kind);
        document.add(effect);
        const QImage before = document.render();
        document.crop(QRectF(20, 10, 200, 140));
        QCOMPARE(effect->rect, QRectF(area.translated(-20, -10)));
        const QImage after = document.render();
        QCOMPARE(after.copy(area.translated(-20, -10)), before.copy(area));
        QVERIFY(originalShare(after, image.copy(20, 10, 200, 140), area.translated(-20, -10)) < 0.02);

        // Cropped through the box: what is left of it stays hidden.
        document.crop(QRectF(70, 50, 100, 60));
        const QImage cut = document.render();
        // The box now reaches from (-30, -20) to (40, 36), so this rectangle lies well within its
        // visible part.
        const QRect left = QRect(0, 0, 30, 16);
        QVERIFY(originalShare(cut, image.copy(90, 60, 100, 60), left) < 0.02);
        document.undoStack()->undo();
        document.undoStack()->undo();
        // Two crops take two undos, after which image and box must both be back for the result to
        // match exactly.
        QCOMPARE(document.render(), before);
    }
};

// QTEST_MAIN supplies main(). The .moc include after it is needed because a class with Q_OBJECT is
// defined in a .cpp file, and its generated code has to be compiled where the class is visible.
QTEST_MAIN(tst_Document)
#include "tst_Document.moc"
