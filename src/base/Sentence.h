#pragma once

#include <QString>

namespace ivoreld
{

// A reason from the system or a server ("Connection refused", "File not found") put at the end
// of one of our sentences, or followed by another sentence, needs its full stop: this adds one
// when the text does not already end a sentence. Empty text stays empty.
QString endSentence(const QString &text);

} // namespace ivoreld
