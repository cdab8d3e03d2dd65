/*
 * Turns the build's choice of engine into a run-time object, and supplies the report, message and
 * language fallback used around it. IVORELD_HAVE_TESSERACT guards both the include and the
 * factory's result, so callers test the pointer for null instead of the macro.
 */
#include "text/TextEngine.h"

#include <QCoreApplication>

#include "text/CodeReader.h"

#if defined(IVORELD_HAVE_TESSERACT)
#include "text/TesseractEngine.h"
#endif

namespace ivoreld
{

std::unique_ptr<TextEngine> createTextEngine()
{
#if defined(IVORELD_HAVE_TESSERACT)
    return std::make_unique<TesseractEngine>();
#else
    return nullptr;
#endif
}

QString textRecognitionReport()
{
    QString report;
    // A separate engine made for this report alone and destroyed on return.
    const std::unique_ptr<TextEngine> engine = createTextEngine();
    if (engine) {
        const QStringList languages = engine->installedLanguages();
        report += QStringLiteral("Text recognition: %1\n").arg(engine->nameAndVersion());
        report += QStringLiteral("  Languages: %1\n")
                      .arg(languages.isEmpty() ? QStringLiteral("none found (install tesseract-ocr-eng)")
                                               : languages.join(QStringLiteral(", ")));
    } else {
        report += QStringLiteral("Text recognition: not built in (needs Tesseract)\n");
    }
    // Outside the branch above because codes are read even without a text engine.
    const QString codes = codeReaderVersion();
    report += QStringLiteral("Code reading: %1\n").arg(codes.isEmpty() ? QStringLiteral("not built in") : codes);
    return report;
}

QString noTextEngineMessage()
{
    return QCoreApplication::translate("TextEngine",
        "Text recognition needs Tesseract: this build of Ivoreld was made without it. Install libtesseract-dev "
        "and tesseract-ocr-eng and build again.");
}

QStringList usableLanguages(const QStringList &wanted, const QStringList &installed)
{
    QStringList languages;
    for (const QString &language : wanted) {
        // Keeps the wanted order and drops repeats: deu, fra, deu with deu and eng installed gives
        // just deu.
        if (installed.contains(language) && !languages.contains(language))
            languages.append(language);
    }
    if (!languages.isEmpty())
        return languages;
    // Reached only when no wanted language is installed: fra with deu and eng installed gives eng,
    // not deu.
    if (installed.contains(QStringLiteral("eng")))
        return { QStringLiteral("eng") };
    if (!installed.isEmpty())
        return { installed.first() };
    return {};
}

} // namespace ivoreld
