#pragma once

#include <QMimeData>
#include <memory>

class QImage;

namespace ivoreld
{

// A capture on the clipboard, kept as the PNG that other programs paste. The PNG is made by the
// program's own writer on the image thread as soon as the clipboard takes the image, so that a paste
// is answered from the finished bytes instead of stalling the event loop while the image is
// compressed. Once it is made, the pixels are let go: pastes of the image itself (inside the program,
// or in the other image formats the framework converts to) decode the PNG again, so that a capture
// on the clipboard costs its compressed size, not its pixels.
class ClipboardImage : public QMimeData
{
    Q_OBJECT

public:
    explicit ClipboardImage(const QImage &image);
    ~ClipboardImage() override;

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    struct Content;
    std::shared_ptr<Content> m_content;
};

} // namespace ivoreld
