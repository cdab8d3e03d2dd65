/*
 * Turns an image into boxes that may need covering, offers them over the image, and adds
 * annotations to the document for those accepted. read() starts the recognizer, readingDone()
 * passes its text to findSensitive(), and setFindings() stores the boxes in document units. show()
 * may come before or after the result, since showing and reading are tracked apart. Painting,
 * clicking and accepting all go through offeredIndexes(), which leaves out what is covered or
 * outside the shown area. Whether a proposal is covered is looked up in the document each time, so
 * undo and redo need no bookkeeping here.
 */
#include "redact/RedactionProposals.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUndoStack>
#include <algorithm>

#include "annotate/BoxAnnotation.h"
#include "annotate/Document.h"
#include "annotate/ToolController.h"
#include "base/Logging.h"
#include "redact/Redaction.h"
#include "redact/SensitiveText.h"
#include "text/TextRecognizer.h"

namespace ivoreld
{

namespace
{

// For the free functions, which have no tr() of their own; these texts are looked up in the
// "Redaction" context, those of the class in the class's own.
QString translated(const char *text)
{
    return QCoreApplication::translate("Redaction", text);
}

// Amber: seen on dark and light screens alike, and not the colour of any annotation default.
const QColor kOutline(245, 158, 11);
// Yellow for Confidence::Possible; paint() also dashes the line, so the difference does not rest
// on colour alone.
const QColor kGuessOutline(250, 204, 21);

} // namespace

// Used for the tags, the undo step and the log. The switch has no default, so a compiler can warn
// about a kind without a label. A possible phone number reads "possible phone".
QString proposalLabel(SensitiveKind kind, Confidence confidence)
{
    QString label;
    switch (kind) {
    case SensitiveKind::PrivateKey:
        label = translated("private key");
        break;
    case SensitiveKind::AccessKey:
        label = translated("access key");
        break;
    case SensitiveKind::Token:
        label = translated("token");
        break;
    case SensitiveKind::UrlCredentials:
        label = translated("link with credentials");
        break;
    case SensitiveKind::CardNumber:
        label = translated("card number");
        break;
    case SensitiveKind::Iban:
        label = translated("bank account");
        break;
    case SensitiveKind::Password:
        label = translated("password");
        break;
    case SensitiveKind::Secret:
        label = translated("secret");
        break;
    case SensitiveKind::EmailAddress:
        label = translated("e-mail");
        break;
    case SensitiveKind::PhoneNumber:
        label = translated("phone");
        break;
    case SensitiveKind::IpAddress:
        label = translated("IP address");
        break;
    case SensitiveKind::RandomString:
        label = translated("secret");
        break;
    }
    return confidence == Confidence::Possible ? translated("possible %1").arg(label) : label;
}

// Starts from a null rectangle, which united() ignores; without areas the result stays null.
QRectF RedactionProposal::bounds() const
{
    QRectF united;
    for (const QRectF &area : areas)
        united = united.united(area);
    return united;
}

// Takes the document from `tools` once and keeps it. Choosing another tool puts the proposals
// away, but a reading under way goes on.
RedactionProposals::RedactionProposals(annotate::ToolController *tools, QObject *parent)
    : QObject(parent)
    , m_document(tools->document())
{
    connect(tools, &annotate::ToolController::toolChanged, this, &RedactionProposals::dismiss);
    // An undo that takes a cover away offers its proposal again, and a redo hides it.
    connect(m_document, &annotate::Document::changed, this, [this] {
        if (isShown())
            Q_EMIT changed();
    });
}

RedactionProposals::~RedactionProposals() = default;

// Takes effect with the next read(); a reading under way is not restarted.
void RedactionProposals::setTextEngine(std::shared_ptr<TextEngine> engine, const QStringList &languages)
{
    m_engine = std::move(engine);
    m_languages = languages;
}

// `origin` is where the image's top left corner lies in the document, and `scale` how many image
// pixels make one document unit. The shown state is left alone, so an image can be read ahead of
// show().
void RedactionProposals::read(const QImage &image, const QPointF &origin, qreal scale)
{
    // A reading under way is dropped with its recognizer: its result must not arrive for this one.
    delete m_reader;
    m_reader = new TextRecognizer(m_engine, this);
    connect(m_reader, &TextRecognizer::progressChanged, this, [this](int percent) {
        m_percent = percent;
        if (m_state == State::Reading)
            Q_EMIT changed();
    });
    m_stored.clear();
    m_failure.clear();
    m_haveReading = true;
    m_reading = true;
    m_percent = 0;
    m_readRevision = m_document->revision();
    m_readTimer.start();
    m_readSize = image.size();
    // The callback keeps the revision it started from, to compare with the document's when the
    // result arrives.
    const int revision = m_readRevision;
    const bool started = m_reader->start(image, scale, m_languages,
        [this, origin, scale, revision](const TextOutcome &outcome) { readingDone(outcome, origin, scale, revision); });
    if (!started) {
        m_reading = false;
        setFailure(tr("The text recognizer is busy."));
    }
}

// Unlike dismiss(), this gives up the reading itself, along with any Redact All waiting for it.
// Does nothing once the result is in.
void RedactionProposals::stopReading()
{
    if (!m_reading)
        return;
    // The recognizer cancels what it reads when it goes, and drops the result.
    delete m_reader;
    m_reader = nullptr;
    m_reading = false;
    m_haveReading = false;
    m_acceptAllWhenRead = false;
    if (m_state == State::Reading) {
        m_state = State::Hidden;
        Q_EMIT changed();
    }
}

// True from the start of a reading, not just from its end, for as long as the document keeps its
// revision. A caller can then go straight to show() without read().
bool RedactionProposals::hasReading() const
{
    return m_haveReading && m_readRevision == m_document->revision();
}

void RedactionProposals::readingDone(const TextOutcome &outcome, const QPointF &origin, qreal scale, int revision)
{
    // Cleared first, so that a stopReading() called from a changed() handler returns early instead
    // of deleting the recognizer that is delivering this outcome.
    m_reading = false;
    if (outcome.cancelled) {
        m_haveReading = false;
        m_state = State::Hidden;
        Q_EMIT changed();
        return;
    }
    if (const QString failure = outcome.wordsError(); !failure.isEmpty()) {
        setFailure(failure);
        return;
    }
    // A crop meanwhile moved everything: the boxes found would be in the wrong places.
    if (revision != m_document->revision()) {
        setFailure(tr("The image changed while it was read: redact again."));
        m_haveReading = false;
        return;
    }
    const QList<Finding> findings = findSensitive(outcome.paragraphs);
    qCInfo(lcCapture).noquote() << QStringLiteral("Read %1x%2 pixels for Redact in %3 ms: %4 findings")
                                       .arg(m_readSize.width())
                                       .arg(m_readSize.height())
                                       .arg(m_readTimer.elapsed())
                                       .arg(findings.size());
    setFindings(findings, origin, scale);
}

// Replaces whatever was stored and ties it to the document's present revision. The boxes are kept
// unclipped, so a later show() with another area needs no new reading.
void RedactionProposals::setFindings(const QList<Finding> &findings, const QPointF &origin, qreal scale)
{
    // Written as a negation so that NaN is caught along with zero and negative values; the boxes
    // are divided by it below.
    if (!(scale > 0))
        scale = 1;
    m_stored.clear();
    m_failure.clear();
    m_haveReading = true;
    m_readRevision = m_document->revision();
    // Findings go to coverAreas() one at a time, so that the areas returned are known to belong to
    // this proposal. With an origin x of 10 and a scale of 2, an area at pixel x 100 and 40 wide
    // lands at 10 + 100 / 2 = 60 and is 20 wide.
    for (const Finding &finding : findings) {
        RedactionProposal proposal { finding.kind, finding.confidence, {} };
        // Each box grown over the glyphs' antialiased edges (see coverAreas); what lies outside
        // the area shown is cut off when it is offered.
        for (const QRect &area : coverAreas({ finding }, QRect(-(1 << 28), -(1 << 28), 1 << 29, 1 << 29)))
            proposal.areas.append(QRectF(origin.x() + area.x() / scale, origin.y() + area.y() / scale,
                area.width() / scale, area.height() / scale));
        m_stored.append({ proposal, {} });
    }
    finishReading();
}

void RedactionProposals::setFailure(const QString &failure)
{
    m_stored.clear();
    m_failure = failure;
    finishReading();
}

// Common end of success and failure. If the proposals were put away meanwhile, the state stays
// Hidden and the result waits for show().
void RedactionProposals::finishReading()
{
    if (m_state == State::Reading) {
        m_state = State::Shown;
        logOffered();
    }
    // Must follow the switch to Shown: in the Reading state acceptAll() would only set the flag
    // again, and nothing would be offered.
    if (m_acceptAllWhenRead && m_state == State::Shown) {
        m_acceptAllWhenRead = false;
        acceptAll();
    }
    Q_EMIT changed();
}

// `area` is in document units and limits what is offered, covered and labelled from here on.
void RedactionProposals::show(const QRectF &area)
{
    m_area = area;
    m_state = m_reading ? State::Reading : State::Shown;
    if (m_state == State::Shown)
        logOffered();
    else
        qCInfo(lcCapture) << "Redact asked for while the text is read";
    Q_EMIT changed();
}

// Logs kinds and places, not the text that was recognized. With nothing offered, the failure is
// logged if there was one.
void RedactionProposals::logOffered() const
{
    QStringList where;
    for (const RedactionProposal &proposal : offered()) {
        const QRect box = proposal.bounds().toAlignedRect();
        where << QStringLiteral("%1 at %2,%3 %4x%5")
                     .arg(proposalLabel(proposal.kind, proposal.confidence))
                     .arg(box.x())
                     .arg(box.y())
                     .arg(box.width())
                     .arg(box.height());
    }
    qCInfo(lcCapture).noquote() << "Redaction proposals:"
                                << (where.isEmpty() ? m_failure : where.join(QStringLiteral("; ")));
}

// Keeps the findings and lets a reading go on, so show() can bring them back. The pending Redact
// All is dropped even when already hidden, or it could cover things at a later show().
void RedactionProposals::dismiss()
{
    m_acceptAllWhenRead = false;
    if (m_state == State::Hidden)
        return;
    m_state = State::Hidden;
    Q_EMIT changed();
}

// A failure goes before any findings. An empty offer has two meanings, told apart by hasCovered():
// all dealt with, or nothing found.
QString RedactionProposals::message() const
{
    switch (m_state) {
    case State::Hidden:
        return QString();
    case State::Reading:
        return m_percent > 0 ? tr("Reading text… %1%").arg(m_percent) : tr("Reading text…");
    case State::Shown:
        break;
    }
    if (!m_failure.isEmpty())
        return m_failure;
    const QList<RedactionProposal> shown = offered();
    if (shown.isEmpty())
        return hasCovered() ? tr("Everything found is covered.")
                            : tr("Nothing that looks secret or personal was found.");
    // Only kind and confidence are filled in; the boxes play no part in the sentence.
    QList<Finding> described;
    for (const RedactionProposal &proposal : shown)
        described.append({ proposal.kind, proposal.confidence, {} });
    return tr("Found %1: click one to cover it.").arg(describeFindings(described));
}

bool RedactionProposals::hasCovered() const
{
    return std::any_of(m_stored.cbegin(), m_stored.cend(), [this](const Stored &stored) { return isCovered(stored); });
}

// One cover still in the document is enough. The pointer being alive does not prove that, as an
// undo step may hold on to an item it took out, hence the look-up with indexOf().
bool RedactionProposals::isCovered(const Stored &stored) const
{
    return std::any_of(
        stored.cover.cbegin(), stored.cover.cend(), [this](const std::weak_ptr<annotate::Annotation> &item) {
            const std::shared_ptr<annotate::Annotation> alive = item.lock();
            return alive && m_document->indexOf(alive.get()) >= 0;
        });
}

// Positions in m_stored of what can be accepted now, in stored order; empty unless the state is
// Shown. Positions in this list are what proposalAt() returns and accept() takes, so they hold
// only until the offer changes.
QList<qsizetype> RedactionProposals::offeredIndexes() const
{
    QList<qsizetype> indexes;
    if (m_state != State::Shown)
        return indexes;
    for (qsizetype i = 0; i < m_stored.size(); ++i) {
        const Stored &stored = m_stored.at(i);
        const bool within = std::any_of(stored.proposal.areas.cbegin(), stored.proposal.areas.cend(),
            [this](const QRectF &area) { return area.intersects(m_area); });
        if (within && !isCovered(stored))
            indexes.append(i);
    }
    return indexes;
}

// Copies, in the order of offeredIndexes(), with their areas cut to the shown area. Each keeps at
// least one area, because one had to intersect m_area to be offered; paint() relies on that when
// it takes the first.
QList<RedactionProposal> RedactionProposals::offered() const
{
    QList<RedactionProposal> proposals;
    for (const qsizetype index : offeredIndexes()) {
        RedactionProposal proposal = m_stored.at(index).proposal;
        // Only what lies in the area shown is covered: the rest is not in the capture.
        QList<QRectF> inside;
        for (const QRectF &area : std::as_const(proposal.areas)) {
            const QRectF part = area.intersected(m_area);
            if (!part.isEmpty())
                inside.append(part);
        }
        proposal.areas = inside;
        proposals.append(proposal);
    }
    return proposals;
}

// Each area is grown by `tolerance` on all sides, to make small boxes easier to hit: with 4, one
// from x 100 to 120 takes points from 96 to 124. Returns -1 when nothing is hit.
int RedactionProposals::proposalAt(const QPointF &point, qreal tolerance) const
{
    const QList<RedactionProposal> proposals = offered();
    // The last drawn is on top.
    for (qsizetype i = proposals.size() - 1; i >= 0; --i) {
        for (const QRectF &area : proposals.at(i).areas) {
            if (area.adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(point))
                return int(i);
        }
    }
    return -1;
}

// Applies to covers made from now on; those already in the document keep their look. The early
// return also stops the bar's button and this model from signalling each other in a circle.
void RedactionProposals::setLook(RedactionLook look)
{
    if (m_look == look)
        return;
    m_look = look;
    Q_EMIT changed();
}

// The filled black rectangle must stay opaque to hide the text; pixelation takes the default style
// unchanged.
std::shared_ptr<annotate::Annotation> RedactionProposals::coverItem(const QRectF &area) const
{
    using Kind = annotate::Annotation::Kind;
    annotate::Style style;
    if (m_look == RedactionLook::Pixelate)
        return std::make_shared<annotate::BoxAnnotation>(Kind::Pixelate, style, area);
    style.color = Qt::black;
    style.filled = true;
    return std::make_shared<annotate::BoxAnnotation>(Kind::Rectangle, style, area);
}

// `indexes` are positions in m_stored, not in the offer. The macro makes all the covers one undo
// step, so callers pass at least one index, to leave no empty step behind.
void RedactionProposals::coverAll(const QList<qsizetype> &indexes, const QString &stepName)
{
    QList<Finding> described;
    QUndoStack *undoStack = m_document->undoStack();
    undoStack->beginMacro(stepName);
    for (const qsizetype index : indexes) {
        Stored &stored = m_stored[index];
        described.append({ stored.proposal.kind, stored.proposal.confidence, {} });
        // Covers from an earlier acceptance that was undone no longer count; the new ones take
        // their place.
        stored.cover.clear();
        for (const QRectF &area : std::as_const(stored.proposal.areas)) {
            const QRectF part = area.intersected(m_area);
            if (part.isEmpty())
                continue;
            std::shared_ptr<annotate::Annotation> item = coverItem(part);
            // Recorded before add(), so that a handler run by the document's change signal already
            // sees this proposal as covered. The reference is weak: the document decides how long
            // the item lives.
            stored.cover.append(item);
            m_document->add(item);
        }
    }
    undoStack->endMacro();
    qCInfo(lcCapture).noquote() << "Redacted" << describeFindings(described);
    Q_EMIT covered(describeFindings(described));
    Q_EMIT changed();
}

// `index` counts within the current offer; -1 or a stale number beyond its end is refused.
// Possible proposals are accepted here too, as the user picked this one, whereas acceptAll() skips
// them.
bool RedactionProposals::accept(int index)
{
    const QList<qsizetype> indexes = offeredIndexes();
    if (index < 0 || index >= indexes.size())
        return false;
    coverAll({ indexes.at(index) },
        tr("Redact %1")
            .arg(proposalLabel(
                m_stored.at(indexes.at(index)).proposal.kind, m_stored.at(indexes.at(index)).proposal.confidence)));
    return true;
}

// Returns how many proposals were covered, not how many boxes. During a reading it returns 0 and
// leaves the work to finishReading(), so 0 does not mean that nothing will be covered.
int RedactionProposals::acceptAll()
{
    if (m_state == State::Reading) {
        m_acceptAllWhenRead = true;
        return 0;
    }
    QList<qsizetype> indexes;
    for (const qsizetype index : offeredIndexes()) {
        if (m_stored.at(index).proposal.confidence != Confidence::Possible)
            indexes.append(index);
    }
    if (indexes.isEmpty())
        return 0;
    coverAll(indexes, tr("Redact"));
    return int(indexes.size());
}

// True means the press is used up. While shown, that holds for every press: one that hits no
// proposal, or uses another button, puts them away and draws nothing.
bool RedactionProposals::press(const QPointF &point, Qt::MouseButton button, qreal tolerance)
{
    if (!isShown())
        return false;
    if (button == Qt::LeftButton) {
        const int index = proposalAt(point, tolerance);
        if (index >= 0) {
            accept(index);
            return true;
        }
    }
    dismiss();
    return true;
}

// True means the host should do nothing more with the key. If only possible proposals are left,
// Enter covers nothing, so they are put away and the host gets the key.
bool RedactionProposals::handleKey(const QKeyEvent *event)
{
    if (!isShown())
        return false;
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        dismiss();
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (m_state == State::Reading || acceptAll() > 0)
            return true;
        // Nothing left to cover: the key does its usual work (Done) with the proposals put away.
        dismiss();
        return false;
    }
    return false;
}

// Expects a painter working in document units; `unitsPerPixel` converts screen sizes to them. At
// double zoom it is 0.5, so an outline of 2 * 0.5 = 1 unit shows 2 pixels wide.
void RedactionProposals::paint(QPainter *painter, qreal unitsPerPixel) const
{
    if (m_state != State::Shown)
        return;
    const QList<RedactionProposal> proposals = offered();
    if (proposals.isEmpty())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QFont font = painter->font();
    font.setPixelSize(11);
    font.setBold(true);
    painter->setFont(font);
    // Measured in screen pixels, as the tags are drawn under a transform that undoes the zoom.
    const QFontMetricsF metrics(font);
    QList<QRectF> tags;
    for (const RedactionProposal &proposal : proposals) {
        const bool guess = proposal.confidence == Confidence::Possible;
        const QColor outline = guess ? kGuessOutline : kOutline;
        QColor fill = outline;
        fill.setAlpha(40);
        QPen pen(outline, 2 * unitsPerPixel, guess ? Qt::DashLine : Qt::SolidLine);
        painter->setPen(pen);
        painter->setBrush(fill);
        for (const QRectF &area : proposal.areas)
            painter->drawRect(area);

        // The label goes where it hides none of what is proposed: beside the first area, where a
        // line's secret usually ends it, else above or below it; drawn at screen size whatever the zoom.
        const QRectF first = proposal.areas.first();
        const QString label = proposalLabel(proposal.kind, proposal.confidence);
        // A label 60 pixels wide at 0.5 units per pixel takes (60 + 8) * 0.5 = 34 units; dividing
        // by unitsPerPixel below gives back the 68 pixels it is drawn in.
        const QSizeF size(
            (metrics.horizontalAdvance(label) + 8) * unitsPerPixel, (metrics.height() + 2) * unitsPerPixel);
        const qreal gap = 2 * unitsPerPixel;
        const QList<QRectF> candidates {
            QRectF(QPointF(first.right() + gap, first.center().y() - size.height() / 2), size),
            QRectF(QPointF(first.left(), first.top() - size.height()), size),
            QRectF(QPointF(first.left(), first.bottom()), size),
        };
        // Free means wholly inside the shown area, over no proposed box, its own included, and
        // over no tag placed before. Rectangles that merely touch do not intersect, so a tag may
        // sit flush against its box.
        const auto isFree = [&](const QRectF &tag) {
            if (!m_area.contains(tag))
                return false;
            for (const RedactionProposal &other : proposals) {
                for (const QRectF &area : other.areas) {
                    if (area.intersects(tag))
                        return false;
                }
            }
            return std::none_of(
                tags.cbegin(), tags.cend(), [&](const QRectF &placed) { return placed.intersects(tag); });
        };
        const auto free = std::find_if(candidates.cbegin(), candidates.cend(), isFree);
        // With no free place the tag goes above the box and may overlap something, so that no
        // proposal is left without a label.
        const QRectF place = free != candidates.cend() ? *free : candidates.at(1);
        tags.append(place);
        // Saved for each tag, or its translation and scale would carry over to the next proposal.
        painter->save();
        painter->translate(place.topLeft());
        painter->scale(unitsPerPixel, unitsPerPixel);
        const QRectF tag(QPointF(0, 0), place.size() / unitsPerPixel);
        painter->setPen(Qt::NoPen);
        painter->setBrush(outline);
        painter->drawRoundedRect(tag, 3, 3);
        painter->setPen(QColor(17, 24, 39));
        painter->drawText(tag, Qt::AlignCenter, label);
        painter->restore();
    }
    painter->restore();
}

} // namespace ivoreld
