#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

// Reads the machine-readable codes a capture shows: QR, Data Matrix, Aztec, PDF417 and the
// one-dimensional barcodes.
namespace ivoreld
{

struct FoundCode {
    // What a user calls it: "QR code", "Code 128 barcode".
    QString kind;
    QString content;
    // In the capture's pixels.
    QRect box;
};

// Whether this build can read codes.
bool canReadCodes();
// The codes the image shows, top to bottom; none when the build cannot read codes.
QList<FoundCode> readCodes(const QImage &image);
// The code reader's name and version for diagnostics; empty without one.
QString codeReaderVersion();

} // namespace ivoreld
