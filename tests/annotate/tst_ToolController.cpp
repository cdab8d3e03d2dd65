/*
 * Plays whole gestures and key presses into a ToolController and checks what reaches the document,
 * its undo stack and the signals. Each test builds its own fixture, so no item, style or selection
 * carries over. A drawing gesture runs press, move, release; its item stays with the controller
 * until the release puts it into the document as one undo command, which is why the tests count
 * commands as well as items. Text takes another path: the press asks the host for an editor by
 * signal, and commitText ends the edit.
 */
#include <QKeyEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include "annotate/BoxAnnotation.h"
#include "annotate/Document.h"
#include "annotate/PathAnnotation.h"
#include "annotate/StepAnnotation.h"
#include "annotate/TextAnnotation.h"
#include "annotate/ToolController.h"

using namespace ivoreld::annotate;
using Kind = Annotation::Kind;

namespace
{

// The capture toolbar's tools: no tool has the letter Z.
const QList<Tool> kCaptureTools { Tool::Select, Tool::Rectangle, Tool::Ellipse, Tool::Line, Tool::Arrow, Tool::Pen,
    Tool::Highlighter, Tool::Text, Tool::NumberedStep, Tool::Blur, Tool::Pixelate };

// A document and a controller as a host sets them up, with helpers for whole gestures.
struct Fixture {
    // The controller holds a pointer to the document, so the document is declared first: it is
    // built before the controller and destroyed after it.
    Document document;
    ToolController tools { &document };

    // The tool list decides which letters handleKey accepts, so it is set before a test sends
    // keys.
    Fixture() { tools.setTools(kCaptureTools); }

    // One move to the midpoint lies between press and release: from (10, 10) to (60, 40) it passes
    // (35, 25). With equal end points the gesture is a click.
    void drag(const QPointF &from, const QPointF &to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        tools.press(from, modifiers, 4);
        tools.move((from + to) / 2, modifiers);
        tools.release(to, modifiers);
    }

    // Hands the event straight to the controller, past any window or shortcut. The result tells
    // whether the controller took the key, not whether anything changed.
    bool key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        return tools.handleKey(&event);
    }

    // Draws a rectangle with a real gesture and leaves the Rectangle tool active, so tests that
    // need another tool set it afterwards. A new item is appended, hence last(). The document
    // keeps ownership of the returned item.
    BoxAnnotation *rectangle(const QRectF &rect)
    {
        tools.setTool(Tool::Rectangle);
        drag(rect.topLeft(), rect.bottomRight());
        return static_cast<BoxAnnotation *>(document.items().last().get());
    }
};

} // namespace

class tst_ToolController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void drawingAddsOneItem()
    {
        Fixture f;
        QSignalSpy repaint(&f.tools, &ToolController::repaintNeeded);
        BoxAnnotation *box = f.rectangle(QRectF(10, 10, 50, 30));
        QCOMPARE(f.document.items().size(), 1);
        QCOMPARE(box->rect, QRectF(10, 10, 50, 30));
        QCOMPARE(box->style, Style());
        // Press, move and release together leave one command.
        QCOMPARE(f.document.undoStack()->count(), 1);
        QCOMPARE(f.document.undoStack()->undoText(), QStringLiteral("Add"));
        QVERIFY(!f.tools.dragging());
        // The repainted area may be larger than the item, but has to cover it.
        QVERIFY(repaint.last().at(0).toRectF().contains(QRectF(10, 10, 50, 30)));
    }

    // The press does start a drag. Only the release finds a rectangle without extent and drops it,
    // leaving neither an item nor an empty undo step.
    void aClickWithTheRectangleToolCreatesNothing()
    {
        Fixture f;
        f.tools.setTool(Tool::Rectangle);
        QVERIFY(f.tools.press(QPointF(10, 10), Qt::NoModifier, 4));
        QVERIFY(f.tools.dragging());
        f.tools.release(QPointF(10, 10), Qt::NoModifier);
        QVERIFY(f.document.items().isEmpty());
        QCOMPARE(f.document.undoStack()->count(), 0);
    }

    // Unlike a rectangle, a path without length is kept. Press and release on the same spot give
    // one point, not two equal ones.
    void aPenClickKeepsADot()
    {
        Fixture f;
        f.tools.setTool(Tool::Pen);
        f.tools.press(QPointF(10, 10), Qt::NoModifier, 4);
        f.tools.release(QPointF(10, 10), Qt::NoModifier);
        QCOMPARE(f.document.items().size(), 1);
        QCOMPARE(static_cast<PathAnnotation *>(f.document.items().first().get())->points().size(), 1);
    }

    // The number follows from the steps now in the document, not from a counter that only grows.
    // After 1, 2, 3 an undo leaves 1 and 2, so the next step is 3 again and not 4.
    void stepsCountOnward()
    {
        Fixture f;
        f.tools.setTool(Tool::NumberedStep);
        for (int i = 0; i < 3; ++i)
            f.drag(QPointF(20 + 40 * i, 20), QPointF(20 + 40 * i, 20));
        QCOMPARE(static_cast<StepAnnotation *>(f.document.items().last().get())->number, 3);
        f.document.undoStack()->undo();
        f.drag(QPointF(200, 20), QPointF(200, 20));
        QCOMPARE(static_cast<StepAnnotation *>(f.document.items().last().get())->number, 3);
    }

    void pendingItemIsPaintedInTheOverlay()
    {
        Fixture f;
        f.tools.setTool(Tool::Rectangle);
        Style style;
        // A filled shape colours its middle, so the single pixel (30, 30) tells whether it was
        // painted.
        style.filled = true;
        f.tools.setStyle(style);
        f.tools.press(QPointF(10, 10), Qt::NoModifier, 4);
        // No release follows, so the item stays pending for the rest of the test.
        f.tools.move(QPointF(50, 50), Qt::NoModifier);
        QImage image(60, 60, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        f.document.paint(&painter, QRectF());
        QCOMPARE(image.pixel(30, 30), qRgb(255, 255, 255)); // not in the document yet
        f.tools.paintOverlay(&painter);
        painter.end();
        QCOMPARE(image.pixel(30, 30), style.color.rgb());
        // The item spans (10, 10) to (50, 50). With 2.5 units added on each side the overlay
        // reaches from (7.5, 7.5) to (52.5, 52.5).
        QCOMPARE(f.tools.overlayRect(), QRectF(10, 10, 40, 40).adjusted(-2.5, -2.5, 2.5, 2.5));
    }

    void switchingToolsDiscardsTheItemBeingDrawn()
    {
        Fixture f;
        f.tools.setTool(Tool::Ellipse);
        f.tools.press(QPointF(10, 10), Qt::NoModifier, 4);
        f.tools.move(QPointF(60, 60), Qt::NoModifier);
        // Created after the first setTool, so the spy counts only the switch to Arrow.
        QSignalSpy toolChanged(&f.tools, &ToolController::toolChanged);
        f.tools.setTool(Tool::Arrow);
        QVERIFY(!f.tools.dragging());
        QCOMPARE(f.tools.overlayRect(), QRectF());
        // The gesture ended with the switch, so this late release must not add an ellipse or an
        // arrow.
        f.tools.release(QPointF(60, 60), Qt::NoModifier);
        QVERIFY(f.document.items().isEmpty());
        QCOMPARE(toolChanged.size(), 1);
        QCOMPARE(toolChanged.at(0).at(0).value<Tool>(), Tool::Arrow);
        // Choosing the active tool again emits nothing.
        f.tools.setTool(Tool::Arrow);
        QCOMPARE(toolChanged.size(), 1);
    }

    void movingWithSelectIsOneUndoStep()
    {
        Fixture f;
        BoxAnnotation *box = f.rectangle(QRectF(10, 10, 50, 30));
        f.tools.setTool(Tool::Select);
        QSignalSpy selection(&f.tools, &ToolController::selectionChanged);
        // The rectangle is not filled, so the press goes on its left edge at x = 10. The same
        // press selects the item and starts the move.
        QVERIFY(f.tools.press(QPointF(10, 20), Qt::NoModifier, 4));
        QCOMPARE(f.tools.selected(), box);
        QCOMPARE(selection.size(), 1);
        f.tools.move(QPointF(15, 22), Qt::NoModifier);
        // Offsets count from the press point and do not add up over moves. (30, 17) minus (10, 20)
        // is (20, -3), which takes the corner from (10, 10) to (30, 7); the earlier move to (15,
        // 22) leaves no trace.
        f.tools.move(QPointF(30, 17), Qt::NoModifier);
        QCOMPARE(box->rect, QRectF(30, 7, 50, 30)); // moved live
        f.tools.release(QPointF(32, 17), Qt::NoModifier);
        QCOMPARE(box->rect, QRectF(32, 7, 50, 30));
        // One command for drawing and one for the whole move, however many moves it had.
        QCOMPARE(f.document.undoStack()->count(), 2);
        QCOMPARE(f.document.undoStack()->undoText(), QStringLiteral("Move"));
        f.document.undoStack()->undo();
        // The move changes the item in place, so the same pointer still shows its rectangle after
        // undo and redo.
        QCOMPARE(box->rect, QRectF(10, 10, 50, 30));
        f.document.undoStack()->redo();
        QCOMPARE(box->rect, QRectF(32, 7, 50, 30));
    }

    void selectOnEmptySpaceClearsTheSelection()
    {
        Fixture f;
        BoxAnnotation *box = f.rectangle(QRectF(10, 10, 50, 30));
        f.tools.setTool(Tool::Select);
        f.tools.select(box);
        // A press that hits no item clears the selection and starts no drag, so the release 20
        // units further on adds no command to the one from drawing.
        QVERIFY(f.tools.press(QPointF(300, 300), Qt::NoModifier, 4));
        QCOMPARE(f.tools.selected(), nullptr);
        QVERIFY(!f.tools.dragging());
        f.tools.release(QPointF(320, 300), Qt::NoModifier);
        QCOMPARE(f.document.undoStack()->count(), 1);
    }

    // A restyle sets the controller's style and also replaces the selected item with a changed
    // copy, as one undo command. The selection moves on to the copy, so an item pointer taken
    // before a restyle no longer names the item in the document.
    void sizeKeysRestyleTheSelection()
    {
        Fixture f;
        BoxAnnotation *box = f.rectangle(QRectF(10, 10, 50, 30));
        f.tools.setTool(Tool::Select);
        f.tools.select(box);
        QSignalSpy styleChanged(&f.tools, &ToolController::styleChanged);
        QVERIFY(f.key(Qt::Key_3));
        // The digits count from 1 and sizes from 0, so key 3 gives size 2.
        QCOMPARE(f.tools.style().size, 2);
        QCOMPARE(f.document.undoStack()->count(), 2);
        QCOMPARE(f.document.undoStack()->undoText(), QStringLiteral("Change"));
        auto *copy = static_cast<BoxAnnotation *>(f.document.items().first().get());
        QVERIFY(copy != box);
        QCOMPARE(copy->style.size, 2);
        QCOMPARE(copy->rect, QRectF(10, 10, 50, 30));
        QCOMPARE(f.tools.selected(), copy);
        QCOMPARE(styleChanged.size(), 1);
        // The size is 2 already. The key is still taken, but no command is pushed and no signal
        // sent.
        QVERIFY(f.key(Qt::Key_3));
        QCOMPARE(f.document.undoStack()->count(), 2);
        QCOMPARE(styleChanged.size(), 1);

        QVERIFY(f.key(Qt::Key_F));
        QVERIFY(f.tools.style().filled);
        QVERIFY(f.tools.selected()->style.filled);
        QCOMPARE(f.document.undoStack()->count(), 3);
        // Digits from the keypad carry KeypadModifier, which must not make them count as a
        // different key.
        QVERIFY(f.key(Qt::Key_1, Qt::KeypadModifier));
        QCOMPARE(f.tools.style().size, 0);
    }

    // handleKey returns true for keys it uses and false for the rest, which leaves those to the
    // caller. Redo answers to both Control+Shift+Z and Control+Y.
    void undoRedoAndDeleteKeys()
    {
        Fixture f;
        f.rectangle(QRectF(10, 10, 50, 30));
        QVERIFY(f.key(Qt::Key_Z, Qt::ControlModifier));
        QVERIFY(f.document.items().isEmpty());
        QVERIFY(f.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
        QCOMPARE(f.document.items().size(), 1);
        QVERIFY(f.key(Qt::Key_Z, Qt::ControlModifier));
        QVERIFY(f.key(Qt::Key_Y, Qt::ControlModifier));
        QCOMPARE(f.document.items().size(), 1);
        // Z alone is no tool of the capture toolbar; Y with Alt is nothing.
        QVERIFY(!f.key(Qt::Key_Z));
        QVERIFY(!f.key(Qt::Key_Y, Qt::AltModifier));
        QCOMPARE(f.document.items().size(), 1);

        // Nothing is selected yet, so there is nothing to delete and the key is not taken.
        QVERIFY(!f.key(Qt::Key_Delete));
        QVERIFY(!f.key(Qt::Key_Backspace, Qt::ControlModifier));
        f.tools.setTool(Tool::Select);
        f.tools.select(f.document.items().first().get());
        QVERIFY(f.key(Qt::Key_Backspace));
        QVERIFY(f.document.items().isEmpty());
        // Deleting also drops the selection, which would otherwise point at an item outside the
        // document.
        QCOMPARE(f.tools.selected(), nullptr);
        QCOMPARE(f.document.undoStack()->undoText(), QStringLiteral("Delete"));
    }

    // During a drag the undo key is taken but does nothing. The first rectangle stays, the pending
    // one survives, and the release makes two.
    void undoWaitsForTheDrag()
    {
        Fixture f;
        f.rectangle(QRectF(10, 10, 50, 30));
        // The helper left the Rectangle tool active, so this press begins a second rectangle.
        f.tools.press(QPointF(100, 100), Qt::NoModifier, 4);
        QVERIFY(f.key(Qt::Key_Z, Qt::ControlModifier));
        QCOMPARE(f.document.items().size(), 1);
        f.tools.release(QPointF(150, 150), Qt::NoModifier);
        QCOMPARE(f.document.items().size(), 2);
    }

    // A letter works only if its tool was given to setTools and Shift is not held. A refused key
    // leaves the current tool alone, here Pixelate.
    void toolLetters()
    {
        Fixture f;
        QVERIFY(f.key(Qt::Key_R));
        QCOMPARE(f.tools.tool(), Tool::Rectangle);
        QVERIFY(f.key(Qt::Key_X));
        QCOMPARE(f.tools.tool(), Tool::Pixelate);
        QVERIFY(!f.key(Qt::Key_C)); // crop is not among the capture tools
        QVERIFY(!f.key(Qt::Key_R, Qt::ShiftModifier));
        QCOMPARE(f.tools.tool(), Tool::Pixelate);
    }

    void undoingTheSelectedItemsAddClearsTheSelection()
    {
        Fixture f;
        BoxAnnotation *box = f.rectangle(QRectF(10, 10, 50, 30));
        f.tools.setTool(Tool::Select);
        f.tools.select(box);
        QSignalSpy selection(&f.tools, &ToolController::selectionChanged);
        // The undo goes directly to the stack and not through handleKey, so the controller has to
        // notice by itself that its selected item has left the document.
        f.document.undoStack()->undo();
        QCOMPARE(f.tools.selected(), nullptr);
        QCOMPARE(selection.size(), 1);
    }

    void newTextGoesAboveTheClick()
    {
        Fixture f;
        f.tools.setTool(Tool::Text);
        QSignalSpy requested(&f.tools, &ToolController::textEditRequested);
        QVERIFY(f.tools.press(QPointF(100, 100), Qt::NoModifier, 4));
        QVERIFY(f.tools.editingText());
        QCOMPARE(requested.size(), 1);
        // The box opens 2 units left of the click and 10.8 above it: (100 - 2, 100 - 10.8).
        QCOMPARE(requested.at(0).at(0).toPointF(), QPointF(98, 89.2));
        QCOMPARE(requested.at(0).at(1).toString(), QString());
        // While the box is open, presses are swallowed and keys go to the box.
        QVERIFY(f.tools.press(QPointF(5, 5), Qt::NoModifier, 4));
        // F would toggle the fill at other times. While text is edited the controller must refuse
        // it, so that the letter can be typed.
        QVERIFY(!f.key(Qt::Key_F));
        QVERIFY(!f.tools.style().filled);
        Style red;
        red.size = 3;
        f.tools.setStyle(red); // the toolbar restyles the open box
        f.tools.commitText(QStringLiteral(" Hello\n"));
        QVERIFY(!f.tools.editingText());
        QCOMPARE(f.document.items().size(), 1);
        auto *text = static_cast<TextAnnotation *>(f.document.items().first().get());
        // The text is stored as typed, with its leading space and trailing newline. Surrounding
        // blanks matter only for deciding whether there is any text at all.
        QCOMPARE(text->text, QStringLiteral(" Hello\n"));
        // The position was fixed at the press; the later change of size does not shift it.
        QCOMPARE(text->position, QPointF(98, 89.2));
        QCOMPARE(text->style.size, 3);
    }

    void blankNewTextAddsNothing()
    {
        Fixture f;
        f.tools.setTool(Tool::Text);
        f.tools.press(QPointF(100, 100), Qt::NoModifier, 4);
        f.tools.commitText(QStringLiteral("  "));
        QVERIFY(f.document.items().isEmpty());
        QCOMPARE(f.document.undoStack()->count(), 0);
        // A commit without an open edit is ignored, so a host that reports the end twice adds
        // nothing.
        f.tools.commitText(QStringLiteral("late")); // no box is open any more
        QVERIFY(f.document.items().isEmpty());
    }

    // The steps include the command that added the original note, so 1 means the second edit
    // pushed nothing and 2 means it pushed one. A size key of 0 leaves the style alone.
    void reEditingText_data()
    {
        QTest::addColumn<QString>("committed");
        QTest::addColumn<int>("sizeKey");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("items");
        QTest::newRow("unchanged pushes nothing") << QStringLiteral("Note") << 0 << 1 << 1;
        QTest::newRow("changed text") << QStringLiteral("Note 2") << 0 << 2 << 1;
        QTest::newRow("changed style only") << QStringLiteral("Note") << int(Qt::Key_4) << 2 << 1;
        QTest::newRow("emptied deletes") << QStringLiteral(" \n ") << 0 << 2 << 0;
    }

    void reEditingText()
    {
        QFETCH(QString, committed);
        QFETCH(int, sizeKey);
        Fixture f;
        f.tools.setTool(Tool::Text);
        f.tools.press(QPointF(100, 100), Qt::NoModifier, 4);
        f.tools.commitText(QStringLiteral("Note"));
        auto *original = static_cast<TextAnnotation *>(f.document.items().first().get());
        QSignalSpy requested(&f.tools, &ToolController::textEditRequested);
        const QPointF inside = original->textRect().center();
        // With the Text tool, a press inside existing text edits that text instead of starting a
        // new one. The request carries the item's own position and text.
        QVERIFY(f.tools.press(inside, Qt::NoModifier, 4));
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.at(0).at(0).toPointF(), original->position);
        QCOMPARE(requested.at(0).at(1).toString(), QStringLiteral("Note"));
        // While the box is open the document names the edited item as hidden; the commit clears
        // this in every row, also when nothing changed.
        QCOMPARE(f.document.hidden(), original);
        if (sizeKey) {
            Style style = f.tools.style();
            // Key_4 minus Key_1 gives size 3.
            style.size = sizeKey - Qt::Key_1;
            f.tools.setStyle(style);
        }
        f.tools.commitText(committed);
        QCOMPARE(f.document.hidden(), nullptr);
        // QTEST takes the expected value from the named column of the current row, so steps and
        // items are not fetched above. The casts match the columns' type int.
        QTEST(int(f.document.undoStack()->count()), "steps");
        QTEST(int(f.document.items().size()), "items");
        if (!f.document.items().isEmpty()) {
            // Fetched again, because an edit may replace the item and leave the earlier pointer
            // out of date.
            auto *now = static_cast<TextAnnotation *>(f.document.items().first().get());
            QCOMPARE(now->text, committed);
            QCOMPARE(now->position, QPointF(98, 89.2));
        }
    }

    // Existing text can be edited while Select is active. The result is true only if this call
    // opened the edit, so the same point gives true and then false.
    void editTextAtWithSelect()
    {
        Fixture f;
        f.rectangle(QRectF(200, 200, 40, 40));
        f.tools.setTool(Tool::Text);
        f.tools.press(QPointF(100, 100), Qt::NoModifier, 4);
        f.tools.commitText(QStringLiteral("Note"));
        f.tools.setTool(Tool::Select);
        auto *text = static_cast<TextAnnotation *>(f.document.items().last().get());
        QVERIFY(!f.tools.editTextAt(QPointF(210, 210), 4)); // a rectangle is no text
        QVERIFY(f.tools.editTextAt(text->textRect().center(), 4));
        QVERIFY(!f.tools.editTextAt(text->textRect().center(), 4)); // already editing
    }

    // Unlike an item still being drawn, a moved item is already changed in the document. The
    // switch therefore has to finish the move as an undo step; dropping the gesture would leave a
    // shift of 10 units that undo could not take back.
    void aMoveInProgressSurvivesAToolSwitch()
    {
        Fixture f;
        BoxAnnotation *box = f.rectangle(QRectF(10, 10, 50, 30));
        f.tools.setTool(Tool::Select);
        f.tools.press(QPointF(10, 20), Qt::NoModifier, 4);
        f.tools.move(QPointF(20, 20), Qt::NoModifier);
        f.tools.setTool(Tool::Rectangle);
        QCOMPARE(f.document.undoStack()->undoText(), QStringLiteral("Move"));
        f.document.undoStack()->undo();
        QCOMPARE(box->rect, QRectF(10, 10, 50, 30));
    }

    void selectionFrameIsPainted()
    {
        Fixture f;
        BoxAnnotation *box = f.rectangle(QRectF(20, 20, 40, 40));
        f.tools.setTool(Tool::Select);
        QSignalSpy repaint(&f.tools, &ToolController::repaintNeeded);
        f.tools.select(box);
        const QRectF frame = box->boundingRect().adjusted(-2, -2, 2, 2);
        // The frame line runs 2 units outside the item's bounds. The overlay reports 4, which
        // leaves room for the line itself.
        QCOMPARE(f.tools.overlayRect(), box->boundingRect().adjusted(-4, -4, 4, 4));
        QVERIFY(repaint.last().at(0).toRectF().contains(f.tools.overlayRect()));
        QImage image(100, 100, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.scale(1, 1);
        f.tools.paintOverlay(&painter);
        painter.end();
        // A dashed accent line along the frame: some of its pixels are accent, none inside the item.
        int accent = 0;
        for (int x = int(frame.left()); x < int(frame.right()); ++x)
            accent += image.pixel(x, int(frame.top())) == qRgb(59, 130, 246);
        // Some accent pixels show that the line is there; fewer than the full width show that it
        // has gaps.
        QVERIFY(accent > 5 && accent < int(frame.width()));
        // Only the overlay was painted, not the document, so the middle of the item stays white.
        QCOMPARE(image.pixel(40, 40), qRgb(255, 255, 255));
    }
};

QTEST_MAIN(tst_ToolController)
#include "tst_ToolController.moc"
