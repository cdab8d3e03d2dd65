// Redaction in the editor: the image's text is read off the event loop, and what looks secret or
// personal is offered as proposals to cover (RedactionProposals), or covered all at once.
#include <QAction>
#include <QStatusBar>
#include <QToolBar>

#include "annotate/Document.h"
#include "editor/EditorCanvas.h"
#include "editor/EditorWindow.h"
#include "redact/RedactionBar.h"
#include "redact/RedactionProposals.h"

namespace ivoreld
{

namespace
{

constexpr int kRedactionMessageMs = 8000;

} // namespace

void EditorWindow::setUpRedaction()
{
    m_proposals = new RedactionProposals(m_tools, this);
    m_proposals->setTextEngine(nullptr, m_settings.textLanguages);
    m_canvas->setProposals(m_proposals);

    m_redactionBarHolder = new QToolBar(tr("Redact"), this);
    m_redactionBarHolder->setObjectName(QStringLiteral("redactionToolBar"));
    m_redactionBarHolder->setMovable(false);
    m_redactionBarHolder->setFloatable(false);
    auto *bar = new RedactionBar(m_proposals, m_redactionBarHolder);
    m_redactionBarHolder->addWidget(bar);
    addToolBarBreak();
    addToolBar(m_redactionBarHolder);
    m_redactionBarHolder->hide();

    connect(m_proposals, &RedactionProposals::changed, this, [this] {
        m_redactionBarHolder->setVisible(m_proposals->isShown());
        m_redactAction->setEnabled(!m_proposals->isReading() || !m_proposals->isShown());
        // Nothing to click: the answer also stays in the status bar after the strip is put away.
        if (m_proposals->state() == RedactionProposals::State::Shown && m_proposals->offered().isEmpty()
            && !m_proposals->hasCovered())
            statusBar()->showMessage(m_proposals->message(), kRedactionMessageMs);
    });
    connect(m_proposals, &RedactionProposals::covered, this,
        [this](const QString &what) { statusBar()->showMessage(tr("Covered %1.").arg(what), kRedactionMessageMs); });
}

void EditorWindow::setTextEngine(std::shared_ptr<TextEngine> engine)
{
    m_proposals->setTextEngine(std::move(engine), m_settings.textLanguages);
}

void EditorWindow::showRedaction()
{
    if (!m_proposals->hasReading()) {
        // What the image shows now, annotations included: text already covered is not read again.
        const QImage image = renderImage();
        if (image.isNull())
            return;
        m_proposals->read(image, QPointF(), m_document->scale());
    }
    m_proposals->show(QRectF(QPointF(), m_document->size()));
}

void EditorWindow::redactSensitiveText()
{
    showRedaction();
    m_proposals->acceptAll();
}

} // namespace ivoreld
