// Image files of Application: opened in an editor window, which delivers what the user makes of them.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>

#include "app/Application.h"
#include "app/DeliveryController.h"
#include "base/Logging.h"
#include "base/Sentence.h"
#include "editor/EditorWindow.h"
#include "editor/ImageFile.h"
#include "export/ImageWork.h"

namespace ivoreld
{

void Application::openImageFile(const QString &path)
{
    readImageFileAsync(
        path, QSize(), [this, path](ImageFileContent content) { imageFileRead(path, std::move(content)); });
}

void Application::readImageFileAsync(const QString &path, QSize fitWithin, std::function<void(ImageFileContent)> done)
{
    // Decoding a large file takes seconds: it runs on a thread of its own, so that the program
    // keeps answering meanwhile, and not on the image thread, where it would wait behind saves
    // and hold up the saves of captures. Two at a time bound the memory decoding may take.
    if (!m_fileReaders) {
        m_fileReaders = new QThreadPool(this);
        m_fileReaders->setMaxThreadCount(2);
    }
    qCInfo(lcApp).noquote() << "Reading image file" << path;
    m_fileReaders->start([reply = replyTo(this), path, fitWithin, done = std::move(done)] {
        ImageFileContent content = readImageFile(path, fitWithin);
        reply([done, content = std::move(content)]() mutable { done(std::move(content)); });
    });
}

bool Application::imageFileReadable(const QString &path, const ImageFileContent &content)
{
    if (!content.editable.image.isNull())
        return true;
    notifyError(tr("Ivoreld could not open %1: %2").arg(QDir::toNativeSeparators(path), endSentence(content.error)));
    return false;
}

void Application::imageFileRead(const QString &path, ImageFileContent content)
{
    if (!imageFileReadable(path, content))
        return;
    // Read while a capture began: the editor waits for it to end.
    const annotate::EditableImage &editable = content.editable;
    if (holdWhileCapturing("The editor", [this, editable] { openEditor(editable); }))
        return;
    qCInfo(lcApp).noquote() << "Opening" << path << "in an editor";
    openEditor(editable);
}

void Application::chooseImageFile()
{
    if (holdWhileCapturing("Choosing an image file", [this] { chooseImageFile(); }))
        return;
    const QString path = QFileDialog::getOpenFileName(nullptr, tr("Open Image"), m_settings.saveDirectory,
        tr("Images (*.png *.jpg *.jpeg *.webp *.bmp *.gif *.tif *.tiff);;All files (*)"));
    if (!path.isEmpty())
        openImageFile(path);
}

void Application::openEditor(const annotate::EditableImage &image)
{
    auto *editor = new EditorWindow(image, m_settings, annotationStyle());
    editor->setTextEngine(textEngine());
    connect(editor, &EditorWindow::deliverRequested, this, [this, editor](const QImage &image, OutputAction action) {
        deliverAs(image, action, editor->deliveryFormat().value_or(m_settings.imageFormat));
    });
    connect(editor, &EditorWindow::savedOnClose, this, [this](const QString &path) {
        notify(tr("Image saved"), tr("Saved as %1.").arg(QFileInfo(path).fileName()),
            DeliveryController::opener(QUrl::fromLocalFile(path)));
    });
    connect(editor, &EditorWindow::styleChanged, this, &Application::rememberAnnotationStyle);
    connect(editor, &EditorWindow::openFileRequested, this, &Application::chooseImageFile);
    // A closed editor's image and undo steps are gone by the next turn; the allocator would keep them.
    connect(editor, &QObject::destroyed, this, [this] {
        QTimer::singleShot(0, this, [this] {
            releaseFreedMemory();
            releaseStartupCodeWhenIdle();
        });
    });
    m_editors.removeAll(nullptr);
    m_editors.append(editor);
    editor->show();
    editor->raise();
    editor->activateWindow();
}

} // namespace ivoreld
