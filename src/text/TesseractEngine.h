#pragma once

#include <QRect>
#include <atomic>
#include <memory>
#include <vector>

#include "text/TextEngine.h"

namespace tesseract
{
class TessBaseAPI;
}

namespace ivoreld
{

// Tesseract 5's LSTM recogniser with its page layout analysis, which finds columns and paragraphs
// and gives them in reading order. A large image is read in bands on several cores, one reader
// each. The loaded language data is kept between readings: loading it takes longer than reading a
// small selection.
class TesseractEngine : public TextEngine
{
public:
    TesseractEngine();
    ~TesseractEngine() override;

    QString nameAndVersion() const override;
    QStringList installedLanguages() const override;
    TextReading read(const QImage &image, const QStringList &languages, TextProgress *progress) override;

    // How far each band is, and the shared progress the mean of them goes to.
    struct BandProgress {
        TextProgress *shared;
        std::vector<std::atomic<int>> percents;
    };

private:
    struct BandReading {
        bool ok = false;
        QList<TextParagraph> paragraphs;
    };

    QString languageFolder() const;
    // At least one reader (and up to `count`) with `languages` loaded; false with the reason when none.
    bool loadReaders(int count, const QString &languages, QString *error);
    static BandReading readBand(
        tesseract::TessBaseAPI &api, const QImage &grey, const QRect &band, BandProgress *progress, std::size_t index);

    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> m_readers;
    QString m_loaded;
};

} // namespace ivoreld
