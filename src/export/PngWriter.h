#pragma once

#include <QByteArray>
#include <QString>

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

} // namespace ivoreld::png
