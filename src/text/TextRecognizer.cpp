#include "text/TextRecognizer.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include "export/ImageWork.h"
#include "text/TextImage.h"

namespace ivoreld
{

namespace
{

// A code that covers this much of the selection is what the user selected.
constexpr double kCodeOnlyShare = 0.4;

struct TextWorkPool : QThreadPool {
    TextWorkPool()
    {
        setMaxThreadCount(1);
        setObjectName(QStringLiteral("TextWork"));
    }
};
Q_GLOBAL_STATIC(TextWorkPool, textPool)

bool isEssentiallyCodes(const QList<FoundCode> &codes, const QString &otherText, const QSize &size)
{
    if (codes.isEmpty())
        return false;
    if (otherText.trimmed().isEmpty())
        return true;
    qint64 covered = 0;
    for (const FoundCode &code : codes)
        covered += qint64(code.box.width()) * code.box.height();
    return double(covered) >= kCodeOnlyShare * double(size.width()) * size.height();
}

} // namespace

TextOutcome readTextAndCodes(
    TextEngine *engine, const QImage &capture, double pixelRatio, const QStringList &languages, TextProgress *progress)
{
    TextOutcome outcome;
    if (qint64(capture.width()) * capture.height() > kMaxTextCapturePixels) {
        outcome.error = QCoreApplication::translate(
            "TextRecognizer", "The selection is too large to read text from (%1 × %2 pixels): select a smaller area.")
                            .arg(capture.width())
                            .arg(capture.height());
        return outcome;
    }
    // Nothing to look for in a one-colour area; the engine would still take its time to say so.
    if (!hasDetail(capture))
        return outcome;
    // Given up while it waited for the thread (its owner is gone): not a moment is spent on it.
    const auto cancelled = [progress] { return progress && progress->cancelled.load(); };
    if (cancelled()) {
        outcome.cancelled = true;
        return outcome;
    }

    outcome.codes = readCodes(capture);
    if (cancelled()) {
        outcome.cancelled = true;
        return outcome;
    }
    if (!engine) {
        // Codes are read without a text engine; only a capture without them needs one.
        outcome.textError = noTextEngineMessage();
        if (outcome.codes.isEmpty())
            outcome.error = outcome.textError;
        outcome.codeOnly = !outcome.codes.isEmpty();
        return outcome;
    }
    const TextImage prepared = prepareTextImage(capture, pixelRatio);
    const TextReading reading = engine->read(prepared.image, languages, progress);
    if (reading.cancelled) {
        outcome.cancelled = true;
        return outcome;
    }
    outcome.textError = reading.error;
    if (!reading.error.isEmpty() && outcome.codes.isEmpty()) {
        outcome.error = reading.error;
        return outcome;
    }
    QList<QRect> codeAreas;
    for (const FoundCode &code : std::as_const(outcome.codes))
        codeAreas.append(code.box);
    // What the engine made of a code's modules is noise.
    outcome.paragraphs
        = withoutWordsIn(columnsSeparated(scaledLayout(reading.paragraphs, 1.0 / prepared.scale)), codeAreas);
    outcome.text = plainText(outcome.paragraphs);
    outcome.codeOnly = isEssentiallyCodes(outcome.codes, outcome.text, capture.size());
    return outcome;
}

TextRecognizer::TextRecognizer(QObject *parent)
    : TextRecognizer(nullptr, parent)
{
}

TextRecognizer::TextRecognizer(std::shared_ptr<TextEngine> engine, QObject *parent)
    : QObject(parent)
    , m_engine(std::move(engine))
    , m_progressTimer(new QTimer(this))
{
    // Progress is looked at, not pushed: the engine's thread must not wait for the event loop.
    m_progressTimer->setInterval(250);
    connect(m_progressTimer, &QTimer::timeout, this, [this] {
        if (!m_progress)
            return;
        const int percent = m_progress->percent.load();
        if (percent != m_lastPercent) {
            m_lastPercent = percent;
            Q_EMIT progressChanged(percent);
        }
    });
}

TextRecognizer::~TextRecognizer()
{
    // A reading still running stops soon and its result is dropped.
    cancel();
}

bool TextRecognizer::start(const QImage &capture, double pixelRatio, const QStringList &languages, Done done)
{
    if (m_progress)
        return false;
    if (!m_engine)
        m_engine = std::shared_ptr<TextEngine>(createTextEngine());
    m_progress = std::make_shared<TextProgress>();
    m_lastPercent = -1;
    m_progressTimer->start();
    Q_EMIT busyChanged(true);
    Q_EMIT progressChanged(0);

    auto reply = replyTo(this);
    textPool()->start([this, reply, engine = m_engine, progress = m_progress, capture, pixelRatio, languages,
                          done = std::move(done)]() mutable {
        TextOutcome outcome = readTextAndCodes(engine.get(), capture, pixelRatio, languages, progress.get());
        reply([this, done = std::move(done), outcome = std::move(outcome)] {
            m_progress.reset();
            m_progressTimer->stop();
            Q_EMIT busyChanged(false);
            done(outcome);
        });
    });
    return true;
}

void TextRecognizer::cancel()
{
    if (m_progress)
        m_progress->cancelled.store(true);
}

} // namespace ivoreld
