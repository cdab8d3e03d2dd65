#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class QImage;

namespace ivoreld::png
{

// Whether writePng handles the image itself. Images with more than 8 bits a channel are not: the
// general writer keeps their depth.
bool canWrite(const QImage &image);

// Encodes the image as an 8-bit PNG with the smallest colour type that holds its pixels exactly:
// RGB when every pixel is opaque; RGB with a transparent colour key when alpha is only ever 0 or 255
// and some colour is free to serve as the key; RGBA otherwise. Premultiplied pixels are written
// unpremultiplied; fully transparent pixels lose their colour. Each row gets the filter that
// leaves the smallest sum of absolute differences. Large images are filtered and compressed on
// two threads, into one zlib stream as always. Empty bytes with the reason in `error` on failure.
// Safe on any thread.
QByteArray writePng(const QImage &image, QString *error = nullptr);

// Takes the next bytes of the file; false to stop writing.
using Sink = std::function<bool(const char *data, qsizetype size)>;
// The same file, handed to `write` piece by piece as it is put together, so that it never has to
// be in memory as a whole. False when encoding failed (the reason in `error`) or `write` stopped.
bool writePng(const QImage &image, const Sink &write, QString *error = nullptr);

} // namespace ivoreld::png
