/*
 * Checks the values that a Style yields: its defaults, the sizes derived from its size step and
 * screen scale, its equality, and the text colour chosen to contrast with a given colour. Qt Test
 * runs a test once for each row of the function with the same name plus _data, and QFETCH and
 * QTEST find the columns by name. The expected numbers are written out in those tables, so a
 * change to a derived size must be made there as well.
 */
#include <QTest>

#include "annotate/Style.h"

using namespace ivoreld::annotate;

class tst_Style : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults()
    {
        const Style style;
        QCOMPARE(style.color, QColor(239, 68, 68));
        QCOMPARE(style.size, 1);
        QCOMPARE(style.filled, false);
    }

    void derivedSizes_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("stroke");
        QTest::addColumn<qreal>("highlighter");
        QTest::addColumn<qreal>("font");
        QTest::addColumn<qreal>("step");
        QTest::addColumn<qreal>("effect");
        // The values after the step are stroke, highlighter, font, step and effect, in the order
        // in which the columns were added.
        QTest::newRow("0") << 0 << 2.0 << 12.0 << 14.0 << 20.0 << 4.0;
        QTest::newRow("1") << 1 << 3.0 << 18.0 << 18.0 << 26.0 << 7.0;
        QTest::newRow("2") << 2 << 5.0 << 24.0 << 24.0 << 32.0 << 10.0;
        QTest::newRow("3") << 3 << 8.0 << 32.0 << 32.0 << 42.0 << 15.0;
        QTest::newRow("4") << 4 << 12.0 << 44.0 << 44.0 << 54.0 << 22.0;
        // Steps outside 0 to 4 take the nearest end, so 7 gives the values of row 4. The two int
        // limits below show that this holds without overflow.
        QTest::newRow("7 uses 4") << 7 << 12.0 << 44.0 << 44.0 << 54.0 << 22.0;
        QTest::newRow("-1 uses 0") << -1 << 2.0 << 12.0 << 14.0 << 20.0 << 4.0;
        QTest::newRow("huge") << std::numeric_limits<int>::max() << 12.0 << 44.0 << 44.0 << 54.0 << 22.0;
        QTest::newRow("most negative") << std::numeric_limits<int>::min() << 2.0 << 12.0 << 14.0 << 20.0 << 4.0;
    }

    void derivedSizes()
    {
        QFETCH(int, size);
        Style style;
        style.size = size;
        QTEST(style.strokeWidth(), "stroke");
        QTEST(style.highlighterWidth(), "highlighter");
        QTEST(style.fontPixelSize(), "font");
        QTEST(style.stepDiameter(), "step");
        QTEST(style.effectStrength(), "effect");
    }

    void sizesFollowTheScreen_data()
    {
        QTest::addColumn<qreal>("unitsPerScreenPixel");
        QTest::addColumn<qreal>("factor");

        QTest::newRow("a quarter shown") << 4.0 << 4.0;
        QTest::newRow("twice shown") << 0.5 << 0.5;
        // A factor that is not finite and positive would make sizes vanish, turn negative or
        // become unusable, so it counts as 1.
        QTest::newRow("zero counts as 1") << 0.0 << 1.0;
        QTest::newRow("negative counts as 1") << -2.0 << 1.0;
        QTest::newRow("infinite counts as 1") << qInf() << 1.0;
        QTest::newRow("not a number counts as 1") << qQNaN() << 1.0;
    }

    void sizesFollowTheScreen()
    {
        QFETCH(qreal, unitsPerScreenPixel);
        QFETCH(qreal, factor);
        for (int size = 0; size <= 4; ++size) {
            // This style keeps the default unitsPerScreenPixel and supplies the base sizes. At
            // step 1 with 0.5 units per screen pixel, the stroke is 3 × 0.5 = 1.5.
            Style seen;
            seen.size = size;
            Style scaled = seen;
            scaled.unitsPerScreenPixel = unitsPerScreenPixel;
            QCOMPARE(scaled.strokeWidth(), seen.strokeWidth() * factor);
            QCOMPARE(scaled.highlighterWidth(), seen.highlighterWidth() * factor);
            QCOMPARE(scaled.fontPixelSize(), seen.fontPixelSize() * factor);
            QCOMPARE(scaled.stepDiameter(), seen.stepDiameter() * factor);
            // Effects hide what is under them whatever the view.
            QCOMPARE(scaled.effectStrength(), seen.effectStrength());
        }
    }

    void equality()
    {
        const Style base;
        Style other = base;
        QVERIFY(base == other);
        other.color = QColor(239, 68, 69);
        QVERIFY(base != other);
        // Starting again from the base leaves one field different, so each comparison proves that
        // this field counts.
        other = base;
        other.size = 2;
        QVERIFY(base != other);
        other = base;
        other.filled = true;
        QVERIFY(base != other);
        other = base;
        other.unitsPerScreenPixel = 4;
        QVERIFY(base != other);
    }

    void contrastingColors_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QColor>("expected");
        const QColor dark(17, 24, 39);
        QTest::newRow("default red, luminance 119") << QColor(239, 68, 68) << QColor(Qt::white);
        QTest::newRow("yellow, 226") << QColor(255, 255, 0) << dark;
        QTest::newRow("white") << QColor(Qt::white) << dark;
        QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::white);
        // 0.299·150 + 0.587·150 + 0.114·150 = 150 is not above 150.
        QTest::newRow("grey 150 is not above") << QColor(150, 150, 150) << QColor(Qt::white);
        // The weights add up to 1, so a grey's luminance is its own level: 151 is above 150 and
        // gets the dark colour.
        QTest::newRow("grey 151") << QColor(151, 151, 151) << dark;
        // This colour is stored as HSV, so the choice must rest on its converted red, green and
        // blue.
        QTest::newRow("hsv yellow") << QColor::fromHsv(60, 255, 255) << dark;
    }

    void contrastingColors()
    {
        QFETCH(QColor, color);
        QTEST(contrastingColor(color), "expected");
    }
};

// No window or font is used, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_Style)
#include "tst_Style.moc"
