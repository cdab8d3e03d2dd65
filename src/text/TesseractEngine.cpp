#include "text/TesseractEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "text/TextBands.h"
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>
#if defined(IVORELD_TESSERACT_OPENMP)
#include <omp.h>
#endif

namespace ivoreld
{

namespace
{

// Where Debian and a source install put the language data; TESSDATA_PREFIX, the engine's own
// setting, goes first.
QStringList languageFolderCandidates()
{
    QStringList folders;
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    // A set prefix replaces the system folders entirely, even when it holds no data. It may name
    // the data folder or its parent, so both are tried.
    if (!prefix.isEmpty()) {
        folders << prefix << prefix + QStringLiteral("/tessdata");
        return folders;
    }
    folders << QStringLiteral("/usr/share/tesseract-ocr/5/tessdata") << QStringLiteral("/usr/share/tessdata")
            << QStringLiteral("/usr/local/share/tessdata") << QStringLiteral("/usr/share/tesseract-ocr/4.00/tessdata");
    return folders;
}

// Data that is not a language: orientation detection and the equation model.
bool isLanguage(const QString &name)
{
    return name != QLatin1String("osd") && name != QLatin1String("equ");
}

// Each reader holds its own copy of the language data; more than this gains little and costs memory.
constexpr int kMaxReaders = 4;

struct Watch {
    tesseract::ETEXT_DESC *monitor;
    TesseractEngine::BandProgress *progress;
    std::size_t index;
};

// Called by the engine for every word it finishes: the place to publish progress and to stop.
bool checkCancel(void *watchPointer, int)
{
    auto *watch = static_cast<Watch *>(watchPointer);
    auto &percents = watch->progress->percents;
    // Each thread writes its own slot and then publishes the average: 100, 50, 50 and 0 give 200 /
    // 4 = 50. Threads may publish slightly old sums in any order, so the percentage can step back.
    // Returning true stops this reader.
    percents[watch->index].store(watch->monitor->progress);
    int sum = 0;
    for (const std::atomic<int> &percent : percents)
        sum += percent.load();
    watch->progress->shared->percent.store(sum / int(percents.size()));
    return watch->progress->shared->cancelled.load();
}

QRect boxAt(const tesseract::ResultIterator &iterator, tesseract::PageIteratorLevel level, const QPoint &offset)
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    if (!iterator.BoundingBox(level, &left, &top, &right, &bottom))
        return QRect();
    // The engine's right and bottom lie just outside the box while QRect's are inside: 10 to 30
    // becomes 10 to 29, width 20. The offset moves band coordinates into the whole image.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).translated(offset);
}

} // namespace

TesseractEngine::TesseractEngine() = default;
TesseractEngine::~TesseractEngine() = default;

QString TesseractEngine::nameAndVersion() const
{
    return QStringLiteral("Tesseract %1").arg(QString::fromLatin1(tesseract::TessBaseAPI::Version()));
}

// The first folder with a model in it wins; folders are not merged. If none has one, the first
// candidate is returned, so callers get a path either way.
QString TesseractEngine::languageFolder() const
{
    const QStringList candidates = languageFolderCandidates();
    for (const QString &folder : candidates) {
        if (!QDir(folder).entryList({ QStringLiteral("*.traineddata") }, QDir::Files).isEmpty())
            return folder;
    }
    return candidates.first();
}

QStringList TesseractEngine::installedLanguages() const
{
    QStringList languages;
    const QFileInfoList files
        = QDir(languageFolder()).entryInfoList({ QStringLiteral("*.traineddata") }, QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        if (isLanguage(file.completeBaseName()))
            languages.append(file.completeBaseName());
    }
    return languages;
}

// True means at least one reader is ready, not that count was reached: with 2 of 4 loaded it
// returns true although error is set, and read goes on with fewer bands.
bool TesseractEngine::loadReaders(int count, const QString &languages, QString *error)
{
    // A reader is initialised for one language set, so a change drops them all; with the same set
    // just the lacking ones are added.
    if (m_loaded != languages) {
        m_readers.clear();
        m_loaded = languages;
    }
    const QByteArray folder = QFile::encodeName(languageFolder());
    while (int(m_readers.size()) < count) {
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        if (api->Init(folder.constData(), languages.toUtf8().constData(), tesseract::OEM_LSTM_ONLY) != 0) {
            *error = QCoreApplication::translate("TextEngine",
                "Text recognition could not load its language data (%1) from %2: the installation may be broken.")
                         .arg(languages, QString::fromLocal8Bit(folder));
            return !m_readers.empty();
        }
        // The engine's chatter about each image belongs nowhere near the user's terminal.
        api->SetVariable("debug_file", "/dev/null");
        m_readers.push_back(std::move(api));
    }
    return true;
}

TextReading TesseractEngine::read(const QImage &image, const QStringList &languages, TextProgress *progress)
{
    TextReading reading;
    const QStringList usable = usableLanguages(languages, installedLanguages());
    if (usable.isEmpty()) {
        reading.error = QCoreApplication::translate("TextEngine",
            "Text recognition has no language data: install tesseract-ocr-eng (or the package of another language).");
        return reading;
    }
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // As many bands as the image allows, whatever the machine's cores: what is read from a capture
    // must not depend on the machine it was read on. On fewer cores the bands share them.
    QList<QRect> bands = readingBands(grey, kMaxReaders);
    if (bands.isEmpty())
        return reading;
    QString error;
    if (!loadReaders(int(bands.size()), usable.join(QLatin1Char('+')), &error)) {
        reading.error = error;
        return reading;
    }
    // With fewer readers than bands (one could not load), fewer and larger bands.
    if (int(m_readers.size()) < bands.size())
        bands = readingBands(grey, int(m_readers.size()));

    TextProgress unused;
    TextProgress *shared = progress ? progress : &unused;
    BandProgress bandProgress { shared, std::vector<std::atomic<int>>(std::size_t(bands.size())) };
    std::vector<BandReading> readings(std::size_t(bands.size()));
    const auto readOne = [&](std::size_t index) {
        readings[index] = readBand(*m_readers[index], grey, bands[qsizetype(index)], &bandProgress, index);
    };
    std::vector<std::thread> others;
    for (std::size_t index = 1; index < readings.size(); ++index)
        others.emplace_back(readOne, index);
    readOne(0);
    for (std::thread &thread : others)
        thread.join();

    if (shared->cancelled.load()) {
        reading.cancelled = true;
        return reading;
    }
    QList<QList<TextParagraph>> paragraphs;
    for (const BandReading &band : readings) {
        if (!band.ok) {
            reading.error = QCoreApplication::translate("TextEngine", "Text recognition failed on this image.");
            return reading;
        }
        paragraphs.append(band.paragraphs);
    }
    shared->percent.store(100);
    reading.paragraphs = joinedBands(paragraphs);
    return reading;
}

TesseractEngine::BandReading TesseractEngine::readBand(
    tesseract::TessBaseAPI &api, const QImage &grey, const QRect &band, BandProgress *progress, std::size_t index)
{
    BandReading result;
#if defined(IVORELD_TESSERACT_OPENMP)
    // The engine's parallel parts spin while they wait for each other: on a machine whose cores are
    // also drawing the desktop they take several times longer than one thread does. The setting is
    // each thread's own.
    omp_set_num_threads(1);
#endif
    api.SetPageSegMode(tesseract::PSM_AUTO);
    // Points at the band's first row and takes the full width from column 0, so a band has to
    // start at the left edge for offset to fit. SetImage must come before SetSourceResolution.
    api.SetImage(grey.constScanLine(band.top()), grey.width(), band.height(), 1, int(grey.bytesPerLine()));
    // The prepared image has print-like text sizes; without a resolution the engine guesses and warns.
    api.SetSourceResolution(300);

    tesseract::ETEXT_DESC monitor;
    Watch watch { &monitor, progress, index };
    monitor.cancel = &checkCancel;
    monitor.cancel_this = &watch;
    const int status = api.Recognize(&monitor);
    // A band that ends counts as complete, or it would hold back the average of the others still
    // running.
    progress->percents[index].store(100);
    if (progress->shared->cancelled.load() || status != 0) {
        api.Clear();
        return result;
    }
    result.ok = true;

    const QPoint offset = band.topLeft();
    std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
    if (iterator) {
        do {
            if (iterator->Empty(tesseract::RIL_WORD))
                continue;
            // The empty checks open a paragraph or line even when the word that began it was
            // skipped as empty, so last() has something to return.
            if (result.paragraphs.isEmpty() || iterator->IsAtBeginningOf(tesseract::RIL_PARA))
                result.paragraphs.append(TextParagraph { {}, boxAt(*iterator, tesseract::RIL_PARA, offset) });
            TextParagraph &paragraph = result.paragraphs.last();
            if (paragraph.lines.isEmpty() || iterator->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
                paragraph.lines.append(TextLine { {}, boxAt(*iterator, tesseract::RIL_TEXTLINE, offset) });
            // GetUTF8Text hands over a char array that the caller must delete.
            const std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_WORD));
            TextWord word;
            word.text = QString::fromUtf8(text.get()).trimmed();
            word.box = boxAt(*iterator, tesseract::RIL_WORD, offset);
            word.confidence = iterator->Confidence(tesseract::RIL_WORD);
            if (!word.text.isEmpty())
                paragraph.lines.last().words.append(word);
        } while (iterator->Next(tesseract::RIL_WORD));
    }
    api.Clear();
    return result;
}

} // namespace ivoreld
