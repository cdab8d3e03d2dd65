// The text action of delivery: a capture's words and codes put on the clipboard as plain text.
#include <QClipboard>
#include <QGuiApplication>

#include "app/DeliveryController.h"
#include "base/Logging.h"
#include "text/TextRecognizer.h"

namespace ivoreld
{

namespace
{

// A notification shows the start of a long line; the clipboard has all of it.
constexpr int kShownCharacters = 80;

QString shortened(const QString &text)
{
    const QString line = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    return line.size() <= kShownCharacters ? line : line.left(kShownCharacters - 1) + QChar(0x2026);
}

} // namespace

void DeliveryController::deliverText(const QImage &image)
{
    if (!m_text) {
        m_text = new TextRecognizer(m_host.textEngine(), this);
        connect(m_text, &TextRecognizer::busyChanged, this, [this] { m_host.textActivityChanged(); });
        connect(m_text, &TextRecognizer::progressChanged, this, [this] { m_host.textActivityChanged(); });
    }
    const bool started = m_text->start(image, image.devicePixelRatio(), m_settings.textLanguages,
        [this](const TextOutcome &outcome) { reportText(outcome); });
    if (!started)
        m_host.notifyError(tr("Ivoreld is still reading the text of the previous capture."));
}

bool DeliveryController::isReadingText() const
{
    return m_text && m_text->isBusy();
}

int DeliveryController::textPercent() const
{
    return m_text ? m_text->percent() : 0;
}

void DeliveryController::cancelText()
{
    if (m_text)
        m_text->cancel();
}

void DeliveryController::reportText(const TextOutcome &outcome)
{
    if (outcome.cancelled) {
        qCInfo(lcApp) << "Text recognition cancelled";
        return;
    }
    if (!outcome.error.isEmpty()) {
        m_host.notifyError(outcome.error);
        return;
    }
    // A code's content goes where the user can paste it, but is never opened: a link in a code
    // may lead anywhere.
    if (outcome.codeOnly) {
        const FoundCode &code = outcome.codes.first();
        QGuiApplication::clipboard()->setText(code.content);
        qCInfo(lcApp) << "Copied a code of" << code.content.size() << "characters";
        m_host.notify(tr("Copied the %1").arg(code.kind), shortened(code.content), nullptr);
        return;
    }
    if (outcome.text.isEmpty()) {
        m_host.notify(tr("No text found"), tr("No text found in the selection."), nullptr);
        return;
    }
    QGuiApplication::clipboard()->setText(outcome.text);
    const int lines = int(outcome.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
    qCInfo(lcApp) << "Copied" << lines << "lines of text";
    QString body = shortened(outcome.text);
    std::function<void()> onClick;
    if (!outcome.codes.isEmpty()) {
        const FoundCode code = outcome.codes.first();
        body
            += QLatin1Char('\n') + tr("Also found a %1: %2 (click to copy it)").arg(code.kind, shortened(code.content));
        onClick = [content = code.content] { QGuiApplication::clipboard()->setText(content); };
    }
    m_host.notify(tr("Copied %n line(s) of text", nullptr, lines), body, std::move(onClick));
}

} // namespace ivoreld
