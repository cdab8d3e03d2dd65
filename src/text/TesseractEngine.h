#pragma once

#include <memory>

#include "text/TextEngine.h"

namespace tesseract
{
class TessBaseAPI;
}

namespace ivoreld
{

// Tesseract 5's LSTM recogniser with its page layout analysis, which finds columns and paragraphs
// and gives them in reading order. The loaded language data is kept between readings: loading it
// takes longer than reading a small selection.
class TesseractEngine : public TextEngine
{
public:
    TesseractEngine();
    ~TesseractEngine() override;

    QString nameAndVersion() const override;
    QStringList installedLanguages() const override;
    TextReading read(const QImage &image, const QStringList &languages, TextProgress *progress) override;

private:
    QString languageFolder() const;

    std::unique_ptr<tesseract::TessBaseAPI> m_api;
    QString m_loaded;
};

} // namespace ivoreld
