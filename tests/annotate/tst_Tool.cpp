/*
 * Checks the functions that describe a Tool and the way the type behaves as a Qt value. A table of
 * rows feeds one comparing test, which asks each helper about the same tool, so a new tool needs a
 * row here with all its answers. A second test sends values through a data stream and a debug
 * stream. Nothing here draws, so the program runs without a GUI application.
 */
#include <QDataStream>
#include <QSignalSpy>
#include <QTest>

#include "annotate/Tool.h"

using namespace ivoreld::annotate;

class tst_Tool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void labelsKeysAndDrawing_data()
    {
        QTest::addColumn<Tool>("tool");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("drawing");
        // Key 0 stands for "no shortcut letter".
        QTest::newRow("adjust") << Tool::AdjustSelection << QStringLiteral("Adjust selection") << 0 << false;
        QTest::newRow("select") << Tool::Select << QStringLiteral("Select") << int(Qt::Key_V) << false;
        QTest::newRow("rectangle") << Tool::Rectangle << QStringLiteral("Rectangle") << int(Qt::Key_R) << true;
        QTest::newRow("ellipse") << Tool::Ellipse << QStringLiteral("Ellipse") << int(Qt::Key_E) << true;
        QTest::newRow("line") << Tool::Line << QStringLiteral("Line") << int(Qt::Key_L) << true;
        QTest::newRow("arrow") << Tool::Arrow << QStringLiteral("Arrow") << int(Qt::Key_A) << true;
        QTest::newRow("pen") << Tool::Pen << QStringLiteral("Pen") << int(Qt::Key_P) << true;
        QTest::newRow("highlighter") << Tool::Highlighter << QStringLiteral("Highlighter") << int(Qt::Key_H) << true;
        QTest::newRow("text") << Tool::Text << QStringLiteral("Text") << int(Qt::Key_T) << true;
        QTest::newRow("step") << Tool::NumberedStep << QStringLiteral("Numbered step") << int(Qt::Key_N) << true;
        QTest::newRow("blur") << Tool::Blur << QStringLiteral("Blur") << int(Qt::Key_B) << true;
        QTest::newRow("pixelate") << Tool::Pixelate << QStringLiteral("Pixelate") << int(Qt::Key_X) << true;
        QTest::newRow("crop") << Tool::Crop << QStringLiteral("Crop") << int(Qt::Key_C) << false;
        // Neither integer is a named tool. The helpers have to answer with an empty label, key 0
        // and false instead of borrowing a neighbour's answers.
        QTest::newRow("unknown") << Tool(13) << QString() << 0 << false;
        QTest::newRow("negative") << Tool(-1) << QString() << 0 << false;
    }

    void labelsKeysAndDrawing()
    {
        QFETCH(Tool, tool);
        QFETCH(QString, label);
        QFETCH(int, key);
        QFETCH(bool, drawing);
        QCOMPARE(toolLabel(tool), label);
        QCOMPARE(toolKey(tool), key);
        QCOMPARE(isDrawingTool(tool), drawing);
    }

    void travelsInSignalsAndStreams()
    {
        // Queued signals and settings need the type registered and streamable.
        QVERIFY(QMetaType::fromType<Tool>().isValid());
        QVERIFY(QMetaType::fromType<Tool>().isEqualityComparable());
        QByteArray bytes;
        {
            // The inner scope ends the writing stream before the bytes are read back.
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << Tool::Pixelate << Tool::Crop;
        }
        QDataStream in(bytes);
        // Both start as Select, which was not written, so a read that does nothing fails the
        // comparisons below.
        Tool first = Tool::Select, second = Tool::Select;
        in >> first >> second;
        QCOMPARE(first, Tool::Pixelate);
        QCOMPARE(second, Tool::Crop);
        QString text;
        // The temporary QDebug is destroyed at the end of the statement, which flushes its output
        // into the string before the check.
        QDebug(&text) << Tool::NumberedStep;
        QVERIFY2(text.contains(QStringLiteral("Numbered step")), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(tst_Tool)
#include "tst_Tool.moc"
