/*
 * Exercises SelectionModel, the rectangle selection driven by pointer gestures and nudges, without
 * any window. Most tests are table driven: a _data function lists rows, and its namesake builds a
 * fresh model through model(), performs the action and compares the rectangle and state. A gesture
 * runs press, moves, release, and is measured from the press. The expected values depend on one
 * convention: a rectangle's right and bottom edges are grabbed one unit past its last column and
 * row.
 */
#include <QTest>
#include <climits>
#include <cmath>
#include <limits>

#include "capture/SelectionModel.h"

using namespace ivoreld;

using Handle = SelectionModel::Handle;
using Drag = SelectionModel::Drag;
// Lets the two enums be stored in the data tables and fetched back by QFETCH.
Q_DECLARE_METATYPE(SelectionModel::Handle)
Q_DECLARE_METATYPE(SelectionModel::Drag)

namespace ivoreld
{
// QCOMPARE finds this overload through the enum's namespace and prints the name on a failure. The
// array is indexed by the enum value, so its order must follow the enum. QTest frees the returned
// string, hence the copy.
char *toString(SelectionModel::Handle handle)
{
    static const char *const names[]
        = { "None", "Inside", "TopLeft", "Top", "TopRight", "Right", "BottomRight", "Bottom", "BottomLeft", "Left" };
    return qstrdup(names[int(handle)]);
}
char *toString(SelectionModel::Drag drag)
{
    static const char *const names[] = { "None", "Create", "Move", "Resize" };
    return qstrdup(names[int(drag)]);
}
} // namespace ivoreld

namespace
{

constexpr int kTolerance = 6;
// The largest coordinate a selection may have, in either direction; the extreme rows below expect
// results cut to it.
constexpr int kLimit = SelectionModel::kCoordinateLimit;
const QRect kNull;
const QRect kScreen(QPoint(0, 0), QPoint(1919, 1079));
// The usual selection of these tests: its outer edges are at 100 and 200.
const QRect kBox(QPoint(100, 100), QPoint(199, 199));

// Both corners are included, as QRect counts them: edges(10, 10, 14, 10) is 5 wide and 1 high.
QRect edges(int x1, int y1, int x2, int y2)
{
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

// The bounds go in first, so the rectangle is cut to them as it is set. A default QRect as bounds
// means no limit.
SelectionModel model(const QRect &bounds, const QRect &rect)
{
    SelectionModel selection;
    selection.setBounds(bounds);
    selection.setRect(rect);
    return selection;
}

bool withinLimit(const QRect &rect)
{
    return rect.left() >= -kLimit && rect.top() >= -kLimit && rect.right() <= kLimit && rect.bottom() <= kLimit;
}

} // namespace

class tst_SelectionModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Bounds that are not valid set no limit, so a new model is unbounded as well as empty.
    void startsEmpty()
    {
        const SelectionModel selection;
        QVERIFY(selection.rect().isNull());
        QVERIFY(!selection.bounds().isValid());
        QCOMPARE(selection.drag(), Drag::None);
        QVERIFY(!selection.hasSelection());
    }

    // The tolerance is inclusive and is measured from the outer edges. For kBox these are 100 and
    // 200, so with tolerance 6 the left edge answers from 94 to 106 and the right edge from 194 to
    // 206.
    void handleAt_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<Handle>("expected");

        QTest::newRow("nothing selected") << kNull << kTolerance << QPoint(0, 0) << Handle::None;
        QTest::newRow("centre") << kBox << kTolerance << QPoint(150, 150) << Handle::Inside;
        QTest::newRow("6 left of the left edge") << kBox << kTolerance << QPoint(94, 150) << Handle::Left;
        QTest::newRow("7 left of the left edge") << kBox << kTolerance << QPoint(93, 150) << Handle::None;
        QTest::newRow("on the outer right edge") << kBox << kTolerance << QPoint(200, 150) << Handle::Right;
        // Column 199 is the last selected one, yet only 1 unit from the outer edge at 200, so the
        // edge wins over the inside.
        QTest::newRow("last column") << kBox << kTolerance << QPoint(199, 150) << Handle::Right;
        QTest::newRow("7 right of the outer edge") << kBox << kTolerance << QPoint(207, 150) << Handle::None;
        QTest::newRow("above") << kBox << kTolerance << QPoint(150, 94) << Handle::Top;
        QTest::newRow("below") << kBox << kTolerance << QPoint(150, 206) << Handle::Bottom;
        QTest::newRow("7 inside the top edge") << kBox << kTolerance << QPoint(150, 107) << Handle::Inside;
        QTest::newRow("top-left corner") << kBox << kTolerance << QPoint(100, 100) << Handle::TopLeft;
        QTest::newRow("top-right, outside") << kBox << kTolerance << QPoint(206, 94) << Handle::TopRight;
        QTest::newRow("bottom-right") << kBox << kTolerance << QPoint(204, 197) << Handle::BottomRight;
        QTest::newRow("bottom-left") << kBox << kTolerance << QPoint(94, 206) << Handle::BottomLeft;
        // The row is within reach of the top edge, but the column is 7 left of the corner: an edge
        // reaches only the tolerance beyond its ends.
        QTest::newRow("beyond the edge's end") << kBox << kTolerance << QPoint(93, 94) << Handle::None;
        QTest::newRow("far away") << kBox << kTolerance << QPoint(500, 500) << Handle::None;
        // On a box narrower than twice the tolerance the corners win over edges and inside.
        QTest::newRow("centre of 10x10") << QRect(0, 0, 10, 10) << kTolerance << QPoint(5, 5) << Handle::TopLeft;
        // The left edge at 100 and the outer right edge at 101 are both within reach. The point is
        // 0 from the left and 1 from the right, so it gets the left.
        QTest::newRow("middle of a 1-unit wide box")
            << QRect(100, 100, 1, 100) << kTolerance << QPoint(100, 150) << Handle::Left;
        // With no tolerance only the exact outer edge answers: 200 is the right edge, though not
        // selected itself, and 199 is plain inside.
        QTest::newRow("tolerance 0, outer edge") << kBox << 0 << QPoint(200, 150) << Handle::Right;
        QTest::newRow("tolerance 0, last column") << kBox << 0 << QPoint(199, 150) << Handle::Inside;
        // No distance is as small as a negative tolerance, so even the exact corner counts as
        // inside.
        QTest::newRow("negative tolerance") << kBox << -5 << QPoint(100, 100) << Handle::Inside;
        // Each edge is within reach here; the point is 100 from the left and top but 200 from the
        // right and bottom. Adding INT_MAX to a coordinate would overflow, so the model must not
        // do that in int.
        QTest::newRow("huge tolerance") << kBox << INT_MAX << QPoint(0, 0) << Handle::TopLeft;
        // The distance from 100 to INT_MIN does not fit in an int; a wrapped result could look
        // like a hit.
        QTest::newRow("ends of the integer range") << kBox << kTolerance << QPoint(INT_MIN, INT_MAX) << Handle::None;
    }

    void handleAt()
    {
        QFETCH(QRect, rect);
        QFETCH(int, tolerance);
        QFETCH(QPoint, point);
        QFETCH(Handle, expected);
        // No bounds are given, so the rectangle is hit-tested just as the row states it.
        QCOMPARE(model(QRect(), rect).handleAt(point, tolerance), expected);
    }

    // Only the grips: squares around the corners and the middles of the edges.
    void gripAt_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<Handle>("expected");
        QTest::newRow("nothing selected") << kNull << QPoint(0, 0) << Handle::None;
        QTest::newRow("top-left corner") << kBox << QPoint(100, 100) << Handle::TopLeft;
        QTest::newRow("5 inside the top-left corner") << kBox << QPoint(105, 105) << Handle::TopLeft;
        // The grips reach 5 units here: 105 is still on the corner, 106 is not, and a point off
        // the grips but in the box is inside.
        QTest::newRow("6 inside the top-left corner") << kBox << QPoint(106, 105) << Handle::Inside;
        QTest::newRow("middle of the left edge") << kBox << QPoint(97, 152) << Handle::Left;
        // Unlike handleAt, the edge between its grips is no handle. Column 100 belongs to the box
        // and gives Inside; column 97 in the next row is beside it and gives None.
        QTest::newRow("left edge, off its middle") << kBox << QPoint(100, 130) << Handle::Inside;
        QTest::newRow("beside the left edge, off its middle") << kBox << QPoint(97, 130) << Handle::None;
        QTest::newRow("middle of the outer right edge") << kBox << QPoint(200, 150) << Handle::Right;
        QTest::newRow("middle of the top edge") << kBox << QPoint(150, 96) << Handle::Top;
        // Both coordinates are 4 away from the grip's centre at (150, 200), within the reach of 5.
        QTest::newRow("middle of the bottom edge") << kBox << QPoint(146, 204) << Handle::Bottom;
        QTest::newRow("top-right corner") << kBox << QPoint(203, 98) << Handle::TopRight;
        QTest::newRow("bottom-right corner") << kBox << QPoint(200, 200) << Handle::BottomRight;
        QTest::newRow("bottom-left corner") << kBox << QPoint(95, 205) << Handle::BottomLeft;
        QTest::newRow("centre") << kBox << QPoint(150, 150) << Handle::Inside;
        QTest::newRow("far away") << kBox << QPoint(500, 500) << Handle::None;
        QTest::newRow("ends of the integer range") << kBox << QPoint(INT_MIN, INT_MAX) << Handle::None;
    }
    void gripAt()
    {
        QFETCH(QRect, rect);
        QFETCH(QPoint, point);
        QFETCH(Handle, expected);
        QCOMPARE(model(QRect(), rect).gripAt(point, 5), expected);
    }

    void pressChoosesTheGesture_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<Handle>("handle");
        QTest::addColumn<Drag>("drag");

        QTest::newRow("empty space, no selection") << kNull << QPoint(10, 10) << Handle::None << Drag::Create;
        // A press outside an existing selection starts a new one, but the old one stays until the
        // pointer has moved far enough.
        QTest::newRow("outside the selection") << kBox << QPoint(300, 300) << Handle::None << Drag::Create;
        QTest::newRow("inside") << kBox << QPoint(150, 150) << Handle::Inside << Drag::Move;
        QTest::newRow("edge") << kBox << QPoint(150, 200) << Handle::Bottom << Drag::Resize;
        QTest::newRow("corner") << kBox << QPoint(200, 100) << Handle::TopRight << Drag::Resize;
    }

    void pressChoosesTheGesture()
    {
        QFETCH(QRect, rect);
        QFETCH(QPoint, point);
        QFETCH(Handle, handle);
        QFETCH(Drag, drag);
        SelectionModel selection = model(kScreen, rect);
        selection.press(point, kTolerance);
        QCOMPARE(selection.handle(), handle);
        QCOMPARE(selection.drag(), drag);
        // The press alone must not change the rectangle, or a mere click could lose the selection.
        QCOMPARE(selection.rect(), rect);
    }

    // A whole gesture: press, the moves, release; the selection afterwards and what release said.
    void gestures_data()
    {
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QPoint>("pressed");
        QTest::addColumn<QList<QPoint>>("moves");
        QTest::addColumn<QPoint>("released");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<bool>("click");

        // Clicks: no selection is made or lost.
        QTest::newRow("click on empty space")
            << kScreen << kNull << QPoint(50, 50) << QList<QPoint>() << QPoint(50, 50) << kNull << true;
        QTest::newRow("click next to a selection")
            << kScreen << kBox << QPoint(300, 300) << QList<QPoint>() << QPoint(300, 300) << kBox << true;
        // 2 across and 1 down make 3 units, one short of the 4 that turn a press into a drag.
        QTest::newRow("3 units is still a click")
            << kScreen << kBox << QPoint(300, 300) << QList<QPoint> { QPoint(301, 300), QPoint(302, 301) }
            << QPoint(302, 301) << kBox << true;
        // The threshold holds for resizing too, so a slightly shaky click on an edge leaves the
        // size alone.
        QTest::newRow("3 units on a handle is still a click")
            << kScreen << kBox << QPoint(200, 150) << QList<QPoint>() << QPoint(197, 150) << kBox << true;
        QTest::newRow("click inside") << kScreen << kBox << QPoint(150, 150) << QList<QPoint>() << QPoint(151, 151)
                                      << kBox << true;

        // Drawing a new selection.
        QTest::newRow("drag of exactly 4") << kScreen << kNull << QPoint(10, 10) << QList<QPoint>() << QPoint(14, 10)
                                           << edges(10, 10, 14, 10) << false;
        // The pressed and the released unit both belong to the selection: columns 10 to 20 are 11,
        // rows 10 to 15 are 6.
        QTest::newRow("both points included")
            << kScreen << kNull << QPoint(10, 10) << QList<QPoint>() << QPoint(20, 15) << QRect(10, 10, 11, 6) << false;
        QTest::newRow("reversed drag") << kScreen << kNull << QPoint(20, 15) << QList<QPoint>() << QPoint(10, 10)
                                       << QRect(10, 10, 11, 6) << false;
        QTest::newRow("new selection replaces the old") << kScreen << kBox << QPoint(300, 300) << QList<QPoint>()
                                                        << QPoint(320, 310) << edges(300, 300, 320, 310) << false;
        // The move to (30, 30) passes the threshold, and that is not undone on the way back. The
        // release on the press point therefore leaves a selection of 1×1 instead of reporting a
        // click.
        QTest::newRow("out and back is still a drag")
            << kScreen << kNull << QPoint(10, 10) << QList<QPoint> { QPoint(30, 30) } << QPoint(10, 10)
            << edges(10, 10, 10, 10) << false;
        // The drag spans columns 50 to 150 and rows -20 to 50; the bounds leave 50 to 99 and 0 to
        // 50.
        QTest::newRow("cut at the bounds") << QRect(0, 0, 100, 100) << kNull << QPoint(50, 50) << QList<QPoint>()
                                           << QPoint(150, -20) << edges(50, 0, 99, 50) << false;
        // Nothing remains after the cut, yet release still answers false, because the pointer did
        // travel.
        QTest::newRow("wholly outside the bounds") << QRect(0, 0, 100, 100) << kNull << QPoint(200, 200)
                                                   << QList<QPoint>() << QPoint(300, 300) << kNull << false;
        QTest::newRow("no bounds") << QRect() << kNull << QPoint(-50, -50) << QList<QPoint>() << QPoint(5000, 50)
                                   << edges(-50, -50, 5000, 50) << false;

        // Moving.
        QTest::newRow("move") << kScreen << kBox << QPoint(150, 150) << QList<QPoint>() << QPoint(160, 140)
                              << kBox.translated(10, -10) << false;
        // Moving by 400 would put the left edge at 1900. The box stops at 1920 - 300 = 1620 and
        // keeps its width instead of being cut.
        QTest::newRow("move past the right edge")
            << kScreen << QRect(1500, 100, 300, 200) << QPoint(1600, 200) << QList<QPoint>() << QPoint(2000, 200)
            << QRect(1620, 100, 300, 200) << false;
        QTest::newRow("move past the top-left corner") << kScreen << kBox << QPoint(150, 150) << QList<QPoint>()
                                                       << QPoint(-500, 20) << QRect(0, 0, 100, 100) << false;
        // Each move is applied to the rectangle of the press, not to the last result. The stops at
        // the bounds on the way leave no trace, and only the final offset of 5 counts.
        QTest::newRow("every move starts from the press")
            << kScreen << kBox << QPoint(150, 150) << QList<QPoint> { QPoint(1000, 1000), QPoint(0, 0) }
            << QPoint(155, 150) << kBox.translated(5, 0) << false;
        // A box that fills the bounds has no room to move in either direction.
        QTest::newRow("move as large as the bounds")
            << QRect(0, 0, 100, 100) << QRect(0, 0, 100, 100) << QPoint(50, 50) << QList<QPoint>() << QPoint(80, 90)
            << QRect(0, 0, 100, 100) << false;

        // Resizing: the named edges follow the pointer.
        QTest::newRow("top-left") << kScreen << kBox << QPoint(100, 100) << QList<QPoint>() << QPoint(90, 80)
                                  << edges(90, 80, 199, 199) << false;
        // Only the top edge was grabbed, so the 20 units sideways are ignored.
        QTest::newRow("top") << kScreen << kBox << QPoint(150, 100) << QList<QPoint>() << QPoint(170, 90)
                             << edges(100, 90, 199, 199) << false;
        // The outer right edge follows the pointer to 210, which makes 209 the last column, while
        // the top edge lands on 110 itself.
        QTest::newRow("top-right") << kScreen << kBox << QPoint(200, 100) << QList<QPoint>() << QPoint(210, 110)
                                   << edges(100, 110, 209, 199) << false;
        QTest::newRow("right") << kScreen << kBox << QPoint(200, 150) << QList<QPoint>() << QPoint(250, 10)
                               << edges(100, 100, 249, 199) << false;
        QTest::newRow("bottom-right") << kScreen << kBox << QPoint(200, 200) << QList<QPoint>() << QPoint(195, 190)
                                      << edges(100, 100, 194, 189) << false;
        QTest::newRow("bottom") << kScreen << kBox << QPoint(150, 200) << QList<QPoint>() << QPoint(0, 205)
                                << edges(100, 100, 199, 204) << false;
        QTest::newRow("bottom-left") << kScreen << kBox << QPoint(100, 200) << QList<QPoint>() << QPoint(120, 230)
                                     << edges(120, 100, 199, 229) << false;
        QTest::newRow("left") << kScreen << kBox << QPoint(100, 150) << QList<QPoint>() << QPoint(90, 150)
                              << edges(90, 100, 199, 199) << false;
        // The left edge stays at 100 and the dragged one goes to 50, so the two change roles and
        // the box covers columns 50 to 99.
        QTest::newRow("right edge past the left flips") << kScreen << kBox << QPoint(200, 150) << QList<QPoint>()
                                                        << QPoint(50, 150) << edges(50, 100, 99, 199) << false;
        // The fixed corner is the outer one at (200, 200). The pointer becomes the new outer
        // bottom-right, so the last column is 249 and the last row 259.
        QTest::newRow("corner past both edges flips") << kScreen << kBox << QPoint(100, 100) << QList<QPoint>()
                                                      << QPoint(250, 260) << edges(200, 200, 249, 259) << false;
        // Both edges are at 100, which leaves no width, and a selection without width is null.
        QTest::newRow("right edge onto the left collapses")
            << kScreen << kBox << QPoint(200, 150) << QList<QPoint>() << QPoint(100, 150) << kNull << false;
        // The collapse does not end the gesture: with the pointer at 99 the box is one column
        // wide, and its rows are the old ones.
        QTest::newRow("and one further comes back")
            << kScreen << kBox << QPoint(200, 150) << QList<QPoint> { QPoint(100, 150) } << QPoint(99, 150)
            << edges(99, 100, 99, 199) << false;
        QTest::newRow("resize cut at the bounds") << kScreen << kBox << QPoint(200, 200) << QList<QPoint>()
                                                  << QPoint(5000, 5000) << edges(100, 100, 1919, 1079) << false;
    }

    void gestures()
    {
        QFETCH(QRect, bounds);
        QFETCH(QRect, rect);
        QFETCH(QPoint, pressed);
        QFETCH(QList<QPoint>, moves);
        QFETCH(QPoint, released);
        QFETCH(QRect, expected);
        QFETCH(bool, click);

        SelectionModel selection = model(bounds, rect);
        // Makes sure the row's rectangle fits its bounds, so later differences come from the
        // gesture.
        QCOMPARE(selection.rect(), rect);
        selection.press(pressed, kTolerance);
        for (const QPoint &point : moves)
            selection.move(point);
        // Many rows have no moves at all, so release has to apply its own point before it ends the
        // gesture. It returns true only for a click.
        QCOMPARE(selection.release(released), click);
        QCOMPARE(selection.rect(), expected);
        // The gesture state is reset after clicks and drags alike.
        QCOMPARE(selection.drag(), Drag::None);
        QCOMPARE(selection.handle(), Handle::None);
    }

    void collapsedSelectionReturnsWithinTheGesture()
    {
        SelectionModel selection = model(kScreen, kBox);
        selection.press(QPoint(200, 150), kTolerance);
        selection.move(QPoint(100, 150));
        // The dragged right edge is on the left one, so the rectangle is null for now, though the
        // drag goes on.
        QVERIFY(selection.rect().isNull());
        QVERIFY(!selection.hasSelection());
        // Still resizing from the rectangle of the press, not from nothing.
        QCOMPARE(selection.handleAt(QPoint(150, 150), kTolerance), Handle::None);
        // The right edge is set from the press rectangle: left stays 100 and 120 is the new outer
        // edge, so 119 is the last column.
        selection.move(QPoint(120, 150));
        QCOMPARE(selection.rect(), edges(100, 100, 119, 199));
        QCOMPARE(selection.drag(), Drag::Resize);
    }

    void thresholdStaysPassedUntilTheNextPress()
    {
        SelectionModel selection = model(kScreen, kNull);
        selection.press(QPoint(10, 10), kTolerance);
        selection.move(QPoint(20, 20));
        QCOMPARE(selection.rect(), edges(10, 10, 20, 20));
        // Back near the press point it is still a drag, and every unit counts.
        selection.move(QPoint(11, 10));
        QCOMPARE(selection.rect(), edges(10, 10, 11, 10));
        QVERIFY(!selection.release(QPoint(11, 10)));

        // The next press starts counting afresh.
        selection.press(QPoint(500, 500), kTolerance);
        // Only 3 units from the new press. If the passed threshold were carried over, this would
        // replace the old selection.
        selection.move(QPoint(502, 501));
        QCOMPARE(selection.rect(), edges(10, 10, 11, 10));
        QVERIFY(selection.release(QPoint(502, 501)));
    }

    void moveAndReleaseWithoutPressDoNothing()
    {
        SelectionModel selection = model(kScreen, kBox);
        selection.move(QPoint(500, 500));
        QCOMPARE(selection.rect(), kBox);
        // False although the pointer never moved: without a press there is no click to report.
        QVERIFY(!selection.release(QPoint(500, 500)));
        QCOMPARE(selection.rect(), kBox);
    }

    void clearEndsTheGestureAndKeepsTheBounds()
    {
        SelectionModel selection = model(kScreen, kBox);
        selection.press(QPoint(150, 150), kTolerance);
        selection.move(QPoint(170, 170));
        selection.clear();
        QVERIFY(selection.rect().isNull());
        QCOMPARE(selection.drag(), Drag::None);
        QCOMPARE(selection.handle(), Handle::None);
        QCOMPARE(selection.bounds(), kScreen);
        // The button may still be down when the selection is cleared, so later moves and the
        // release must not bring it back.
        selection.move(QPoint(300, 300));
        QVERIFY(!selection.release(QPoint(300, 300)));
        QVERIFY(selection.rect().isNull());
    }

    void setRect_data()
    {
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QRect>("expected");

        QTest::newRow("inside") << kScreen << kBox << kBox;
        // Columns 1800 to 2099 are cut at 1919, and rows -50 to 49 at 0.
        QTest::newRow("partly outside") << kScreen << QRect(1800, -50, 300, 100) << edges(1800, 0, 1919, 49);
        QTest::newRow("wholly outside") << kScreen << QRect(3000, 0, 10, 10) << kNull;
        // A negative size is turned round, not rejected: 10 units leftwards from 110 are the
        // columns 100 to 109.
        QTest::newRow("negative width") << kScreen << QRect(110, 100, -10, 20) << QRect(100, 100, 10, 20);
        QTest::newRow("negative height") << kScreen << QRect(10, 30, 5, -20) << QRect(10, 10, 5, 20);
        // A size of zero has nothing to turn round and gives the null rectangle, even though the
        // other side is 20.
        QTest::newRow("zero width") << kScreen << QRect(10, 10, 0, 20) << kNull;
        QTest::newRow("zero size") << QRect() << QRect(10, 10, 0, 0) << kNull;
        QTest::newRow("null") << kScreen << kNull << kNull;
        QTest::newRow("no bounds") << QRect() << QRect(-5000, -5000, 20000, 20000) << QRect(-5000, -5000, 20000, 20000);
        // Unlike a selection, bounds of negative size are not turned round; they count as no
        // bounds.
        QTest::newRow("reversed bounds are no limit")
            << QRect(100, 100, -50, -50) << QRect(0, 0, 1000, 1000) << QRect(0, 0, 1000, 1000);
        // Even without bounds the coordinates are cut to the limit. The width of this input does
        // not fit in an int, so it cannot be relied on.
        QTest::newRow("beyond the coordinate range")
            << QRect() << edges(INT_MIN, INT_MIN, INT_MAX, INT_MAX) << edges(-kLimit, -kLimit, kLimit, kLimit);
    }

    void setRect()
    {
        QFETCH(QRect, bounds);
        QFETCH(QRect, rect);
        QFETCH(QRect, expected);
        QCOMPARE(model(bounds, rect).rect(), expected);
    }

    void newBoundsCutTheSelection()
    {
        SelectionModel selection = model(QRect(), QRect(-100, -100, 400, 400));
        // The selection reaches from -100 to 299 on both axes, so the new bounds cut it down to
        // exactly themselves.
        selection.setBounds(kBox);
        QCOMPARE(selection.rect(), kBox);
        QCOMPARE(selection.bounds(), kBox);
        // These bounds share nothing with the selection, which is dropped and not moved into them.
        selection.setBounds(QRect(1000, 1000, 10, 10));
        QVERIFY(selection.rect().isNull());
        // clamp cuts and does not shift: columns 995 to 1004 leave 1000 to 1004, rows 1005 to 1014
        // leave 1005 to 1009.
        QCOMPARE(selection.clamp(QRect(995, 1005, 10, 10)), QRect(1000, 1005, 5, 5));
    }

    void nudge_data()
    {
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<bool>("resize");
        QTest::addColumn<QRect>("expected");

        QTest::newRow("right by 1") << kScreen << kBox << 1 << 0 << false << kBox.translated(1, 0);
        QTest::newRow("up by 10") << kScreen << kBox << 0 << -10 << false << kBox.translated(0, -10);
        // A step too long is shortened, not refused: only 5 of the 10 units are left before the
        // edge, and the size is kept.
        QTest::newRow("stops at the left edge")
            << kScreen << QRect(5, 100, 50, 50) << -10 << 0 << false << QRect(0, 100, 50, 50);
        // Rows 1075 to 1079 already touch the bottom, so nothing changes.
        QTest::newRow("stops at the bottom edge")
            << kScreen << QRect(100, 1075, 50, 5) << 0 << 10 << false << QRect(100, 1075, 50, 5);
        QTest::newRow("moves freely without bounds")
            << QRect() << kBox << -1000 << 0 << false << kBox.translated(-1000, 0);
        // With resize set, the step goes to the right and bottom edges while the top-left corner
        // stays put.
        QTest::newRow("widen by 1") << kScreen << kBox << 1 << 0 << true << edges(100, 100, 200, 199);
        QTest::newRow("lower by 10") << kScreen << kBox << 0 << 10 << true << edges(100, 100, 199, 209);
        // Unlike a dragged edge, a nudged one neither flips nor collapses: 20 - 50 ends at a width
        // of 1.
        QTest::newRow("narrow by 50 stops at 1")
            << kScreen << QRect(100, 100, 20, 20) << -50 << 0 << true << QRect(100, 100, 1, 20);
        // The width is cut at the bounds: the last column would be 1959 and becomes 1919, with the
        // left edge unmoved.
        QTest::newRow("widen past the bounds")
            << kScreen << QRect(1900, 0, 10, 10) << 50 << 0 << true << edges(1900, 0, 1919, 9);
        QTest::newRow("nothing selected") << kScreen << kNull << 10 << 10 << false << kNull;
        QTest::newRow("nothing selected, resize") << kScreen << kNull << 10 << 10 << true << kNull;
        // Adding INT_MAX to a coordinate would overflow, so the step has to be limited first. The
        // box ends at 1920 - 100 = 1820 on the right and at row 0.
        QTest::newRow("huge step") << kScreen << kBox << INT_MAX << INT_MIN << false << QRect(1820, 0, 100, 100);
        // The limit itself is the last usable column, so a box 100 wide starts at kLimit - 99.
        QTest::newRow("huge step without bounds")
            << QRect() << kBox << INT_MAX << INT_MIN << false << QRect(kLimit - 99, -kLimit, 100, 100);
        // The two axes end differently: the width grows to the limit, the height shrinks to its
        // minimum of 1, so row 100 is both first and last.
        QTest::newRow("huge resize without bounds")
            << QRect() << kBox << INT_MAX << INT_MIN << true << edges(100, 100, kLimit, 100);
    }

    void nudge()
    {
        QFETCH(QRect, bounds);
        QFETCH(QRect, rect);
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(bool, resize);
        QFETCH(QRect, expected);
        SelectionModel selection = model(bounds, rect);
        selection.nudge(dx, dy, resize);
        QCOMPARE(selection.rect(), expected);
    }

    // Points anywhere in the integer range: the selection stays in range and keeps its size
    // where the gesture says so.
    void extremePoints_data()
    {
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QPoint>("pressed");
        QTest::addColumn<QPoint>("released");
        QTest::addColumn<QRect>("expected");

        const QPoint low(INT_MIN, INT_MIN), high(INT_MAX, INT_MAX);
        QTest::newRow("create across everything")
            << QRect() << kNull << low << high << edges(-kLimit, -kLimit, kLimit, kLimit);
        QTest::newRow("create across the bounds") << kScreen << kNull << low << high << kScreen;
        // The size survives the stop at the limit, where cutting would have shrunk the box.
        QTest::newRow("move far away without bounds")
            << QRect() << kBox << QPoint(150, 150) << high << QRect(kLimit - 99, kLimit - 99, 100, 100);
        QTest::newRow("move from far away")
            << QRect() << kBox << QPoint(150, 150) << low << QRect(-kLimit, -kLimit, 100, 100);
        // The dragged outer edge stops at the limit, so the last column is one less. A created
        // selection includes its pointer position and reaches kLimit itself.
        QTest::newRow("resize far away") << QRect() << kBox << QPoint(200, 200) << high
                                         << edges(100, 100, kLimit - 1, kLimit - 1);
        // The outer edges of the press rectangle's fixed corner are at 100, so the flipped box
        // ends at 99.
        QTest::newRow("resize flipped far away")
            << QRect() << kBox << QPoint(200, 200) << low << edges(-kLimit, -kLimit, 99, 99);
    }

    void extremePoints()
    {
        QFETCH(QRect, bounds);
        QFETCH(QRect, rect);
        QFETCH(QPoint, pressed);
        QFETCH(QPoint, released);
        QFETCH(QRect, expected);
        SelectionModel selection = model(bounds, rect);
        selection.press(pressed, kTolerance);
        selection.move(released);
        // The distance moved must not be computed in int: from INT_MIN to INT_MAX it would wrap to
        // -1 and pass for a click.
        QVERIFY(!selection.release(released));
        QCOMPARE(selection.rect(), expected);
        QVERIFY(withinLimit(selection.rect()));
        // The width has to fit in an int even when the selection spans from -kLimit to kLimit.
        QVERIFY(selection.rect().width() > 0);
    }

    void selectionPoint_data()
    {
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QPoint>("expected");

        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("whole") << QPointF(10, 20) << true << QPoint(10, 20);
        QTest::newRow("fractions round down") << QPointF(10.9, 20.5) << true << QPoint(10, 20);
        // Rounding goes towards minus infinity, so units left of zero are as wide as the others;
        // plain truncation would turn -0.5 into 0.
        QTest::newRow("negative fractions round down") << QPointF(-0.5, -1.2) << true << QPoint(-1, -2);
        // A finite position is always usable. It must be limited before the conversion, because
        // converting 1e300 to int is undefined.
        QTest::newRow("far away") << QPointF(1e300, -1e300) << true << QPoint(kLimit, -kLimit);
        QTest::newRow("NaN x") << QPointF(nan, 0) << false << QPoint();
        QTest::newRow("NaN y") << QPointF(0, nan) << false << QPoint();
        // Infinity is refused like NaN and not cut to the limit as a large finite value is.
        QTest::newRow("infinite") << QPointF(inf, 0) << false << QPoint();
        QTest::newRow("minus infinite") << QPointF(0, -inf) << false << QPoint();
    }

    void selectionPoint()
    {
        QFETCH(QPointF, position);
        QFETCH(bool, usable);
        QFETCH(QPoint, expected);
        // The qualified name is needed, since the test function of the same name hides the free
        // function here.
        const std::optional<QPoint> point = ivoreld::selectionPoint(position);
        QCOMPARE(point.has_value(), usable);
        // An empty optional must not be dereferenced, so rows that are not usable stop at
        // has_value().
        if (usable)
            QCOMPARE(*point, expected);
    }
};

// The model works on plain points and rectangles, so the tests need no GUI application and no
// display.
QTEST_GUILESS_MAIN(tst_SelectionModel)
#include "tst_SelectionModel.moc"
