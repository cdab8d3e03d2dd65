#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <memory>

#include "redact/Finding.h"

class QKeyEvent;
class QPainter;

namespace ivoreld
{

namespace annotate
{
class Annotation;
class Document;
class ToolController;
} // namespace annotate

class TextEngine;
class TextRecognizer;
struct TextOutcome;

// How an accepted proposal is hidden. Both leave nothing of the text to read: the box is opaque,
// and the pixelation takes its block size from the box, not from a strength the user set lower.
enum class RedactionLook { Solid, Pixelate };

// What a proposal is called where it is shown: "e-mail", "access key"; a guess says "possible".
QString proposalLabel(SensitiveKind kind, Confidence confidence);

// One finding offered for covering, in document units.
struct RedactionProposal {
    SensitiveKind kind;
    Confidence confidence;
    QList<QRectF> areas;

    QRectF bounds() const;
};

// The proposals of Redact, shared by the capture overlay and the editor, which only draw them and
// forward input: the text of an image is read (in the background, through the program's text
// engine), what looks secret or personal is offered as outlined proposals, and a click on one, or
// Redact All, turns them into ordinary annotations of the document, undoable and editable like
// any other. A proposal whose cover is in the document is not offered again; when Undo takes the
// cover away, it is.
class RedactionProposals : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Hidden, // nothing shown
        Reading, // asked for while the text is still being read
        Shown, // the proposals, or why there are none
    };

    // Covers go into the controller's document; choosing another tool puts the proposals away.
    explicit RedactionProposals(annotate::ToolController *tools, QObject *parent = nullptr);
    ~RedactionProposals() override;

    // The engine the reading uses (shared with the program's other readers) and the languages;
    // without one, each reading makes an engine of its own.
    void setTextEngine(std::shared_ptr<TextEngine> engine, const QStringList &languages);

    // Starts reading `image`, whose top-left pixel lies at `origin` in document units, `scale`
    // pixels to a unit. The findings are kept for show(); a reading under way is given up.
    void read(const QImage &image, const QPointF &origin, qreal scale);
    // A reading is under way or done, for the document as it is (a crop since makes it stale).
    bool hasReading() const;
    // Gives up a reading under way: its result never arrives.
    void stopReading();
    bool isReading() const { return m_reading; }
    int percent() const { return m_percent; }

    // The findings of a reading, in the pixels of the image read (see read()); failure is the
    // user-facing reason nothing could be read. Replaces what was there.
    void setFindings(const QList<Finding> &findings, const QPointF &origin, qreal scale);
    void setFailure(const QString &failure);

    // The user asks to see the proposals within `area` (document units): at once when the reading
    // is done, else as soon as it is.
    void show(const QRectF &area);
    // Puts the proposals away; nothing is covered.
    void dismiss();
    State state() const { return m_state; }
    bool isShown() const { return m_state != State::Hidden; }
    // The line shown with the proposals: progress, what was found, nothing, or why not.
    QString message() const;

    // The proposals within the area shown, those already covered left out.
    QList<RedactionProposal> offered() const;
    // Some proposal is covered by what accepting it added (and Undo has not taken away).
    bool hasCovered() const;
    // The offered proposal under the point (document units, `tolerance` around its areas); -1 for none.
    int proposalAt(const QPointF &point, qreal tolerance = 0) const;

    void setLook(RedactionLook look);
    RedactionLook look() const { return m_look; }
    // Covers the offered proposal of that index: one undoable step. False when there is none.
    bool accept(int index);
    // Covers every offered proposal but the possible ones (a digest shown on purpose is left to
    // the user) in one undoable step; when the reading is still under way, as soon as it is done.
    // The number covered (0 while waiting).
    int acceptAll();

    // Input while shown, from whichever view shows them: a left press on a proposal covers it and
    // a press elsewhere puts them away, Escape puts them away and Return covers all. True when the
    // input was taken.
    bool press(const QPointF &point, Qt::MouseButton button, qreal tolerance);
    bool handleKey(const QKeyEvent *event);

    // The outlines and their labels, in document units; `unitsPerPixel` keeps lines and labels at
    // their size on screen whatever the zoom.
    void paint(QPainter *painter, qreal unitsPerPixel) const;

Q_SIGNALS:
    // Anything shown changed: the views repaint and update their bars.
    void changed();
    // Proposals were covered: what they were, for a sentence ("an access key and an e-mail address").
    void covered(const QString &what);

private:
    struct Stored {
        RedactionProposal proposal;
        // What covering it added, while the document holds it.
        QList<std::weak_ptr<annotate::Annotation>> cover;
    };

    void readingDone(const TextOutcome &outcome, const QPointF &origin, qreal scale, int revision);
    void finishReading();
    void logOffered() const;
    bool isCovered(const Stored &stored) const;
    QList<qsizetype> offeredIndexes() const;
    std::shared_ptr<annotate::Annotation> coverItem(const QRectF &area) const;
    void coverAll(const QList<qsizetype> &indexes, const QString &stepName);

    annotate::Document *m_document;
    std::shared_ptr<TextEngine> m_engine;
    QStringList m_languages;
    TextRecognizer *m_reader = nullptr;
    bool m_reading = false;
    bool m_haveReading = false;
    int m_percent = 0;
    int m_readRevision = 0;
    QElapsedTimer m_readTimer;
    QSize m_readSize;
    QList<Stored> m_stored;
    QString m_failure;
    State m_state = State::Hidden;
    QRectF m_area;
    RedactionLook m_look = RedactionLook::Solid;
    bool m_acceptAllWhenRead = false;
};

} // namespace ivoreld
