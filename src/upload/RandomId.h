#pragma once

#include <QString>

namespace ivoreld
{

// Upload ids and short-link slugs use the same alphabet: no l, o, 0 or 1, so that a link read
// aloud or typed from a screenshot cannot be mistaken.
inline constexpr char kIdAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";

// length characters of kIdAlphabet, each drawn from the system's secure random source.
QString randomIdText(int length);

} // namespace ivoreld
