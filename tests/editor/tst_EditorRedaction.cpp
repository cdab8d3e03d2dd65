// Redaction in the editor: the image's made-up secrets are covered with ordinary rectangles in one
// undoable step, and what the saved image shows through the text engine no longer has them.
#include <QAction>
#include <QApplication>
#include <QStatusBar>
#include <QTest>
#include <QUndoStack>

#include "annotate/BoxAnnotation.h"
#include "annotate/Document.h"
#include "editor/EditorCanvas.h"
#include "editor/EditorWindow.h"
#include "redact/RedactionProposals.h"
#include "support/FakeSecrets.h"
#include "support/PublicObjects.h"
#include "support/TextSamples.h"
#include "text/TextEngine.h"

using namespace ivoreld;

namespace
{

// Both the drawn picture and the searches in the recognized text use this one value, so the two
// cannot drift apart.
const QString kKeyId = test::fakeAccessKeyId();

annotate::EditableImage screen(const QStringList &lines)
{
    annotate::EditableImage editable;
    editable.image = test::renderLines(lines, QStringLiteral("DejaVu Sans Mono"), 22, test::lightTheme());
    return editable;
}

// One harmless line and two with a secret each. The counts of 2 in the tests come from here, and
// the first line is what must stay readable after covering.
QStringList secretLines()
{
    return { QStringLiteral("Release checklist"), QStringLiteral("Access key ID: ") + kKeyId,
        QStringLiteral("Contact jane.doe@example.org") };
}

} // namespace

class tst_EditorRedaction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole test case, since each test here depends on
        // recognized text.
        if (!createTextEngine())
            QSKIP("This build has no text engine");
        // The engine must read both secrets from the uncovered picture first; otherwise their
        // absence after redaction would prove nothing.
        const QString text = test::recognizedText(screen(secretLines()).image);
        QVERIFY2(text.contains(kKeyId) && text.contains(QStringLiteral("jane.doe@example.org")), qPrintable(text));
    }

    void secretsAreCoveredInOneStep()
    {
        EditorWindow editor(screen(secretLines()), AppSettings(), annotate::Style());
        editor.show();
        annotate::Document *document = editor.document();
        // Taken before redacting, so that the comparison further down measures just what the
        // redaction pushed.
        const int steps = document->undoStack()->count();
        editor.redactSensitiveText();
        // The rectangles arrive some time after the call returns, so the event loop has to run
        // until they do.
        QTRY_VERIFY_WITH_TIMEOUT(!document->items().isEmpty(), 30000);
        QCOMPARE(document->items().size(), 2);
        // An outline or a see-through colour would leave the text legible, hence filled and opaque
        // black.
        for (const auto &item : document->items()) {
            QCOMPARE(item->kind, annotate::Annotation::Kind::Rectangle);
            QVERIFY(item->style.filled);
            QCOMPARE(item->style.color, QColor(Qt::black));
        }
        QCOMPARE(editor.statusBar()->currentMessage(), QStringLiteral("Covered an access key and an e-mail address."));

        // Reads the rendered picture with the engine that could read the secrets before. The
        // heading must survive, or an entirely blacked-out picture would pass too.
        const QString text = test::recognizedText(editor.renderImage());
        QVERIFY2(text.contains(QStringLiteral("Release checklist")), qPrintable(text));
        QVERIFY2(!text.contains(kKeyId) && !text.contains(QStringLiteral("jane.doe")), qPrintable(text));

        // One step, which Undo takes back whole.
        QCOMPARE(document->undoStack()->count(), steps + 1);
        document->undoStack()->undo();
        QVERIFY(document->items().isEmpty());
    }

    void nothingFoundAddsNothing()
    {
        EditorWindow editor(screen(test::sampleLines()), AppSettings(), annotate::Style());
        editor.show();
        editor.redactSensitiveText();
        // With no rectangle to wait for, the message is the sign that the search has ended.
        // Checking the items earlier would pass before anything was looked for.
        QTRY_COMPARE_WITH_TIMEOUT(editor.statusBar()->currentMessage(),
            QStringLiteral("Nothing that looks secret or personal was found."), 30000);
        QVERIFY(editor.document()->items().isEmpty());
        QCOMPARE(editor.document()->undoStack()->count(), 0);
    }

    void theKeyAsksForIt()
    {
        EditorWindow editor(screen(secretLines()), AppSettings(), annotate::Style());
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // The key shows the findings as proposals and covers nothing yet; Enter covers them all.
        QTest::keyClick(&editor, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        // Two proposals for the two secrets, while the document is still untouched.
        QTRY_COMPARE_WITH_TIMEOUT(editor.proposals()->offered().size(), 2, 30000);
        QVERIFY(editor.document()->items().isEmpty());
        QTest::keyClick(editor.canvas(), Qt::Key_Return);
        QCOMPARE(editor.document()->items().size(), 2);
        QVERIFY(editor.proposals()->offered().isEmpty());
    }
};

QTEST_MAIN(tst_EditorRedaction)
#include "tst_EditorRedaction.moc"
