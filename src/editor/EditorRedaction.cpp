// Redaction in the editor: the image's text is read off the event loop, and what looks secret or
// personal is covered with solid rectangles, added as one undoable step.
#include <QAction>
#include <QStatusBar>
#include <QUndoStack>
#include <memory>

#include "annotate/BoxAnnotation.h"
#include "annotate/Document.h"
#include "editor/EditorWindow.h"
#include "redact/Finding.h"
#include "redact/Redaction.h"
#include "redact/SensitiveText.h"
#include "text/TextRecognizer.h"

namespace ivoreld
{

namespace
{

constexpr int kRedactionMessageMs = 8000;

} // namespace

void EditorWindow::redactSensitiveText()
{
    if (!m_redactionReader)
        m_redactionReader = new TextRecognizer(this);
    // What the image shows now, annotations included: text already covered is not read again.
    const QImage image = renderImage();
    if (image.isNull())
        return;
    const int revision = m_document->revision();
    const bool started = m_redactionReader->start(image, m_document->scale(), m_settings.textLanguages,
        [this, revision, size = image.size()](
            const TextOutcome &outcome) { coverSensitiveText(outcome, revision, size); });
    if (!started)
        return;
    m_redactAction->setEnabled(false);
    statusBar()->showMessage(tr("Looking for secrets and personal data…"));
}

void EditorWindow::coverSensitiveText(const TextOutcome &outcome, int revision, QSize imageSize)
{
    m_redactAction->setEnabled(true);
    if (outcome.cancelled)
        return;
    if (const QString failure = outcome.wordsError(); !failure.isEmpty()) {
        statusBar()->showMessage(failure, kRedactionMessageMs);
        return;
    }
    // A crop meanwhile moved everything: the boxes found would be in the wrong places.
    if (m_document->revision() != revision) {
        statusBar()->showMessage(tr("The image changed while it was read: redact again."), kRedactionMessageMs);
        return;
    }
    // What is only possibly a secret (a digest shown on purpose) is left for the user to judge.
    const QList<Finding> findings = findingsAtLeast(findSensitive(outcome.paragraphs), Confidence::Likely);
    if (findings.isEmpty()) {
        statusBar()->showMessage(tr("Nothing that looks secret or personal was found."), kRedactionMessageMs);
        return;
    }
    annotate::Style style;
    style.color = Qt::black;
    style.filled = true;
    const qreal scale = m_document->scale();
    QUndoStack *undoStack = m_document->undoStack();
    undoStack->beginMacro(tr("Redact"));
    for (const QRect &area : coverAreas(findings, QRect(QPoint(), imageSize))) {
        const QRectF rect(area.x() / scale, area.y() / scale, area.width() / scale, area.height() / scale);
        m_document->add(std::make_shared<annotate::BoxAnnotation>(annotate::Annotation::Kind::Rectangle, style, rect));
    }
    undoStack->endMacro();
    statusBar()->showMessage(tr("Covered %1.").arg(describeFindings(findings)), kRedactionMessageMs);
}

} // namespace ivoreld
