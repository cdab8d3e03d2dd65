#pragma once

#include <QFrame>

class QLabel;
class QToolButton;

namespace ivoreld
{

class RedactionProposals;

// The strip shown with the proposals of Redact, in the capture overlay and in the editor alike:
// what was found (or how far the reading is), Redact All, the choice between a solid box and
// pixelation, and a button that puts the proposals away. It only shows the model and forwards
// clicks to it.
class RedactionBar : public QFrame
{
    Q_OBJECT

public:
    RedactionBar(RedactionProposals *proposals, QWidget *parent = nullptr);

    QLabel *messageLabel() const { return m_message; }
    QToolButton *redactAllButton() const { return m_redactAll; }
    QToolButton *pixelateButton() const { return m_pixelate; }

Q_SIGNALS:
    // Shown, hidden or resized: the host places it again.
    void layoutChanged();

private:
    void sync();

    RedactionProposals *m_proposals;
    QLabel *m_message;
    QToolButton *m_redactAll;
    QToolButton *m_pixelate;
    QToolButton *m_close;
    bool m_wasShown = false;
};

} // namespace ivoreld
