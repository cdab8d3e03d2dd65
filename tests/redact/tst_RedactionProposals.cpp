// Redact's proposals without any widget: what is offered where, what a press or a key does, and
// what accepting adds to the document, with plain calls; one reading through the real text engine.
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include "annotate/BoxAnnotation.h"
#include "annotate/Document.h"
#include "annotate/ToolController.h"
#include "redact/RedactionProposals.h"
#include "support/PublicObjects.h"
#include "support/TextSamples.h"
#include "text/TextEngine.h"

using namespace ivoreld;
using Kind = annotate::Annotation::Kind;

Q_DECLARE_METATYPE(QList<QRectF>)

namespace
{

// An e-mail address at (10, 10) and an access key at (10, 60), both 100 × 20 pixels, and a
// possible secret (a digest) at (10, 110).
QList<Finding> threeFindings()
{
    // The order matters: hitTest expects index 0 for the address and 2 for the digest. The
    // confidences differ so that acceptAllLeavesTheGuesses can tell what Redact All takes and what
    // it leaves.
    return {
        { SensitiveKind::EmailAddress, Confidence::Likely, { QRect(10, 10, 100, 20) } },
        { SensitiveKind::AccessKey, Confidence::Certain, { QRect(10, 60, 100, 20) } },
        { SensitiveKind::RandomString, Confidence::Possible, { QRect(10, 110, 100, 20) } },
    };
}

// coverAreas grows a 20-pixel-high box by max(2, 20 / 6) = 3 on each side.
QRectF grown(const QRectF &box, qreal scale = 1, const QPointF &origin = QPointF())
{
    // Growing happens in image pixels, before the division by the scale. The address (10, 10, 100
    // × 20) becomes (7, 7, 106 × 26); at scale 2 with origin (-1280, 0) that is (-1276.5, 3.5, 53
    // × 13) in document units.
    const QRectF area = box.adjusted(-3, -3, 3, 3);
    return QRectF(origin + area.topLeft() / scale, area.size() / scale);
}

// The members are built in this order and destroyed in reverse, so the controller's pointer to the
// document and the proposals' pointer to the controller stay valid for as long as they are held.
// The constructor ends with all three findings on offer.
struct Fixture {
    annotate::Document document;
    annotate::ToolController tools { &document };
    RedactionProposals proposals { &tools };

    // Qt leaves the pixels of an image made from a size and a format uninitialised, so tests on
    // this fixture compare geometry, state and wording, not the picture itself.
    Fixture(const QImage &image = QImage(300, 200, QImage::Format_RGB32))
    {
        document.setImage(image, 1);
        proposals.setFindings(threeFindings(), QPointF(), 1);
        proposals.show(QRectF(0, 0, 300, 200));
    }
};

// Hands a key press straight to the proposals and checks whether they report it as taken. A failed
// QCOMPARE leaves only this helper, so the calling test carries on after it.
void key(RedactionProposals &proposals, int key, bool taken)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCOMPARE(proposals.handleKey(&event), taken);
}

} // namespace

class tst_RedactionProposals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A certain or likely finding goes by its kind alone. A possible one is marked as such, and
    // then a random string is called a secret and a phone number is shortened to "phone".
    void labels_data()
    {
        QTest::addColumn<SensitiveKind>("kind");
        QTest::addColumn<Confidence>("confidence");
        QTest::addColumn<QString>("label");
        QTest::newRow("e-mail") << SensitiveKind::EmailAddress << Confidence::Likely << QStringLiteral("e-mail");
        QTest::newRow("access key") << SensitiveKind::AccessKey << Confidence::Certain << QStringLiteral("access key");
        QTest::newRow("card") << SensitiveKind::CardNumber << Confidence::Certain << QStringLiteral("card number");
        QTest::newRow("password") << SensitiveKind::Password << Confidence::Likely << QStringLiteral("password");
        QTest::newRow("hash") << SensitiveKind::RandomString << Confidence::Possible
                              << QStringLiteral("possible secret");
        QTest::newRow("bare number") << SensitiveKind::PhoneNumber << Confidence::Possible
                                     << QStringLiteral("possible phone");
    }
    void labels()
    {
        QFETCH(SensitiveKind, kind);
        QFETCH(Confidence, confidence);
        QFETCH(QString, label);
        QCOMPARE(proposalLabel(kind, confidence), label);
    }

    // Findings come in the pixels of the image read; proposals are in document units, cut to the
    // area shown (the selection of a capture).
    void offeredWhereShown_data()
    {
        QTest::addColumn<QPointF>("origin");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QRectF>("area");
        QTest::addColumn<QList<QRectF>>("expected");
        const QRect email(10, 10, 100, 20);
        const QRect key(10, 60, 100, 20);
        const QRect digest(10, 110, 100, 20);
        QTest::newRow("whole image") << QPointF() << qreal(1) << QRectF(0, 0, 300, 200)
                                     << QList<QRectF> { grown(email), grown(key), grown(digest) };
        QTest::newRow("desktop origin and density 2")
            << QPointF(-1280, 0) << qreal(2) << QRectF(-1280, 0, 300, 200)
            << QList<QRectF> { grown(email, 2, { -1280, 0 }), grown(key, 2, { -1280, 0 }),
                   grown(digest, 2, { -1280, 0 }) };
        // Grown, the boxes span y 7 to 33, 57 to 83 and 107 to 133, so the band from 50 to 90
        // holds only the middle one.
        QTest::newRow("selection over one")
            << QPointF() << qreal(1) << QRectF(0, 50, 300, 40) << QList<QRectF> { grown(key) };
        // The address spans x 7 to 113 and the area starts at 50, which leaves (50, 7, 63 × 26).
        // The cut is made on the grown box, not on the box found.
        QTest::newRow("selection cuts one") << QPointF() << qreal(1) << QRectF(50, 0, 300, 40)
                                            << QList<QRectF> { grown(email).intersected(QRectF(50, 0, 300, 40)) };
        // The grown boxes end at x = 113, left of the area. Findings exist, but with none in the
        // area the message says that nothing was found.
        QTest::newRow("selection beside all") << QPointF() << qreal(1) << QRectF(200, 0, 100, 200) << QList<QRectF>();
    }
    void offeredWhereShown()
    {
        QFETCH(QPointF, origin);
        QFETCH(qreal, scale);
        QFETCH(QRectF, area);
        QFETCH(QList<QRectF>, expected);
        Fixture fixture;
        // The fixture has already set and shown the same findings at scale 1; this second round
        // replaces that offer instead of adding to it.
        fixture.proposals.setFindings(threeFindings(), origin, scale);
        fixture.proposals.show(area);
        QList<QRectF> offered;
        for (const RedactionProposal &proposal : fixture.proposals.offered())
            offered += proposal.areas;
        QCOMPARE(offered, expected);
        if (expected.isEmpty())
            QCOMPARE(fixture.proposals.message(), QStringLiteral("Nothing that looks secret or personal was found."));
    }

    void hitTest_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<qreal>("tolerance");
        QTest::addColumn<int>("index");
        QTest::newRow("inside the first") << QPointF(50, 20) << qreal(0) << 0;
        // (8, 8) lies outside the box found, which starts at 10, but inside the grown one, which
        // starts at 7: what can be hit is the area of the cover.
        QTest::newRow("on the grown edge") << QPointF(8, 8) << qreal(0) << 0;
        QTest::newRow("inside the third") << QPointF(100, 120) << qreal(0) << 2;
        QTest::newRow("between") << QPointF(50, 45) << qreal(0) << -1;
        // The grown box ends at x = 113, so the point is 2 away: a tolerance of 4 reaches it, the
        // tolerance of 0 in the next row does not.
        QTest::newRow("near, within tolerance") << QPointF(115, 20) << qreal(4) << 0;
        QTest::newRow("near, without") << QPointF(115, 20) << qreal(0) << -1;
    }
    void hitTest()
    {
        QFETCH(QPointF, point);
        QFETCH(qreal, tolerance);
        QFETCH(int, index);
        Fixture fixture;
        QCOMPARE(fixture.proposals.proposalAt(point, tolerance), index);
    }

    // A cover is an ordinary item of the document: solid black or pixelated, one undo step, and
    // its proposal is offered again when Undo takes it away.
    void acceptOne_data()
    {
        QTest::addColumn<RedactionLook>("look");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("solid") << RedactionLook::Solid << Kind::Rectangle;
        QTest::newRow("pixelate") << RedactionLook::Pixelate << Kind::Pixelate;
    }
    void acceptOne()
    {
        QFETCH(RedactionLook, look);
        QFETCH(Kind, kind);
        Fixture fixture;
        QSignalSpy covered(&fixture.proposals, &RedactionProposals::covered);
        fixture.proposals.setLook(look);
        QVERIFY(fixture.proposals.press(QPointF(50, 70), Qt::LeftButton, 0));
        QCOMPARE(fixture.document.items().size(), 1);
        // The pointer is borrowed from the document's item and is null for any other class, so it
        // is checked first. It is not used after the undo below, which takes the item out of the
        // document.
        const auto *box = dynamic_cast<const annotate::BoxAnnotation *>(fixture.document.items().first().get());
        QVERIFY(box);
        QCOMPARE(box->kind, kind);
        QCOMPARE(box->rect, grown(QRectF(10, 60, 100, 20)));
        // An outline of the same kind and size would pass the checks above and still leave the
        // text readable, so fill and colour are checked too.
        if (kind == Kind::Rectangle) {
            QVERIFY(box->style.filled);
            QCOMPARE(box->style.color, QColor(Qt::black));
        }
        QCOMPARE(covered.size(), 1);
        QCOMPARE(covered.first().first().toString(), QStringLiteral("an access key"));
        QCOMPARE(fixture.proposals.offered().size(), 2);
        QCOMPARE(fixture.document.undoStack()->count(), 1);

        // No call goes to the proposals in the steps below: what they offer has to follow the
        // document through undo, redo and removal alike.
        fixture.document.undoStack()->undo();
        QVERIFY(fixture.document.items().isEmpty());
        QCOMPARE(fixture.proposals.offered().size(), 3);
        fixture.document.undoStack()->redo();
        QCOMPARE(fixture.proposals.offered().size(), 2);
        // Deleted by hand, it is offered again as well.
        fixture.document.remove(fixture.document.items().first().get());
        QCOMPARE(fixture.proposals.offered().size(), 3);
    }

    void acceptAllLeavesTheGuesses()
    {
        Fixture fixture;
        QSignalSpy covered(&fixture.proposals, &RedactionProposals::covered);
        // Return acts as Redact All: it takes the certain and the likely finding, leaves the
        // possible one, and puts both covers into one undo step.
        key(fixture.proposals, Qt::Key_Return, true);
        QCOMPARE(fixture.document.items().size(), 2);
        QCOMPARE(fixture.document.undoStack()->count(), 1);
        QCOMPARE(covered.first().first().toString(), QStringLiteral("an access key and an e-mail address"));
        // Indexes count within what is still offered: the digest was 2 at the start and is 0 now,
        // which accept(0) below relies on.
        const QList<RedactionProposal> left = fixture.proposals.offered();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().confidence, Confidence::Possible);
        // Nothing more that Redact All covers: a second one adds nothing.
        QCOMPARE(fixture.proposals.acceptAll(), 0);
        QCOMPARE(fixture.document.undoStack()->count(), 1);
        // The guess is covered by a click.
        QVERIFY(fixture.proposals.accept(0));
        QCOMPARE(fixture.proposals.message(), QStringLiteral("Everything found is covered."));
        fixture.document.undoStack()->undo();
        fixture.document.undoStack()->undo();
        QVERIFY(fixture.document.items().isEmpty());
        QCOMPARE(fixture.proposals.offered().size(), 3);
    }

    // A press elsewhere, Escape or another tool puts the proposals away and covers nothing.
    void dismissed_data()
    {
        // The number picks the case in dismissed(); a row without a case would do nothing and fail
        // on the Hidden state.
        QTest::addColumn<int>("how");
        QTest::newRow("press beside") << 0;
        QTest::newRow("right press on one") << 1;
        QTest::newRow("escape") << 2;
        QTest::newRow("another tool") << 3;
    }
    void dismissed()
    {
        QFETCH(int, how);
        Fixture fixture;
        switch (how) {
        case 0:
            QVERIFY(fixture.proposals.press(QPointF(250, 180), Qt::LeftButton, 4));
            break;
        case 1:
            QVERIFY(fixture.proposals.press(QPointF(50, 20), Qt::RightButton, 4));
            break;
        case 2:
            key(fixture.proposals, Qt::Key_Escape, true);
            break;
        case 3:
            // Nothing is called on the proposals here; they have to notice the change through the
            // controller they were built with.
            fixture.tools.setTool(annotate::Tool::Rectangle);
            break;
        }
        QCOMPARE(fixture.proposals.state(), RedactionProposals::State::Hidden);
        QVERIFY(fixture.document.items().isEmpty());
        QVERIFY(fixture.proposals.offered().isEmpty());
        // Put away, they take no more input.
        QVERIFY(!fixture.proposals.press(QPointF(50, 20), Qt::LeftButton, 4));
        key(fixture.proposals, Qt::Key_Return, false);
        QVERIFY(fixture.document.items().isEmpty());
    }

    void failureIsSaid()
    {
        Fixture fixture;
        // The failure takes the place of the fixture's three findings: the state is Shown, so that
        // the message can be read, but there is nothing to accept.
        fixture.proposals.setFailure(noTextEngineMessage());
        QCOMPARE(fixture.proposals.state(), RedactionProposals::State::Shown);
        QCOMPARE(fixture.proposals.message(), noTextEngineMessage());
        QVERIFY(fixture.proposals.offered().isEmpty());
        QCOMPARE(fixture.proposals.acceptAll(), 0);
    }

    // Through the real engine: asked for while the reading runs, the proposals come when it is
    // done, and Redact All asked for meanwhile covers them then; neither cover leaves the secrets
    // readable.
    void readInTheBackground_data()
    {
        QTest::addColumn<RedactionLook>("look");
        QTest::newRow("solid") << RedactionLook::Solid;
        QTest::newRow("pixelate") << RedactionLook::Pixelate;
    }
    void readInTheBackground()
    {
        QFETCH(RedactionLook, look);
        if (!createTextEngine())
            QSKIP("This build has no text engine");
        const QString password = QStringLiteral("Kestrel42Lantern");
        const QImage image
            = test::renderLines({ QStringLiteral("Deploy notes"), QStringLiteral("Password: ") + password,
                                    QStringLiteral("Mail jane.doe@example.org") },
                QStringLiteral("DejaVu Sans Mono"), 22, test::lightTheme());
        annotate::Document document;
        document.setImage(image, 1);
        annotate::ToolController tools(&document);
        RedactionProposals proposals(&tools);
        proposals.setLook(look);
        proposals.read(image, QPointF(), 1);
        QVERIFY(proposals.isReading());
        proposals.show(QRectF(QPointF(), document.size()));
        QCOMPARE(proposals.state(), RedactionProposals::State::Reading);
        QVERIFY(proposals.message().startsWith(QStringLiteral("Reading text…")));
        // This returns 0 because nothing can be covered yet, but the request is kept: the two
        // items counted after the wait come from this call.
        QCOMPARE(proposals.acceptAll(), 0);
        // The macro runs the event loop while it waits, for up to 30 seconds; the checks before it
        // do not go back to the loop.
        QTRY_COMPARE_WITH_TIMEOUT(proposals.state(), RedactionProposals::State::Shown, 30000);
        QCOMPARE(document.items().size(), 2);
        const QString text = test::recognizedText(document.render());
        // If the engine read nothing at all, the check that the secrets are gone would pass for
        // the wrong reason, so the harmless line has to be found first.
        QVERIFY2(text.contains(QStringLiteral("Deploy notes")), qPrintable(text));
        QVERIFY2(
            !text.contains(QStringLiteral("Kestrel")) && !text.contains(QStringLiteral("jane.doe")), qPrintable(text));
        // A single undo removes both covers. The address can then be read again, since the covers
        // lay over the picture and did not alter it.
        document.undoStack()->undo();
        QCOMPARE(proposals.offered().size(), 2);
        QVERIFY(test::recognizedText(document.render()).contains(QStringLiteral("jane.doe@example.org")));
    }

    // Given up (the overlay closed), a reading delivers nothing.
    void stoppedReadingDeliversNothing()
    {
        if (!createTextEngine())
            QSKIP("This build has no text engine");
        const QImage image = test::renderLines({ QStringLiteral("Mail jane.doe@example.org") },
            QStringLiteral("DejaVu Sans Mono"), 22, test::lightTheme());
        annotate::Document document;
        document.setImage(image, 1);
        annotate::ToolController tools(&document);
        RedactionProposals proposals(&tools);
        proposals.read(image, QPointF(), 1);
        proposals.show(QRectF(QPointF(), document.size()));
        // Created after read() and show(), so that signals from those calls are not counted.
        QSignalSpy changed(&proposals, &RedactionProposals::changed);
        proposals.stopReading();
        QCOMPARE(proposals.state(), RedactionProposals::State::Hidden);
        QVERIFY(!proposals.hasReading());
        // A result that must not come gives no event to wait for, so the time is fixed. qWait
        // keeps processing events, which gives a late result the chance to show up as a second
        // change.
        QTest::qWait(3000);
        QCOMPARE(changed.size(), 1);
        QVERIFY(proposals.offered().isEmpty());
    }
};

QTEST_MAIN(tst_RedactionProposals)
#include "tst_RedactionProposals.moc"
