/*
 * Ties the document, the drawing canvas, the menus and the save paths together into one editing
 * window. The rendered image leaves by one of two routes: as a signal for others to deliver, or
 * through startSave(), which writes it in a background job. Saving is therefore asynchronous: each
 * request carries an optional callback that learns whether the file was written, and one request
 * may lead to a question and a second attempt. Whether the window counts as modified depends on
 * both m_unsaved and the undo stack's clean mark, and title, closing and saving must keep the two
 * in step. Text still being typed is committed before the image is rendered or a close is judged.
 */
#include "editor/EditorWindow.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <algorithm>
#include <cmath>
#include <optional>

#include "annotate/AnnotationToolbar.h"
#include "annotate/Document.h"
#include "annotate/ToolController.h"
#include "base/Logging.h"
#include "editor/EditorCanvas.h"
#include "export/ClipboardImage.h"
#include "export/FileNames.h"
#include "export/ImageEncoding.h"
#include "export/ImageSaving.h"
#include "export/ImageWork.h"

namespace ivoreld
{

namespace
{

using annotate::Tool;

constexpr int kCopiedMessageMs = 4000;
constexpr int kSavedMessageMs = 6000;

// The text of a tool-bar button bound to a menu action: no mnemonic and no " Image".
QString buttonText(const QString &actionText)
{
    // "&Copy Image" becomes "Copy", and "Save &As…" becomes "Save As…".
    QString text = actionText;
    text.remove(QLatin1Char('&'));
    text.remove(QStringLiteral(" Image"), Qt::CaseInsensitive);
    return text;
}

// The text must hold a %1 for the key, and the shortcut is read once, so it has to be set on the
// action before this call.
QString withShortcut(const QString &text, const QAction *action)
{
    return text.arg(action->shortcut().toString(QKeySequence::NativeText));
}

// What a save job hands back: the file written (or why not), or that the file had changed.
struct SaveOutcome {
    SaveResult result;
    // When this is true the job stopped before writing, and the result holds nothing to report.
    bool changedOnDisk = false;
    // Filled in only after a successful write, so that the next save in place compares with our
    // own file.
    FileStamp written;
};

// The format a decoder or a file name names, when it is one this program writes.
std::optional<ImageFormat> writtenFormat(const QString &name)
{
    // A name the conversion knows gives its format whatever the fallback; any other gives the fallback.
    const ImageFormat format = imageFormatFromName(name, ImageFormat::Png);
    // The two calls differ only in their fallback. An unknown name yields Png here and Jpg there,
    // so the mismatch exposes it; a known name yields the same format twice.
    if (format != imageFormatFromName(name, ImageFormat::Jpg))
        return std::nullopt;
    return format;
}

// A photo from a JPEG file stays a JPEG when it is handed on: as a PNG it would be many times larger
// for no gain. Whatever has transparency, or came from any other file, goes the settings' way.
std::optional<ImageFormat> keptFormat(const QByteArray &fileFormat, const QImage &image)
{
    // The alpha test comes first because a JPEG cannot hold transparency, even if the image came
    // from such a file.
    if (image.hasAlphaChannel() || writtenFormat(QString::fromLatin1(fileFormat)) != ImageFormat::Jpg)
        return std::nullopt;
    return ImageFormat::Jpg;
}

} // namespace

EditorWindow::EditorWindow(
    const annotate::EditableImage &image, const AppSettings &settings, const annotate::Style &style, QWidget *parent)
    : QMainWindow(parent)
    , m_settings(settings)
    , m_currentPath(image.filePath)
    , m_fileFormat(image.fileFormat)
    , m_fileFrames(image.fileFrames)
    , m_fileStamp(image.fileStamp)
    , m_keptFormat(keptFormat(image.fileFormat, image.image))
    , m_unsaved(image.filePath.isEmpty())
    , m_document(new annotate::Document(this))
    , m_tools(new annotate::ToolController(m_document, this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The window shows the application's icon: one set of drawings serves every window.

    m_document->setImage(image.image, image.scale);
    // Each item goes in at the current end of the list, which keeps the order the items came in.
    for (const auto &item : image.items)
        m_document->insertItem(m_document->items().size(), item);

    m_tools->setTools(editorTools());
    m_tools->setStyle(style);
    m_tools->setTool(Tool::Arrow);
    connect(m_tools, &annotate::ToolController::styleChanged, this, &EditorWindow::styleChanged);

    // The scroll area takes ownership of the canvas, and the window takes ownership of the scroll
    // area, so neither is deleted by hand.
    m_canvas = new EditorCanvas(m_tools);
    m_scrollArea = new QScrollArea;
    m_scrollArea->setWidget(m_canvas);
    m_scrollArea->setAlignment(Qt::AlignCenter);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setBackgroundRole(QPalette::Mid);
    setCentralWidget(m_scrollArea);
    m_sizeLabel = new QLabel;
    m_zoomLabel = new QLabel;
    statusBar()->addPermanentWidget(m_sizeLabel);
    statusBar()->addPermanentWidget(m_zoomLabel);

    // Connected only once the canvas and both labels exist, because updateStatus() reads all
    // three.
    connect(m_canvas, &EditorCanvas::zoomChanged, this, &EditorWindow::updateStatus);
    connect(m_document, &annotate::Document::imageChanged, this, &EditorWindow::updateStatus);
    // A crop, or its undo, changes the image's size: the whole new image is brought into view.
    connect(m_document, &annotate::Document::imageChanged, this, [this] {
        // Before the first show the viewport has no real size to fit to; showEvent() does the
        // first fit itself.
        if (!m_firstShow)
            fitToWindow();
    });
    connect(m_document->undoStack(), &QUndoStack::cleanChanged, this, &EditorWindow::updateTitle);
    connect(m_canvas, &EditorCanvas::cropBoxChanged, this, &EditorWindow::updateCropHint);

    // The canvas must exist by now, since the actions connect to it. The redaction strip comes
    // afterwards: it adds a tool-bar break so as to sit below this bar, and its handler switches
    // the Redact action made here.
    const QToolBar *toolBar = buildActions();
    setUpRedaction();
    updateTitle();
    updateStatus();

    const QSize size = m_document->size().toSize();
    const QScreen *screen = this->screen();
    const QSize available = screen ? screen->availableGeometry().size() : QSize(1280, 800);
    // Wide enough for every tool-bar button, so that Done is never folded away.
    const int width = std::max({ 720, size.width() + 88, toolBar->sizeHint().width() });
    // The 90% limits are applied last and win over the minimum sizes. A 1000 × 600 image on a 1920
    // × 1080 screen asks for 1088 × 788, if the tool bar needs no more width, and stays under the
    // limits of 1728 and 972.
    resize(std::min(width, int(available.width() * 0.9)),
        std::min(std::max(480, size.height() + 188), int(available.height() * 0.9)));
    m_canvas->setFocus();
}

// The document is a child object, so it is still alive in this body and is deleted later by the
// base class destructor.
EditorWindow::~EditorWindow()
{
    // The undo stack says it turned clean while it is torn down with the document, after this
    // window has stopped being one.
    m_document->undoStack()->disconnect(this);
}

// The tool controller and the tool bar both take this list, so the buttons offered and the tools
// accepted stay the same set.
QList<Tool> EditorWindow::editorTools()
{
    return { Tool::Select, Tool::Crop, Tool::Rectangle, Tool::Ellipse, Tool::Arrow, Tool::Line, Tool::Pen,
        Tool::Highlighter, Tool::Text, Tool::NumberedStep, Tool::Blur, Tool::Pixelate };
}

// Creates each action once and shares it between the menus and the tool bar, so that enabling or
// disabling it shows in both. Returns the tool bar because the constructor needs its width.
QToolBar *EditorWindow::buildActions()
{
    // Adding the action to the window as well lets its shortcut work without going through a menu.
    // The slot may be a lambda or a member function of this window.
    const auto action = [this](const QString &text, const QList<QKeySequence> &shortcuts, auto slot) {
        auto *created = new QAction(text, this);
        created->setShortcuts(shortcuts);
        connect(created, &QAction::triggered, this, slot);
        addAction(created);
        return created;
    };

    QAction *open = action(tr("&Open Image…"), { QKeySequence::Open }, [this] { Q_EMIT openFileRequested(); });
    // A lambda rather than a member pointer: triggered() passes a bool, while save() takes a
    // callback. The same goes for Save As below.
    QAction *save = action(tr("&Save"), { QKeySequence::Save }, [this] { this->save(); });
    // Spelt out: desktops without a standard Save As key would leave the entry without one.
    QAction *saveAs
        = action(tr("Save &As…"), { QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S) }, [this] { this->saveAs(); });
    QAction *copy = action(tr("&Copy Image"), { QKeySequence::Copy }, &EditorWindow::copy);
    // The rendered image at the size the screen showed it, for outputs that care.
    const auto deliverRendered = [this](OutputAction output) {
        // The image is rendered when the action is triggered, not when the action is built, so it
        // holds the annotations of that moment.
        return [this, output] {
            QImage image = renderImage();
            image.setDevicePixelRatio(m_document->scale());
            if (!image.isNull())
                Q_EMIT deliverRequested(image, output);
        };
    };
    QAction *copyText = action(
        tr("Copy &Text"), { QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T) }, deliverRendered(OutputAction::Text));
    copyText->setToolTip(withShortcut(tr("Copy the text the image shows (%1)"), copyText));
    QAction *pin = action(tr("&Pin"), { QKeySequence(Qt::CTRL | Qt::Key_P) }, deliverRendered(OutputAction::Pin));
    pin->setToolTip(withShortcut(tr("Keep the image in view, above other windows (%1)"), pin));
    // Kept in a member because the redaction handler disables it while a reading is in progress
    // and shown.
    m_redactAction
        = action(tr("&Redact"), { QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R) }, &EditorWindow::showRedaction);
    m_redactAction->setToolTip(withShortcut(
        tr("Show access keys, passwords, e-mail addresses and the like, to cover them (%1)"), m_redactAction));
    QAction *upload = action(tr("&Upload"), { QKeySequence(Qt::CTRL | Qt::Key_U) }, &EditorWindow::upload);
    upload->setToolTip(withShortcut(tr("Upload to Tarvona and copy the link (%1)"), upload));
    QAction *done = action(tr("&Done"), { QKeySequence(Qt::CTRL | Qt::Key_Return) }, &EditorWindow::done);
    done->setToolTip(withShortcut(tr("Run your after-capture actions and close (%1)"), done));
    QAction *close = action(tr("&Close"), { QKeySequence::Close }, &QWidget::close);

    QUndoStack *undoStack = m_document->undoStack();
    // The undo stack itself enables and disables these two actions as steps become available.
    QAction *undo = undoStack->createUndoAction(this, tr("&Undo"));
    undo->setShortcuts(QKeySequence::Undo);
    QAction *redo = undoStack->createRedoAction(this, tr("&Redo"));
    // Ctrl+Y is added to the platform's own Redo keys, which on some desktops are only
    // Ctrl+Shift+Z.
    redo->setShortcuts(QKeySequence::keyBindings(QKeySequence::Redo) << QKeySequence(Qt::CTRL | Qt::Key_Y));
    // The undo stack names its actions after the step; the menu keeps the plain words.
    connect(undoStack, &QUndoStack::undoTextChanged, undo, [undo] { undo->setText(tr("&Undo")); });
    connect(undoStack, &QUndoStack::redoTextChanged, redo, [redo] { redo->setText(tr("&Redo")); });
    addAction(undo);
    addAction(redo);
    QAction *deleteItem = action(tr("&Delete Annotation"), {}, [this] { m_tools->deleteSelected(); });
    // Disabled by hand at the start, since nothing is selected yet and the signal below only
    // reports changes. The crop action follows the same pattern.
    deleteItem->setEnabled(false);
    connect(m_tools, &annotate::ToolController::selectionChanged, deleteItem,
        [this, deleteItem] { deleteItem->setEnabled(m_tools->selected() != nullptr); });
    QAction *crop = action(tr("C&rop to Box"), {}, [this] { m_canvas->applyCrop(); });
    crop->setEnabled(false);
    connect(m_canvas, &EditorCanvas::cropBoxChanged, crop, [this, crop] { crop->setEnabled(m_canvas->hasCropBox()); });

    // In and out use the same factor, so a step each way returns to the start: 100% to 125% and
    // back to 100%.
    QAction *zoomIn
        = action(tr("Zoom &In"), { QKeySequence::ZoomIn }, [this] { m_canvas->setZoom(m_canvas->zoom() * 1.25); });
    QAction *zoomOut
        = action(tr("Zoom &Out"), { QKeySequence::ZoomOut }, [this] { m_canvas->setZoom(m_canvas->zoom() / 1.25); });
    QAction *actualSize
        = action(tr("&Actual Size"), { QKeySequence(Qt::CTRL | Qt::Key_0) }, [this] { m_canvas->setZoom(1); });
    QAction *fit = action(tr("&Fit to Window"), { QKeySequence(Qt::CTRL | Qt::Key_9) }, &EditorWindow::fitToWindow);

    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->addAction(open);
    file->addSeparator();
    file->addActions({ save, saveAs, copy, copyText, pin, upload, done });
    file->addSeparator();
    file->addAction(close);
    QMenu *edit = menuBar()->addMenu(tr("&Edit"));
    edit->addActions({ undo, redo });
    edit->addSeparator();
    edit->addActions({ deleteItem, crop, m_redactAction });
    QMenu *view = menuBar()->addMenu(tr("&View"));
    view->addActions({ zoomIn, zoomOut, actualSize, fit });

    QToolBar *toolBar = addToolBar(tr("Tools"));
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->addWidget(
        new annotate::AnnotationToolbar(m_tools, editorTools(), annotate::AnnotationToolbar::Theme::Window, toolBar));
    // The expanding spacer takes up the free width and pushes the buttons after it to the far end
    // of the bar.
    auto *spacer = new QWidget(toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar->addWidget(spacer);
    for (QAction *bound : { m_redactAction, copy, copyText, pin, save, saveAs, upload, done }) {
        auto *button = new QToolButton(toolBar);
        button->setDefaultAction(bound);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // Clicking a button leaves the keyboard focus where it was, so keys keep going to the
        // canvas or to the text box open in it.
        button->setFocusPolicy(Qt::NoFocus);
        // Must come after setDefaultAction(), which fills in the button's text from the action and
        // would overwrite this one.
        button->setText(buttonText(bound->text()));
        if (bound == done) {
            QFont font = button->font();
            font.setBold(true);
            button->setFont(font);
        }
        toolBar->addWidget(button);
    }
    return toolBar;
}

// An image without a file counts as modified even when nothing was drawn on it, since closing
// would lose it. That is m_unsaved; edits show in the undo stack. A fresh screenshot with a clean
// stack is therefore still modified.
bool EditorWindow::isModified() const
{
    return m_unsaved || !m_document->undoStack()->isClean();
}

// Only marks the present state as needing no save; the annotations stay in the document.
void EditorWindow::discardChanges()
{
    // Done before setClean(): a text committed after it could add a step and make the stack
    // unclean again.
    m_canvas->finishTextInput();
    m_unsaved = false;
    m_document->undoStack()->setClean();
    // Called directly because the undo stack signals only a change of its clean state. If it was
    // already clean and only m_unsaved changed, the title would keep its marker.
    updateTitle();
}

// Not a mere read: committing the open text box can change the document, so callers should take
// this image before they note the undo position. The result can be null, and most callers test for
// that.
QImage EditorWindow::renderImage()
{
    m_canvas->finishTextInput();
    return m_document->render();
}

// Both marks are cleared before close(), so that closeEvent() lets the window go without asking.
// If nothing could be rendered, the window stays open with its state untouched.
void EditorWindow::done()
{
    const QImage image = renderImage();
    if (image.isNull())
        return;
    Q_EMIT deliverRequested(image, OutputAction::Default);
    m_document->undoStack()->setClean();
    m_unsaved = false;
    close();
}

// Leaves the window open and its modified state as it was, as copy() does, so closing still asks
// about unsaved work.
void EditorWindow::upload()
{
    const QImage image = renderImage();
    if (!image.isNull())
        Q_EMIT deliverRequested(image, OutputAction::Upload);
}

void EditorWindow::copy()
{
    const QImage image = renderImage();
    if (image.isNull())
        return;
    // The clipboard takes ownership of the data object.
    QGuiApplication::clipboard()->setMimeData(new ClipboardImage(image));
    statusBar()->showMessage(tr("Copied to the clipboard."), kCopiedMessageMs);
}

// Chooses between three routes: over the current file, to a new name the user picks, or, without a
// current file, into the capture folder. The callback may be empty. It gets true only once a file
// has been written, and false on refusal, cancellation or failure, which can come long after this
// call returns.
void EditorWindow::save(std::function<void(bool)> finished)
{
    if (!m_currentPath.isEmpty()) {
        if (savingInPlaceKeepsTheFile()) {
            saveInPlace(false, std::move(finished));
            return;
        }
        // Written over, an animation would become one still picture, and a format the program
        // does not write would become another one under the old name: the file stays as it is.
        qCInfo(lcApp).noquote() << "Not saving over" << m_currentPath << "(format" << m_fileFormat
                                << QStringLiteral("with %1 frames)").arg(m_fileFrames) << ": asking for a new file";
        statusBar()->showMessage(
            tr("Saving over %1 would change what it is: choose a new file.").arg(QFileInfo(m_currentPath).fileName()),
            kSavedMessageMs);
        saveAs(std::move(finished));
        return;
    }
    saveAsNewCapture(std::move(finished));
}

void EditorWindow::saveWithoutAsking(std::function<void(bool)> finished)
{
    // From here on saved() writes its outcome to the log instead of opening a message box.
    m_mayAsk = false;
    // Nobody said the file may be written over: the edited image becomes a new file, and what the
    // user opened stays as it was.
    saveAsNewCapture(std::move(finished));
}

// The image, the folder and the time are copied into the job, so the writing thread never touches
// the window. The time is that of the request, however long the job takes.
void EditorWindow::saveAsNewCapture(std::function<void(bool)> finished)
{
    const QImage image = renderImage();
    if (image.isNull()) {
        // A caller waiting to close or quit must hear of the failure even though no job was
        // started.
        if (finished)
            finished(false);
        return;
    }
    startSave([image, folder = m_settings.captureFolder(),
                  now = QDateTime::currentDateTime()] { return saveToCaptureFolder(image, folder, now); },
        std::move(finished), imageFormatName(m_settings.imageFormat));
}

// Three things must hold: the format read from the file is one that can be written, there is
// exactly one frame, and the file name stands for that same format. PNG data in a file called
// photo.jpg fails the last test, and a WebP with 12 frames fails the second. A suffix that names
// no known format counts as the settings' format.
bool EditorWindow::savingInPlaceKeepsTheFile() const
{
    const std::optional<ImageFormat> format = writtenFormat(QString::fromLatin1(m_fileFormat));
    return format && m_fileFrames == 1
        && *format == imageFormatFromName(QFileInfo(m_currentPath).suffix(), m_settings.imageFormat);
}

// Keeps the file's own format whatever the settings prefer. With overwriteChanges set, a null
// stamp is passed, which startSave() takes as an order to write without comparing; that is how the
// user's Replace gets through on the second attempt.
void EditorWindow::saveInPlace(bool overwriteChanges, std::function<void(bool)> finished)
{
    // The settings' format is only a formal fallback here, because save() comes this way only
    // after the file's format was recognised.
    const ImageFormat format = imageFormatFromName(QString::fromLatin1(m_fileFormat), m_settings.imageFormat);
    const QImage image = renderImage();
    startSave([image, path = m_currentPath, format,
                  quality = m_settings.jpegQuality] { return saveImage(image, path, format, quality); },
        std::move(finished), imageFormatName(format), m_currentPath, overwriteChanges ? FileStamp() : m_fileStamp);
}

// Runs after a save in place stopped without writing. Each answer either passes the callback on to
// a new attempt or reports false, so a close waiting for it is never left without an answer.
// Replacing renders again and so includes edits made since the first attempt.
void EditorWindow::askAboutChangedFile(std::function<void(bool)> finished)
{
    const QString name = QFileInfo(m_currentPath).fileName();
    qCInfo(lcApp).noquote() << m_currentPath << "changed on disk since it was read";
    QMessageBox box(QMessageBox::Warning, tr("File Changed on Disk"),
        tr("%1 was changed by another program after Ivoreld read it. Replace it with your version?").arg(name),
        QMessageBox::NoButton, this);
    QPushButton *replace = box.addButton(tr("&Replace"), QMessageBox::DestructiveRole);
    QPushButton *elsewhere = box.addButton(tr("Save As…"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    // Return keeps both versions.
    box.setDefaultButton(elsewhere);
    box.exec();
    // With buttons of our own the return value of exec() does not tell them apart, so the clicked
    // button is compared. Escape counts as Cancel and ends in the last branch.
    if (box.clickedButton() == replace) {
        saveInPlace(true, std::move(finished));
    } else if (box.clickedButton() == elsewhere) {
        saveAs(std::move(finished));
    } else if (finished) {
        finished(false);
    }
}

// The proposed path has three sources: the name template in the save directory when there is no
// file, the file itself when it can be written over unchanged in kind, or else a sibling with
// another suffix.
void EditorWindow::saveAs(std::function<void(bool)> finished)
{
    QString start = m_currentPath;
    if (start.isEmpty()) {
        const QString name = expandFileNameTemplate(m_settings.fileNameTemplate, QDateTime::currentDateTime(), false);
        start = QDir(m_settings.saveDirectory)
                    .filePath(name + QLatin1Char('.') + imageFormatName(m_settings.imageFormat));
    } else if (!savingInPlaceKeepsTheFile()) {
        // Proposed beside the file, in a format the program writes, rather than over it.
        const QFileInfo info(start);
        // completeBaseName() drops only the last suffix: with PNG in the settings, an animation
        // called shot.v2.gif is proposed as shot.v2.png.
        start
            = info.dir().filePath(info.completeBaseName() + QLatin1Char('.') + imageFormatName(m_settings.imageFormat));
    }
    const QStringList filters { imageFileFilter(ImageFormat::Png), imageFileFilter(ImageFormat::Jpg),
        imageFileFilter(ImageFormat::Webp) };
    // Must be one of the filters above to be preselected; it follows the proposed suffix, so name
    // and filter agree when the dialog opens.
    QString selected = imageFileFilter(imageFormatFromName(QFileInfo(start).suffix(), m_settings.imageFormat));
    const QString path
        = QFileDialog::getSaveFileName(this, tr("Save Image"), start, filters.join(QStringLiteral(";;")), &selected);
    if (!path.isEmpty())
        writeTo(path, std::move(finished));
    else if (finished)
        finished(false);
}

// The format follows the suffix of the chosen name, or the settings when the suffix names none. No
// stamp is passed, because the file dialog has already asked before accepting an existing file.
void EditorWindow::writeTo(const QString &path, std::function<void(bool)> finished)
{
    const ImageFormat format = imageFormatFromName(QFileInfo(path).suffix(), m_settings.imageFormat);
    const QImage image = renderImage();
    startSave(
        [image, path, format, quality = m_settings.jpegQuality] { return saveImage(image, path, format, quality); },
        std::move(finished), imageFormatName(format));
}

// Common end of every save. The work runs on another thread and must use only what it captured;
// the path here serves the comparison alone, since the work knows its own target. The format is
// the name recorded for the file if the write succeeds. Callers render before calling, so that the
// undo index taken below matches the image.
void EditorWindow::startSave(std::function<SaveResult()> work, std::function<void(bool)> finished,
    const QString &format, const QString &path, const FileStamp &unchanged)
{
    // One save at a time: a second one would race the first for the same file.
    if (m_saving) {
        // A refused request reports failure at once and is not queued.
        if (finished)
            finished(false);
        return;
    }
    m_saving = true;
    // Remembers which step the rendered image shows, so that saved() can tell whether edits were
    // made during the write.
    const int undoIndex = m_document->undoStack()->index();
    runImageWork(
        this,
        [work = std::move(work), path, unchanged] {
            SaveOutcome outcome;
            // Compared on the thread that writes, just before it writes.
            if (!unchanged.isNull()) {
                const FileStamp now = fileStamp(path);
                // The comparison needs a stamp on both sides. If none can be had for the file now,
                // there is no newer version to protect and the write goes ahead.
                if (!now.isNull() && now != unchanged) {
                    outcome.changedOnDisk = true;
                    return outcome;
                }
            }
            outcome.result = work();
            if (outcome.result.ok())
                outcome.written = fileStamp(outcome.result.path);
            return outcome;
        },
        [this, undoIndex, format, finished = std::move(finished)](const SaveOutcome &outcome) {
            // Cleared before anything else, because the question below or the callback may start
            // another save, which would otherwise be refused.
            m_saving = false;
            if (outcome.changedOnDisk) {
                askAboutChangedFile(finished);
                return;
            }
            if (outcome.result.ok()) {
                // Set before saved(), which derives m_keptFormat from it. After a failed write the
                // old format, frame count and stamp stay in force.
                m_fileFormat = format.toLatin1();
                m_fileFrames = 1;
                m_fileStamp = outcome.written;
            }
            saved(outcome.result, undoIndex);
            // Called last, when the path and the modified state are up to date: the callback from
            // closeEvent() reads the path and closes again.
            if (finished)
                finished(outcome.result.ok());
        });
}

// Takes the new file over as the window's current one, or reports the error. On failure nothing
// else changes, so the window stays modified and the save can be tried again.
void EditorWindow::saved(const SaveResult &result, int undoIndex)
{
    if (!result.ok()) {
        if (m_mayAsk)
            QMessageBox::warning(this, tr("Save Failed"), result.error, QMessageBox::Ok);
        else
            qCWarning(lcApp).noquote() << "Could not save the image:" << result.error;
        return;
    }
    m_currentPath = result.path;
    // Worked out again because the format may have changed: a JPEG photo saved as PNG is no longer
    // held to JPEG.
    m_keptFormat = keptFormat(m_fileFormat, m_document->image());
    // The image now has a file, so only the undo stack can keep the window modified. If it was
    // rendered at step 5 and the user has since reached step 6, the indexes differ and the stack
    // is not marked clean.
    m_unsaved = false;
    // Edits made while the file was written are not in it: they keep the window modified.
    if (m_document->undoStack()->index() == undoIndex)
        m_document->undoStack()->setClean();
    updateTitle();
    statusBar()->showMessage(tr("Saved as %1").arg(QDir::toNativeSeparators(result.path)), kSavedMessageMs);
    // Saved as the program ends, with no window left to say so: the log tells where it went.
    if (!m_mayAsk)
        qCInfo(lcApp).noquote() << "Saved the unsaved image as" << QDir::toNativeSeparators(result.path);
}

void EditorWindow::fitToWindow()
{
    // The view without scroll bars: a fitted image needs none.
    m_canvas->setZoom(m_canvas->fitZoom(m_scrollArea->maximumViewportSize()));
}

// Qt replaces the [*] with its modified marker, or with nothing, according to setWindowModified(),
// so translations must keep it.
void EditorWindow::updateTitle()
{
    const QString name = m_currentPath.isEmpty() ? tr("Screenshot") : QFileInfo(m_currentPath).fileName();
    setWindowTitle(tr("%1[*] — Ivoreld").arg(name));
    setWindowModified(isModified());
}

// The size is in the image's own pixels, not in document units. The zoom is rounded to a whole
// percent: 0.667 shows as 67%.
void EditorWindow::updateStatus()
{
    const QImage &image = m_document->image();
    m_sizeLabel->setText(tr("%1 × %2 px").arg(image.width()).arg(image.height()));
    m_zoomLabel->setText(tr("%1%").arg(std::lround(m_canvas->zoom() * 100)));
}

void EditorWindow::updateCropHint()
{
    // Given without a timeout, so the hint stays until the box is gone or another message takes
    // its place.
    if (m_canvas->hasCropBox())
        statusBar()->showMessage(tr("Press Enter or double-click the box to crop; Esc to cancel."));
    else
        statusBar()->clearMessage();
}

// Sets the first zoom, once; later shows, such as after minimising, leave the zoom the user has
// chosen.
void EditorWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_firstShow)
        return;
    m_firstShow = false;
    // The viewport has its final size only once the window is laid out.
    QTimer::singleShot(0, this, [this] {
        // Only an image too large for the viewport is scaled down: one that fits keeps its zoom.
        if (m_canvas->fitZoom(m_scrollArea->viewport()->size()) < 1)
            fitToWindow();
        // The scroll area does not resize its widget by itself, so the canvas is given its wanted
        // size here, even when no fitting was needed.
        m_canvas->resize(m_canvas->sizeHint());
    });
}

void EditorWindow::closeEvent(QCloseEvent *event)
{
    // Comes before the test below, so that text typed but not yet committed counts as a change.
    m_canvas->finishTextInput();
    if (!isModified()) {
        event->accept();
        return;
    }
    const QString text = m_currentPath.isEmpty()
        ? tr("This screenshot has not been saved. Save it before closing?")
        : tr("Save your changes to %1 before closing?").arg(QFileInfo(m_currentPath).fileName());
    QMessageBox box(QMessageBox::Question, tr("Keep This Image?"), text,
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Discard:
        event->accept();
        return;
    case QMessageBox::Save:
        // The file is written after this handler returns, so the close is refused for now and
        // requested again from the callback. That second pass finds the window unmodified and goes
        // through, or asks again if edits were made during the write. A failed or cancelled save
        // leaves the window open.
        event->ignore();
        save([this](bool ok) {
            if (!ok)
                return;
            // The window and its status line are about to go: where the file went is told elsewhere.
            Q_EMIT savedOnClose(m_currentPath);
            close();
        });
        return;
    // Cancel, or closing the question itself, keeps the window open.
    default:
        event->ignore();
        return;
    }
}

} // namespace ivoreld
