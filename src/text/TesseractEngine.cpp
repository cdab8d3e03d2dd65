#include "text/TesseractEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <memory>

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

struct Watch {
    tesseract::ETEXT_DESC *monitor;
    TextProgress *progress;
};

// Called by the engine for every word it finishes: the place to publish progress and to stop.
bool checkCancel(void *watchPointer, int)
{
    auto *watch = static_cast<Watch *>(watchPointer);
    watch->progress->percent.store(watch->monitor->progress);
    return watch->progress->cancelled.load();
}

QRect boxAt(const tesseract::ResultIterator &iterator, tesseract::PageIteratorLevel level)
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    if (!iterator.BoundingBox(level, &left, &top, &right, &bottom))
        return QRect();
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

} // namespace

TesseractEngine::TesseractEngine() = default;
TesseractEngine::~TesseractEngine() = default;

QString TesseractEngine::nameAndVersion() const
{
    return QStringLiteral("Tesseract %1").arg(QString::fromLatin1(tesseract::TessBaseAPI::Version()));
}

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

TextReading TesseractEngine::read(const QImage &image, const QStringList &languages, TextProgress *progress)
{
    TextReading reading;
    const QStringList usable = usableLanguages(languages, installedLanguages());
    if (usable.isEmpty()) {
        reading.error = QCoreApplication::translate("TextEngine",
            "Text recognition has no language data: install tesseract-ocr-eng (or the package of another language).");
        return reading;
    }
    const QString wanted = usable.join(QLatin1Char('+'));
    if (!m_api || m_loaded != wanted) {
        m_loaded.clear();
        m_api = std::make_unique<tesseract::TessBaseAPI>();
        const QByteArray folder = QFile::encodeName(languageFolder());
        if (m_api->Init(folder.constData(), wanted.toUtf8().constData(), tesseract::OEM_LSTM_ONLY) != 0) {
            m_api.reset();
            reading.error = QCoreApplication::translate("TextEngine",
                "Text recognition could not load its language data (%1) from %2: the installation may be broken.")
                                .arg(wanted, QString::fromLocal8Bit(folder));
            return reading;
        }
        // The engine's chatter about each image belongs nowhere near the user's terminal.
        m_api->SetVariable("debug_file", "/dev/null");
        m_loaded = wanted;
    }

    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    m_api->SetPageSegMode(tesseract::PSM_AUTO);
    m_api->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    // The prepared image has print-like text sizes; without a resolution the engine guesses and warns.
    m_api->SetSourceResolution(300);

#if defined(IVORELD_TESSERACT_OPENMP)
    // The engine's parallel parts spin while they wait for each other: on a machine whose cores are
    // also drawing the desktop they take several times longer than one thread does.
    omp_set_num_threads(1);
#endif
    tesseract::ETEXT_DESC monitor;
    TextProgress unused;
    Watch watch { &monitor, progress ? progress : &unused };
    monitor.cancel = &checkCancel;
    monitor.cancel_this = &watch;
    const int status = m_api->Recognize(&monitor);
    if (watch.progress->cancelled.load()) {
        reading.cancelled = true;
        m_api->Clear();
        return reading;
    }
    if (status != 0) {
        reading.error = QCoreApplication::translate("TextEngine", "Text recognition failed on this image.");
        m_api->Clear();
        return reading;
    }
    watch.progress->percent.store(100);

    std::unique_ptr<tesseract::ResultIterator> iterator(m_api->GetIterator());
    if (iterator) {
        do {
            if (iterator->Empty(tesseract::RIL_WORD))
                continue;
            if (reading.paragraphs.isEmpty() || iterator->IsAtBeginningOf(tesseract::RIL_PARA))
                reading.paragraphs.append(TextParagraph { {}, boxAt(*iterator, tesseract::RIL_PARA) });
            TextParagraph &paragraph = reading.paragraphs.last();
            if (paragraph.lines.isEmpty() || iterator->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
                paragraph.lines.append(TextLine { {}, boxAt(*iterator, tesseract::RIL_TEXTLINE) });
            const std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_WORD));
            TextWord word;
            word.text = QString::fromUtf8(text.get()).trimmed();
            word.box = boxAt(*iterator, tesseract::RIL_WORD);
            word.confidence = iterator->Confidence(tesseract::RIL_WORD);
            if (!word.text.isEmpty())
                paragraph.lines.last().words.append(word);
        } while (iterator->Next(tesseract::RIL_WORD));
    }
    m_api->Clear();
    return reading;
}

} // namespace ivoreld
