// The decisions of a capture session, driven by plain calls in desktop coordinates: what a click,
// a drag, a key or a right click does to the selection, and how the capture ends. No overlay is
// started here; the overlays are driven with real input in the program tests.
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include "annotate/Document.h"
#include "annotate/ToolController.h"
#include "capture/CaptureSession.h"
#include "redact/RedactionProposals.h"

using namespace ivoreld;
using annotate::Tool;
using Mode = CaptureSession::Mode;

// Lets Mode be the type of a data column, since addColumn and QFETCH carry their values through
// Qt's metatype system. The macro must stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(ivoreld::CaptureSession::Mode)

namespace
{

// Two screens side by side: a 100 × 80 one at ratio 1 and a 60 × 50 one at ratio 2, each filled
// with its own colour.
const QRect kLeft(0, 0, 100, 80);
// Shorter than the left screen, so the desktop's bounds are 160 × 80 while the strip below this
// screen (x 100 to 159, y 50 to 79) lies on no screen. Several tests aim at that strip, so
// changing either height changes what they cover.
const QRect kRight(100, 0, 60, 50);
const QColor kLeftColour(200, 40, 40);
const QColor kRightColour(30, 160, 60);
// A window reaching off the left screen's bottom edge: it is picked cut to the desktop.
const WindowInfo kWindow { QRect(20, 30, 40, 70), QStringLiteral("Notes"), QStringLiteral("notes") };

// A new QImage holds uninitialised pixels until it is filled. RGB32 keeps the colour opaque, so
// pixelColor can be compared with it exactly.
QImage filled(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Geometry is in desktop units and the image in pixels, so the right screen's 60 × 50 units come
// with a 120 × 100 image. The two sizes must keep agreeing with the ratio given beside them.
DesktopSnapshot snapshot()
{
    return DesktopSnapshot({ { QStringLiteral("LEFT"), kLeft, 1.0, filled(kLeft.size(), kLeftColour) },
        { QStringLiteral("RIGHT"), kRight, 2.0, filled(kRight.size() * 2, kRightColour) } });
}

// Hands the session a key press without a window or keyboard focus. No release follows, so these
// tests cover what happens on the press alone.
void key(CaptureSession &session, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, code, modifiers);
    session.keyPressed(&event);
}

// Moves to the point before pressing, as a real pointer would, so that what lies under it is
// already hovered when the button goes down.
void click(CaptureSession &session, const QPointF &point, Qt::MouseButton button = Qt::LeftButton)
{
    session.mouseMoved(point, Qt::NoModifier);
    session.mousePressed(point, button, Qt::NoModifier);
    session.mouseReleased(point, button, Qt::NoModifier);
}

// Goes through the midpoint, so the session sees a move under way before the last one. Both end
// pixels belong to a selection drawn this way: from (10, 10) to (89, 69) it is 80 × 60, not 79 ×
// 59.
void drag(CaptureSession &session, const QPointF &from, const QPointF &to)
{
    session.mouseMoved(from, Qt::NoModifier);
    session.mousePressed(from, Qt::LeftButton, Qt::NoModifier);
    session.mouseMoved((from + to) / 2, Qt::NoModifier);
    session.mouseMoved(to, Qt::NoModifier);
    session.mouseReleased(to, Qt::LeftButton, Qt::NoModifier);
}

// Records how a session ends. A spy sees just the signals sent after it was made, so create this
// before the gesture under test, and after the session, which it has to be destroyed before.
struct Outcome {
    explicit Outcome(CaptureSession &session)
        : captured(&session, &CaptureSession::captured)
        , edit(&session, &CaptureSession::editRequested)
        , cancelled(&session, &CaptureSession::cancelled)
        , finished(&session, &CaptureSession::finished)
    {
    }
    // Adds up the three ways a capture can end, so 1 also proves that no second ending followed
    // the first. The finished signal is left out because it comes in addition to an ending, and
    // later.
    int endings() const { return int(captured.count() + edit.count() + cancelled.count()); }
    QSignalSpy captured;
    QSignalSpy edit;
    QSignalSpy cancelled;
    QSignalSpy finished;
};

} // namespace

// Each test builds its own session on the two-screen snapshot, feeds it input through key, click
// and drag, then reads the selection, the document and the recorded signals. Coordinates are
// desktop units; pixels come in when an image is checked. Endings are signalled during the call
// that causes them, whereas finished needs the event loop, which is why it is awaited with
// QTRY_COMPARE.
class tst_CaptureSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. QSignalSpy keeps signal arguments as QVariant values, so the
    // session's own types have to be known to the metatype system before a spy is made.
    void initTestCase()
    {
        qRegisterMetaType<OutputAction>();
        qRegisterMetaType<annotate::EditableImage>();
    }

    void clickPicksWhatIsUnderThePointer_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QRect>("selection");
        QTest::addColumn<bool>("confirmed");
        // The window is 70 high from y = 30, but the left screen ends at y = 80, so 50 rows
        // remain.
        const QRect windowOnDesktop(20, 30, 40, 50);
        QTest::newRow("region, window") << Mode::Region << QPoint(30, 40) << windowOnDesktop << false;
        QTest::newRow("window, window") << Mode::Window << QPoint(30, 40) << windowOnDesktop << true;
        QTest::newRow("region, background") << Mode::Region << QPoint(130, 10) << kRight << false;
        // Window mode has nothing to pick on the background, so the selection stays the null
        // rectangle, where region mode takes the whole screen.
        QTest::newRow("window, background") << Mode::Window << QPoint(130, 10) << QRect() << false;
    }
    void clickPicksWhatIsUnderThePointer()
    {
        QFETCH(Mode, mode);
        QFETCH(QPoint, point);
        QFETCH(QRect, selection);
        QFETCH(bool, confirmed);
        CaptureSession session(snapshot(), { kWindow }, mode);
        Outcome outcome(session);

        click(session, point);
        QCOMPARE(session.selection().rect(), selection);
        // In window mode the click both picks and confirms; in region mode it leaves a selection
        // that can still be adjusted.
        QCOMPARE(outcome.captured.count(), confirmed ? 1 : 0);
        if (confirmed) {
            QCOMPARE(outcome.captured.first().at(1).toRect(), selection);
            QCOMPARE(outcome.captured.first().at(2).value<OutputAction>(), OutputAction::Default);
            // Pixel size equals desktop size here because the window lies on the screen at ratio
            // 1; on the right screen the image would be twice as wide and high.
            QCOMPARE(outcome.captured.first().at(0).value<QImage>().size(), selection.size());
        }
        // Once something is selected nothing stays highlighted.
        if (!confirmed)
            QVERIFY(!session.hoverRect().isValid() || !session.selection().hasSelection());
    }

    void hoverOffersWindowsThenScreens()
    {
        CaptureSession session(snapshot(), { kWindow }, Mode::Region);
        session.mouseMoved(QPointF(30.7, 40.2), Qt::NoModifier);
        // The position is cut down to the pixel it lies in, not rounded: 30.7 gives 30, where
        // rounding would give 31 and put the cursor one pixel off.
        QCOMPARE(session.cursor(), QPoint(30, 40));
        QCOMPARE(session.hoverRect(), QRect(20, 30, 40, 50));
        QCOMPARE(session.hoverLabel(), QStringLiteral("Notes"));
        session.mouseMoved(QPointF(120, 20), Qt::NoModifier);
        QCOMPARE(session.hoverRect(), kRight);
        QCOMPARE(session.hoverLabel(), QStringLiteral("RIGHT"));

        // This window has no title, so its label falls back to the string after it. Window mode
        // then offers nothing over the background, not even the screen.
        CaptureSession windows(
            snapshot(), { { QRect(0, 0, 10, 10), QString(), QStringLiteral("term") } }, Mode::Window);
        windows.mouseMoved(QPointF(5, 5), Qt::NoModifier);
        QCOMPARE(windows.hoverLabel(), QStringLiteral("term"));
        windows.mouseMoved(QPointF(120, 20), Qt::NoModifier);
        QVERIFY(windows.hoverRect().isNull());
    }

    void returnConfirmsTheHoveredWindow()
    {
        CaptureSession session(snapshot(), { kWindow }, Mode::Region);
        Outcome outcome(session);
        // The pointer has not moved yet, so nothing is hovered and Return has nothing to confirm.
        key(session, Qt::Key_Return);
        QCOMPARE(outcome.endings(), 0);

        session.mouseMoved(QPointF(30, 40), Qt::NoModifier);
        // Hovering is enough: no press came before this. Enter is the keypad's key and Return the
        // main one, and both have to confirm.
        key(session, Qt::Key_Enter);
        QCOMPARE(outcome.captured.count(), 1);
        QCOMPARE(outcome.captured.first().at(1).toRect(), QRect(20, 30, 40, 50));
    }

    void dragSelectsAcrossScreensAtTheHighestRatio()
    {
        CaptureSession session(snapshot(), {}, Mode::Region);
        Outcome outcome(session);
        drag(session, QPointF(90, 10), QPointF(119.5, 29.9));
        // The end point (119.5, 29.9) lies in pixel (119, 29), which is included: 30 × 20 units.
        // At ratio 2, the higher of the two screens touched, that makes 60 × 40 pixels.
        QCOMPARE(session.selection().rect(), QRect(QPoint(90, 10), QPoint(119, 29)));
        QCOMPARE(session.selectionPixelSize(), QSize(60, 40));
        QCOMPARE(session.toolbarScreen(), kRight);

        key(session, Qt::Key_Return);
        QCOMPARE(outcome.captured.count(), 1);
        const QImage image = outcome.captured.first().at(0).value<QImage>();
        QCOMPARE(image.size(), session.selectionPixelSize());
        // The seam between the screens is at image x = (100 - 90) × 2 = 20. Pixel (5, 5) is
        // therefore on the left screen's part, which was scaled up, and (55, 35) on the right
        // screen's.
        QCOMPARE(image.pixelColor(5, 5), kLeftColour);
        QCOMPARE(image.pixelColor(55, 35), kRightColour);
    }

    void toolbarScreenFallsBackToTheLargestPart()
    {
        CaptureSession session(snapshot(), {}, Mode::Region);
        // The bottom-right corner lies below the right screen, where no screen is.
        drag(session, QPointF(60, 10), QPointF(150, 70));
        // The selection covers 40 × 61 = 2440 units of the left screen and 51 × 40 = 2040 of the
        // right. The parts are compared in desktop units: counted in pixels, the right one would
        // win with 8160.
        QCOMPARE(session.toolbarScreen(), kLeft);
        // The whole desktop ends below the right screen too: the left screen holds most of it.
        key(session, Qt::Key_A, Qt::ControlModifier);
        // Here the parts are 8000 and 3000 units, so the left screen wins again.
        QCOMPARE(session.toolbarScreen(), kLeft);
    }

    // Arrows move the selection, Ctrl makes them move its right or bottom edge instead, and Shift
    // turns the step of 1 into 10.
    void keysMoveAndResizeTheSelection_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QRect>("expected");
        const QRect start(20, 20, 30, 30);
        QTest::newRow("right") << int(Qt::Key_Right) << Qt::KeyboardModifiers() << start.translated(1, 0);
        QTest::newRow("shift+right") << int(Qt::Key_Right) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                     << start.translated(10, 0);
        QTest::newRow("shift+up") << int(Qt::Key_Up) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                  << QRect(20, 10, 30, 30);
        QTest::newRow("ctrl+right") << int(Qt::Key_Right) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                    << QRect(20, 20, 31, 30);
        QTest::newRow("ctrl+shift+down") << int(Qt::Key_Down)
                                         << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)
                                         << QRect(20, 20, 30, 40);
        // The width goes 30, 20, 10 and then stops at 1 rather than reaching 0 or turning
        // negative; the fourth press changes nothing more. The suffix of the row's name is what
        // makes the test press four times.
        QTest::newRow("ctrl+shift+left x4")
            << int(Qt::Key_Left) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)
            << QRect(20, 20, 1, 30);
    }
    void keysMoveAndResizeTheSelection()
    {
        QFETCH(int, code);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QRect, expected);
        CaptureSession session(snapshot(), {}, Mode::Region);
        drag(session, QPointF(20, 20), QPointF(49, 49));
        QCOMPARE(session.selection().rect(), QRect(20, 20, 30, 30));
        // The repeat count is read from the row's name, so renaming a row can change what it
        // tests.
        const int times = QByteArray(QTest::currentDataTag()).endsWith("x4") ? 4 : 1;
        for (int i = 0; i < times; ++i)
            key(session, code, modifiers);
        QCOMPARE(session.selection().rect(), expected);
    }

    void ctrlASelectsTheWholeDesktop()
    {
        CaptureSession session(snapshot(), {}, Mode::Region);
        key(session, Qt::Key_A, Qt::ControlModifier);
        // The bounds of both screens, including the strip below the right one that no screen
        // covers.
        QCOMPARE(session.selection().rect(), QRect(0, 0, 160, 80));

        // With a selection already there, the shortcut replaces it instead of extending or moving
        // it.
        CaptureSession selected(snapshot(), {}, Mode::Region);
        drag(selected, QPointF(20, 20), QPointF(30, 30));
        key(selected, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(selected.selection().rect(), QRect(0, 0, 160, 80));
    }

    // Qt Test pairs this with actionKeysNeedASelection by name, although another test stands
    // between the two. Ctrl+S and Ctrl+Shift+S differ in Shift alone, so both rows are needed to
    // show that the modifiers are told apart.
    void actionKeysNeedASelection_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<OutputAction>("action");
        const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("copy") << int(Qt::Key_C) << ctrl << OutputAction::Copy;
        QTest::newRow("save") << int(Qt::Key_S) << ctrl << OutputAction::Save;
        QTest::newRow("save as") << int(Qt::Key_S) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)
                                 << OutputAction::SaveAs;
        QTest::newRow("edit") << int(Qt::Key_E) << ctrl << OutputAction::Edit;
        QTest::newRow("upload") << int(Qt::Key_U) << ctrl << OutputAction::Upload;
        QTest::newRow("copy text") << int(Qt::Key_T) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)
                                   << OutputAction::Text;
        QTest::newRow("pin") << int(Qt::Key_P) << ctrl << OutputAction::Pin;
    }
    // Choosing an area to record: no tool draws and no output key ends it; Return, a double
    // click or, in window mode, a click on a window gives the area, once.
    void areaOnlyGivesTheAreaAndNothingElse_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QRect>("area");
        QTest::newRow("region, Return") << Mode::Region << "return" << QRect(10, 10, 20, 10);
        QTest::newRow("region, double click") << Mode::Region << "double click" << QRect(10, 10, 20, 10);
        // A single click is enough in window mode, and the area is the window cut to the desktop,
        // as in a capture.
        QTest::newRow("window, click") << Mode::Window << "click window" << QRect(20, 30, 40, 50);
    }

    void areaOnlyGivesTheAreaAndNothingElse()
    {
        QFETCH(Mode, mode);
        QFETCH(QString, gesture);
        QFETCH(QRect, area);
        CaptureSession session(snapshot(), { kWindow }, mode);
        session.setAreaOnly(true);
        Outcome outcome(session);
        // The area has a signal of its own, which Outcome does not count; that is why endings() is
        // still expected to be 0 after the area was given.
        QSignalSpy chosen(&session, &CaptureSession::areaChosen);
        QCOMPARE(session.tools()->tools(), QList<annotate::Tool> { annotate::Tool::AdjustSelection });
        if (gesture == QLatin1String("click window")) {
            click(session, QPointF(30, 40));
        } else {
            drag(session, QPointF(10, 10), QPointF(29, 19));
            // What would copy, save, upload or pick a tool in a capture does nothing here.
            for (const auto &[code, modifiers] : { std::pair { Qt::Key_C, Qt::ControlModifier },
                     std::pair { Qt::Key_S, Qt::ControlModifier }, std::pair { Qt::Key_U, Qt::ControlModifier },
                     std::pair { Qt::Key_R, Qt::NoModifier }, std::pair { Qt::Key_F1, Qt::NoModifier } })
                key(session, code, modifiers);
            // R would have picked the rectangle tool and F1 opened the help. The selection must
            // also survive these keys, as the gesture below still has to give it.
            QCOMPARE(session.tools()->tool(), annotate::Tool::AdjustSelection);
            QVERIFY(!session.helpShown());
            QCOMPARE(chosen.count(), 0);
            // The double click at (15, 15) lies inside the 20 × 10 selection, which it needs to
            // confirm it.
            if (gesture == QLatin1String("return"))
                key(session, Qt::Key_Return);
            else
                session.mouseDoubleClicked(QPointF(15, 15), Qt::LeftButton);
        }
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().at(0).toRect(), area);
        QCOMPARE(outcome.endings(), 0);
        // A second Return before the session has finished must not give the area again.
        key(session, Qt::Key_Return);
        QCOMPARE(chosen.count(), 1);
        QTRY_COMPARE(outcome.finished.count(), 1);
    }

    void actionKeysNeedASelection()
    {
        QFETCH(int, code);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(OutputAction, action);
        CaptureSession session(snapshot(), {}, Mode::Region);
        Outcome outcome(session);
        // Without a selection the key is ignored and the session stays usable: the same key ends
        // it once an area has been drawn.
        key(session, code, modifiers);
        QCOMPARE(outcome.endings(), 0);

        drag(session, QPointF(10, 10), QPointF(29, 19));
        key(session, code, modifiers);
        QCOMPARE(outcome.endings(), 1);
        // Edit ends the capture through editRequested, with the area as its second argument. The
        // other actions go through captured, which names the action in its third.
        if (action == OutputAction::Edit) {
            QCOMPARE(outcome.edit.first().at(1).toRect(), QRect(10, 10, 20, 10));
        } else {
            QCOMPARE(outcome.captured.first().at(2).value<OutputAction>(), action);
        }
    }

    void rightClickStepsBack()
    {
        CaptureSession session(snapshot(), {}, Mode::Region);
        Outcome outcome(session);
        drag(session, QPointF(10, 10), QPointF(40, 40));
        key(session, Qt::Key_R);
        QCOMPARE(session.tools()->tool(), Tool::Rectangle);
        QVERIFY(session.annotating());

        // Three right clicks undo one level each: the tool, then the selection, then the session.
        // The first must keep the selection, or the user would lose it by putting a tool down.
        click(session, QPointF(20, 20), Qt::RightButton);
        QCOMPARE(session.tools()->tool(), Tool::AdjustSelection);
        QVERIFY(session.selection().hasSelection());

        click(session, QPointF(20, 20), Qt::RightButton);
        QVERIFY(!session.selection().hasSelection());
        QCOMPARE(outcome.endings(), 0);

        click(session, QPointF(20, 20), Qt::RightButton);
        QCOMPARE(outcome.cancelled.count(), 1);
        QCOMPARE(outcome.endings(), 1);
        QTRY_COMPARE(outcome.finished.count(), 1);
    }

    void toolsDrawInsideTheSelectionOnly()
    {
        CaptureSession session(snapshot(), {}, Mode::Region);
        drag(session, QPointF(10, 10), QPointF(89, 69));
        key(session, Qt::Key_R);

        // Outside the selection a press does nothing while a tool is active.
        drag(session, QPointF(97, 77), QPointF(99, 79));
        // The press at (97, 77) is beyond the reach of the corner handle at (90, 70), so it
        // neither resizes nor starts a new selection, which it could do without a tool.
        QCOMPARE(session.selection().rect(), QRect(10, 10, 80, 60));
        QVERIFY(session.document()->items().isEmpty());

        // On a handle it still resizes the selection.
        drag(session, QPointF(90, 70), QPointF(94, 74));
        // The selection's last pixel is (89, 69), so its corner as a line is at (90, 70). Dragging
        // that by (4, 4) turns 80 × 60 into 84 × 64.
        QCOMPARE(session.selection().rect(), QRect(10, 10, 84, 64));

        drag(session, QPointF(20, 20), QPointF(60, 50));
        QCOMPARE(session.document()->items().size(), 1);
        QCOMPARE(session.selection().rect(), QRect(10, 10, 84, 64));
    }

    // A press a few units inside an edge draws; only the grips themselves (corners and edge
    // middles) still resize while a tool is active.
    void aDrawingToolDrawsBesideTheGrips_data()
    {
        QTest::addColumn<Tool>("tool");
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<QRect>("selection");
        QTest::addColumn<int>("items");
        const QRect drawn(10, 10, 80, 60);
        // The point is 5.5 units inside the left edge, yet about 15 from both the corner and the
        // edge's middle at y = 40, so no grip claims it.
        QTest::newRow("rectangle inside the left edge")
            << Tool::Rectangle << QPointF(15.5, 25.5) << QPointF(50, 50) << drawn << 1;
        QTest::newRow("blur inside the top edge") << Tool::Blur << QPointF(30.5, 13.5) << QPointF(50, 40) << drawn << 1;
        // The edge moves by the pointer's travel and does not jump to it: 11.5 to 4.5 is 7 to the
        // left, so the edge goes from 10 to 3 and the width from 80 to 87.
        QTest::newRow("left grip") << Tool::Rectangle << QPointF(11.5, 40.5) << QPointF(4.5, 40.5)
                                   << QRect(3, 10, 87, 60) << 0;
        // Travel of 7 right and 9 down moves two edges at once: the width grows to 87, while the
        // top goes to 19 and the height shrinks to 51. The bottom-left corner stays.
        QTest::newRow("top-right grip") << Tool::Arrow << QPointF(88.5, 11.5) << QPointF(95.5, 20.5)
                                        << QRect(10, 19, 87, 51) << 0;
        // Where the press lands decides: starting 2.5 units outside, the drag draws nothing even
        // though it ends inside the selection.
        QTest::newRow("outside beside the edge")
            << Tool::Rectangle << QPointF(7.5, 25.5) << QPointF(30, 30) << drawn << 0;
    }
    void aDrawingToolDrawsBesideTheGrips()
    {
        QFETCH(Tool, tool);
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        QFETCH(QRect, selection);
        QFETCH(int, items);
        CaptureSession session(snapshot(), {}, Mode::Region);
        drag(session, QPointF(10, 10), QPointF(89, 69));
        session.tools()->setTool(tool);
        drag(session, from, to);
        QCOMPARE(session.selection().rect(), selection);
        QCOMPARE(session.document()->items().size(), items);
    }

    // Every change of a settled selection is a step of the same undo stack as the annotations.
    void selectionChangesAreUndone_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QRect>("changed");
        QTest::newRow("resize by a grip") << QStringLiteral("grip") << QRect(10, 10, 90, 60);
        QTest::newRow("move") << QStringLiteral("move") << QRect(20, 15, 80, 60);
        // Nudges in a row are merged, so that one undo takes back 3 units and not just the last
        // one.
        QTest::newRow("three nudges are one step") << QStringLiteral("nudge") << QRect(13, 10, 80, 60);
        QTest::newRow("select all") << QStringLiteral("all") << QRect(0, 0, 160, 80);
    }
    void selectionChangesAreUndone()
    {
        QFETCH(QString, gesture);
        QFETCH(QRect, changed);
        const QRect drawn(10, 10, 80, 60);
        CaptureSession session(snapshot(), {}, Mode::Region);
        Outcome outcome(session);
        drag(session, QPointF(10, 10), QPointF(89, 69));
        key(session, Qt::Key_R);
        drag(session, QPointF(30, 30), QPointF(50, 50));
        QCOMPARE(session.document()->items().size(), 1);

        if (gesture == QLatin1String("grip")) {
            // The right edge's middle grip works while the rectangle tool is still active, as do
            // the arrow keys and Ctrl+A below.
            drag(session, QPointF(90.5, 40.5), QPointF(100.5, 40.5));
        } else if (gesture == QLatin1String("move")) {
            // Moving by a drag inside the selection needs this tool; with the rectangle tool the
            // same drag would draw a second item.
            session.tools()->setTool(Tool::AdjustSelection);
            drag(session, QPointF(60, 60), QPointF(70, 65));
        } else if (gesture == QLatin1String("nudge")) {
            for (int n = 0; n < 3; ++n)
                key(session, Qt::Key_Right);
        } else {
            key(session, Qt::Key_A, Qt::ControlModifier);
        }
        QCOMPARE(session.selection().rect(), changed);

        key(session, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(session.selection().rect(), drawn);
        // The rectangle was drawn before the selection changed, so the first undo must leave it
        // alone.
        QCOMPARE(session.document()->items().size(), 1);
        key(session, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(session.selection().rect(), changed);
        // The first undo takes back the redone change and the second the rectangle. The selection
        // then stands as first drawn: drawing it was not a step of its own after the item.
        key(session, Qt::Key_Z, Qt::ControlModifier);
        key(session, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(session.selection().rect(), drawn);
        QVERIFY(session.document()->items().isEmpty());
        QCOMPARE(outcome.endings(), 0);
    }

    // The select tool (V) picks an item up, moves it, restyles it with the palette and deletes it,
    // each an undoable step.
    void itemsAreSelectedMovedRestyledAndDeleted()
    {
        CaptureSession session(snapshot(), {}, Mode::Region);
        Outcome outcome(session);
        drag(session, QPointF(10, 10), QPointF(89, 69));
        key(session, Qt::Key_R);
        drag(session, QPointF(20, 20), QPointF(40, 40));
        // Kept from before the move, to compare with both the moved item and the item after
        // everything is undone.
        const QRectF drawn = session.document()->items().first()->boundingRect();

        key(session, Qt::Key_V);
        QCOMPARE(session.tools()->tool(), Tool::Select);
        // On the rectangle's outline, then ten units right: the item moves, nothing new is drawn.
        drag(session, QPointF(20, 30), QPointF(30, 30));
        QCOMPARE(session.document()->items().size(), 1);
        QCOMPARE(session.document()->items().first()->boundingRect(), drawn.translated(10, 0));
        QVERIFY(session.tools()->selected());
        QCOMPARE(session.selection().rect(), QRect(10, 10, 80, 60));

        // While an item is selected, setting the style changes that item too, not just what is
        // drawn next. Starting from the current style leaves its other settings as they were.
        annotate::Style style = session.tools()->style();
        style.color = QColor(0, 0, 255);
        session.tools()->setStyle(style);
        QCOMPARE(session.document()->items().first()->style.color, QColor(0, 0, 255));

        key(session, Qt::Key_Delete);
        QVERIFY(session.document()->items().isEmpty());
        key(session, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(session.document()->items().size(), 1);
        QCOMPARE(session.document()->items().first()->style.color, QColor(0, 0, 255));
        // The undo above brought the item back, still blue. These two take back the restyling and
        // then the move, leaving the rectangle where it was drawn, in the default colour.
        key(session, Qt::Key_Z, Qt::ControlModifier);
        key(session, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(session.document()->items().first()->boundingRect(), drawn);
        QCOMPARE(session.document()->items().first()->style.color, annotate::Style().color);
        QCOMPARE(outcome.endings(), 0);
    }

    // Escape while annotations would be lost leaves the tool first; a second Escape cancels.
    void escapeLeavesTheToolBeforeLosingAnnotations_data()
    {
        QTest::addColumn<bool>("annotated");
        QTest::addColumn<Tool>("tool");
        QTest::addColumn<int>("escapes");
        // The count is the number of Escapes until the session is cancelled. Two are needed when
        // there is both something to lose and a tool to leave; with either missing, the first one
        // cancels.
        QTest::newRow("annotated, drawing tool") << true << Tool::Rectangle << 2;
        QTest::newRow("annotated, select tool") << true << Tool::Select << 2;
        QTest::newRow("annotated, adjusting") << true << Tool::AdjustSelection << 1;
        QTest::newRow("nothing drawn, drawing tool") << false << Tool::Rectangle << 1;
    }
    void escapeLeavesTheToolBeforeLosingAnnotations()
    {
        QFETCH(bool, annotated);
        QFETCH(Tool, tool);
        QFETCH(int, escapes);
        CaptureSession session(snapshot(), {}, Mode::Region);
        Outcome outcome(session);
        drag(session, QPointF(10, 10), QPointF(89, 69));
        if (annotated) {
            key(session, Qt::Key_R);
            drag(session, QPointF(20, 20), QPointF(40, 40));
        }
        // Set after the drawing, because the rectangle above needs the R tool whatever tool the
        // row asks for.
        session.tools()->setTool(tool);
        // Covers the presses before the last: one pass for a count of 2, none for 1. The press
        // after the loop is the one that has to cancel.
        for (int n = 1; n < escapes; ++n) {
            key(session, Qt::Key_Escape);
            QCOMPARE(outcome.endings(), 0);
            QCOMPARE(session.tools()->tool(), Tool::AdjustSelection);
        }
        key(session, Qt::Key_Escape);
        QCOMPARE(outcome.cancelled.count(), 1);
    }

    // The picker takes the colour of the frozen screen under the next press, anywhere, and
    // changes nothing else; Escape ends it without cancelling.
    void thePickerTakesTheColourOfTheFrozenScreen()
    {
        CaptureSession session(snapshot(), {}, Mode::Region);
        Outcome outcome(session);
        drag(session, QPointF(10, 10), QPointF(89, 69));
        key(session, Qt::Key_R);
        session.startColorPick();
        QVERIFY(session.pickingColor());
        // The point is on the other screen and outside the selection, where a press with the
        // rectangle tool would otherwise do nothing.
        click(session, QPointF(130, 20));
        QCOMPARE(session.tools()->style().color, kRightColour);
        QVERIFY(!session.pickingColor());
        QCOMPARE(session.selection().rect(), QRect(10, 10, 80, 60));
        QVERIFY(session.document()->items().isEmpty());

        session.startColorPick();
        key(session, Qt::Key_Escape);
        QVERIFY(!session.pickingColor());
        QCOMPARE(outcome.endings(), 0);
        // R is not pressed again: the tool stayed active through both picks, and the new rectangle
        // takes the colour picked first, which the abandoned pick left alone.
        drag(session, QPointF(20, 20), QPointF(40, 40));
        QCOMPARE(session.document()->items().size(), 1);
        QCOMPARE(session.document()->items().first()->style.color, kRightColour);
    }

    void annotationsAreRenderedWhereDrawn()
    {
        CaptureSession session(snapshot(), {}, Mode::Region);
        Outcome outcome(session);
        annotate::Style style;
        style.color = QColor(0, 0, 255);
        style.filled = true;
        // The style has to be set before drawing, as nothing is selected for it to change later.
        // The fill makes a pixel in the middle of the rectangle a valid probe.
        session.tools()->setStyle(style);
        // Across both screens: the image is at ratio 2, so the item is drawn twice as large.
        drag(session, QPointF(80, 10), QPointF(139, 39));
        key(session, Qt::Key_R);
        drag(session, QPointF(95, 20), QPointF(120, 30));
        QCOMPARE(session.document()->items().size(), 1);

        const annotate::EditableImage editable = session.editableSelection();
        // The items go along in desktop units, moved so that the selection's corner (80, 10)
        // becomes the origin. They are not enlarged; the scale of 2 is passed beside them.
        QCOMPARE(editable.scale, 2.0);
        QCOMPARE(editable.items.size(), 1);
        QCOMPARE(editable.items.first()->boundingRect().center(),
            session.document()->items().first()->boundingRect().center() - QPointF(80, 10));

        key(session, Qt::Key_Return);
        QCOMPARE(outcome.captured.count(), 1);
        const QImage image = outcome.captured.first().at(0).value<QImage>();
        // The selection is 60 × 30 units, from 80 to 139 and from 10 to 39. An image pixel is
        // halved and then moved by (80, 10) to find its desktop point: (50, 24) is (105, 22).
        QCOMPARE(image.size(), QSize(120, 60));
        // Inside the filled rectangle (desktop 105, 22) and outside it (desktop 82, 35).
        QCOMPARE(image.pixelColor(50, 24), QColor(0, 0, 255));
        QCOMPARE(image.pixelColor(4, 50), kLeftColour);
        // Desktop (135, 35), on the right screen and outside the rectangle.
        QCOMPARE(image.pixelColor(110, 50), kRightColour);
        QCOMPARE(session.renderSelection().size(), session.selectionPixelSize());
    }

    // Redact's proposals take the keys and presses first while they are shown: Escape and a
    // click elsewhere put them away without ending the capture or touching the selection, a click
    // on one covers it, and Enter with nothing left to cover is Done, with the cover in the image.
    void proposalsTakeInputFirst()
    {
        CaptureSession session(snapshot(), {}, Mode::Region);
        Outcome outcome(session);
        session.proposals()->setFindings(
            { { SensitiveKind::EmailAddress, Confidence::Likely, { QRect(20, 20, 40, 12) } } }, QPointF(), 1);
        // There is a finding already but no selection, so the shortcut shows nothing.
        key(session, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!session.proposals()->isShown());

        drag(session, QPointF(10, 10), QPointF(89, 69));
        const QRect selection = session.selection().rect();
        key(session, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(session.proposals()->offered().size(), 1);
        key(session, Qt::Key_Escape);
        QVERIFY(!session.proposals()->isShown());
        QCOMPARE(outcome.endings(), 0);

        key(session, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        // The point is outside the selection, which ends at (89, 69), and off the finding. The
        // press is used up by closing the proposals.
        click(session, QPointF(95, 75));
        QVERIFY(!session.proposals()->isShown());
        QCOMPARE(session.selection().rect(), selection);

        key(session, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        // Inside the finding, which spans x 20 to 59 and y 20 to 31. The cover becomes an item of
        // the document, so it is rendered into the image like an annotation.
        click(session, QPointF(30, 25));
        QCOMPARE(session.document()->items().size(), 1);
        QCOMPARE(outcome.endings(), 0);
        key(session, Qt::Key_Return);
        QCOMPARE(outcome.captured.count(), 1);
        const QImage image = outcome.captured.first().at(0).value<QImage>();
        // Desktop (30, 25) is (20, 15) in the selection's image: black, where it was red.
        QCOMPARE(image.pixelColor(20, 15), QColor(Qt::black));
        // Desktop (80, 60), away from the finding: the cover must not spill over the rest of the
        // image.
        QCOMPARE(image.pixelColor(70, 50), kLeftColour);
    }

    void doubleClickConfirmsOnlyWhileAdjusting()
    {
        CaptureSession session(snapshot(), {}, Mode::Region);
        Outcome outcome(session);
        drag(session, QPointF(10, 10), QPointF(40, 40));
        key(session, Qt::Key_E);
        QCOMPARE(session.tools()->tool(), Tool::Ellipse);
        // With a drawing tool, two quick presses inside the selection may be part of drawing, so
        // they must not end the capture.
        session.mouseDoubleClicked(QPointF(20, 20), Qt::LeftButton);
        QCOMPARE(outcome.endings(), 0);

        session.tools()->setTool(Tool::AdjustSelection);
        // Outside the selection, which ends at (40, 40), a double click confirms nothing even
        // while adjusting.
        session.mouseDoubleClicked(QPointF(60, 60), Qt::LeftButton);
        QCOMPARE(outcome.endings(), 0);
        session.mouseDoubleClicked(QPointF(20, 20), Qt::LeftButton);
        QCOMPARE(outcome.captured.count(), 1);
    }

    void nothingHappensAfterTheEnd()
    {
        CaptureSession session(snapshot(), {}, Mode::Region);
        session.setDefaultAction(OutputAction::Upload);
        Outcome outcome(session);
        drag(session, QPointF(10, 10), QPointF(40, 40));
        key(session, Qt::Key_Return);
        QCOMPARE(outcome.captured.first().at(2).value<OutputAction>(), OutputAction::Upload);
        QVERIFY(session.isDone());
        // The session is done as soon as the capture is signalled, but finished is still to come:
        // it is sent from the event loop, which has not run yet.
        QCOMPARE(outcome.finished.count(), 0);

        // Return, Escape, a click and cancel() would each act on a live session. They come in the
        // gap before finished, where a second ending would be easiest to cause.
        key(session, Qt::Key_Return);
        key(session, Qt::Key_Escape);
        click(session, QPointF(70, 70));
        session.cancel();
        QCOMPARE(session.selection().rect(), QRect(10, 10, 31, 31));
        QTRY_COMPARE(outcome.finished.count(), 1);
        // Keeps the event loop running a little longer, so that a second finished signal would
        // have time to arrive and be counted.
        QTest::qWait(20);
        QCOMPARE(outcome.endings(), 1);
        QCOMPARE(outcome.finished.count(), 1);
    }

    void escapeCancels()
    {
        CaptureSession session(snapshot(), {}, Mode::Window);
        Outcome outcome(session);
        drag(session, QPointF(10, 10), QPointF(40, 40));
        // One Escape is enough, since no annotation would be lost.
        key(session, Qt::Key_Escape);
        QCOMPARE(outcome.cancelled.count(), 1);
        QCOMPARE(outcome.captured.count(), 0);
    }

    void aSelectionOverNoScreenKeepsTheSessionOpen()
    {
        CaptureSession session(snapshot(), {}, Mode::Region);
        Outcome outcome(session);
        // Below the right screen: inside the desktop's bounds, but on no screen.
        drag(session, QPointF(110, 55), QPointF(150, 75));
        QVERIFY(session.selection().hasSelection());
        key(session, Qt::Key_Return);
        // No screen has pixels for this area, so Return must not deliver an empty image. The
        // session goes on and the user can select again.
        QCOMPARE(outcome.endings(), 0);
        QVERIFY(!session.isDone());
    }
};

// Supplies main with an application object, whose event loop the waiting checks need.
QTEST_MAIN(tst_CaptureSession)
#include "tst_CaptureSession.moc"
