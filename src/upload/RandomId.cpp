/*
 * Builds random text from the system's generator, one 32-bit draw per character.
 */
#include "upload/RandomId.h"

#include <QRandomGenerator>

namespace ivoreld
{

static_assert(sizeof(kIdAlphabet) - 1 == 32, "the top five bits of a random value pick one character");

QString randomIdText(int length)
{
    QString text;
    text.reserve(length);
    QRandomGenerator *random = QRandomGenerator::system();
    // Shifting 32 bits right by 27 leaves 0 to 31, so each character is equally likely.
    for (int i = 0; i < length; ++i)
        text.append(QLatin1Char(kIdAlphabet[random->generate() >> 27]));
    return text;
}

} // namespace ivoreld
