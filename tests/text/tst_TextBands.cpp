// Large images are read in bands on several cores: where the cuts go, and how the readings of the
// bands become one.
#include <QTest>

#include "text/TextBands.h"

using namespace ivoreld;

namespace
{

// A white image with black rows of ink: `lines` bands of `lineHeight` rows, `gap` rows apart,
// starting `gap` rows down.
QImage inkRows(int lines, int lineHeight, int gap)
{
    // The height counts one gap more than there are lines, so blank rows close the image as well:
    // ten lines of 10 rows with gaps of 12 give 12 + 10 * 22 = 232 rows.
    QImage image(200, gap + lines * (lineHeight + gap), QImage::Format_Grayscale8);
    image.fill(255);
    for (int line = 0; line < lines; ++line) {
        // Each line's single dark pixel per row sits one column further right than the last
        // line's. A width of 200 therefore has room for 180 lines before the column index would
        // leave the row.
        const int top = gap + line * (lineHeight + gap);
        for (int y = top; y < top + lineHeight; ++y)
            image.scanLine(y)[20 + line] = 0;
    }
    return image;
}

bool rowHasInk(const QImage &image, int y)
{
    const uchar *row = image.constScanLine(y);
    return std::any_of(row, row + image.width(), [](uchar value) { return value < 128; });
}

TextParagraph paragraph(const QList<QRect> &lineBoxes)
{
    // The box starts null. Uniting a null QRect with another gives the other, so the first line
    // sets the box and later ones only widen it.
    TextParagraph result;
    for (const QRect &box : lineBoxes) {
        result.lines.append(TextLine { { TextWord { QStringLiteral("word"), box, 90 } }, box });
        result.box = result.box.united(box);
    }
    return result;
}

} // namespace

class tst_TextBands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bandsAreCutInGapsWithEvenInk_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("bands");
        QTest::newRow("one band asked for") << inkRows(10, 10, 12) << 1 << 1;
        QTest::newRow("two") << inkRows(10, 10, 12) << 2 << 2;
        QTest::newRow("four") << inkRows(12, 10, 12) << 4 << 4;
        // A line read alone is read worse than among others.
        QTest::newRow("three lines a band at least") << inkRows(10, 10, 12) << 4 << 3;
        QTest::newRow("too few lines to cut") << inkRows(5, 10, 12) << 4 << 1;
        QTest::newRow("gaps too narrow to cut") << inkRows(10, 10, 3) << 4 << 1;
        QTest::newRow("one tall line") << inkRows(1, 300, 12) << 4 << 1;
    }
    void bandsAreCutInGapsWithEvenInk()
    {
        QFETCH(QImage, image);
        QFETCH(int, count);
        QFETCH(int, bands);
        const QList<QRect> cut = readingBands(image, count);
        QCOMPARE(cut.size(), bands);
        // Together the bands are the whole image, top to bottom, each the image's full width.
        int next = 0;
        QList<int> inkPerBand;
        for (const QRect &band : cut) {
            QCOMPARE(band.top(), next);
            QCOMPARE(band.width(), image.width());
            // A cut never runs through ink.
            if (band.top() > 0)
                QVERIFY(!rowHasInk(image, band.top()) && !rowHasInk(image, band.top() - 1));
            int ink = 0;
            for (int y = band.top(); y <= band.bottom(); ++y)
                ink += rowHasInk(image, y);
            inkPerBand.append(ink);
            next = band.bottom() + 1;
        }
        QCOMPARE(next, image.height());
        // Even shares, give or take one line.
        const auto [fewest, most] = std::minmax_element(inkPerBand.begin(), inkPerBand.end());
        QVERIFY2(*most - *fewest <= 10 || bands == 1, qPrintable(QString::number(*most - *fewest)));
    }

    void aBlankImageHasNoBands()
    {
        QImage blank(100, 100, QImage::Format_Grayscale8);
        blank.fill(250);
        QVERIFY(readingBands(blank, 4).isEmpty());
    }

    void paragraphsPartedByACutAreJoined_data()
    {
        QTest::addColumn<QList<QRect>>("before");
        QTest::addColumn<QList<QRect>>("after");
        QTest::addColumn<int>("paragraphs");
        // The lines fill rows 0 to 19 and 30 to 49, which makes a spacing of 30. The next line is
        // expected at 60; 66 is still taken as the same paragraph, 90 is not.
        const QList<QRect> twoLines { QRect(10, 0, 300, 20), QRect(10, 30, 280, 20) };
        QTest::newRow("next line at the paragraph's spacing")
            << twoLines << QList<QRect> { QRect(10, 60, 250, 20) } << 1;
        QTest::newRow("a descender's slack") << twoLines << QList<QRect> { QRect(10, 66, 250, 20) } << 1;
        QTest::newRow("an empty line between") << twoLines << QList<QRect> { QRect(10, 90, 250, 20) } << 2;
        QTest::newRow("beside, not below") << twoLines << QList<QRect> { QRect(400, 60, 250, 20) } << 2;
        // A single line has no spacing of its own to compare with. Here the blank space is 8 rows
        // beside a line height of 20.
        QTest::newRow("one-line paragraph, next line close")
            << QList<QRect> { QRect(10, 0, 300, 20) } << QList<QRect> { QRect(10, 28, 250, 20) } << 1;
    }
    void paragraphsPartedByACutAreJoined()
    {
        QFETCH(QList<QRect>, before);
        QFETCH(QList<QRect>, after);
        QFETCH(int, paragraphs);
        const TextParagraph tail = paragraph({ QRect(10, 200, 100, 20) });
        const QList<TextParagraph> joined = joinedBands({ { paragraph(before) }, { paragraph(after), tail } });
        // The tail always counts as one paragraph. The other two give one when joined and two when
        // not.
        QCOMPARE(joined.size(), paragraphs + 1);
        QCOMPARE(joined.first().lines.size(), paragraphs == 1 ? before.size() + after.size() : before.size());
        QVERIFY(joined.first().box.contains(joined.first().lines.last().box));
        // The band's later paragraphs are never joined to anything.
        QCOMPARE(joined.last().box, tail.box);
    }
};

QTEST_APPLESS_MAIN(tst_TextBands)

#include "tst_TextBands.moc"
