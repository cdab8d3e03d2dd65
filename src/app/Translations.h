#pragma once

class QCoreApplication;

namespace ivoreld
{

// Loads the catalogue of the user's language into the application, or the English one, which
// holds the plural forms of counted texts ("1 second", "2 seconds"). Returns whether one loaded.
bool installTranslations(QCoreApplication &application);

} // namespace ivoreld
