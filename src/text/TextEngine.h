#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

#include "text/TextLayout.h"

// The one door to a text engine: the rest of the program asks for text through it and never sees
// which engine answers, so that another engine can stand behind it.
namespace ivoreld
{

// Shared between the thread that reads and the one that watches: how far the reading is, and the
// request to stop it.
struct TextProgress {
    std::atomic<int> percent { 0 };
    std::atomic<bool> cancelled { false };
};

struct TextReading {
    // Empty when the engine read the image (which may have had no text); the user-facing reason otherwise.
    QString error;
    bool cancelled = false;
    QList<TextParagraph> paragraphs;

    bool ok() const { return error.isEmpty() && !cancelled; }
};

class TextEngine
{
public:
    virtual ~TextEngine() = default;

    // "Tesseract 5.3.0", say.
    virtual QString nameAndVersion() const = 0;
    // The language codes whose data is installed ("eng", "deu", …), sorted.
    virtual QStringList installedLanguages() const = 0;
    // Reads dark text on a light ground (see prepareTextImage) in the given languages, combined.
    // Boxes are in the pixels of `image`. Blocks until done or cancelled through `progress`.
    virtual TextReading read(const QImage &image, const QStringList &languages, TextProgress *progress) = 0;
};

// The engine this build has; null when it was built without one.
std::unique_ptr<TextEngine> createTextEngine();

// The lines --diagnose and the diagnostics window give about text and code recognition: the
// engine's version and the languages found.
QString textRecognitionReport();

// What the user is told when the build has no text engine.
QString noTextEngineMessage();

// The languages to read in: those asked for that are installed, else English when installed, else
// the first installed one; empty when nothing is installed.
QStringList usableLanguages(const QStringList &wanted, const QStringList &installed);

} // namespace ivoreld
