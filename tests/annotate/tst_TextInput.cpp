// The in-place text box: how it ends, how it grows with its text, and how it takes the item's look.
#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "annotate/TextInput.h"

using namespace ivoreld::annotate;

namespace
{

// A window like the hosts': the box over a canvas, and a window action on the keys that end the box.
struct Host {
    // The window must be declared before its children. Members are destroyed in reverse order, so
    // the line edit leaves the window first; otherwise the window would try to delete a member.
    QWidget window;
    QLineEdit elsewhere { &window }; // somewhere else the focus can go
    // Created with the window as its parent, which deletes it; the host itself must not.
    TextInput *box;
    int actions = 0;

    explicit Host(const Style &style = Style(), qreal scale = 1.0)
        : box(new TextInput(style, scale, &window))
    {
        window.resize(600, 400);
        elsewhere.move(0, 300);
        // These are the very keys that end the box. If the box let one through to the window's
        // shortcuts, the action would run and the count would show it.
        for (const QKeySequence &keys : { QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::Key_Escape),
                 QKeySequence(Qt::CTRL | Qt::Key_Enter) }) {
            auto *action = new QAction(&window);
            action->setShortcut(keys);
            // The lambda holds this host's address, so a host must stay where it was built.
            QObject::connect(action, &QAction::triggered, &window, [this] { ++actions; });
            window.addAction(action);
        }
        box->placeAt(QPoint(40, 50));
        window.show();
        // Only a widget in the active window really gets the focus, so the window is shown and
        // activated before the box asks for it. Without this the tests of focus loss would have
        // nothing to lose.
        QApplication::setActiveWindow(&window);
        box->setFocus();
    }
};

// Works out the box's size independently, from the font and the lines. The width is the widest
// line plus one M, but at least four Ms; the height is one line spacing per line. Both are rounded
// up before 4 pixels are added. With an M of 20, a line of 30 gives max(80, 50) + 4 = 84, and a
// line of 100 gives 120 + 4 = 124.
QSize expectedSize(const QFont &font, const QStringList &lines)
{
    const QFontMetricsF metrics(font);
    const qreal em = metrics.horizontalAdvance(QStringLiteral("M"));
    qreal widest = 0;
    for (const QString &line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return QSize(
        int(std::ceil(std::max(4 * em, widest + em))) + 4, int(std::ceil(lines.size() * metrics.lineSpacing())) + 4);
}

} // namespace

// Each test builds its own box, so no text, focus or signal count passes from one to the next.
class tst_TextInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keysEndTheBoxOnce_data();
    void keysEndTheBoxOnce();
    void plainReturnStartsANewLine();
    void focusLossEndsTheBoxUnlessAPopupTookIt();
    void tabMovesTheFocus();
    void secondFinishIsIgnored();
    void boxGrowsWithItsText_data();
    void boxGrowsWithItsText();
    void fontFollowsSizeStepAndZoom_data();
    void fontFollowsSizeStepAndZoom();
    void coloursFollowTheStyle_data();
    void coloursFollowTheStyle();
    void placedSoThatTheTextStartsAtThePoint();
};

// Keypad Enter is a key of its own and brings the keypad modifier along, so a check for exactly
// Control and Return would miss it.
void tst_TextInput::keysEndTheBoxOnce_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Escape keeps the text") << int(Qt::Key_Escape) << Qt::KeyboardModifiers();
    QTest::newRow("Control+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Control+Enter on the keypad")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::KeypadModifier);
}

// Escape does not discard anything: like the other keys it hands over the typed text through the
// signal. The box keeps its text and still exists afterwards, which is why the key can be sent a
// second time.
void tst_TextInput::keysEndTheBoxOnce()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);

    Host host;
    QSignalSpy finished(host.box, &TextInput::finished);
    QTest::keyClicks(host.box, QStringLiteral("Label"));
    QTest::keyClick(host.box, Qt::Key(key), modifiers);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("Label"));
    QVERIFY(host.box->isDone());
    // The key was the box's: the window's action did not run.
    QCOMPARE(host.actions, 0);
    QCOMPARE(host.box->toPlainText(), QStringLiteral("Label"));

    // Once only, also when the same key comes again.
    QTest::keyClick(host.box, Qt::Key(key), modifiers);
    QCOMPARE(finished.size(), 1);
}

// Return and keypad Enter without Control only add line breaks. Two Returns after "first" leave an
// empty line, and the Enter after "third" leaves a trailing break, which the finished text keeps
// untrimmed.
void tst_TextInput::plainReturnStartsANewLine()
{
    Host host;
    QSignalSpy finished(host.box, &TextInput::finished);
    QTest::keyClicks(host.box, QStringLiteral("first"));
    QTest::keyClick(host.box, Qt::Key_Return);
    QTest::keyClick(host.box, Qt::Key_Return);
    QTest::keyClicks(host.box, QStringLiteral("third"));
    QTest::keyClick(host.box, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(finished.size(), 0);
    QTest::keyClick(host.box, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("first\n\nthird\n"));
    QCOMPARE(host.actions, 0);
}

void tst_TextInput::focusLossEndsTheBoxUnlessAPopupTookIt()
{
    Host host;
    QSignalSpy finished(host.box, &TextInput::finished);
    QTest::keyClicks(host.box, QStringLiteral("abc"));

    // A context menu or another window only interrupts the typing.
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    // Sending the event directly tests the reason alone: the focus does not move, so the box still
    // has it to lose in the last step.
    QApplication::sendEvent(host.box, &popup);
    QFocusEvent otherWindow(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(host.box, &otherWindow);
    QCOMPARE(finished.size(), 0);

    // A click elsewhere in the window ends it.
    host.elsewhere.setFocus(Qt::MouseFocusReason);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("abc"));
}

// Tab must not be typed into the text. It moves the focus on, and that loss ends the box, so the
// result is "a" with no tab character.
void tst_TextInput::tabMovesTheFocus()
{
    Host host;
    QSignalSpy finished(host.box, &TextInput::finished);
    QTest::keyClicks(host.box, QStringLiteral("a"));
    QTest::keyClick(host.box, Qt::Key_Tab);
    QVERIFY(!host.box->hasFocus());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("a"));
}

// Finishes twice by call, then by key and by loss of focus. Whichever way comes first wins; a
// second signal could make a receiver handle the same text twice.
void tst_TextInput::secondFinishIsIgnored()
{
    Host host;
    QSignalSpy finished(host.box, &TextInput::finished);
    host.box->setPlainText(QStringLiteral("one\ntwo"));
    host.box->finish();
    host.box->finish();
    QTest::keyClick(host.box, Qt::Key_Escape);
    host.elsewhere.setFocus();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("one\ntwo"));
}

// The lines are split by hand so that the expected size does not depend on the box. Empty text
// still counts as one line, and "x\n" counts as two.
void tst_TextInput::boxGrowsWithItsText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty: four Ms wide, one line high") << QString() << QStringList { QString() };
    QTest::newRow("short word") << QStringLiteral("ab") << QStringList { QStringLiteral("ab") };
    QTest::newRow("long line") << QStringLiteral("A label of some length")
                               << QStringList { QStringLiteral("A label of some length") };
    QTest::newRow("three lines, the widest in the middle") << QStringLiteral(
        "x\nwider line\ny") << QStringList { QStringLiteral("x"), QStringLiteral("wider line"), QStringLiteral("y") };
    QTest::newRow("trailing empty line") << QStringLiteral("x\n") << QStringList { QStringLiteral("x"), QString() };
}

void tst_TextInput::boxGrowsWithItsText()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, lines);

    Host host(Style { QColor(59, 130, 246), 2, false });
    const QSize empty = host.box->size();
    // Typing key by key makes the box resize with every change, as in real use, instead of once
    // for the whole text.
    for (const QChar c : typed) {
        if (c == QLatin1Char('\n'))
            QTest::keyClick(host.box, Qt::Key_Return);
        else
            QTest::keyClicks(host.box, QString(c));
    }
    QCOMPARE(host.box->toPlainText(), typed);
    QCOMPARE(host.box->size(), expectedSize(host.box->font(), lines));
    QVERIFY(host.box->width() >= empty.width());
    // The whole text stays in view: nothing scrolled away.
    QCOMPARE(host.box->verticalScrollBar()->value(), 0);
    QCOMPARE(host.box->horizontalScrollBar()->value(), 0);
}

// The pixel size is the step's font size times the scale, rounded, and at least 1. Step 0 is 14
// pixels: at 1.25 that is 17.5, so 18; at 0.01 it is 0.14, which would round to 0, a size QFont
// does not accept.
void tst_TextInput::fontFollowsSizeStepAndZoom_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<int>("pixelSize");
    QTest::newRow("overlay, step 1") << 1 << 1.0 << 18;
    QTest::newRow("editor at zoom 2, step 1") << 1 << 2.0 << 36;
    QTest::newRow("zoom 1.25, step 0: 17.5 rounds up") << 0 << 1.25 << 18;
    QTest::newRow("zoom 0.5, step 4") << 4 << 0.5 << 22;
    QTest::newRow("tiny zoom: at least one pixel") << 0 << 0.01 << 1;
}

void tst_TextInput::fontFollowsSizeStepAndZoom()
{
    QFETCH(int, size);
    QFETCH(qreal, scale);
    QFETCH(int, pixelSize);

    // Built at step 0 and then restyled, so the new font must come from setTextStyle, using the
    // scale given here.
    TextInput box(Style { QColor(239, 68, 68), 0, false }, scale);
    box.setTextStyle(Style { QColor(239, 68, 68), size, false });
    QCOMPARE(box.font().pixelSize(), pixelSize);
    QCOMPARE(box.font().weight(), QFont::Bold);
    QCOMPARE(box.textStyle().size, size);
}

// Colours in the sheet are written as alpha, red, green, blue: #ffef4444 is opaque 239, 68, 68.
// Outlined text takes the style's colour; a filled box uses that colour as background and a
// contrasting one for text and border. The sheet is compared as a whole string, so even a change
// in spacing must be repeated here.
void tst_TextInput::coloursFollowTheStyle_data()
{
    QTest::addColumn<Style>("style");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QString>("sheet");
    QTest::newRow("outlined: transparent box")
        << Style { QColor(239, 68, 68), 1, false } << QColor(0, 0, 0, 0)
        << QStringLiteral("QPlainTextEdit { color: #ffef4444; background: #00000000; border: 1px dashed #ffffffff; "
                          "selection-background-color: rgb(59, 130, 246); }");
    QTest::newRow("filled label on yellow")
        << Style { QColor(234, 179, 8), 1, true } << QColor(234, 179, 8)
        << QStringLiteral("QPlainTextEdit { color: #ff111827; background: #ffeab308; border: 1px dashed #ff111827; "
                          "selection-background-color: rgb(59, 130, 246); }");
}

void tst_TextInput::coloursFollowTheStyle()
{
    QFETCH(Style, style);
    QFETCH(QColor, background);
    QFETCH(QString, sheet);

    Host host(Style { QColor(59, 130, 246), 0, false });
    const QSize small = host.box->size();
    host.box->setTextStyle(style);
    QCOMPARE(host.box->styleSheet(), sheet);
    // Going from step 0 to step 1 enlarges the font from 14 to 18 pixels, so even the empty box
    // must widen at once.
    QVERIFY(host.box->width() > small.width());

    // What is on screen: the inside of the box in the background colour, over a window that is not.
    QPalette palette = host.window.palette();
    // A green that neither row uses shows whether the window is visible through the box.
    palette.setColor(QPalette::Window, QColor(0, 128, 0));
    host.window.setPalette(palette);
    host.window.setAutoFillBackground(true);
    const QImage shot = host.window.grab().toImage();
    // A point near the right edge at half height lies inside the border and away from the cursor,
    // which stands at the left of an empty box. With a width of 100 it is 95 pixels from the left
    // edge.
    const QPoint inside = host.box->geometry().center() + QPoint(host.box->width() / 2 - 4, 0);
    const QColor seen = shot.pixelColor(inside);
    // With zero alpha the box paints nothing, so the window's green is expected there.
    QCOMPARE(seen, background.alpha() ? background : QColor(0, 128, 0));
}

// The box sits one pixel left of and above the given point, as much as its border is wide.
void tst_TextInput::placedSoThatTheTextStartsAtThePoint()
{
    Host host;
    host.box->placeAt(QPoint(100, 70));
    QCOMPARE(host.box->pos(), QPoint(99, 69));
}

// Widgets need a full QApplication, which this main creates.
QTEST_MAIN(tst_TextInput)
#include "tst_TextInput.moc"
