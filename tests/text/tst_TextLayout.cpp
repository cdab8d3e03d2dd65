// The text a reading puts on the clipboard: how words, lines and paragraphs become plain text.
#include <QRegularExpression>
#include <QTest>

#include "text/TextLayout.h"

using namespace ivoreld;

namespace
{

// "a b|c d||e" → paragraphs split at "||", lines at "|", words at spaces; boxes one per word in a row,
// 10 px high. "~N" is no word but a gap of N more pixels.
QList<TextParagraph> layout(const QString &description)
{
    QList<TextParagraph> paragraphs;
    int y = 0;
    // The double bar has to be split first. Splitting at single bars right away would turn each
    // paragraph break into an empty line.
    for (const QString &block : description.split(QStringLiteral("||"))) {
        TextParagraph paragraph;
        for (const QString &lineText : block.split(QLatin1Char('|'))) {
            TextLine line;
            int x = 0;
            for (const QString &word : lineText.split(QLatin1Char(' '))) {
                if (word.startsWith(QLatin1Char('~'))) {
                    // The position already stands 5 pixels past the previous word, so "~300"
                    // leaves 305 blank pixels between two words.
                    x += word.mid(1).toInt();
                    continue;
                }
                // A character counts as 10 pixels. "Hello world" gives boxes from 0 to 50 and from
                // 55 to 105.
                line.words.append(TextWord { word, QRect(x, y, 10 * int(word.size()), 10), 90 });
                x += 10 * int(word.size()) + 5;
            }
            for (const TextWord &word : std::as_const(line.words))
                line.box = line.box.united(word.box);
            paragraph.box = paragraph.box.united(line.box);
            paragraph.lines.append(line);
            y += 12;
        }
        paragraphs.append(paragraph);
        // Lines are 10 high and 12 apart. With this extra step the next paragraph starts 24 below
        // the top of the last line, or 14 blank rows after it.
        y += 12;
    }
    return paragraphs;
}

} // namespace

class tst_TextLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plainTextKeepsLinesAndParagraphs_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("text");
        QTest::newRow("one line") << "Hello world"
                                  << "Hello world";
        QTest::newRow("lines") << "first line|second line"
                               << "first line\nsecond line";
        QTest::newRow("paragraphs") << "one|two||three"
                                    << "one\ntwo\n\nthree";
        // The rest of the parted word moves up to the line with the hyphen, and the line break
        // then follows the whole word.
        QTest::newRow("hyphenated word is joined") << "a hyphen-|ated word"
                                                   << "a hyphenated\nword";
        // Here the second line has nothing left once its word has moved up, and no empty line may
        // stay behind.
        QTest::newRow("hyphenated word alone on the next line") << "exam-|ple"
                                                                << "example";
        QTest::newRow("dash before a capital is kept") << "Jean-|Paul"
                                                       << "Jean-\nPaul";
        QTest::newRow("option dash is kept") << "run with --|verbose"
                                             << "run with --\nverbose";
        QTest::newRow("lone dash is kept") << "a -|b"
                                           << "a -\nb";
        QTest::newRow("no joining across paragraphs") << "exam-||ple"
                                                      << "exam-\n\nple";
        // Splitting at each space turns runs of spaces into words with empty text and no width.
        // The plain text must not show them as blanks at either end.
        QTest::newRow("padding trimmed") << " padded   |  words "
                                         << "padded\nwords";
    }
    void plainTextKeepsLinesAndParagraphs()
    {
        QFETCH(QString, layout);
        QFETCH(QString, text);
        // The fetched variable hides the helper of the same name, so the helper is reached through
        // the global scope.
        QCOMPARE(plainText(::layout(layout)), text);
    }

    void columnsAreReadOneAfterTheOther_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("text");
        // The right column starts at 510, 460 and 483 in the three rows, and the left one ends at
        // 205 at the furthest. The edges are ragged, but the strip from 205 to 460 is blank in all
        // rows.
        QTest::newRow("two columns of prose")
            << "the left column begins ~300 and the right one|goes on down here ~300 beside it for a|to its end "
               "~388 while"
            << "the left column begins\ngoes on down here\nto its end\n\nand the right one\nbeside it for a\nwhile";
        // The three cells of both rows start at 0, 205 and 410, and each holds three words.
        QTest::newRow("three columns") << "one two six ~100 ten add few ~100 the end now|red big sky ~100 sea low air "
                                          "~100 sun hot day"
                                       << "one two six\nred big sky\n\nten add few\nsea low air\n\nthe end now\nsun "
                                          "hot day";
        // Both rows have a wide gap here too, yet the short cells belong together across the row,
        // so a shared gap alone must not make columns.
        QTest::newRow("a table's cells stay rows") << "report.pdf ~200 42 kB|notes.txt ~200 1 kB"
                                                   << "report.pdf 42 kB\nnotes.txt 1 kB";
        QTest::newRow("a form stays rows") << "User name: ~150 alice|Home folder: ~150 /home/alice"
                                           << "User name: alice\nHome folder: /home/alice";
        // Only the first of the two rows has the gap, so no blank strip runs down the whole text.
        QTest::newRow("one wide gap is no column") << "see the value ~300 on the right side|and nothing else here"
                                                   << "see the value on the right side\nand nothing else here";
        QTest::newRow("ordinary spacing") << "words with spaces|and more words"
                                          << "words with spaces\nand more words";
    }
    void columnsAreReadOneAfterTheOther()
    {
        QFETCH(QString, layout);
        QFETCH(QString, text);
        const QList<TextParagraph> separated = columnsSeparated(::layout(layout));
        QCOMPARE(plainText(separated), text);
        // Every word keeps its box: what is redacted or copied is still where it was.
        int words = 0;
        for (const TextParagraph &paragraph : separated) {
            for (const TextLine &line : paragraph.lines) {
                words += int(line.words.size());
                for (const TextWord &word : line.words)
                    QVERIFY(paragraph.box.contains(word.box));
            }
        }
        // The expected count comes from the description itself. The gap marks are removed first,
        // or they would be counted as words; equal numbers mean that no word was lost or doubled
        // in the reordering. The text is copied because remove() changes it in place.
        QCOMPARE(words,
            int(QString(layout)
                    .remove(QRegularExpression(QStringLiteral("~\\d+")))
                    .split(QRegularExpression(QStringLiteral("[ |]+")), Qt::SkipEmptyParts)
                    .size()));
    }

    void wordsInsideAreasAreLeftOut()
    {
        const QList<TextParagraph> paragraphs = layout(QStringLiteral("keep this|noise noise||gone"));
        // The second line's words and the last paragraph lie in these areas.
        const QList<TextParagraph> kept = withoutWordsIn(paragraphs, { QRect(0, 12, 200, 10), QRect(0, 36, 60, 10) });
        QCOMPARE(plainText(kept), QStringLiteral("keep this"));
        // A line or paragraph that has lost all its words must go too, or empty ones would still
        // be counted here.
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().lines.size(), 1);
    }

    void scalingMapsBoxesBack()
    {
        QList<TextParagraph> paragraphs;
        paragraphs.append(TextParagraph {
            { TextLine { { TextWord { QStringLiteral("w"), QRect(30, 60, 30, 15), 80 } }, QRect(30, 60, 30, 15) } },
            QRect(30, 60, 30, 15) });
        // All values divide by three without a rest: 30, 60, 30 and 15 become 10, 20, 10 and 5.
        // The word's box and the paragraph's box are stored apart, so both are checked.
        const QList<TextParagraph> scaled = scaledLayout(paragraphs, 1.0 / 3);
        QCOMPARE(scaled.first().lines.first().words.first().box, QRect(10, 20, 10, 5));
        QCOMPARE(scaled.first().box, QRect(10, 20, 10, 5));
    }
};

QTEST_GUILESS_MAIN(tst_TextLayout)
#include "tst_TextLayout.moc"
