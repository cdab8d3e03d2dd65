#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QSize>
#include <QString>

namespace ivoreld::test
{

// A looping animated GIF with one frame of a solid colour per entry (at most 128 colours in all),
// written byte by byte: the image library reads GIF but does not write it.
QByteArray animatedGif(QSize size, const QList<QColor> &frames);

// A baseline JPEG of a few hundred bytes that declares the given size: its one scan ends at once,
// and the decoder fills the rest, so that decoding it allocates and fills a whole image of that size.
QByteArray jpegDeclaring(QSize size);

// A true-colour PNG of one colour, compressed as it is written, so that a picture of hundreds of
// megapixels takes a few megabytes of file and hardly any memory to make.
QByteArray solidPng(QSize size, const QColor &colour);

// Puts at `path` what a bad-file case is named after: "folder.png" a folder, "pipe.png" a named
// pipe, "missing.png" nothing, and any other name a file holding `content`. False when it could not.
bool placeFileCase(const QString &path, const QByteArray &content);

} // namespace ivoreld::test
