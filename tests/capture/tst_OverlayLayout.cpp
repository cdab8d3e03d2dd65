// Where the capture overlay places its labels, magnifier, toolbar and More menu near the edges of
// a screen.
#include <QFont>
#include <QFontMetrics>
#include <QTest>

#include "capture/OverlayLayout.h"

using namespace ivoreld;

namespace
{

// Positions in the tests are relative to a screen at (0, 0), so its last column is 1279 and its
// last row 799.
const QSize kScreen(1280, 800);

// The metrics depend on the fonts installed, so the tests work out text heights from them and
// avoid fixed label sizes. QFont needs the application object, which is why this is a function
// called from the tests and not a global constant.
QFontMetrics metrics()
{
    QFont font;
    font.setPointSize(9);
    font.setBold(true);
    return QFontMetrics(font);
}

} // namespace

// The overlay functions are called with plain rectangles and font metrics, so no window has to be
// shown. Expected positions rest on fixed gaps to the pointer, selection, toolbar or screen edge.
class tst_OverlayLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void magnifierFlipsAtTheEdges_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<bool>("right");
        QTest::addColumn<bool>("below");
        // The two axes flip independently: the rows cover neither, one, the other and both.
        QTest::newRow("middle") << QPoint(600, 400) << true << true;
        QTest::newRow("right edge") << QPoint(1279, 400) << false << true;
        QTest::newRow("bottom edge") << QPoint(600, 799) << true << false;
        QTest::newRow("bottom-right corner") << QPoint(1279, 799) << false << false;
    }
    void magnifierFlipsAtTheEdges()
    {
        QFETCH(QPoint, pointer);
        QFETCH(bool, right);
        QFETCH(bool, below);
        const QRect m = overlay::magnifierRect(metrics(), pointer, kScreen);
        QVERIFY(m.width() >= overlay::kZoomBoxSize);
        QCOMPARE(m.height(), metrics().height() + 130);
        // The gap is 24 units on either side. QRect::right() and bottom() name the last unit
        // inside, so one is added to get the edge: at x = 1279 the flipped magnifier ends at 1255.
        if (right)
            QCOMPARE(m.left(), pointer.x() + 24);
        else
            QCOMPARE(m.right() + 1, pointer.x() - 24);
        if (below)
            QCOMPARE(m.top(), pointer.y() + 24);
        else
            QCOMPARE(m.bottom() + 1, pointer.y() - 24);
        QVERIFY(QRect(QPoint(0, 0), kScreen).contains(m));
    }

    // The toolbar is a window of its own over the overlay: a magnifier under it would be hidden.
    void magnifierMakesWayForTheToolbar_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QRect>("toolbar");
        QTest::addColumn<bool>("right");
        QTest::addColumn<bool>("below");
        // Below the pointer the magnifier would start at y = 524 and, being over 130 high, run
        // into the toolbar at 610. Above, it ends at 476 and is clear, so only the vertical side
        // changes.
        QTest::newRow("toolbar below the pointer") << QPoint(420, 500) << QRect(260, 610, 540, 110) << true << false;
        // To the right it would start at x = 444 and meet the toolbar at 450 both above and below
        // the pointer, so only moving to the left helps.
        QTest::newRow("toolbar right of the pointer") << QPoint(420, 500) << QRect(450, 300, 400, 400) << false << true;
        QTest::newRow("toolbar elsewhere") << QPoint(420, 500) << QRect(900, 100, 300, 80) << true << true;
        QTest::newRow("no toolbar") << QPoint(420, 500) << QRect() << true << true;
    }
    void magnifierMakesWayForTheToolbar()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QRect, toolbar);
        QFETCH(bool, right);
        QFETCH(bool, below);
        const QRect m = overlay::magnifierRect(metrics(), pointer, kScreen, toolbar);
        // An empty toolbar rectangle intersects nothing, so this also holds for the row without a
        // toolbar.
        QVERIFY(!m.intersects(toolbar));
        QCOMPARE(m.left() > pointer.x(), right);
        QCOMPARE(m.top() > pointer.y(), below);
        QVERIFY(QRect(QPoint(0, 0), kScreen).contains(m));
    }

    void sizeLabelSitsAboveOrInside()
    {
        const QFontMetrics fm = metrics();
        const QString text = QStringLiteral("300 × 200");
        const QRect above = overlay::sizeLabelRect(fm, QRect(100, 100, 300, 200), text, kScreen.width());
        // The label ends 4 units above the selection. With the selection at y = 0 there is no room
        // for that, and the same gap is applied inside its top edge.
        QCOMPARE(above.bottom() + 1 + 4, 100);
        QCOMPARE(above.left(), 100);
        const QRect inside = overlay::sizeLabelRect(fm, QRect(100, 0, 300, 200), text, kScreen.width());
        QCOMPARE(inside.top(), 4);
        // Near the right edge it is pulled back onto the screen.
        const QRect edge = overlay::sizeLabelRect(fm, QRect(1275, 100, 5, 5), text, kScreen.width());
        QCOMPARE(edge.right(), kScreen.width() - 1);
    }

    void hoverLabelIsElidedAndKeptOnScreen()
    {
        const QFontMetrics fm = metrics();
        // 200 wide letters are far too long for a label, which forces the text to be shortened;
        // U+2026 is the ellipsis that marks the cut.
        const QString text = overlay::hoverLabelText(fm, QString(200, QLatin1Char('W')));
        QVERIFY(text.endsWith(QChar(0x2026)));
        QVERIFY(fm.horizontalAdvance(text) <= overlay::kHoverLabelMaxWidth);
        const QRect label = overlay::hoverLabelRect(fm, QRect(1200, 790, 80, 10), text, kScreen);
        QVERIFY(QRect(QPoint(0, 0), kScreen).contains(label));
        // With enough room the label sits 8 units inside the window's corner: 10 + 8 and 20 + 8.
        QCOMPARE(overlay::hoverLabelRect(fm, QRect(10, 20, 500, 500), text, kScreen).topLeft(), QPoint(18, 28));
    }

    void hintIsCentredNearTheTop()
    {
        const QFontMetrics fm = metrics();
        const QString text = QStringLiteral("Drag to select an area");
        const QRect hint = overlay::hintRect(fm, text, kScreen.width());
        QCOMPARE(hint.top(), 24);
        // left + right is twice the centre, so a tolerance of 2 allows the label to be one unit
        // off, as halving an odd remainder requires.
        QVERIFY(qAbs((hint.left() + hint.right()) - (kScreen.width() - 1)) <= 2);
    }

    void toolbarGoesBelowAboveOrInside_data()
    {
        QTest::addColumn<QRect>("selection");
        QTest::addColumn<QPoint>("expected");
        // Right edges aligned, 8 units below the last row.
        QTest::newRow("below") << QRect(500, 100, 300, 200) << QPoint(400, 308);
        // Reaching the bottom: above, with a gap of 8.
        QTest::newRow("above") << QRect(500, 500, 300, 300) << QPoint(400, 452);
        // Filling the screen: inside, bottom-aligned 8 units above the selection's bottom edge.
        QTest::newRow("inside") << QRect(0, 0, 1280, 800) << QPoint(876, 752);
        // Near the left edge the toolbar is pulled onto the screen.
        QTest::newRow("left edge") << QRect(0, 100, 50, 50) << QPoint(4, 158);
    }
    void toolbarGoesBelowAboveOrInside()
    {
        QFETCH(QRect, selection);
        QFETCH(QPoint, expected);
        // For the first row, x is 800 - 400 and y is 300 + 8. In the second, 808 + 40 would pass
        // the bottom of the screen, so y becomes 500 - 8 - 40 = 452.
        QCOMPARE(overlay::toolbarPosition(QSize(400, 40), selection, kScreen), expected);
    }

    void moreMenuOpensBelowOrAboveTheToolbar()
    {
        const QSize menu(200, 120);
        const QRect button(700, 0, 60, 30);
        // The menu's right edge follows the button, 760 - 200 = 560, but its height follows the
        // toolbar: 340 + 4 = 344, not the button's bottom at 330.
        QCOMPARE(overlay::moreMenuPosition(menu, button.translated(0, 300), QRect(400, 300, 400, 40), kScreen),
            QPoint(560, 344));
        // Below the toolbar the menu would reach 744 + 120 = 864, past the screen, so it opens
        // above at 700 - 4 - 120 = 576.
        QCOMPARE(overlay::moreMenuPosition(menu, button.translated(0, 700), QRect(400, 700, 400, 40), kScreen),
            QPoint(560, 576));
        // Aligned with this button the menu would start at 1080 and touch the screen edge; the
        // margin of 4 moves it to 1076.
        QCOMPARE(overlay::moreMenuPosition(menu, QRect(1250, 700, 30, 30), QRect(900, 700, 380, 40), kScreen).x(),
            kScreen.width() - menu.width() - 4);
    }
};

// Supplies main() and creates the application object before the tests run, which the font metrics
// depend on.
QTEST_MAIN(tst_OverlayLayout)
#include "tst_OverlayLayout.moc"
