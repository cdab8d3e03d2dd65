#pragma once

#include <QImage>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

#include "text/CodeReader.h"
#include "text/TextEngine.h"

class QTimer;

namespace ivoreld
{

// What a capture was found to say.
struct TextOutcome {
    // The user-facing reason when nothing could be read; empty otherwise.
    QString error;
    // Why the text could not be read, also when codes were found and are delivered instead: what
    // needs the words (the check before an upload) must not take their absence for no findings.
    QString textError;
    bool cancelled = false;
    // The words outside any code, in the capture's pixels, in reading order.
    QList<TextParagraph> paragraphs;
    QString text;
    QList<FoundCode> codes;
    // The selection is essentially a code: its content is what the user wants, not the text.
    bool codeOnly = false;

    // Why the words could not be read, for what needs the words themselves (redaction): a code
    // found beside them does not make up for them.
    QString wordsError() const { return textError.isEmpty() ? error : textError; }
};

// Reads text and codes from a capture, blocking. `engine` may be null (a build without one).
TextOutcome readTextAndCodes(
    TextEngine *engine, const QImage &capture, double pixelRatio, const QStringList &languages, TextProgress *progress);

// Recognition as a service of the running program: one capture at a time on a thread of its own,
// so that the event loop, encoding and uploads go on meanwhile; the result comes back once, on the
// owner's thread, unless the owner is gone. A capture asked for while one is being read is refused
// rather than queued: the user would not know which text arrives.
class TextRecognizer : public QObject
{
    Q_OBJECT

public:
    explicit TextRecognizer(QObject *parent = nullptr);
    // Reads with `engine`, which other recognizers may share: every reading of the program runs on
    // one thread, so an engine never reads two images at once, and its language data is loaded
    // once for all of them. A null engine makes one of its own when first needed.
    TextRecognizer(std::shared_ptr<TextEngine> engine, QObject *parent);
    ~TextRecognizer() override;

    using Done = std::function<void(const TextOutcome &)>;
    // False when a reading is already running (and `done` is not called).
    bool start(const QImage &capture, double pixelRatio, const QStringList &languages, Done done);
    bool isBusy() const { return bool(m_progress); }
    // How far the running reading is, 0–100.
    int percent() const { return m_progress ? m_progress->percent.load() : 0; }
    // Asks the running reading to stop; it ends with `cancelled`.
    void cancel();

Q_SIGNALS:
    // 0–100 while reading; busyChanged(false) when a reading ended, however it ended.
    void progressChanged(int percent);
    void busyChanged(bool busy);

private:
    std::shared_ptr<TextEngine> m_engine;
    std::shared_ptr<TextProgress> m_progress;
    QTimer *m_progressTimer = nullptr;
    int m_lastPercent = -1;
};

} // namespace ivoreld
