/*
 * Converts image formats to short lower-case names and back, so that each name given out reads
 * back as the same format.
 */
#include "export/ImageFormat.h"

namespace ivoreld
{

QString imageFormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return QStringLiteral("png");
    case ImageFormat::Jpg:
        return QStringLiteral("jpg");
    case ImageFormat::Webp:
        return QStringLiteral("webp");
    }
    // Without a default case above, compilers can warn when a new format lacks a name.
    return QStringLiteral("png");
}

ImageFormat imageFormatFromName(const QString &name, ImageFormat fallback)
{
    const QString normalized = name.trimmed().toLower();
    if (normalized == QLatin1String("png"))
        return ImageFormat::Png;
    // " JPEG " gives Jpg, which is named "jpg" from then on.
    if (normalized == QLatin1String("jpg") || normalized == QLatin1String("jpeg"))
        return ImageFormat::Jpg;
    if (normalized == QLatin1String("webp"))
        return ImageFormat::Webp;
    return fallback;
}

} // namespace ivoreld
