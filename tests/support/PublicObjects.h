#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <utility>

// What anyone who has a share link gets, and what the text engine reads in it: the checks of the
// tests that follow an upload to its stored object.
namespace ivoreld::test
{

// The HTTP status and body of an anonymous GET (status 0 when no answer came within 15 s).
std::pair<int, QByteArray> fetchPublic(const QString &url);

// The text the build's engine reads in the image, in English.
QString recognizedText(const QImage &image);

} // namespace ivoreld::test
