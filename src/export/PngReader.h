#pragma once

#include <QImage>
#include <QString>

namespace ivoreld::png
{

// What becomes of the file's transparency.
enum class Alpha {
    // 32-bit ARGB where the file has transparency, 32-bit RGB where it has none, as the general
    // reader gives.
    Keep,
    // Always 32-bit RGB, every pixel opaque with its colour as stored: for a caller that keeps only
    // parts known to be opaque, which then need no conversion pass of their own.
    Drop,
};

// Decodes a PNG file of any colour type and depth (down to 8 bits a channel) in one pass over
// the pixels. A null image with the reason in `error` when the file is missing, is not a PNG, is
// cut short or damaged, or is too large to hold. Safe on any thread.
QImage readPng(const QString &path, Alpha alpha, QString *error = nullptr);

} // namespace ivoreld::png
