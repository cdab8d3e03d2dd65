#pragma once

#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "annotate/EditableImage.h"
#include "annotate/Style.h"
#include "annotate/Tool.h"
#include "base/CaptureMode.h"
#include "base/FileStamp.h"
#include "export/ImageFormat.h"
#include "settings/AppSettings.h"

class QAction;
class QLabel;
class QScrollArea;
class QToolBar;

namespace ivoreld
{

namespace annotate
{
class Document;
class ToolController;
} // namespace annotate

class EditorCanvas;
class RedactionProposals;
struct SaveResult;
class TextEngine;

// The window in which one capture or image file is annotated, cropped, and then saved, copied,
// uploaded or handed to the after-capture actions. Saving happens here; uploading and delivery are
// asked of the application. It deletes itself when closed.
class EditorWindow : public QMainWindow
{
    Q_OBJECT

public:
    EditorWindow(const annotate::EditableImage &image, const AppSettings &settings, const annotate::Style &style,
        QWidget *parent = nullptr);
    ~EditorWindow() override;

    static QList<annotate::Tool> editorTools();

    // Each window keeps its own copy of the settings for saving.
    void setSettings(const AppSettings &settings) { m_settings = settings; }
    bool isModified() const;
    // Gives up the unsaved work, so that closing asks nothing more: the user chose so elsewhere.
    void discardChanges();
    QString currentPath() const { return m_currentPath; }
    // The format this image keeps when it is uploaded or saved by delivery, where it has one of its
    // own (a photo from a JPEG file); otherwise the settings decide.
    std::optional<ImageFormat> deliveryFormat() const { return m_keptFormat; }

    annotate::Document *document() const { return m_document; }
    annotate::ToolController *tools() const { return m_tools; }
    EditorCanvas *canvas() const { return m_canvas; }

    QImage renderImage();
    void done();
    void upload();
    void copy();
    // Saving runs on the image thread; `finished` learns whether the file was written.
    void save(std::function<void(bool)> finished = nullptr);
    // For when nobody can answer (the desktop ends the program): the image goes to the capture
    // folder as a new file, and a file it was opened from stays as it is.
    void saveWithoutAsking(std::function<void(bool)> finished);
    // Asks for a file name; `finished` learns whether a file was written (false when cancelled).
    void saveAs(std::function<void(bool)> finished = nullptr);
    void writeTo(const QString &path, std::function<void(bool)> finished = nullptr);
    void fitToWindow();
    // Redact: reads the image's text and shows what looks secret or personal as proposals to
    // cover, one by one or all at once (see RedactionProposals).
    void showRedaction();
    // Reads the image's text and covers what looks secret or personal: one step, which Undo takes
    // back, of ordinary items that can be moved or deleted like any other.
    void redactSensitiveText();
    RedactionProposals *proposals() const { return m_proposals; }
    // The engine Redact reads with, shared with the program's other readers.
    void setTextEngine(std::shared_ptr<TextEngine> engine);

Q_SIGNALS:
    void deliverRequested(const QImage &image, ivoreld::OutputAction action);
    void openFileRequested();
    void styleChanged(const ivoreld::annotate::Style &style);
    // Saved from the question on closing, just before the window goes.
    void savedOnClose(const QString &path);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QToolBar *buildActions();
    void updateTitle();
    void updateStatus();
    void updateCropHint();
    // Whether writing over the current file keeps what it was: its format, and one frame.
    bool savingInPlaceKeepsTheFile() const;
    // Writes over the current file; unless `overwriteChanges`, only while it still holds what
    // it held when it was read or last written, and asks otherwise.
    void saveInPlace(bool overwriteChanges, std::function<void(bool)> finished);
    void askAboutChangedFile(std::function<void(bool)> finished);
    // A new file in the capture folder, named as a capture's.
    void saveAsNewCapture(std::function<void(bool)> finished);
    // Runs the save on the image thread and takes its outcome back here. With a stamp, the file
    // at `path` is written only while it still has that stamp.
    void startSave(std::function<SaveResult()> work, std::function<void(bool)> finished, const QString &format,
        const QString &path = QString(), const FileStamp &unchanged = FileStamp());
    void saved(const SaveResult &result, int undoIndex);
    void setUpRedaction();

    AppSettings m_settings;
    QString m_currentPath;
    // What the current file was when it was read or last written (see EditableImage).
    QByteArray m_fileFormat;
    int m_fileFrames = 1;
    FileStamp m_fileStamp;
    // The format a photo keeps when it is handed on (see keptFormat).
    std::optional<ImageFormat> m_keptFormat;
    bool m_firstShow = true;
    bool m_unsaved = false;
    bool m_saving = false;
    // Cleared once nobody is there to answer a question: saving then asks nothing.
    bool m_mayAsk = true;
    annotate::Document *m_document;
    annotate::ToolController *m_tools;
    QScrollArea *m_scrollArea;
    EditorCanvas *m_canvas;
    QLabel *m_sizeLabel;
    QLabel *m_zoomLabel;
    RedactionProposals *m_proposals = nullptr;
    QToolBar *m_redactionBarHolder = nullptr;
    QAction *m_redactAction = nullptr;
};

} // namespace ivoreld
