#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QMimeData>

namespace ivoreld
{

// A capture on the clipboard. The image serves pastes inside the program and the image formats the
// framework converts to; "image/png", what other programs ask for, is encoded by the program's own
// writer on the image thread as soon as the clipboard takes the image, so that a paste is answered
// from the finished bytes instead of stalling the event loop while the image is compressed.
class ClipboardImage : public QMimeData
{
    Q_OBJECT

public:
    explicit ClipboardImage(const QImage &image);

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    QFuture<QByteArray> m_png;
};

} // namespace ivoreld
