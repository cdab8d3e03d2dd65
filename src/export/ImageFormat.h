#pragma once

#include <QString>

namespace ivoreld
{

// The output image format. Its name is also the file extension of saved images and uploads.
enum class ImageFormat { Png, Jpg, Webp };

// A value outside the three gives "png".
QString imageFormatName(ImageFormat format);
// Trimmed and lower-cased; "jpeg" is accepted for jpg. Anything unknown gives the fallback.
ImageFormat imageFormatFromName(const QString &name, ImageFormat fallback);

} // namespace ivoreld
