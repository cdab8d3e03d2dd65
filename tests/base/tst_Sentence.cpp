/*
 * Feeds reasons to endSentence() row by row and compares the results: a full stop is added only
 * where no closing mark stands, and surrounding blanks do not count as text.
 */
#include <QTest>

#include "base/Sentence.h"

using namespace ivoreld;

class tst_Sentence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsReasonsAsSentences_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("system reason") << QStringLiteral("Connection refused") << QStringLiteral("Connection refused.");
        QTest::newRow("already ended") << QStringLiteral("Back soon.") << QStringLiteral("Back soon.");
        QTest::newRow("question") << QStringLiteral("Is it on?") << QStringLiteral("Is it on?");
        QTest::newRow("exclamation") << QStringLiteral("Stop!") << QStringLiteral("Stop!");
        // The ellipsis is the single character U+2026, not three full stops.
        QTest::newRow("ellipsis") << QStringLiteral("Waiting\u2026") << QStringLiteral("Waiting\u2026");
        // A parenthesis does not end a sentence, so the stop follows it.
        QTest::newRow("closing parenthesis")
            << QStringLiteral("Denied (HTTP 403)") << QStringLiteral("Denied (HTTP 403).");
        // The line feed goes first; otherwise the stop would land on a new line.
        QTest::newRow("trailing line feed") << QStringLiteral("File not found\n") << QStringLiteral("File not found.");
        // No text gives no sentence, not a lone full stop.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blank") << QStringLiteral("  ") << QString();
    }
    void endsReasonsAsSentences()
    {
        QFETCH(QString, reason);
        QTEST(endSentence(reason), "sentence");
    }
};

QTEST_APPLESS_MAIN(tst_Sentence)

#include "tst_Sentence.moc"
