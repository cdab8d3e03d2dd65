// Text read from rendered interface text by the program's engine: the words, their order, their
// boxes, and the failures a user can meet.
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "support/TextSamples.h"
#include "text/TextEngine.h"
#include "text/TextImage.h"
#include "text/TextRecognizer.h"

using namespace ivoreld;
using namespace ivoreld::test;

// Most tests share one engine, which initTestCase makes before the first of them runs. The tests
// about a missing engine or missing language data pass their own, so the shared one stays usable
// whatever their order.
class tst_TextRecognition : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TextEngine> m_engine;

    TextOutcome read(const QImage &image)
    {
        // The image's own pixel ratio is passed on, so an image drawn at ratio 2 is read as such.
        // Without a progress object the reading can be neither watched nor cancelled.
        return readTextAndCodes(m_engine.get(), image, image.devicePixelRatio(), { QStringLiteral("eng") }, nullptr);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A QSKIP in initTestCase skips every test of the class, so the tests below can use the
        // engine without checking for null and can count on English data.
        m_engine = createTextEngine();
        if (!m_engine)
            QSKIP("Built without a text engine");
        if (!m_engine->installedLanguages().contains(QStringLiteral("eng")))
            QSKIP("No English language data: install tesseract-ocr-eng");
    }

    void readsRenderedInterfaceText_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<double>("ratio");
        // Each font in both themes and at both pixel ratios, paired differently per font so that every
        // theme meets every ratio; the benchmark measures the full product.
        const QStringList families { QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono"),
            QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Serif") };
        for (qsizetype f = 0; f < families.size(); ++f) {
            for (int size : { 10, 11, 12, 14, 20, 48 }) {
                for (bool dark : { false, true }) {
                    // For fonts at even positions dark goes with ratio 2 and light with ratio 1;
                    // for those at odd positions it is the other way round. That gives 4 fonts * 6
                    // sizes * 2 themes = 48 rows instead of 96.
                    const double ratio = (dark == (f % 2 == 0)) ? 2.0 : 1.0;
                    const QString name = QStringLiteral("%1 %2px %3 @%4")
                                             .arg(families.at(f))
                                             .arg(size)
                                             .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                             .arg(ratio);
                    QTest::newRow(qPrintable(name)) << families.at(f) << size << dark << ratio;
                }
            }
        }
    }
    void readsRenderedInterfaceText()
    {
        QFETCH(QString, family);
        QFETCH(int, size);
        QFETCH(bool, dark);
        QFETCH(double, ratio);
        const QStringList truth = sampleLines();
        const QImage image = renderLines(truth, family, size, dark ? darkTheme() : lightTheme(), ratio);
        const TextOutcome outcome = read(image);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const double accuracy = characterAccuracy(outcome.text, truth.join(QLatin1Char('\n')));
        // The figure is logged for passing rows as well, so a slow loss of accuracy can be seen
        // before it reaches the limit.
        qInfo("accuracy %s %d px %s @%g: %.4f", qPrintable(family), size, dark ? "dark" : "light", ratio, accuracy);
        // Screen text below 12 px is hard for any reader; above it, nearly every character counts.
        const double wanted = size >= 12 ? 0.98 : 0.95;
        QVERIFY2(accuracy >= wanted, qPrintable(QStringLiteral("%1 read as:\n%2").arg(accuracy).arg(outcome.text)));
        // One line of text per line drawn, in order.
        QCOMPARE(outcome.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), truth.size());
    }

    void columnsAreReadOneAfterTheOther()
    {
        const QStringList left { QStringLiteral("Left column first line"), QStringLiteral("left column second line"),
            QStringLiteral("left column third line") };
        const QStringList right { QStringLiteral("Right column first line"), QStringLiteral("right column second line"),
            QStringLiteral("right column third line") };
        const QImage leftImage = renderLines(left, QStringLiteral("DejaVu Sans"), 14, lightTheme());
        const QImage rightImage = renderLines(right, QStringLiteral("DejaVu Sans"), 14, lightTheme());
        // The two pictures stand side by side with 320 blank pixels between them. The height of
        // the left one serves for both, as each has three lines in the same font and size.
        QImage page(leftImage.width() + 320 + rightImage.width(), leftImage.height(), QImage::Format_RGB32);
        // QImage leaves the pixels of a new image unset, so the ground has to be filled before
        // anything is drawn on it.
        page.fill(lightTheme().ground);
        QPainter painter(&page);
        painter.drawImage(0, 0, leftImage);
        painter.drawImage(leftImage.width() + 320, 0, rightImage);
        // The painter must be done with the page before the page is read.
        painter.end();

        const QString text = read(page).text;
        // With line breaks turned into spaces, the three lines of a column must follow each other
        // as one run; a word from the other column in between would break the match. The copy
        // keeps the original text for the failure messages.
        const QString joined = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // The rows line up, which the engine alone reads across as one line each.
        QVERIFY2(joined.contains(left.join(QLatin1Char(' '))), qPrintable(text));
        QVERIFY2(joined.contains(right.join(QLatin1Char(' '))), qPrintable(text));
        // The end of the left column has to come before the start of the right one, which reading
        // row by row would turn around.
        QVERIFY2(text.indexOf(QStringLiteral("left column third")) < text.indexOf(QStringLiteral("Right column first")),
            qPrintable(text));
    }

    // A dark terminal beside a light dialog: each is read in its own colours.
    void darkAndLightAreasAreReadTogether()
    {
        const QStringList terminal { QStringLiteral("user@host:~$ ls -la /etc") };
        const QStringList dialog { QStringLiteral("Apply these settings now?") };
        const QImage dark = renderLines(terminal, QStringLiteral("DejaVu Sans Mono"), 13, darkTheme());
        const QImage light = renderLines(dialog, QStringLiteral("DejaVu Sans"), 13, lightTheme());
        // The page is as wide as the wider picture, and 60 rows of light ground part the two
        // areas.
        QImage page(std::max(dark.width(), light.width()), dark.height() + light.height() + 60, QImage::Format_RGB32);
        page.fill(lightTheme().ground);
        QPainter painter(&page);
        // The dark ground is drawn across the whole page first, so the terminal area reaches the
        // right edge even when its picture is the narrower one.
        painter.fillRect(0, 0, page.width(), dark.height(), darkTheme().ground);
        painter.drawImage(0, 0, dark);
        painter.drawImage(0, dark.height() + 60, light);
        painter.end();

        const QString text = read(page).text;
        QVERIFY2(text.contains(terminal.first()), qPrintable(text));
        QVERIFY2(text.contains(dialog.first()), qPrintable(text));
        // Both texts were found by the checks above, so neither index is -1 and the comparison is
        // only about their order.
        QVERIFY2(text.indexOf(terminal.first()) < text.indexOf(dialog.first()), qPrintable(text));
    }

    // The boxes are where the words are on the capture, whatever scale the engine read it at.
    // A window on a desktop of the other brightness, placed so that its text begins a few pixels
    // inside an area that is mostly desktop: the first letters of each line are read as well.
    void aWindowIsReadUpToItsEdge_data()
    {
        QTest::addColumn<bool>("darkDesktop");
        QTest::newRow("light window on a dark desktop") << true;
        QTest::newRow("dark window on a light desktop") << false;
    }
    void aWindowIsReadUpToItsEdge()
    {
        QFETCH(bool, darkDesktop);
        const QStringList truth = sampleLines();
        // The window takes the theme opposite to the desktop, so its edge is also a change of
        // brightness.
        const TextTheme window = darkDesktop ? lightTheme() : darkTheme();
        const QImage picture = renderLines(truth, QStringLiteral("DejaVu Sans"), 14, window);
        // The desktop is 200 pixels larger each way. With the window at 126, 78 this leaves 126
        // pixels to its left, 74 to its right, 78 above and 122 below.
        QImage desktop(picture.width() + 200, picture.height() + 200, QImage::Format_RGB32);
        desktop.fill(darkDesktop ? QColor(24, 26, 32) : QColor(236, 238, 242));
        // The unnamed painter lives only until the end of this statement, so the desktop is
        // finished before it is read.
        QPainter(&desktop).drawImage(126, 78, picture);

        const TextOutcome outcome = read(desktop);
        QVERIFY2(characterAccuracy(outcome.text, truth.join(QLatin1Char('\n'))) >= 0.98, qPrintable(outcome.text));
        QCOMPARE(outcome.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), truth.size());
    }

    void wordBoxesLieOnTheCapture_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::newRow("ratio 1") << 1.0;
        QTest::newRow("ratio 2") << 2.0;
    }
    void wordBoxesLieOnTheCapture()
    {
        QFETCH(double, ratio);
        const QImage image = renderLines(
            { QStringLiteral("alpha bravo charlie") }, QStringLiteral("DejaVu Sans"), 16, lightTheme(), ratio);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(16);
        const QFontMetrics metrics(font);
        // renderLines puts the line one font size in from the corner.
        const int margin = 16;
        // The space belongs to the measured prefix, so the rectangle begins where the first letter
        // of "bravo" does.
        const QRect bravo = QRect(margin + metrics.horizontalAdvance(QStringLiteral("alpha ")), margin,
            metrics.horizontalAdvance(QStringLiteral("bravo")), metrics.height());
        // Fonts are measured in logical pixels, while the boxes found count the pixels of the
        // image. At ratio 2 the margin of 16 becomes 32, and the size doubles too.
        const QRect expected(bravo.topLeft() * ratio, bravo.size() * ratio);

        const TextOutcome outcome = read(image);
        QCOMPARE(outcome.paragraphs.size(), 1);
        QCOMPARE(outcome.paragraphs.first().lines.size(), 1);
        const QList<TextWord> words = outcome.paragraphs.first().lines.first().words;
        // The word is picked by its position below, so the count has to be right first.
        QCOMPARE(words.size(), 3);
        QCOMPARE(words.at(1).text, QStringLiteral("bravo"));
        QVERIFY(words.at(1).confidence > 80);
        const QRect found = words.at(1).box;
        const QRect overlap = found.intersected(expected);
        // The expected box has the font's full height. The overlap is therefore measured against
        // the box found, which may be lower: at least 60 percent of it must lie inside the
        // expected one. The centres may differ sideways by 3 pixels at ratio 1 and by 6 at ratio
        // 2.
        QVERIFY2(overlap.width() * overlap.height() >= 0.6 * found.width() * found.height()
                && std::abs(found.center().x() - expected.center().x()) <= 3 * ratio,
            qPrintable(QStringLiteral("found %1,%2 %3x%4 expected %5,%6 %7x%8")
                           .arg(found.x())
                           .arg(found.y())
                           .arg(found.width())
                           .arg(found.height())
                           .arg(expected.x())
                           .arg(expected.y())
                           .arg(expected.width())
                           .arg(expected.height())));
    }

    void emptyOrOneColourSelectionHasNoText_data()
    {
        QTest::addColumn<QImage>("image");
        QImage white(800, 600, QImage::Format_RGB32);
        white.fill(Qt::white);
        // At 5120 * 2160, about 11 million pixels, this image is still accepted by size; the
        // refused one further down has 36 million.
        QImage black(5120, 2160, QImage::Format_RGB32);
        black.fill(Qt::black);
        QTest::newRow("null") << QImage();
        // This pixel is never set, which does no harm: whatever its value, a single pixel has only
        // one colour.
        QTest::newRow("one pixel") << QImage(1, 1, QImage::Format_RGB32);
        QTest::newRow("white") << white;
        QTest::newRow("black, all screens") << black;
    }
    void emptyOrOneColourSelectionHasNoText()
    {
        QFETCH(QImage, image);
        TextProgress progress;
        // A progress object is passed only so that its percentage can be looked at afterwards.
        const TextOutcome outcome = readTextAndCodes(m_engine.get(), image, 1.0, { QStringLiteral("eng") }, &progress);
        QVERIFY(outcome.error.isEmpty());
        QVERIFY(outcome.text.isEmpty());
        QVERIFY(outcome.codes.isEmpty());
        // Decided without asking the engine.
        QCOMPARE(progress.percent.load(), 0);
    }

    void tooLargeSelectionIsRefused()
    {
        // The image is also plain white. A white image of ordinary size ends without an error, so
        // the size has to be judged before the colour for this refusal to appear.
        QImage huge(8000, 4500, QImage::Format_RGB32);
        huge.fill(Qt::white);
        const TextOutcome outcome = read(huge);
        QVERIFY(outcome.error.contains(QStringLiteral("too large")));
    }

    void cancelledReadingEnds()
    {
        const QImage image = renderLines(sampleLines(), QStringLiteral("DejaVu Sans"), 14, lightTheme());
        TextProgress progress;
        // The flag is set before the reading starts, so the result does not depend on how fast the
        // engine is.
        progress.cancelled = true;
        const TextOutcome outcome = readTextAndCodes(m_engine.get(), image, 1.0, { QStringLiteral("eng") }, &progress);
        QVERIFY(outcome.cancelled);
        QVERIFY(outcome.text.isEmpty());
    }

    void missingLanguageDataIsToldClearly()
    {
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        // The variable belongs to the whole process, so its old value is kept and put back for the
        // tests that follow.
        const QByteArray before = qgetenv("TESSDATA_PREFIX");
        qputenv("TESSDATA_PREFIX", QFile::encodeName(empty.path()));
        // A new engine is made after the variable has changed, because the shared one was created
        // with the real data folder in place.
        std::unique_ptr<TextEngine> engine = createTextEngine();
        const QImage image = renderLines(sampleLines(), QStringLiteral("DejaVu Sans"), 14, lightTheme());
        const TextOutcome outcome = readTextAndCodes(engine.get(), image, 1.0, { QStringLiteral("eng") }, nullptr);
        const QStringList installed = engine->installedLanguages();
        // The environment is restored before the first check on the results. A failing QVERIFY
        // leaves the function at once and would otherwise leave the empty folder set for all later
        // tests. A null value means the variable was not set at all, so it is removed rather than
        // set to nothing.
        if (before.isNull())
            qunsetenv("TESSDATA_PREFIX");
        else
            qputenv("TESSDATA_PREFIX", before);
        QVERIFY(installed.isEmpty());
        // The message has to name the package that brings the missing data, so the user knows what
        // to install.
        QVERIFY2(outcome.error.contains(QStringLiteral("tesseract-ocr-eng")), qPrintable(outcome.error));
        QVERIFY(outcome.text.isEmpty());
    }

    void noEngineIsToldClearly()
    {
        // The image holds real text, so an engine is truly needed to answer.
        const QImage image = renderLines(sampleLines(), QStringLiteral("DejaVu Sans"), 14, lightTheme());
        const TextOutcome outcome = readTextAndCodes(nullptr, image, 1.0, { QStringLiteral("eng") }, nullptr);
        QCOMPARE(outcome.error, noTextEngineMessage());
        QVERIFY(outcome.error.contains(QStringLiteral("Tesseract")));
    }

    // "a,b" as a list; written so because a list of plain strings does not convert here.
    static QStringList codes(const char *text)
    {
        // Skipping empty parts makes an empty string an empty list, not a list with one empty code
        // in it.
        return QString::fromLatin1(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
    }

    void languagesFallBackToInstalledOnes_data()
    {
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("used");
        QTest::newRow("as asked") << codes("deu,eng") << codes("deu,eng,fra") << codes("deu,eng");
        QTest::newRow("missing one left out") << codes("jpn,eng") << codes("eng") << codes("eng");
        // English is taken although German stands first in the installed list.
        QTest::newRow("none usable: English") << codes("jpn") << codes("deu,eng") << codes("eng");
        // With nothing asked for and no English to fall back on, one installed language is still
        // used, here the first.
        QTest::newRow("none usable, no English") << codes("") << codes("deu,fra") << codes("deu");
        // With no data at all the list stays empty, even though English was asked for.
        QTest::newRow("nothing installed") << codes("eng") << codes("") << codes("");
    }
    void languagesFallBackToInstalledOnes()
    {
        QFETCH(QStringList, wanted);
        QFETCH(QStringList, installed);
        QFETCH(QStringList, used);
        QCOMPARE(usableLanguages(wanted, installed), used);
    }

    void recognizerAnswersOnceAndRefusesASecondReading()
    {
        TextRecognizer recognizer;
        QSignalSpy busy(&recognizer, &TextRecognizer::busyChanged);
        QList<TextOutcome> outcomes;
        const QImage image = renderLines(sampleLines(), QStringLiteral("DejaVu Sans"), 14, lightTheme());
        QVERIFY(recognizer.start(
            image, 1.0, { QStringLiteral("eng") }, [&](const TextOutcome &outcome) { outcomes.append(outcome); }));
        QVERIFY(recognizer.isBusy());
        // The second start is refused while the first reading runs, and its callback must never be
        // called. Both callbacks add to the same list, so a wrong call would show up as an extra
        // outcome.
        QVERIFY(!recognizer.start(
            image, 1.0, { QStringLiteral("eng") }, [&](const TextOutcome &outcome) { outcomes.append(outcome); }));
        // The answer is not given from within start(); it comes later, once the event loop runs in
        // the wait below.
        QVERIFY(outcomes.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 30000);
        QVERIFY(outcomes.first().text.contains(QStringLiteral("lazy dogs")));
        QVERIFY(!recognizer.isBusy());
        // One change to busy and one back. The refused start must not add a signal of its own.
        QCOMPARE(busy.size(), 2);
        // This gives a second answer, if there were one, time to arrive before the count is
        // checked again.
        QTest::qWait(100);
        QCOMPARE(outcomes.size(), 1);
    }

    void recognizerDropsTheResultOfAGoneOwner()
    {
        bool called = false;
        {
            // The recognizer is destroyed at the end of this block, right after the reading has
            // begun. The flag is declared outside because the callback holds a reference to it,
            // which must stay valid for the wait that follows.
            TextRecognizer recognizer;
            const QImage image = renderLines(sampleLines(), QStringLiteral("DejaVu Sans"), 14, lightTheme());
            QVERIFY(recognizer.start(image, 1.0, {}, [&](const TextOutcome &) { called = true; }));
        }
        // The event loop runs on after the recognizer is gone, so a result delivered late would
        // still set the flag.
        QTest::qWait(1500);
        QVERIFY(!called);
    }
};

// Drawing text with fonts needs a GUI application object, which this macro creates.
QTEST_MAIN(tst_TextRecognition)
#include "tst_TextRecognition.moc"
