// Codes made by independent generators (qrencode, zint) read back from a capture, alone and beside text.
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "support/DesktopTools.h"
#include "support/TextSamples.h"
#include "text/CodeReader.h"
#include "text/TextRecognizer.h"

using namespace ivoreld;
using namespace ivoreld::test;

namespace
{

const QString kLink = QStringLiteral("https://example.org/ivoreld?code=42&lang=en");
const QString kParcel = QStringLiteral("PARCEL-2026-0815");

// A capture of the code as a screen shows it: on a light ground with room around.
QImage onScreen(const QImage &code, int margin = 40)
{
    // The margin is added on both sides. The box check in readsGeneratedCodes allows boxes from 30
    // pixels inwards, so the default of 40 gives it 10 pixels of slack around the code; a smaller
    // margin here needs a smaller inset there.
    QImage screen(code.width() + 2 * margin, code.height() + 2 * margin, QImage::Format_RGB32);
    screen.fill(lightTheme().ground);
    QPainter painter(&screen);
    painter.drawImage(margin, margin, code);
    return screen;
}

} // namespace

// Each test makes its picture with an outside program or renderLines, hands it to readCodes or
// readTextAndCodes, and compares the result with the content that went in. The temporary folder
// and the text engine are shared by all the tests and set up once in initTestCase.
class tst_CodeReading : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TextEngine> m_engine;

    // Runs the program with an output path in the temporary folder and loads what it wrote. Gives
    // a null image when the program fails. The picture is in memory on return, so a later call may
    // overwrite the same file name, as the rows that use qr.png do.
    QImage generated(const QString &program, const QStringList &arguments, const QString &name)
    {
        const QString path = m_dir.filePath(name);
        if (!runTool(program, arguments + QStringList { QStringLiteral("-o"), path }))
            return QImage();
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }
    QImage qrCode(const QString &content)
    {
        return generated(QStringLiteral("qrencode"), { QStringLiteral("-s"), QStringLiteral("4"), content },
            QStringLiteral("qr.png"));
    }
    QImage code128(const QString &content)
    {
        // Symbology number 20 is Code 128 in zint.
        return generated(QStringLiteral("zint"),
            { QStringLiteral("-b"), QStringLiteral("20"), QStringLiteral("--scale=2"), QStringLiteral("-d"), content },
            QStringLiteral("code128.png"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips every test of the class, so the tests below need not check for the
        // reader or the two programs again.
        if (!canReadCodes())
            QSKIP("Built without a code reader");
        for (const char *program : { "qrencode", "zint" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program))));
        }
        QVERIFY(m_dir.isValid());
        // The engine may be null in a build without one; only the test that compares recognised
        // text skips for that.
        m_engine = createTextEngine();
    }

    void readsGeneratedCodes_data()
    {
        // The rows are built after initTestCase has run, so the folder and both programs are known
        // to be there when the codes are generated.
        QTest::addColumn<QImage>("capture");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("content");
        QTest::newRow("QR code") << onScreen(qrCode(kLink)) << QStringLiteral("QR code") << kLink;
        // The content reaches beyond Latin-1, so a reader that took the code's bytes for single
        // characters would fail the comparison.
        QTest::newRow("QR code with non-Latin text") << onScreen(qrCode(QStringLiteral("Grüße, Ώρα, 東京")))
                                                     << QStringLiteral("QR code") << QStringLiteral("Grüße, Ώρα, 東京");
        QTest::newRow("Code 128") << onScreen(code128(kParcel)) << QStringLiteral("Code 128 barcode") << kParcel;
    }
    void readsGeneratedCodes()
    {
        QFETCH(QImage, capture);
        QFETCH(QString, kind);
        QFETCH(QString, content);
        QVERIFY(!capture.isNull());
        const QList<FoundCode> codes = readCodes(capture);
        // A failed comparison leaves the test here, which keeps first() from being called on an
        // empty list.
        QCOMPARE(codes.size(), 1);
        QCOMPARE(codes.first().kind, kind);
        QCOMPARE(codes.first().content, content);
        // The box lies inside the capture's margin.
        QVERIFY(QRect(30, 30, capture.width() - 60, capture.height() - 60).contains(codes.first().box));
    }

    // A selection of a code alone is the code, whatever the text engine makes of its pattern.
    void aCodeAloneIsTheSelection_data()
    {
        QTest::addColumn<QImage>("capture");
        QTest::addColumn<QString>("content");
        QTest::newRow("QR code") << onScreen(qrCode(kLink)) << kLink;
        // zint prints the content in plain characters below the bars, so this capture holds
        // readable text too and must still count as a code alone.
        QTest::newRow("Code 128 with its digits") << onScreen(code128(kParcel)) << kParcel;
    }
    void aCodeAloneIsTheSelection()
    {
        QFETCH(QImage, capture);
        QFETCH(QString, content);
        const TextOutcome outcome = readTextAndCodes(m_engine.get(), capture, 1.0, { QStringLiteral("eng") }, nullptr);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QVERIFY(outcome.codeOnly);
        QCOMPARE(outcome.codes.size(), 1);
        QCOMPARE(outcome.codes.first().content, content);
    }

    // The counterpart of the test above: with real text on the page the code is reported but must
    // not replace the text. The truth is 160 characters with its line breaks, so the limit of 0.98
    // allows three wrong characters (0.981) and fails at four (0.975).
    void aCodeBesideTextIsOffered()
    {
        if (!m_engine)
            QSKIP("Built without a text engine");
        const QImage text = renderLines(sampleLines(), QStringLiteral("DejaVu Sans"), 16, lightTheme());
        const QImage code = qrCode(kLink);
        // The width is the text, a gap of 40, the code and 40 more at the right; the height leaves
        // 20 above and below the taller picture.
        QImage page(
            text.width() + code.width() + 80, std::max(text.height(), code.height()) + 40, QImage::Format_RGB32);
        page.fill(lightTheme().ground);
        QPainter painter(&page);
        painter.drawImage(0, 20, text);
        painter.drawImage(text.width() + 40, 20, code);
        // Painting has to be finished before the page is read.
        painter.end();

        const TextOutcome outcome = readTextAndCodes(m_engine.get(), page, 1.0, { QStringLiteral("eng") }, nullptr);
        QVERIFY(!outcome.codeOnly);
        QCOMPARE(outcome.codes.size(), 1);
        QCOMPARE(outcome.codes.first().content, kLink);
        QVERIFY2(
            characterAccuracy(outcome.text, sampleLines().join(QLatin1Char('\n'))) >= 0.98, qPrintable(outcome.text));
    }

    // Guards against false finds: the same lines that stand beside the code above must give none
    // by themselves. It needs no text engine, since only readCodes runs.
    void plainTextHasNoCode()
    {
        const QImage text = renderLines(sampleLines(), QStringLiteral("DejaVu Sans"), 16, lightTheme());
        QVERIFY(readCodes(text).isEmpty());
    }
};

// Creates the application object that font drawing relies on and runs the slots. The moc file is
// included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(tst_CodeReading)
#include "tst_CodeReading.moc"
