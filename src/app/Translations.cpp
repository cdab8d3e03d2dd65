/*
 * Registers the translation catalogue that fits the default locale, or else the English one.
 */
#include "app/Translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace ivoreld
{

bool installTranslations(QCoreApplication &application)
{
    static const QString kFolder = QStringLiteral(":/i18n");
    static const QString kName = QStringLiteral("ivoreld");
    auto *translator = new QTranslator(&application);
    // The English catalogue is tried only when none loads for the locale.
    if (!translator->load(QLocale(), kName, QStringLiteral("_"), kFolder)
        && !translator->load(kName + QStringLiteral("_en"), kFolder)) {
        // Otherwise the application, as parent, would keep it until exit.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace ivoreld
