#include "export/ClipboardImage.h"

#include <QPromise>
#include <memory>

#include "export/ImageWork.h"
#include "export/PngWriter.h"

namespace ivoreld
{

namespace
{

const QString kPngType = QStringLiteral("image/png");

} // namespace

ClipboardImage::ClipboardImage(const QImage &image)
{
    setImageData(image);
    auto promise = std::make_shared<QPromise<QByteArray>>();
    m_png = promise->future();
    promise->start();
    startImageJob([promise, image] {
        promise->addResult(png::writePng(image));
        promise->finish();
    });
}

QStringList ClipboardImage::formats() const
{
    QStringList types = QMimeData::formats();
    types.prepend(kPngType);
    return types;
}

bool ClipboardImage::hasFormat(const QString &mimeType) const
{
    return mimeType == kPngType || QMimeData::hasFormat(mimeType);
}

QVariant ClipboardImage::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (mimeType != kPngType)
        return QMimeData::retrieveData(mimeType, type);
    // A paste in the first moments may arrive before the encoding is done: it then waits for what
    // is left of it, never for a second encoding.
    return m_png.result();
}

} // namespace ivoreld
