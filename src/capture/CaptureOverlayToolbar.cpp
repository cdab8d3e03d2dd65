// The capture overlay's toolbar under the selection, its More menu and the in-place text box.
#include <QBoxLayout>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "annotate/AnnotationToolbar.h"
#include "annotate/TextInput.h"
#include "annotate/ToolController.h"
#include "annotate/ToolIcons.h"
#include "capture/CaptureOverlay.h"
#include "capture/CaptureSession.h"
#include "capture/OverlayLayout.h"
#include "redact/RedactionBar.h"
#include "redact/RedactionProposals.h"

namespace ivoreld
{

namespace
{

const QString kToolbarStyle = QStringLiteral(
    "#captureToolbar, #captureMore { background: rgba(17, 24, 39, 235); border-radius: 8px; }"
    "QToolButton { color: white; background: transparent; border: none; border-radius: 5px;  padding: 5px 10px; "
    "font-weight: 600; }"
    "QToolButton:hover { background: rgba(255, 255, 255, 30); }"
    "QToolButton[iconButton=\"true\"] { padding: 4px; }"
    "QToolButton:checked { background: rgba(59, 130, 246, 200); }"
    "QToolButton#confirm { background: rgb(59, 130, 246); }"
    "QToolButton#confirm:hover { background: rgb(37, 99, 235); }"
    "QToolButton#cancel { padding: 5px 7px; }"
    "QToolButton#cancel:hover { background: rgba(255, 255, 255, 45); }"
    "QToolButton#more:checked { background: rgba(255, 255, 255, 45); }"
    "#captureMore QToolButton { padding: 0; font-weight: 500; }"
    "#captureMore QLabel { color: white; background: transparent; }"
    "#captureMore QLabel#shortcut { color: rgba(255, 255, 255, 140); }");

// The Qt::NoFocus policy means that a click on one of these buttons leaves the keyboard focus
// where it was, so the overlay goes on receiving keys.
QToolButton *toolbarButton(QWidget *parent, const QString &text, const QString &toolTip)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(toolTip);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// The toolbar, More menu and redaction bar are built together on first need. A non-null m_toolbar
// therefore implies the other two, and updateToolbar relies on that when it hides all three after
// checking m_toolbar alone.
void CaptureOverlay::ensureToolbar()
{
    if (m_toolbar)
        return;
    createToolbar();
    createMoreMenu();
    m_redactionBar = new RedactionBar(m_session->proposals(), this);
    m_redactionBar->hide();
    connect(m_redactionBar, &RedactionBar::layoutChanged, this, &CaptureOverlay::updateToolbar);
}

// The menu is created lazily, so the pointer may still be null when this is asked.
bool CaptureOverlay::moreMenuShown() const
{
    return m_moreMenu && m_moreMenu->isVisible();
}

void CaptureOverlay::createToolbar()
{
    m_toolbar = new QFrame(this);
    m_toolbar->setObjectName(QStringLiteral("captureToolbar"));
    m_toolbar->setCursor(Qt::ArrowCursor);
    m_toolbar->setStyleSheet(kToolbarStyle);
    m_toolbarLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_toolbar);
    m_toolbarLayout->setContentsMargins(4, 4, 4, 4);
    m_toolbarLayout->setSpacing(6);

    m_annotationToolbar = new annotate::AnnotationToolbar(
        m_session->tools(), CaptureSession::annotationTools(), annotate::AnnotationToolbar::Theme::Overlay, m_toolbar);
    m_annotationToolbar->deselectable = true;
    // Before the toolbar follows its size: the rest of the bar is not built yet.
    m_annotationToolbar->setCustomColors(m_session->customColors());
    // The frame takes its new size first; updateToolbar then works out the position again from the
    // new size hint.
    connect(m_annotationToolbar, &annotate::AnnotationToolbar::resized, this, [this] {
        m_toolbar->adjustSize();
        updateToolbar();
    });
    // Colors travel both ways between this toolbar and the session, which passes them on to the
    // toolbars of the other overlays. The round trip ends in CaptureSession::setCustomColors,
    // which returns without a signal when the list is unchanged.
    connect(m_annotationToolbar, &annotate::AnnotationToolbar::customColorsChanged, m_session,
        &CaptureSession::setCustomColors);
    connect(m_session, &CaptureSession::customColorsChanged, m_annotationToolbar,
        &annotate::AnnotationToolbar::setCustomColors);
    connect(m_annotationToolbar, &annotate::AnnotationToolbar::colorPickRequested, m_session,
        &CaptureSession::startColorPick);

    // The buttons get a widget and row layout of their own, so layoutToolbar can stack them under
    // the annotation controls by flipping m_toolbarLayout while they stay side by side.
    auto *buttons = new QWidget(m_toolbar);
    auto *buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(4);
    // The leading stretch pushes the buttons to the right edge when the widget is wider than they
    // need.
    buttonLayout->addStretch();

    QToolButton *cancel = toolbarButton(buttons, QString(), tr("Cancel (Esc)"));
    // This button shows only an icon, so assistive tools need a name set explicitly.
    cancel->setAccessibleName(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setIcon(annotate::glyphIcon(annotate::Glyph::Close, Qt::white));
    connect(cancel, &QToolButton::clicked, m_session, &CaptureSession::cancel);
    buttonLayout->addWidget(cancel);

    // The sequence only feeds the tooltip. CaptureSession::keyPressed matches the key itself, so a
    // change must be made in both places.
    const QKeySequence redactKey(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
    QToolButton *redact = toolbarButton(buttons, tr("Redact"),
        tr("Show access keys, passwords, e-mail addresses and the like, to cover them (%1)")
            .arg(redactKey.toString(QKeySequence::NativeText)));
    redact->setObjectName(QStringLiteral("redact"));
    connect(redact, &QToolButton::clicked, m_session, &CaptureSession::showRedaction);
    buttonLayout->addWidget(redact);

    // The common outputs as buttons of their own, as far as the width allows (see layoutToolbar).
    for (const OutputRow &row : outputRows()) {
        if (!row.direct)
            continue;
        QToolButton *button = toolbarButton(
            buttons, row.text, tr("%1 (%2)").arg(row.text, row.shortcut.toString(QKeySequence::NativeText)));
        button->setObjectName(row.name);
        // The lambda outlives the loop's temporary list, so it captures a copy of the action and
        // not the row.
        const OutputAction action = row.action;
        connect(button, &QToolButton::clicked, this, [this, action] { m_session->triggerAction(action); });
        // The append order decides which button gives way first: layoutToolbar hides from the end,
        // so Pin goes first, then Upload, Save and Copy.
        m_directButtons.append({ action, button });
        buttonLayout->addWidget(button);
    }

    m_moreButton = toolbarButton(buttons, tr("More"), tr("More ways to deliver the capture"));
    m_moreButton->setObjectName(QStringLiteral("more"));
    m_moreButton->setIcon(annotate::glyphIcon(annotate::Glyph::ChevronDown, Qt::white));
    m_moreButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Right-to-left direction puts the chevron after the word instead of before it.
    m_moreButton->setLayoutDirection(Qt::RightToLeft);
    m_moreButton->setCheckable(true);
    // A checkable button toggles itself on each click. The menu's visibility decides here, and
    // showMoreMenu and hideMoreMenu then set the checked state to match it.
    connect(m_moreButton, &QToolButton::clicked, this, [this] {
        if (m_moreMenu->isVisible())
            hideMoreMenu();
        else
            showMoreMenu();
    });

    QToolButton *edit = toolbarButton(buttons, tr("Edit"),
        tr("Open in the editor (%1)").arg(QKeySequence(Qt::CTRL | Qt::Key_E).toString(QKeySequence::NativeText)));
    edit->setObjectName(QStringLiteral("edit"));
    connect(edit, &QToolButton::clicked, this, [this] { m_session->triggerAction(OutputAction::Edit); });

    QToolButton *done = toolbarButton(buttons, tr("Done"), tr("Run your after-capture actions (Enter)"));
    done->setObjectName(QStringLiteral("confirm"));
    // Default is a placeholder that CaptureSession::triggerAction replaces with the configured
    // action.
    connect(done, &QToolButton::clicked, this, [this] { m_session->triggerAction(OutputAction::Default); });

    for (QToolButton *button : { m_moreButton, edit, done })
        buttonLayout->addWidget(button);
    m_toolbarLayout->addWidget(m_annotationToolbar, 0, Qt::AlignTop);
    m_toolbarLayout->addWidget(buttons, 0, Qt::AlignTop);
    m_toolbar->adjustSize();
    // Hiding it explicitly makes isHidden() true, which is what leads updateToolbar to lay it out
    // before the first showing.
    m_toolbar->hide();
}

void CaptureOverlay::createMoreMenu()
{
    m_moreMenu = new QFrame(this);
    m_moreMenu->setObjectName(QStringLiteral("captureMore"));
    m_moreMenu->setCursor(Qt::ArrowCursor);
    m_moreMenu->setStyleSheet(kToolbarStyle);
    auto *layout = new QVBoxLayout(m_moreMenu);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);

    for (const OutputRow &row : outputRows()) {
        auto *button = new QToolButton(m_moreMenu);
        button->setFocusPolicy(Qt::NoFocus);
        // With an expanding width each row fills the menu, so the shortcuts line up at the right
        // edge.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *rowLayout = new QHBoxLayout(button);
        rowLayout->setContentsMargins(10, 6, 10, 6);
        rowLayout->setSpacing(24);
        auto *label = new QLabel(row.text, button);
        // Without this attribute the labels would lie over the button and take the mouse events
        // meant for it.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *shortcut = new QLabel(row.shortcut.toString(QKeySequence::NativeText), button);
        shortcut->setObjectName(QStringLiteral("shortcut"));
        shortcut->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(label);
        rowLayout->addStretch();
        rowLayout->addWidget(shortcut);
        // A tool button works out its size hint from its own text and icon, not from a layout
        // placed inside it, so the room for the two labels has to be set by hand.
        button->setMinimumSize(rowLayout->sizeHint());
        const OutputAction action = row.action;
        connect(button, &QToolButton::clicked, this, [this, action] {
            hideMoreMenu();
            m_session->triggerAction(action);
        });
        layout->addWidget(button);
        // layoutToolbar looks rows up by action and uses the result unchecked. That holds because
        // the direct buttons and these rows come from the same outputRows() list.
        m_moreRows.insert(row.action, button);
    }
    m_moreMenu->adjustSize();
    m_moreMenu->hide();
}

// One table feeds both the direct buttons and the More menu. Entries whose last value is false,
// Save As and Copy Text, get no direct button, so their menu rows stay visible at any width. The
// shortcuts here are for display; CaptureSession::keyPressed does its own matching.
QList<CaptureOverlay::OutputRow> CaptureOverlay::outputRows()
{
    return {
        { tr("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), OutputAction::Copy, QStringLiteral("copy"), true },
        { tr("Save"), QKeySequence(Qt::CTRL | Qt::Key_S), OutputAction::Save, QStringLiteral("save"), true },
        { tr("Save As…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), OutputAction::SaveAs,
            QStringLiteral("saveAs"), false },
        { tr("Upload"), QKeySequence(Qt::CTRL | Qt::Key_U), OutputAction::Upload, QStringLiteral("upload"), true },
        { tr("Copy Text"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T), OutputAction::Text,
            QStringLiteral("copyText"), false },
        { tr("Pin"), QKeySequence(Qt::CTRL | Qt::Key_P), OutputAction::Pin, QStringLiteral("pin"), true },
    };
}

// As wide as the selection, or as the annotation controls where the selection is narrower, and
// never wider than the screen: in one row if all of it fits, else the annotation controls above
// the buttons, and the output buttons that still do not fit go into the More menu, last first.
void CaptureOverlay::layoutToolbar(int selectionWidth)
{
    // With margins of 4 + 4, a selection 300 wide, annotation controls 500 wide and an overlay of
    // 1920, the budget is min(1912, max(300, 508)) = 508.
    const int margins = m_toolbarLayout->contentsMargins().left() + m_toolbarLayout->contentsMargins().right();
    const int budget
        = std::min(width() - 8, std::max(selectionWidth, m_annotationToolbar->sizeHint().width() + margins));
    QWidget *buttons = m_moreButton->parentWidget();
    // The size hints as they are now, with the buttons shown or hidden meanwhile.
    const auto hintWidth = [this, buttons] {
        // Layouts cache their size hints, so both levels are invalidated before reading; otherwise
        // a button just hidden would still count towards the width.
        buttons->layout()->invalidate();
        buttons->updateGeometry();
        m_toolbarLayout->invalidate();
        m_toolbarLayout->activate();
        return m_toolbarLayout->sizeHint().width();
    };
    // Start from the full set, so that a wider selection brings back buttons hidden for a narrower
    // one.
    for (const auto &[action, button] : std::as_const(m_directButtons))
        button->show();
    m_toolbarLayout->setDirection(QBoxLayout::LeftToRight);
    if (hintWidth() > budget) {
        m_toolbarLayout->setDirection(QBoxLayout::TopToBottom);
        // The width is measured again before each button is hidden, so hiding stops as soon as the
        // rest fits. If the list runs out first, the toolbar stays wider than the budget.
        for (auto it = m_directButtons.crbegin(); it != m_directButtons.crend() && hintWidth() > budget; ++it)
            it->second->hide();
    }
    // Called for its effect only: when the loop ends by running out of buttons, the last one
    // hidden has not been measured yet, and adjustSize needs current hints.
    hintWidth();
    m_toolbar->adjustSize();
    // A menu row appears just when its direct button is hidden. isHidden() is used because
    // isVisible() would be false for every button while the toolbar itself is not shown.
    for (const auto &[action, button] : std::as_const(m_directButtons))
        m_moreRows.value(action)->setVisible(button->isHidden());
    m_moreMenu->adjustSize();
    // Remembered so that updateToolbar can skip the layout when the selection moves without
    // changing its width.
    m_laidOutWidth = selectionWidth;
}

// Each overlay decides for itself: the session names one screen for the toolbar, and an overlay
// with another geometry hides its own. Hiding does not create anything, so an overlay that has had
// no toolbar so far stays without one.
void CaptureOverlay::updateToolbar()
{
    const QRect selection = localSelection();
    // The key help lies over the middle of the screen: the toolbar makes way for it.
    const bool shown = selection.isValid() && !m_session->areaOnly() && !m_session->selecting()
        && !m_session->helpShown() && m_session->toolbarScreen() == m_screenGeometry;
    if (!shown) {
        if (m_toolbar) {
            m_toolbar->hide();
            m_redactionBar->hide();
            hideMoreMenu();
        }
        return;
    }
    ensureToolbar();
    if (m_toolbar->isHidden() || m_laidOutWidth != selection.width())
        layoutToolbar(selection.width());
    const QSize size = m_toolbar->sizeHint();
    // The size hint and position are taken anew on every call, so the toolbar follows a selection
    // that is only being moved.
    m_toolbar->setGeometry(QRect(overlay::toolbarPosition(size, selection, this->size()), size));
    m_toolbar->show();
    m_toolbar->raise();
    // An open menu is placed relative to the More button, so it has to move along.
    if (moreMenuShown())
        placeMoreMenu();
    placeRedactionBar();
}

// Needs the toolbar's final geometry, so updateToolbar calls it last.
void CaptureOverlay::placeRedactionBar()
{
    if (!m_session->proposals()->isShown()) {
        m_redactionBar->hide();
        return;
    }
    const QSize size = m_redactionBar->sizeHint();
    const QRect bar = m_toolbar->geometry();
    constexpr int kGap = 6;
    // On the toolbar's side away from the selection, so that it covers none of what is proposed.
    const bool toolbarBelow = bar.top() >= localSelection().center().y();
    // QRect::bottom() is the last row inside, hence the + 1. A toolbar at 500 with height 40 gives
    // 539 + 1 + 6 = 546 below; above, a bar 30 high starts at 500 - 6 - 30 = 464.
    int top = toolbarBelow ? bar.bottom() + 1 + kGap : bar.top() - kGap - size.height();
    // If that side runs off the overlay, the other side is used, even though the bar may then lie
    // over the selection.
    if (top < 0 || top + size.height() > height())
        top = toolbarBelow ? bar.top() - kGap - size.height() : bar.bottom() + 1 + kGap;
    // The right edges line up where there is room. The inner max keeps the clamp's upper bound
    // from going below 0 when the bar is wider than the overlay.
    const int left = std::clamp(bar.right() + 1 - size.width(), 0, std::max(0, width() - size.width()));
    m_redactionBar->setGeometry(QRect(QPoint(left, top), size));
    m_redactionBar->show();
    m_redactionBar->raise();
}

void CaptureOverlay::placeMoreMenu()
{
    const QSize size = m_moreMenu->sizeHint();
    // The button sits two widgets deep while the menu is a child of the overlay, so the button's
    // corner is mapped to overlay coordinates.
    const QRect button(m_moreButton->mapTo(this, QPoint(0, 0)), m_moreButton->size());
    m_moreMenu->setGeometry(QRect(overlay::moreMenuPosition(size, button, m_toolbar->geometry(), this->size()), size));
    m_moreMenu->raise();
}

void CaptureOverlay::showMoreMenu()
{
    m_moreButton->setChecked(true);
    // Placed before it is shown, so that it does not appear at its previous position first.
    placeMoreMenu();
    m_moreMenu->show();
    m_moreMenu->raise();
}

// Uses the menu and the button unchecked, so it may only be called after ensureToolbar.
void CaptureOverlay::hideMoreMenu()
{
    m_moreMenu->hide();
    m_moreButton->setChecked(false);
}

// Opens a box for new text or for text to be edited again, with the cursor at the end. The text
// reaches the document only through the finished handler below.
void CaptureOverlay::beginTextInput(const QPointF &position, const QString &text, const annotate::Style &style)
{
    finishTextInput();
    auto *input = new annotate::TextInput(style, 1.0, this);
    m_textInput = input;
    input->setPlainText(text);
    input->moveCursor(QTextCursor::End);
    // The position is in desktop coordinates: (2000, 300) on a screen that starts at (1920, 0)
    // becomes (80, 300) in this overlay.
    input->placeAt((position - QPointF(m_screenGeometry.topLeft())).toPoint());
    connect(m_session->tools(), &annotate::ToolController::styleChanged, input, &annotate::TextInput::setTextStyle);
    connect(input, &annotate::TextInput::finished, this, [this, input](const QString &finished) {
        // The press that took the focus away from the box only closes it.
        m_ignoreNextPress = true;
        // If no press follows in the same turn of the event loop, the flag is dropped, so that a
        // later press counts as usual.
        QTimer::singleShot(0, this, [this] { m_ignoreNextPress = false; });
        input->hide();
        // The box is still emitting its signal here, so it is hidden now and deleted later.
        input->deleteLater();
        m_session->tools()->commitText(finished);
        setFocus(Qt::OtherFocusReason);
    });
    input->show();
    input->raise();
    input->setFocus(Qt::OtherFocusReason);
}

// Does nothing without a box. The commit itself is in the finished handler set up by
// beginTextInput.
void CaptureOverlay::finishTextInput()
{
    if (m_textInput)
        m_textInput->finish();
}

} // namespace ivoreld
