/*
 * Builds the strip of controls for the redaction proposals and keeps it in step with the model.
 * Clicks go to RedactionProposals, which answers with changed(); sync() then sets the text, button
 * states and size again from the model, so the widgets hold no choice of their own. When the size
 * or the shown state differs from last time, layoutChanged() asks the host to place the strip
 * again.
 */
#include "redact/RedactionBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <algorithm>

#include "annotate/ToolIcons.h"
#include "redact/RedactionProposals.h"

namespace ivoreld
{

namespace
{

// The look of the capture overlay's toolbar, so that the strip reads as part of the same tool.
const QString kBarStyle = QStringLiteral(
    "#redactionBar { background: rgba(17, 24, 39, 235); border-radius: 8px; }"
    "QLabel { color: white; background: transparent; padding: 0 6px; }"
    "QToolButton { color: white; background: transparent; border: none; border-radius: 5px; padding: 5px 10px; "
    "font-weight: 600; }"
    "QToolButton:hover { background: rgba(255, 255, 255, 30); }"
    "QToolButton:checked { background: rgba(255, 255, 255, 45); }"
    "QToolButton:disabled { color: rgba(255, 255, 255, 90); }"
    "QToolButton#redactAll { background: rgb(217, 119, 6); }"
    "QToolButton#redactAll:hover { background: rgb(180, 83, 9); }"
    "QToolButton#redactAll:disabled { background: rgba(217, 119, 6, 90); }"
    "QToolButton#closeProposals { padding: 5px 7px; }");

// Takes no focus, so that a click leaves the keyboard with the widget that had it. `name` is what
// the selectors in kBarStyle match, such as #redactAll.
QToolButton *barButton(QWidget *parent, const QString &text, const QString &toolTip, const QString &name)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(toolTip);
    button->setObjectName(name);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// `proposals` must not be null: the connections and the first sync() use it at once.
RedactionBar::RedactionBar(RedactionProposals *proposals, QWidget *parent)
    : QFrame(parent)
    , m_proposals(proposals)
    , m_message(new QLabel(this))
    , m_redactAll(barButton(this, tr("Redact All"), tr("Cover every proposal but the possible ones (Enter)"),
          QStringLiteral("redactAll")))
    , m_pixelate(barButton(
          this, tr("Pixelate"), tr("Cover with pixelation instead of solid boxes"), QStringLiteral("pixelate")))
    , m_close(barButton(this, QString(), tr("Put the proposals away (Esc)"), QStringLiteral("closeProposals")))
{
    setObjectName(QStringLiteral("redactionBar"));
    // Without a cursor of its own the strip would inherit its parent's.
    setCursor(Qt::ArrowCursor);
    setStyleSheet(kBarStyle);
    m_message->setObjectName(QStringLiteral("redactionMessage"));
    m_pixelate->setCheckable(true);
    m_close->setAccessibleName(tr("Close"));
    m_close->setIcon(annotate::glyphIcon(annotate::Glyph::Close, Qt::white));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(m_message, 1);
    layout->addWidget(m_pixelate);
    layout->addWidget(m_redactAll);
    layout->addWidget(m_close);

    connect(m_redactAll, &QToolButton::clicked, m_proposals, [this] { m_proposals->acceptAll(); });
    // sync() also sets this button, which can fire toggled again; setLook() returns early when the
    // look is unchanged, and that ends the loop.
    connect(m_pixelate, &QToolButton::toggled, m_proposals,
        [this](bool pixelate) { m_proposals->setLook(pixelate ? RedactionLook::Pixelate : RedactionLook::Solid); });
    connect(m_close, &QToolButton::clicked, m_proposals, &RedactionProposals::dismiss);
    connect(m_proposals, &RedactionProposals::changed, this, &RedactionBar::sync);
    sync();
}

void RedactionBar::sync()
{
    const bool shown = m_proposals->isShown();
    m_message->setText(m_proposals->message());
    updateGeometry();
    const QList<RedactionProposal> offered = m_proposals->offered();
    // During the reading a click is remembered and carried out later, so the button stays enabled.
    // Afterwards it needs a proposal that is not merely possible: with two possible phone numbers
    // it is visible but disabled.
    const bool coverable = m_proposals->state() == RedactionProposals::State::Reading
        || std::any_of(offered.cbegin(), offered.cend(),
            [](const RedactionProposal &proposal) { return proposal.confidence != Confidence::Possible; });
    m_redactAll->setEnabled(coverable);
    // Where nothing was found, or nothing could be read, there is nothing to choose.
    const bool choice = m_proposals->state() == RedactionProposals::State::Reading || !offered.isEmpty();
    m_redactAll->setVisible(choice);
    m_pixelate->setVisible(choice);
    m_pixelate->setChecked(m_proposals->look() == RedactionLook::Pixelate);
    // The host shows and hides the strip (a tool bar must do it through its action).
    const QSize before = size();
    // Resized only after the text and the visible buttons are set, as both decide the size. The
    // comparison keeps a mere change of percentage from making the host place the strip again.
    adjustSize();
    if (shown != m_wasShown || size() != before) {
        m_wasShown = shown;
        Q_EMIT layoutChanged();
    }
}

} // namespace ivoreld
