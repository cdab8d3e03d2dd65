#include <QDir>
#include <QFontMetrics>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "annotate/BoxAnnotation.h"
#include "annotate/Document.h"
#include "annotate/Effects.h"

using namespace ivoreld::annotate;
using Kind = Annotation::Kind;

namespace
{

QImage noise(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, 0xff000000u | (random.generate() & 0xffffffu));
    }
    return image;
}

QImage checkerboard(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    }
    return image;
}

// The largest difference of any channel between horizontally or vertically adjacent pixels.
int largestNeighbourStep(const QImage &image)
{
    int largest = 0;
    const auto step = [](QRgb a, QRgb b) {
        return std::max(
            { std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
    };
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (x + 1 < image.width())
                largest = std::max(largest, step(image.pixel(x, y), image.pixel(x + 1, y)));
            if (y + 1 < image.height())
                largest = std::max(largest, step(image.pixel(x, y), image.pixel(x, y + 1)));
        }
    }
    return largest;
}

// Every block of the grid that starts at the top-left corner holds one colour.
bool blocksUniform(const QImage &image, int block)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != image.pixel(x - x % block, y - y % block))
                return false;
        }
    }
    return true;
}

// Neighbouring blocks differ somewhere, so the grid really is that size and not coarser.
bool blocksDistinct(const QImage &image, int block)
{
    int differing = 0;
    for (int y = 0; y + block < image.height(); y += block) {
        for (int x = 0; x + block < image.width(); x += block)
            differing += image.pixel(x, y) != image.pixel(x + block, y);
    }
    return differing > 0;
}

// Text under an effect box, for the proof with a real OCR engine: every text size at both image scales, in a box
// drawn closely around the word and in one much larger than it.
const QList<int> kTextSizes { 10, 14, 20, 28, 37, 50, 72, 110, 150, 200 };
const QList<qreal> kScales { 1, 2 };
const QList<bool> kWideBoxes { false, true };
// One word per line of the page, so that each line's result can be told apart; none is near another.
const QStringList kWords { QStringLiteral("HARBOR"), QStringLiteral("velvet"), QStringLiteral("Quartz"),
    QStringLiteral("lantern"), QStringLiteral("Meadow"), QStringLiteral("orchid"), QStringLiteral("Bishop"),
    QStringLiteral("copper"), QStringLiteral("Falcon"), QStringLiteral("walnut"), QStringLiteral("garden"),
    QStringLiteral("pillow"), QStringLiteral("Ticket"), QStringLiteral("marble"), QStringLiteral("WINDOW"),
    QStringLiteral("basket"), QStringLiteral("Rocket"), QStringLiteral("silver"), QStringLiteral("Jungle"),
    QStringLiteral("candle"), QStringLiteral("Pepper"), QStringLiteral("summit"), QStringLiteral("violin"),
    QStringLiteral("TURNIP"), QStringLiteral("beacon"), QStringLiteral("Hammer"), QStringLiteral("salmon"),
    QStringLiteral("zipper"), QStringLiteral("Kettle"), QStringLiteral("donkey"), QStringLiteral("Pocket"),
    QStringLiteral("timber"), QStringLiteral("WIZARD"), QStringLiteral("muffin"), QStringLiteral("Saddle"),
    QStringLiteral("pencil"), QStringLiteral("Goblet"), QStringLiteral("rabbit"), QStringLiteral("Yellow"),
    QStringLiteral("frozen") };
// The OCR engine reads best at about this text size; every line is shown to it at this size.
constexpr int kReadingSize = 40;

struct Colours {
    QColor background;
    QColor text;
};

Colours colours(bool dark)
{
    return dark ? Colours { QColor(28, 30, 38), QColor(232, 232, 226) }
                : Colours { QColor(246, 246, 240), QColor(22, 22, 26) };
}

// One word of `pixelSize` pixels on an image of the given scale, under a box of the effect (if any) as the
// document renders it: the box is placed in document units, the effect works on the image's pixels.
QImage renderedLine(
    const QString &word, int pixelSize, qreal scale, bool wideBox, std::optional<Kind> effect, int size, bool dark)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    const QRect ink = QFontMetrics(font).boundingRect(word);
    // A close box leaves a little room around the letters, as a careful hand does; a wide one is several times
    // the text's height, so that the text's size cannot be told from the box.
    const int padding = wideBox ? 2 * pixelSize : int(std::ceil(0.15 * pixelSize));
    const int margin = pixelSize / 2;
    const QRect box(margin, margin, ink.width() + 2 * padding, ink.height() + 2 * padding);
    QImage image(box.width() + 2 * margin, box.height() + 2 * margin, QImage::Format_RGB32);
    image.fill(colours(dark).background);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(colours(dark).text);
        painter.drawText(box.topLeft() + QPoint(padding - ink.left(), padding - ink.top()), word);
    }
    if (!effect)
        return image;
    Document document;
    document.setImage(image, scale);
    Style style;
    style.size = size;
    document.add(std::make_shared<BoxAnnotation>(
        *effect, style, QRectF(QPointF(box.topLeft()) / scale, QSizeF(box.size()) / scale)));
    return document.render();
}

// All lines on one page, each scaled to the reading size, in a column per image scale and box width.
QImage ocrPage(std::optional<Kind> effect, int size, bool dark)
{
    std::vector<std::vector<QImage>> columns;
    int word = 0;
    for (const qreal scale : kScales) {
        for (const bool wideBox : kWideBoxes) {
            std::vector<QImage> lines;
            for (const int pixelSize : kTextSizes) {
                const QImage line = renderedLine(kWords.at(word++), pixelSize, scale, wideBox, effect, size, dark);
                const qreal factor = qreal(kReadingSize) / pixelSize;
                lines.push_back(line.scaled(std::lround(line.width() * factor), std::lround(line.height() * factor),
                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            }
            columns.push_back(std::move(lines));
        }
    }
    int width = kReadingSize;
    int height = 0;
    for (const auto &lines : columns) {
        int columnWidth = 0;
        int columnHeight = kReadingSize;
        for (const QImage &line : lines) {
            columnWidth = std::max(columnWidth, line.width());
            columnHeight += line.height() + kReadingSize;
        }
        width += columnWidth + kReadingSize;
        height = std::max(height, columnHeight);
    }
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(colours(dark).background);
    QPainter painter(&page);
    int x = kReadingSize;
    for (const auto &lines : columns) {
        int y = kReadingSize;
        int columnWidth = 0;
        for (const QImage &line : lines) {
            painter.drawImage(x, y, line);
            y += line.height() + kReadingSize;
            columnWidth = std::max(columnWidth, line.width());
        }
        x += columnWidth + kReadingSize;
    }
    return page;
}

// The words the OCR engine finds on the page, or an empty list with a reason when it could not run.
QStringList recognisedWords(const QString &pngPath, QString *failure)
{
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    if (tesseract.isEmpty()) {
        *failure = QStringLiteral("tesseract is not installed (scripts/install-deps --test)");
        return {};
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // Sparse text: find every word wherever it is, with no assumptions about columns or paragraphs.
    process.start(tesseract,
        { pngPath, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("eng"), QStringLiteral("--psm"),
            QStringLiteral("11") });
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *failure = QStringLiteral("tesseract failed: ") + QString::fromUtf8(process.readAllStandardError());
        return {};
    }
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
    return QString::fromUtf8(process.readAllStandardOutput()).split(separators, Qt::SkipEmptyParts);
}

int editDistance(const QString &a, const QString &b)
{
    std::vector<int> row(std::size_t(b.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[std::size_t(j)];
            const bool same = a.at(i - 1).toCaseFolded() == b.at(j - 1).toCaseFolded();
            row[std::size_t(j)] = std::min({ above + 1, row[std::size_t(j - 1)] + 1, diagonal + (same ? 0 : 1) });
            diagonal = above;
        }
    }
    return row.back();
}

// The words of kWords that some recognised word comes within `distance` edits of.
QStringList wordsRead(const QStringList &recognised, const std::function<int(const QString &)> &distance)
{
    QStringList read;
    for (const QString &word : kWords) {
        for (const QString &found : recognised) {
            if (editDistance(word, found) <= distance(word)) {
                read.append(word);
                break;
            }
        }
    }
    return read;
}

// Writes the page where the OCR engine can read it.
QStringList readPage(const QImage &page, QString *failure)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("page.png"));
    if (!folder.isValid() || !page.save(path)) {
        *failure = QStringLiteral("could not write ") + path;
        return {};
    }
    return recognisedWords(path, failure);
}

// A page that failed its check stays in the temporary folder for a look.
QString keptForALook(const QImage &page)
{
    QString name = QString::fromLatin1(QTest::currentDataTag());
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    const QString path = QDir::temp().filePath(QStringLiteral("tst_Effects-") + name + QStringLiteral(".png"));
    page.save(path);
    return path;
}

} // namespace

class tst_Effects : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pixelatedMakesUniformBlocks_data()
    {
        QTest::addColumn<qreal>("blockSize");
        QTest::addColumn<int>("block");
        QTest::newRow("7") << 7.0 << 7;
        QTest::newRow("1.4 gives 2") << 1.4 << 2;
        QTest::newRow("2.5 rounds away from zero") << 2.5 << 3;
        QTest::newRow("4.4 rounds down") << 4.4 << 4;
        QTest::newRow("0 gives 2") << 0.0 << 2;
        QTest::newRow("negative gives 2") << -9.0 << 2;
        QTest::newRow("NaN gives 2") << qQNaN() << 2;
    }

    void pixelatedMakesUniformBlocks()
    {
        QFETCH(qreal, blockSize);
        QFETCH(int, block);
        const QImage source = noise(61, 47, 7);
        const QImage result = pixelated(source, blockSize);
        QCOMPARE(result.size(), source.size());
        QVERIFY(blocksUniform(result, block));
        QVERIFY(blocksDistinct(result, block));
    }

    void pixelatedBlocksAverageTheirPixels()
    {
        // Two halves of flat colour, each a whole number of blocks: every block keeps its half's colour.
        QImage source(40, 20, QImage::Format_RGB32);
        source.fill(qRgb(200, 30, 30));
        for (int y = 0; y < 20; ++y) {
            for (int x = 20; x < 40; ++x)
                source.setPixel(x, y, qRgb(10, 220, 90));
        }
        const QImage result = pixelated(source, 5);
        QCOMPARE(result.pixel(2, 2), qRgb(200, 30, 30));
        QCOMPARE(result.pixel(37, 17), qRgb(10, 220, 90));
    }

    void pixelatedCutsTheMosaicBack()
    {
        // A 5 × 3 image with blocks of 2 becomes a 6 × 4 mosaic of 3 × 2 blocks cut back to 5 × 3.
        const QImage source = noise(5, 3, 11);
        const QImage result = pixelated(source, 2);
        QCOMPARE(result.size(), QSize(5, 3));
        QVERIFY(blocksUniform(result, 2));
        QCOMPARE(result.pixel(4, 0), result.pixel(4, 1));
        QCOMPARE(result.pixel(4, 2), result.pixel(4, 2));
    }

    void blockLargerThanTheImageGivesOneColour()
    {
        const QImage source = noise(30, 20, 3);
        for (const qreal block : { 30.0, 1e6, qInf() }) {
            const QImage result = pixelated(source, block);
            QCOMPARE(result.size(), source.size());
            QVERIFY(blocksUniform(result, 30));
        }
    }

    void blurRemovesCheckerboardDetail_data()
    {
        QTest::addColumn<qreal>("radius");
        QTest::newRow("smallest strength") << 4.0;
        QTest::newRow("default strength") << 7.0;
        QTest::newRow("below the minimum") << 0.5;
        QTest::newRow("NaN") << qQNaN();
    }

    void blurRemovesCheckerboardDetail()
    {
        QFETCH(qreal, radius);
        const QImage source = checkerboard(64, 48);
        QCOMPARE(largestNeighbourStep(source), 255);
        const QImage result = blurred(source, radius);
        QCOMPARE(result.size(), source.size());
        // A one-pixel checkerboard averages to mid grey with no pixel-to-pixel detail left.
        QVERIFY2(largestNeighbourStep(result) <= 8, qPrintable(QString::number(largestNeighbourStep(result))));
        for (const QPoint p : { QPoint(0, 0), QPoint(31, 23), QPoint(63, 47) })
            QVERIFY2(std::abs(qGray(result.pixel(p)) - 128) <= 20, qPrintable(QString::number(qGray(result.pixel(p)))));
    }

    void blurKeepsLargeShapes()
    {
        // Blurring hides detail but keeps what is much larger than the radius: left dark, right light.
        QImage source(200, 50, QImage::Format_RGB32);
        source.fill(Qt::black);
        for (int y = 0; y < 50; ++y) {
            for (int x = 100; x < 200; ++x)
                source.setPixel(x, y, qRgb(255, 255, 255));
        }
        const QImage result = blurred(source, 7);
        QVERIFY(qGray(result.pixel(20, 25)) < 20);
        QVERIFY(qGray(result.pixel(180, 25)) > 235);
        QVERIFY(qGray(result.pixel(100, 25)) > 40 && qGray(result.pixel(100, 25)) < 215);
    }

    void hidingStrengthFollowsTheSmallerSide_data()
    {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<qreal>("chosen");
        QTest::addColumn<qreal>("strength");
        QTest::newRow("box around a line of text") << QSize(300, 44) << 7.0 << 22.0;
        QTest::newRow("tall box") << QSize(40, 900) << 4.0 << 20.0;
        QTest::newRow("large box on a photo") << QSize(1200, 700) << 22.0 << 350.0;
        QTest::newRow("small box keeps the size step") << QSize(30, 12) << 7.0 << 7.0;
        QTest::newRow("size step above the box's need") << QSize(300, 40) << 44.0 << 44.0;
        QTest::newRow("empty area") << QSize(0, 0) << 4.0 << 4.0;
        QTest::newRow("NaN chosen") << QSize(100, 60) << qQNaN() << 30.0;
    }

    void hidingStrengthFollowsTheSmallerSide()
    {
        QFETCH(QSize, area);
        QFETCH(qreal, chosen);
        QTEST(hidingStrength(area, chosen), "strength");
    }

    void ocrReadsTheWordsWithoutAnEffect_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light background") << false;
        QTest::newRow("dark background") << true;
    }

    void ocrReadsTheWordsWithoutAnEffect()
    {
        // The proof below means something only if the engine reads every word of the page when nothing hides it.
        QFETCH(bool, dark);
        QCOMPARE(QFontInfo(QFont(QStringLiteral("DejaVu Sans"))).family(), QStringLiteral("DejaVu Sans"));
        const QImage page = ocrPage(std::nullopt, 0, dark);
        QString failure;
        const QStringList recognised = readPage(page, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Exactly or with one letter misread.
        QStringList unread = kWords;
        for (const QString &word : wordsRead(recognised, [](const QString &) { return 1; }))
            unread.removeOne(word);
        QVERIFY2(unread.isEmpty(),
            qPrintable(QStringLiteral("not read: ") + unread.join(QLatin1Char(' ')) + QStringLiteral(" (page: ")
                + keptForALook(page) + QStringLiteral(")")));
    }

    void effectsHideTextOfAnySize_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("dark");
        for (const Kind kind : { Kind::Blur, Kind::Pixelate }) {
            for (int size = 0; size <= 4; ++size) {
                for (const bool dark : { false, true }) {
                    QTest::addRow(
                        "%s, size %d, %s", kind == Kind::Blur ? "blur" : "pixelate", size, dark ? "dark" : "light")
                        << kind << size << dark;
                }
            }
        }
    }

    void effectsHideTextOfAnySize()
    {
        // Text of 10 to 200 pixels, at scale 1 and 2, in close and wide boxes: none of it is read after the
        // effect, not even as a near miss that a reader could complete (half the letters right).
        QFETCH(Kind, kind);
        QFETCH(int, size);
        QFETCH(bool, dark);
        const QImage page = ocrPage(kind, size, dark);
        QString failure;
        const QStringList recognised = readPage(page, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QStringList read = wordsRead(recognised, [](const QString &word) { return int(word.size()) / 2; });
        QVERIFY2(read.isEmpty(),
            qPrintable(QStringLiteral("still read: ") + read.join(QLatin1Char(' ')) + QStringLiteral(" (page: ")
                + keptForALook(page) + QStringLiteral(")")));
    }

    void keepsTransparency()
    {
        QImage source(40, 40, QImage::Format_ARGB32);
        source.fill(Qt::transparent);
        QVERIFY(pixelated(source, 4).hasAlphaChannel());
        QCOMPARE(qAlpha(pixelated(source, 4).pixel(10, 10)), 0);
        QCOMPARE(qAlpha(blurred(source, 4).pixel(10, 10)), 0);
    }

    void nullAndTinyImages()
    {
        QVERIFY(pixelated(QImage(), 5).isNull());
        QVERIFY(blurred(QImage(), 5).isNull());
        const QImage one = noise(1, 1, 5);
        QCOMPARE(pixelated(one, 10).pixel(0, 0), one.pixel(0, 0));
        QCOMPARE(blurred(one, 10).size(), QSize(1, 1));
        QCOMPARE(blurred(noise(3, 500, 5), qInf()).size(), QSize(3, 500));
    }
};

QTEST_MAIN(tst_Effects)
#include "tst_Effects.moc"
