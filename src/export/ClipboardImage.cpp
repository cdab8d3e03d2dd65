#include "export/ClipboardImage.h"

#include <QFuture>
#include <QImage>
#include <QMutex>
#include <QPromise>

#include "export/ImageWork.h"
#include "export/ImageEncoding.h"

namespace ivoreld
{

namespace
{

const QString kPngType = QStringLiteral("image/png");
const QString kImageType = QStringLiteral("application/x-qt-image");

} // namespace

// Shared with the image thread, which may still be encoding when the clipboard lets go of the data.
struct ClipboardImage::Content {
    QMutex mutex;
    // Until the PNG is made.
    QImage image;
    QFuture<QByteArray> png;
};

ClipboardImage::ClipboardImage(const QImage &image)
    : m_content(std::make_shared<Content>())
{
    m_content->image = image;
    auto promise = std::make_shared<QPromise<QByteArray>>();
    m_content->png = promise->future();
    promise->start();
    startImageJob([promise, content = m_content, image] {
        promise->addResult(encodeImage(image, ImageFormat::Png, 0));
        {
            const QMutexLocker lock(&content->mutex);
            content->image = QImage();
        }
        promise->finish();
    });
}

ClipboardImage::~ClipboardImage() = default;

QStringList ClipboardImage::formats() const
{
    return { kPngType, kImageType };
}

bool ClipboardImage::hasFormat(const QString &mimeType) const
{
    return mimeType == kPngType || mimeType == kImageType;
}

QVariant ClipboardImage::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (mimeType == kImageType) {
        {
            const QMutexLocker lock(&m_content->mutex);
            if (!m_content->image.isNull())
                return QVariant::fromValue(m_content->image);
        }
        return QVariant::fromValue(QImage::fromData(m_content->png.result(), "PNG"));
    }
    if (mimeType == kPngType) {
        // A paste in the first moments may arrive before the encoding is done: it then waits for
        // what is left of it, never for a second encoding.
        return m_content->png.result();
    }
    return QMimeData::retrieveData(mimeType, type);
}

} // namespace ivoreld
