// The editor's canvas with its real document and tool controller: zoom and its limits, the view
// centre kept while zooming, the crop box driven by mouse and keys, and what is painted where.
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>
#include <QWheelEvent>
#include <cmath>
#include <memory>

#include "annotate/BoxAnnotation.h"
#include "annotate/Document.h"
#include "annotate/TextInput.h"
#include "annotate/ToolController.h"
#include "editor/EditorCanvas.h"
#include "editor/EditorWindow.h"

using namespace ivoreld;
using annotate::Tool;

namespace
{

// Feeds synthetic mouse, wheel and key events to a live canvas and checks what comes back:
// document items, image size, scroll positions, signals and grabbed pixels. Apart from the fit
// test, which asks a bare canvas for a number, the tests build an Editor, which wires document,
// tool controller, canvas and scroll area together. Test points are written in document
// coordinates and turned into widget positions from the canvas's current origin and zoom, so they
// must be computed after the zoom or crop they depend on. Painting is judged on images grabbed
// from the widgets, by exact colour or by the presence of intermediate greys.
QImage filled(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// The bounding box of the default annotation colour.
QRect redArea(const QImage &image)
{
    // One known 32-bit layout makes the comparison below exact whatever format the grab had.
    // Antialiased edge pixels are blends and do not match, so the box covers fully coloured
    // pixels; with no match it stays a null rectangle.
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    QRect found;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            if (pixels.pixel(x, y) == qRgb(239, 68, 68))
                found |= QRect(x, y, 1, 1);
        }
    }
    return found;
}

// A canvas in a scroll area, as the editor window holds it.
struct Editor {
    // Declaration order matters: tools takes the document's address, and members are destroyed in
    // reverse, so the scroll area goes first and takes the canvas with it while the tools and
    // document it works on still exist.
    annotate::Document document;
    annotate::ToolController tools { &document };
    QScrollArea area;
    // Owned by the scroll area from setWidget on; it must not be deleted here.
    EditorCanvas *canvas;

    explicit Editor(const QImage &image, QSize viewport = QSize(400, 300), qreal scale = 1)
    {
        // The image is set before the canvas is created, so the canvas has its content from the
        // start and its size hint can be used below.
        document.setImage(image, scale);
        tools.setTools(EditorWindow::editorTools());
        canvas = new EditorCanvas(&tools);
        area.setWidget(canvas);
        area.setAlignment(Qt::AlignCenter);
        // A frame would take its width from the viewport, and the tests count on the viewport
        // having the size they ask for, less any scroll bars.
        area.setFrameShape(QFrame::NoFrame);
        area.resize(viewport);
        area.show();
        // The scroll area does not resize its widget by default, so the canvas is given its
        // preferred size explicitly.
        canvas->resize(canvas->sizeHint());
    }

    QPoint widgetPoint(const QPointF &documentPoint) const
    {
        return (canvas->origin() + documentPoint * canvas->zoom()).toPoint();
    }

    // Builds the event as Qt reports it: a move has no causing button but lists the held one, a
    // press has both, and a release names its button while none is held any more. A move sent
    // through here therefore counts as a drag, not as hovering.
    void mouse(QEvent::Type type, const QPoint &position, Qt::MouseButton button = Qt::LeftButton,
        Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, position, canvas->mapToGlobal(position),
            type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
        QApplication::sendEvent(canvas, &event);
    }

    // The halfway move gives the tool an intermediate position, as a real drag would, before the
    // final one; the release repeats the end point.
    void drag(const QPoint &from, const QPoint &to, Qt::MouseButton button = Qt::LeftButton)
    {
        mouse(QEvent::MouseButtonPress, from, button);
        mouse(QEvent::MouseMove, (from + to) / 2, button);
        mouse(QEvent::MouseMove, to, button);
        mouse(QEvent::MouseButtonRelease, to, button);
    }

    // Sends a single event whose angle delta is 120 per notch, so 30 notches arrive as one delta
    // of 3600 rather than as 30 events. Events start out accepted; the flag is cleared first so
    // that a true result means the event was taken.
    bool wheel(int notches, Qt::KeyboardModifiers modifiers)
    {
        const QPointF position(canvas->width() / 2, canvas->height() / 2);
        QWheelEvent event(position, canvas->mapToGlobal(position), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
            modifiers, Qt::NoScrollPhase, false);
        event.setAccepted(false);
        QApplication::sendEvent(canvas, &event);
        return event.isAccepted();
    }

    void key(int key) { QTest::keyClick(canvas, Qt::Key(key)); }

    // The document point in the middle of the visible part.
    QPointF viewCentre() const
    {
        // Half the viewport's size is its middle; it is mapped into the canvas, whose position
        // reflects the scrolling, and from there into the document.
        const QWidget *viewport = area.viewport();
        return canvas->toDoc(canvas->mapFrom(viewport, QPointF(viewport->width(), viewport->height()) / 2));
    }
};

} // namespace

// Qt Test runs the private slots one after another; a slot with a matching _data function runs
// once per row, reading its columns by name with QFETCH, or with QTEST for the expected value.
class tst_EditorCanvas : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fitsWithoutEnlarging_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<double>("zoom");

        // The fit leaves 48 units free in each direction: 1200 - 48 = 1152 and 800 - 48 = 752. The
        // width allows 0.288 and the height about 0.251, so the height decides.
        QTest::newRow("large image") << QSize(4000, 3000) << QSize(1200, 800) << std::min(1152.0 / 4000, 752.0 / 3000);
        QTest::newRow("small image stays at 100 %") << QSize(300, 200) << QSize(1200, 800) << 1.0;
        // The width alone would ask for 552 / 40000, about 0.014, which the lower limit raises to
        // 0.05.
        QTest::newRow("never below 5 %") << QSize(40000, 100) << QSize(600, 400) << 0.05;
        QTest::newRow("empty document") << QSize() << QSize(600, 400) << 1.0;
    }

    void fitsWithoutEnlarging()
    {
        QFETCH(QSize, image);
        QFETCH(QSize, viewport);
        annotate::Document document;
        // A default QSize is invalid, so in the empty row the document never receives an image and
        // the fit must cope without a size to divide by.
        if (image.isValid())
            document.setImage(filled(image.width(), image.height(), Qt::gray), 1);
        annotate::ToolController tools(&document);
        EditorCanvas canvas(&tools);
        QTEST(canvas.fitZoom(viewport), "zoom");
    }

    void ctrlWheelZoomsInSteps_data()
    {
        QTest::addColumn<int>("notches");
        QTest::addColumn<double>("zoom");

        // A notch multiplies the zoom by 1.25, and a notch down divides by it: two down give 1 /
        // 1.25 / 1.25 = 0.64. Thirty notches would be a factor of about 800 either way, far past
        // both limits.
        QTest::newRow("one up") << 1 << 1.25;
        QTest::newRow("two down") << -2 << 0.64;
        QTest::newRow("stops at 1600 %") << 30 << 16.0;
        QTest::newRow("stops at 5 %") << -30 << 0.05;
    }

    void ctrlWheelZoomsInSteps()
    {
        QFETCH(int, notches);
        Editor editor(filled(200, 100, Qt::gray));
        QSignalSpy zoomed(editor.canvas, &EditorCanvas::zoomChanged);
        QVERIFY(editor.wheel(notches, Qt::ControlModifier));
        QTEST(editor.canvas->zoom(), "zoom");
        // However many notches the event carries, the zoom changes once and is announced once. The
        // canvas must also have resized itself to its new size hint, or the scroll range would be
        // wrong.
        QCOMPARE(zoomed.size(), 1);
        QCOMPARE(editor.canvas->size(), editor.canvas->sizeHint());
        // Further notches past a limit change nothing and say nothing.
        if (std::abs(notches) > 20) {
            QVERIFY(editor.wheel(notches, Qt::ControlModifier));
            QCOMPARE(zoomed.size(), 1);
        }
    }

    void plainWheelIsLeftToScrolling()
    {
        Editor editor(filled(2000, 2000, Qt::gray));
        // The canvas must leave the event unaccepted, which is what lets a scroll area have it.
        QVERIFY(!editor.wheel(-1, Qt::NoModifier));
        QCOMPARE(editor.canvas->zoom(), 1.0);
    }

    void zoomKeepsTheViewCentre_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");

        // The image stays larger than the viewport in these rows, even at 0.8 (2400 × 1600 units),
        // so the scroll bars can place the centre freely.
        QTest::newRow("in") << 1.0 << 1.25;
        QTest::newRow("far in") << 1.0 << 16.0;
        QTest::newRow("out") << 2.0 << 0.8;
    }

    void zoomKeepsTheViewCentre()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        Editor editor(filled(3000, 2000, Qt::gray));
        editor.canvas->setZoom(from);
        // Scroll values are in widget units; multiplying by the starting zoom puts about the same
        // part of the image in view in each row, such as 1400 across at zoom 2.
        editor.area.horizontalScrollBar()->setValue(int(700 * from));
        editor.area.verticalScrollBar()->setValue(int(500 * from));
        const QPointF before = editor.viewCentre();
        editor.canvas->setZoom(to);
        const QPointF after = editor.viewCentre();
        // Scroll positions are whole units: the centre may move by half of one.
        QVERIFY2(std::abs(after.x() - before.x()) <= 0.5 / to && std::abs(after.y() - before.y()) <= 0.5 / to,
            qPrintable(QStringLiteral("%1,%2 -> %3,%4").arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
    }

    void zoomStepsFromAFittingImageKeepItsMiddle()
    {
        // The image starts smaller than the view, centred in it; scroll bars come once it is larger.
        Editor editor(filled(200, 120, Qt::gray), QSize(705, 410));
        // From 0.8 the thirteenth step reaches about 14.6 and the fourteenth would pass 18, so it
        // stops at 16; the remaining steps check that repeating the limit does not shift the view.
        editor.canvas->setZoom(0.8);
        for (int step = 0; step < 20; ++step) {
            editor.canvas->setZoom(editor.canvas->zoom() * 1.25);
            // Lets pending layout work run between steps, so that scroll bars appearing and the
            // viewport shrinking take part in the test as they do in use.
            QCoreApplication::processEvents();
        }
        QCOMPARE(editor.canvas->zoom(), 16.0);
        const QPointF centre = editor.viewCentre();
        // While the whole image is in view, its middle is where the centred canvas puts it: within
        // half a unit of the image's middle.
        QVERIFY2(std::abs(centre.x() - 100) <= 0.5 && std::abs(centre.y() - 60) <= 0.5,
            qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
    }

    void middleButtonPans()
    {
        Editor editor(filled(3000, 2000, Qt::gray));
        editor.area.horizontalScrollBar()->setValue(500);
        editor.area.verticalScrollBar()->setValue(500);
        // The pointer in screen positions: the canvas moves under it while it pans.
        const QPoint start = editor.area.viewport()->mapToGlobal(QPoint(200, 150));
        // The local position is worked out anew for each event, because the previous pan has moved
        // the canvas under the same screen position.
        const auto send = [&](QEvent::Type type, const QPoint &global) {
            const QPoint local = editor.canvas->mapFromGlobal(global);
            QMouseEvent event(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::MiddleButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MiddleButton, Qt::NoModifier);
            QApplication::sendEvent(editor.canvas, &event);
        };
        send(QEvent::MouseButtonPress, start);
        // Each move scrolls by what the pointer travelled since the last one, against its direction.
        send(QEvent::MouseMove, start + QPoint(30, 20));
        // From 500 the pointer's way of (30, 20) is subtracted, giving 470 and 480. The next move
        // goes from (30, 20) to (-20, 30), a way of (-50, 10), which gives 520 and 470.
        QCOMPARE(editor.area.horizontalScrollBar()->value(), 470);
        QCOMPARE(editor.area.verticalScrollBar()->value(), 480);
        send(QEvent::MouseMove, start + QPoint(-20, 30));
        QCOMPARE(editor.area.horizontalScrollBar()->value(), 520);
        QCOMPARE(editor.area.verticalScrollBar()->value(), 470);
        send(QEvent::MouseButtonRelease, start + QPoint(-20, 30));
        // Panning must leave no trace in the document: neither an item nor an undo step.
        QVERIFY(editor.document.items().isEmpty());
        QVERIFY(!editor.document.undoStack()->canUndo());
        // Released, the pointer moves freely again.
        send(QEvent::MouseMove, start);
        QCOMPARE(editor.area.horizontalScrollBar()->value(), 520);
    }

    void drawsInDocumentUnitsAtAnyZoom()
    {
        Editor editor(filled(300, 200, Qt::white));
        editor.tools.setTool(Tool::Rectangle);
        editor.canvas->setZoom(2);
        editor.drag(editor.widgetPoint(QPointF(10, 20)), editor.widgetPoint(QPointF(60, 70)));
        QCOMPARE(editor.document.items().size(), 1);
        // The cast is valid because the Rectangle tool made the one item. The drag spans 100
        // widget units, which at zoom 2 must be stored as 50 document units.
        const auto *box = static_cast<const annotate::BoxAnnotation *>(editor.document.items().first().get());
        QCOMPARE(box->rect.toRect(), QRect(10, 20, 50, 50));
    }

    void sizesAreWhatTheViewShows_data()
    {
        QTest::addColumn<double>("zoom");

        QTest::newRow("25 %") << 0.25;
        QTest::newRow("100 %") << 1.0;
        QTest::newRow("200 %") << 2.0;
    }

    // A size step is as wide on the screen at any zoom, and the saved image keeps what was seen:
    // at 25 % the line is four times as wide in the image.
    void sizesAreWhatTheViewShows()
    {
        QFETCH(double, zoom);
        Editor editor(filled(2000, 1600, Qt::white));
        editor.canvas->setZoom(zoom);
        editor.tools.setTool(Tool::Rectangle);
        // Dividing by the zoom keeps the drag 200 screen units long in each row: 800 document
        // units at 25 %, 100 at 200 %, both within the image.
        const QRectF drawn(40, 40, 200 / zoom, 200 / zoom);
        editor.drag(editor.widgetPoint(drawn.topLeft()), editor.widgetPoint(drawn.bottomRight()));
        QCOMPARE(editor.document.items().size(), 1);
        const qreal width = editor.document.items().first()->style.strokeWidth();
        // Size step 1 is three screen pixels wide.
        QCOMPARE(width * zoom, annotate::Style().strokeWidth());

        const QImage rendered = editor.document.render();
        // The rectangle's left side across a row of the image: as many pixels touched as it is wide.
        const int y = 40 + int(100 / zoom);
        int touched = 0;
        // Stops just past the left stroke, so the right side is not counted. Partly covered
        // antialiased pixels count too, which is why the comparison allows a difference of 1.5.
        for (int x = 0; x < 40 + int(width) + 4; ++x)
            touched += qGreen(rendered.pixel(x, y)) < 250 ? 1 : 0;
        QVERIFY2(std::abs(touched - width) <= 1.5,
            qPrintable(QStringLiteral("%1 pixels for a width of %2").arg(touched).arg(width)));

        // Zooming after drawing leaves the item as it is; a new colour keeps its width, a new size
        // step takes the one seen now.
        editor.canvas->setZoom(zoom * 2);
        editor.tools.setTool(Tool::Select);
        editor.tools.select(editor.document.items().first().get());
        annotate::Style recoloured = editor.tools.style();
        recoloured.color = Qt::blue;
        editor.tools.setStyle(recoloured);
        QCOMPARE(editor.document.items().first()->style.strokeWidth(), width);
        annotate::Style larger = editor.tools.style();
        larger.size = 3;
        editor.tools.setStyle(larger);
        // A plain Style is not tied to a zoom, so its width is the one seen on the screen; the
        // item's width must equal it once multiplied by the current zoom, which is now twice the
        // one drawn at.
        annotate::Style seen;
        seen.size = 3;
        QCOMPARE(editor.document.items().first()->style.strokeWidth() * zoom * 2, seen.strokeWidth());
    }

    void cropHandlesGrowWhenZoomedOut_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("grabbed");
        QTest::addColumn<int>("missed");

        // Six screen units of slack: ⌈6 / zoom⌉ document units.
        QTest::newRow("400 %") << 4.0 << 2 << 3;
        // A screen unit covers four document units here: 28 is the nearest point beyond reach.
        QTest::newRow("25 %") << 0.25 << 24 << 28;
    }

    void cropHandlesGrowWhenZoomedOut()
    {
        QFETCH(double, zoom);
        QFETCH(int, grabbed);
        QFETCH(int, missed);
        // Each case gets a fresh editor, since the drag that tests the handle changes the box the
        // other case needs.
        for (const bool grab : { true, false }) {
            Editor editor(filled(1000, 800, Qt::white));
            editor.canvas->setZoom(zoom);
            editor.tools.setTool(Tool::Crop);
            editor.drag(editor.widgetPoint(QPointF(200, 200)), editor.widgetPoint(QPointF(600, 500)));
            const QRect box = editor.canvas->cropRect();
            QCOMPARE(box.topLeft(), QPoint(200, 200));
            // A press beyond the right edge (one past the last column), then a drag to the right.
            const int edge = box.right() + 1;
            const QPointF pressed(edge + (grab ? grabbed : missed), 350);
            editor.drag(editor.widgetPoint(pressed), editor.widgetPoint(pressed + QPointF(40, 0)));
            const QRect after = editor.canvas->cropRect();
            if (grab) {
                QCOMPARE(after.topLeft(), box.topLeft());
                // The drag goes 40 units right; the margin of 30 leaves room for where within the
                // handle's reach the press fell and for rounding at low zoom.
                QVERIFY2(after.right() > box.right() + 30, "the right edge follows the drag");
            } else {
                QVERIFY2(after.left() > box.right(), "a press outside the box starts a new one");
            }
        }
    }

    void cropBoxKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QSize>("size");

        // The box includes the pixels at both ends of the drag: 100 units across cover 101 columns
        // and 50 down cover 51 rows.
        QTest::newRow("Return crops") << int(Qt::Key_Return) << QSize(101, 51);
        QTest::newRow("Enter crops") << int(Qt::Key_Enter) << QSize(101, 51);
        QTest::newRow("Escape removes the box") << int(Qt::Key_Escape) << QSize(300, 200);
    }

    void cropBoxKeys()
    {
        QFETCH(int, key);
        Editor editor(filled(300, 200, Qt::white));
        editor.tools.setTool(Tool::Crop);
        QSignalSpy boxChanged(editor.canvas, &EditorCanvas::cropBoxChanged);
        editor.drag(editor.widgetPoint(QPointF(50.5, 60.5)), editor.widgetPoint(QPointF(150.5, 110.5)));
        QVERIFY(editor.canvas->hasCropBox());
        QVERIFY(!boxChanged.isEmpty());
        // The drag has already sent signals; clearing them leaves the one sent by the key to be
        // counted.
        boxChanged.clear();
        editor.key(key);
        QVERIFY(!editor.canvas->hasCropBox());
        QCOMPARE(boxChanged.size(), 1);
        QTEST(editor.document.image().size(), "size");
        // The tool stays Crop whether the box was applied or dropped, so another box can be drawn
        // at once.
        QCOMPARE(editor.tools.tool(), Tool::Crop);
        if (key != Qt::Key_Escape) {
            // One undo step brings the whole image back, and the canvas follows the image's size.
            QCOMPARE(editor.canvas->size(), editor.canvas->sizeHint());
            editor.document.undoStack()->undo();
            QCOMPARE(editor.document.image().size(), QSize(300, 200));
            QCOMPARE(editor.canvas->size(), editor.canvas->sizeHint());
        }
    }

    void switchingToolRemovesTheCropBox()
    {
        Editor editor(filled(300, 200, Qt::white));
        editor.tools.setTool(Tool::Crop);
        editor.drag(editor.widgetPoint(QPointF(50, 60)), editor.widgetPoint(QPointF(150, 110)));
        QVERIFY(editor.canvas->hasCropBox());
        editor.key(Qt::Key_R);
        QCOMPARE(editor.tools.tool(), Tool::Rectangle);
        QVERIFY(!editor.canvas->hasCropBox());
        // Leaving the tool discards the box without applying it: the image keeps its size.
        QCOMPARE(editor.document.image().size(), QSize(300, 200));
    }

    void doubleClickCropsOnlyInsideTheBox_data()
    {
        QTest::addColumn<QPointF>("clicked");
        QTest::addColumn<QSize>("size");

        QTest::newRow("inside") << QPointF(100, 80) << QSize(101, 51);
        // Outside the box but still inside the image, so it is the box and not the image border
        // that makes the difference.
        QTest::newRow("outside") << QPointF(250, 180) << QSize(300, 200);
    }

    void doubleClickCropsOnlyInsideTheBox()
    {
        QFETCH(QPointF, clicked);
        Editor editor(filled(300, 200, Qt::white));
        editor.tools.setTool(Tool::Crop);
        editor.drag(editor.widgetPoint(QPointF(50.5, 60.5)), editor.widgetPoint(QPointF(150.5, 110.5)));
        const QPoint point = editor.widgetPoint(clicked);
        // What the window system sends for a double click: press, release, double click, release.
        editor.mouse(QEvent::MouseButtonPress, point);
        editor.mouse(QEvent::MouseButtonRelease, point);
        editor.mouse(QEvent::MouseButtonDblClick, point);
        editor.mouse(QEvent::MouseButtonRelease, point);
        QTEST(editor.document.image().size(), "size");
    }

    void escapeOnlyClearsTheSelection()
    {
        Editor editor(filled(300, 200, Qt::white));
        editor.tools.setTool(Tool::Rectangle);
        editor.drag(editor.widgetPoint(QPointF(10, 10)), editor.widgetPoint(QPointF(100, 100)));
        editor.tools.setTool(Tool::Select);
        // On the rectangle's left side, where its outline can be hit.
        editor.mouse(QEvent::MouseButtonPress, editor.widgetPoint(QPointF(10, 50)));
        editor.mouse(QEvent::MouseButtonRelease, editor.widgetPoint(QPointF(10, 50)));
        QVERIFY(editor.tools.selected());
        // Taken after the selecting click, so the comparison below covers Escape alone: it may
        // change neither the items nor the history.
        const int steps = editor.document.undoStack()->count();
        editor.key(Qt::Key_Escape);
        QVERIFY(!editor.tools.selected());
        QCOMPARE(editor.document.items().size(), 1);
        QCOMPARE(editor.document.undoStack()->count(), steps);
        QCOMPARE(editor.tools.tool(), Tool::Select);
    }

    void textIsTypedInPlaceAtTheZoomedSize()
    {
        Editor editor(filled(300, 200, Qt::white));
        editor.canvas->setZoom(2);
        editor.tools.setTool(Tool::Text);
        const QPoint clicked = editor.widgetPoint(QPointF(100, 80));
        editor.mouse(QEvent::MouseButtonPress, clicked);
        editor.mouse(QEvent::MouseButtonRelease, clicked);
        auto *box = editor.canvas->findChild<annotate::TextInput *>();
        QVERIFY(box && box->isVisible());
        // Size step 1 is an 18-pixel font on the screen at any zoom: 9 units of the image at 200 %.
        QCOMPARE(box->font().pixelSize(), 18);
        QCOMPARE(editor.tools.style().fontPixelSize(), 9.0);
        QTest::keyClicks(box, QStringLiteral("Hello"));
        // A press elsewhere only ends the typing: it starts no second box.
        const QPoint elsewhere = editor.widgetPoint(QPointF(20, 150));
        editor.mouse(QEvent::MouseButtonPress, elsewhere);
        editor.mouse(QEvent::MouseButtonRelease, elsewhere);
        QVERIFY(!editor.canvas->hasTextInput());
        QCOMPARE(editor.document.items().size(), 1);
        QCOMPARE(editor.document.items().first()->kind, annotate::Annotation::Kind::Text);
        // Where it was typed, also when the canvas is painted as part of its window.
        const QRect alone = redArea(editor.canvas->grab().toImage());
        const QRect inWindow = redArea(editor.area.grab().toImage());
        // Without this an unpainted text would give empty rectangles and the position check below
        // could pass without showing anything.
        QVERIFY(alone.width() > 20);
        // The canvas at 200 % is larger than the view, so its own rectangle is shifted to where
        // the canvas sits in the scroll area and clipped to what the area shows. A painting offset
        // applied twice or left out would show up here.
        QCOMPARE(inWindow,
            alone.translated(editor.canvas->mapTo(&editor.area, QPoint(0, 0))).intersected(editor.area.rect()));
        // A closed box may remain as a child until the event loop deletes it. The wait below makes
        // sure it is gone, so the later findChild can find nothing but the new box.
        QVERIFY(editor.canvas->findChildren<annotate::TextInput *>(Qt::FindDirectChildrenOnly).size() <= 1);
        QTRY_VERIFY(editor.canvas->findChildren<annotate::TextInput *>().isEmpty());
        // Zooming ends an open box too, keeping its text.
        editor.mouse(QEvent::MouseButtonPress, editor.widgetPoint(QPointF(200, 40)));
        QVERIFY(editor.canvas->hasTextInput());
        QTest::keyClicks(editor.canvas->findChild<annotate::TextInput *>(), QStringLiteral("Yo"));
        editor.canvas->setZoom(1);
        QVERIFY(!editor.canvas->hasTextInput());
        QCOMPARE(editor.document.items().size(), 2);
    }

    void checkerboardOnlyUnderTransparentImages_data()
    {
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<bool>("checkered");

        QTest::newRow("transparent") << QImage::Format_ARGB32_Premultiplied << true;
        QTest::newRow("opaque") << QImage::Format_RGB32 << false;
    }

    void checkerboardOnlyUnderTransparentImages()
    {
        QFETCH(QImage::Format, format);
        QFETCH(bool, checkered);
        // The view is larger than the image, which leaves a margin around it to sample.
        Editor editor(filled(100, 80, Qt::transparent, format), QSize(300, 200));
        const QImage shown = editor.canvas->grab().toImage();
        const QPoint corner = editor.canvas->imageRect().topLeft();
        const QRgb margin = editor.canvas->palette().color(QPalette::Mid).rgb();
        QCOMPARE(shown.pixel(corner - QPoint(1, 1)), margin);
        // bottomRight() is the last pixel inside, so one further on both axes is margin.
        QCOMPARE(shown.pixel(editor.canvas->imageRect().bottomRight() + QPoint(1, 1)), margin);
        if (checkered) {
            // The cells are 8 units wide and start at the image's corner: offset 3 falls in the
            // first cell and 11 in the second. Colours alternate along both axes, so the diagonal
            // neighbour is white again.
            QCOMPARE(shown.pixel(corner + QPoint(3, 3)), qRgb(255, 255, 255));
            QCOMPARE(shown.pixel(corner + QPoint(11, 3)), qRgb(204, 204, 204));
            QCOMPARE(shown.pixel(corner + QPoint(3, 11)), qRgb(204, 204, 204));
            QCOMPARE(shown.pixel(corner + QPoint(11, 11)), qRgb(255, 255, 255));
        } else {
            // Transparent pixels of an opaque format are black.
            QCOMPARE(shown.pixel(corner + QPoint(11, 3)), qRgb(0, 0, 0));
        }
    }

    void pixelsAreSharpFromTwoScreenPixelsUp_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("sharp");

        // What decides is zoom divided by the capture's scale, the screen pixels per image pixel:
        // 4 / 2 = 2 is sharp, while 3 / 2 = 1.5 is smoothed although the zoom itself is above 2.
        QTest::newRow("1600 %") << 16.0 << 1.0 << true;
        QTest::newRow("200 %") << 2.0 << 1.0 << true;
        QTest::newRow("150 %") << 1.5 << 1.0 << false;
        QTest::newRow("400 % of a double-density capture") << 4.0 << 2.0 << true;
        QTest::newRow("300 % of a double-density capture") << 3.0 << 2.0 << false;
    }

    void pixelsAreSharpFromTwoScreenPixelsUp()
    {
        QFETCH(double, zoom);
        QFETCH(double, scale);
        QFETCH(bool, sharp);
        QImage image = filled(8, 8, Qt::black);
        for (int y = 0; y < 8; ++y) {
            for (int x = 4; x < 8; ++x)
                image.setPixelColor(x, y, Qt::white);
        }
        Editor editor(image, QSize(400, 300), scale);
        editor.canvas->setZoom(zoom);
        const QImage shown = editor.canvas->grab().toImage();
        // The row through the middle, across the black-white border.
        const QRect area = editor.canvas->imageRect();
        const int y = area.center().y();
        int between = 0;
        // The outermost columns are skipped, as they may mix with the margin. Smooth scaling
        // leaves greys where black meets white; sharp scaling leaves none, so a single pixel
        // strictly between 8 and 247 tells them apart.
        for (int x = area.left() + 1; x < area.right(); ++x) {
            const int grey = qGray(shown.pixel(x, y));
            between += grey > 8 && grey < 247 ? 1 : 0;
        }
        QCOMPARE(between == 0, sharp);
    }
};

QTEST_MAIN(tst_EditorCanvas)
#include "tst_EditorCanvas.moc"
