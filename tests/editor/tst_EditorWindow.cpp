// The editor window with its real document, canvas, image thread and files on disk: what it
// saves where, when it asks before closing, what it hands to delivery, and how a failed save
// leaves everything as it was.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>

#include <sys/resource.h>

#include "annotate/BoxAnnotation.h"
#include "annotate/Document.h"
#include "annotate/ToolController.h"
#include "editor/EditorCanvas.h"
#include "editor/EditorWindow.h"
#include "editor/ImageFile.h"
#include "support/FileSizeLimit.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"

using namespace ivoreld;
using namespace ivoreld::test;

namespace
{

// A single flat colour, so that a pixel of another colour in a saved or delivered image must come
// from something drawn on it.
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    return image;
}

// No file path is set, which is what makes the window treat the image as a screenshot that was
// never saved.
annotate::EditableImage capture(int width = 300, int height = 200)
{
    annotate::EditableImage editable;
    editable.image = picture(width, height);
    return editable;
}

// What a question or warning box said, and the button it was answered with.
struct Answer {
    QString title;
    QString text;
};

// Answers the next message box that opens with the given button.
std::shared_ptr<std::optional<Answer>> answerNextBox(QMessageBox::StandardButton button)
{
    // Shared between the timer's callback and the test. It stays empty until a box has been
    // answered, so a test can also use it to prove that no box appeared.
    auto answer = std::make_shared<std::optional<Answer>>();
    auto *timer = new QTimer;
    timer->setInterval(20);
    // Polling is needed because the box runs its own event loop inside the call under test: the
    // test function is stuck there, but timers still fire.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, button] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        *answer = Answer { box->windowTitle(), box->text() };
        // The click can end the box, so its title and text are copied before it.
        box->button(button)->click();
        // One box is answered, then the timer goes, and its callback with it. Deletion is deferred
        // because this runs inside the timer's own signal.
        timer->deleteLater();
    });
    timer->start();
    return answer;
}

} // namespace

class tst_EditorWindow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    AppSettings m_settings;
    // Raised in init(), which runs once for each data row as well, so no two rows share a folder
    // and file counts start from zero.
    int m_case = 0;

    QString folder() const { return m_settings.saveDirectory; }

    QStringList savedFiles() const { return QDir(folder()).entryList(QDir::Files); }

    // The window has no parent and deletes itself once closed, so callers keep it in a QPointer,
    // which turns null then. What a test leaves open, cleanup() deletes.
    EditorWindow *open(const annotate::EditableImage &image)
    {
        auto *window = new EditorWindow(image, m_settings, annotate::Style());
        window->show();
        return window;
    }

    // A rectangle drawn through the tool controller, as the canvas feeds it.
    static void draw(EditorWindow *window, const QRectF &rect)
    {
        // Works in document coordinates and leaves the rectangle tool selected. QRectF(10, 10, 40,
        // 30) is pressed at (10, 10) and released at (50, 40), so its left edge runs down x = 10,
        // where tests look for the stroke colour.
        annotate::ToolController *tools = window->tools();
        tools->setTool(annotate::Tool::Rectangle);
        tools->press(rect.topLeft(), Qt::NoModifier, 4);
        tools->release(rect.bottomRight(), Qt::NoModifier);
    }

    // The text must match exactly, with its ampersand and ellipsis. The result is null when no
    // action of the window has it.
    static QAction *action(EditorWindow *window, const QString &text)
    {
        for (QAction *action : window->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    // A crop box dragged with the pointer from one document point to another; released unless told.
    static void dragCropBox(EditorWindow *window, const QPointF &from, const QPointF &to, bool release = true)
    {
        window->tools()->setTool(annotate::Tool::Crop);
        EditorCanvas *canvas = window->canvas();
        // Document points are scaled by the zoom and shifted by the image's origin on the canvas:
        // with origin (10, 10) and zoom 0.5, (100, 100) becomes (60, 60). Rounding to whole widget
        // pixels can move the box slightly, so tests compare with cropRect() or allow some slack.
        const QPoint start = (canvas->origin() + from * canvas->zoom()).toPoint();
        const QPoint end = (canvas->origin() + to * canvas->zoom()).toPoint();
        QTest::mousePress(canvas, Qt::LeftButton, {}, start);
        // For a move, the button that caused the event is none, and the held buttons are passed
        // separately. Without the left one there, the move would not look like a drag.
        QMouseEvent move(QEvent::MouseMove, end, canvas->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(canvas, &move);
        // Left unreleased, the drag is still going on when this returns, and the caller has to
        // send the release.
        if (release)
            QTest::mouseRelease(canvas, Qt::LeftButton, {}, end);
    }

    // Pixels of the label's white text in the band just above the crop box, on the canvas as painted.
    static int labelTextAbove(EditorCanvas *canvas)
    {
        const QImage painted = canvas->grab().toImage();
        // The crop box is kept in document units, while the grabbed picture is in widget pixels,
        // so it is converted first.
        const QRect box = canvas->toWidget(QRectF(canvas->cropRect())).toAlignedRect();
        const int bandHeight = QFontMetrics(canvas->font()).height() + 4;
        int white = 0;
        // The band ends a few pixels above the box. For a box top of 100 and a band height of 20,
        // rows 74 to 94 are scanned. The start is held at 0 for a box near the canvas's top, and
        // the columns stop at the picture's right edge.
        for (int y = std::max(0, box.top() - 6 - bandHeight); y < box.top() - 5; ++y) {
            for (int x = box.left(); x < std::min(painted.width(), box.left() + 120); ++x) {
                const QColor colour = painted.pixelColor(x, y);
                // White needs all three channels above 200. The test picture's own colour, (30,
                // 90, 160), has none there, so the image under the band adds nothing to the count.
                white += colour.red() > 200 && colour.green() > 200 && colour.blue() > 200 ? 1 : 0;
            }
        }
        return white;
    }

    // False covers both a save that reports failure and one that reports nothing within ten
    // seconds. The wait keeps the event loop running, which the callback needs to arrive.
    static bool saveAndWait(EditorWindow *window)
    {
        std::optional<bool> outcome;
        window->save([&outcome](bool ok) { outcome = ok; });
        return QTest::qWaitFor([&] { return outcome.has_value(); }, 10000) && *outcome;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Each test writes below this folder, so a failure here stops the whole test case.
        QVERIFY(m_root.isValid());
        test::TestEnvironment::setApplicationIdentity();
    }

    void init()
    {
        // Settings go back to their defaults for each test and data row; then the capture folder
        // is pointed at a fresh directory, so files from one row cannot be counted in another.
        m_settings = AppSettings();
        m_settings.saveDirectory = m_root.filePath(QStringLiteral("case-%1").arg(++m_case));
        QVERIFY(QDir().mkpath(m_settings.saveDirectory));
    }

    void cleanup()
    {
        // A failed check returns from the test function at once and leaves its window open, so
        // leftovers are removed here. They are collected as guarded pointers before the first
        // delete: if deleting one window took another with it, that entry would be null, and
        // deleting null does nothing.
        QList<QPointer<EditorWindow>> windows;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *window = qobject_cast<EditorWindow *>(widget))
                windows.append(window);
        }
        for (const QPointer<EditorWindow> &window : std::as_const(windows))
            delete window.data();
    }

    void sizesItselfToTheImage()
    {
        QPointer<EditorWindow> small = open(capture(300, 200));
        QCOMPARE(small->height(), 480);
        // At least 720 wide, and wide enough that no tool-bar button is folded away.
        QVERIFY(small->width() >= 720);
        const QList<QToolButton *> buttons = small->findChildren<QToolButton *>();
        // The button shows the action's text without its ampersand, so "Done" is searched for
        // here, while action() needs "&Done".
        const auto done = std::find_if(buttons.cbegin(), buttons.cend(),
            [](const QToolButton *button) { return button->text() == QLatin1String("Done"); });
        QVERIFY(done != buttons.cend());
        // A button folded into the tool bar's extension menu is hidden, so being visible proves
        // that the window is wide enough.
        QTRY_VERIFY((*done)->isVisible());
        QVERIFY((*done)->font().bold());
        // The layout settles after show(), hence the wait. A small image is shown at its actual
        // size and not enlarged to fill the window.
        QTRY_COMPARE(small->canvas()->size(), small->canvas()->sizeHint());
        QCOMPARE(small->canvas()->zoom(), 1.0);

        const QSize available = small->screen()->availableGeometry().size();
        QPointer<EditorWindow> large = open(capture(3000, 2000));
        // A large image gets nine tenths of the free screen area in each direction, cut down to
        // whole pixels.
        QCOMPARE(large->size(), QSize(int(available.width() * 0.9), int(available.height() * 0.9)));
        // Plain numbers for one known screen size, so the result is also checked without repeating
        // the formula: 1920 × 0.9 = 1728 and 1080 × 0.9 = 972.
        if (available == QSize(1920, 1080))
            QCOMPARE(large->size(), QSize(1728, 972));
        // Fitted on the first show, so that the whole image is in view.
        QTRY_VERIFY(large->canvas()->zoom() < 1);
        // The scroll area's viewport is what the user can see of the canvas, so the image has to
        // fit within that and not merely within the window.
        const auto *area = qobject_cast<QScrollArea *>(large->centralWidget());
        QVERIFY(area);
        QVERIFY(large->canvas()->imageRect().width() <= area->viewport()->width());
        QVERIFY(large->canvas()->imageRect().height() <= area->viewport()->height());
    }

    void windowsShareTheProgramsIcon()
    {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::blue);
        QApplication::setWindowIcon(QIcon(pixmap));
        QPointer<EditorWindow> first = open(capture());
        QPointer<EditorWindow> second = open(capture());
        // One icon for all: pixmaps of an icon per window would stay in the pixmap cache after it closes.
        QCOMPARE(first->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
        QCOMPARE(second->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
        // The icon belongs to the whole application, so it is taken away again for the tests that
        // follow.
        QApplication::setWindowIcon(QIcon());
    }

    void titleFollowsTheFileAndItsChanges()
    {
        // The file really exists, but the window learns of it through filePath alone; that is
        // enough for the title and for starting out unmodified.
        const QString path = folder() + QStringLiteral("/holiday.png");
        QVERIFY(picture(120, 80).save(path));
        annotate::EditableImage opened = capture(120, 80);
        opened.filePath = path;
        QPointer<EditorWindow> window = open(opened);
        // "[*]" is Qt's placeholder for the modified mark. windowTitle() returns it unreplaced, so
        // the state itself has to be read from isWindowModified().
        QCOMPARE(window->windowTitle(), QStringLiteral("holiday.png[*] — Ivoreld"));
        QVERIFY(!window->isWindowModified());
        QVERIFY(!window->isModified());

        draw(window, QRectF(10, 10, 40, 30));
        QVERIFY(window->isWindowModified());
        // Undoing back to the state the window opened with counts as unmodified again, so the
        // close below has nothing to ask.
        window->document()->undoStack()->undo();
        QVERIFY(!window->isWindowModified());

        // Unmodified: closes without a question.
        window->close();
        // The window is deleted some time after close() returns, and the QPointer then turns null.
        QTRY_VERIFY(!window);
    }

    void closingAsksAboutUnsavedChanges_data()
    {
        QTest::addColumn<bool>("fromFile");
        QTest::addColumn<int>("button");
        // Cancel alone keeps the window open.
        QTest::addColumn<bool>("closes");
        // Save alone reaches the disk, either in the file itself or as a new one in the capture
        // folder.
        QTest::addColumn<bool>("written");

        QTest::newRow("capture, cancel") << false << int(QMessageBox::Cancel) << false << false;
        QTest::newRow("capture, discard") << false << int(QMessageBox::Discard) << true << false;
        QTest::newRow("capture, save") << false << int(QMessageBox::Save) << true << true;
        QTest::newRow("file, cancel") << true << int(QMessageBox::Cancel) << false << false;
        QTest::newRow("file, discard") << true << int(QMessageBox::Discard) << true << false;
        QTest::newRow("file, save") << true << int(QMessageBox::Save) << true << true;
    }

    void closingAsksAboutUnsavedChanges()
    {
        QFETCH(bool, fromFile);
        QFETCH(int, button);
        QFETCH(bool, closes);
        QFETCH(bool, written);

        annotate::EditableImage image = capture();
        const QString path = folder() + QStringLiteral("/shot.png");
        if (fromFile) {
            QVERIFY(image.image.save(path));
            image = readImageFile(path).editable;
        }
        QPointer<EditorWindow> window = open(image);
        // A capture counts as unsaved from the start, but an image read from a file needs a change
        // before closing has anything to ask.
        if (fromFile)
            draw(window, QRectF(20, 20, 60, 40));
        const QDateTime before = QFileInfo(path).lastModified();

        // Has to be set up before close(), which does not return until the question has been
        // answered.
        const auto answer = answerNextBox(QMessageBox::StandardButton(button));
        window->close();
        // Checked without waiting, because the question is asked and answered inside close().
        QVERIFY(answer->has_value());
        QCOMPARE((*answer)->title, QStringLiteral("Keep This Image?"));
        QCOMPARE((*answer)->text,
            fromFile ? QStringLiteral("Save your changes to shot.png before closing?")
                     : QStringLiteral("This screenshot has not been saved. Save it before closing?"));
        // With Save, the window goes after the image has been written, so its end is waited for.
        // With Cancel, it must still be there, visible and with its changes.
        if (closes)
            QTRY_VERIFY(!window);
        else
            QVERIFY(window && window->isVisible() && window->isModified());

        // The rectangle spans x 20 to 80 and y 20 to 60, so pixel (20, 40) lies on its left edge.
        // In the file it has the stroke colour after a save and the picture's blue otherwise.
        if (fromFile) {
            // Written or left alone: the file on disk says which.
            QTRY_COMPARE(QImage(path).pixelColor(20, 40) == QColor(239, 68, 68), written);
            if (!written)
                QCOMPARE(QFileInfo(path).lastModified(), before);
        } else {
            QCOMPARE(savedFiles().size(), written ? 1 : 0);
        }
    }

    void savingACaptureKeepsToItsFile()
    {
        QPointer<EditorWindow> window = open(capture());
        // Nothing has been drawn yet: a capture without a file is unsaved work by itself.
        QVERIFY(window->isModified());
        QVERIFY(saveAndWait(window));
        QCOMPARE(savedFiles().size(), 1);
        // The window picks the file name, so the test finds it by listing the folder, where it is
        // the only file.
        const QString saved = folder() + QLatin1Char('/') + savedFiles().first();
        QCOMPARE(window->currentPath(), saved);
        QVERIFY(saved.endsWith(QLatin1String(".png")));
        QVERIFY(!window->isModified());
        QCOMPARE(window->windowTitle(), QFileInfo(saved).fileName() + QStringLiteral("[*] — Ivoreld"));
        QCOMPARE(
            window->statusBar()->currentMessage(), QStringLiteral("Saved as %1").arg(QDir::toNativeSeparators(saved)));

        draw(window, QRectF(100, 50, 80, 60));
        QVERIFY(window->isModified());
        QVERIFY(saveAndWait(window));
        // The same file again, now with the rectangle's edge in it.
        QCOMPARE(savedFiles().size(), 1);
        // Pixel (100, 80) is on the left edge of the rectangle, which runs from y 50 to 110. PNG
        // loses nothing, so the colour can be compared exactly.
        QCOMPARE(QImage(saved).pixelColor(100, 80), QColor(239, 68, 68));
        window->close();
        QTRY_VERIFY(!window);
    }

    void saveAsTakesTheFormatFromTheName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");

        QTest::newRow("jpg suffix") << QStringLiteral("out.jpg") << QByteArray("jpeg");
        QTest::newRow("webp suffix") << QStringLiteral("out.webp") << QByteArray("webp");
        QTest::newRow("no suffix") << QStringLiteral("out") << QByteArray("png");
    }

    void saveAsTakesTheFormatFromTheName()
    {
        QFETCH(QString, name);
        const QString path = folder() + QLatin1Char('/') + name;
        QPointer<EditorWindow> window = open(capture());
        QString title;
        QTimer typist;
        typist.setInterval(20);
        // saveAs() stays inside the dialog until it is closed, so the typing has to come from a
        // timer that the dialog's event loop drives. The name field is looked up by its object
        // name in Qt's own file dialog; until it is there, the timer just tries again.
        connect(&typist, &QTimer::timeout, window, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            auto *nameField = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!nameField)
                return;
            // Stopped before the dialog is accepted, so that no later tick fills it in a second
            // time.
            typist.stop();
            title = dialog->windowTitle();
            // As a user types it into the name field, over the proposed name.
            nameField->setText(path);
            // Named through QDialog, because accept() is protected in QFileDialog. The function is
            // virtual, so the file dialog's own version still runs.
            QMetaObject::invokeMethod(dialog, &QDialog::accept);
        });
        typist.start();
        window->saveAs();
        // Needs no wait, because the dialog is over when saveAs() returns. The file is written
        // afterwards, so the checks on it do wait.
        QCOMPARE(title, QStringLiteral("Save Image"));
        QTRY_VERIFY(QFile::exists(path));
        QTRY_COMPARE(window->currentPath(), path);
        // The image is read back to learn its real format. For the name without a suffix, only the
        // contents can tell that it is a PNG.
        QImageReader reader(path);
        QTEST(reader.format(), "format");
        QCOMPARE(reader.size(), QSize(300, 200));
        QVERIFY(!window->isModified());
    }

    void saveOverAFileKeepsWhatItWas_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        // True where save() may write over the file: its format is one the editor saves in, and
        // its name agrees with its contents. In the other rows, save() has to turn to the Save As
        // dialog.
        QTest::addColumn<bool>("inPlace");

        // Encodes in memory, so that a row can put any format under any name, as the PNG called
        // c.jpg does.
        const auto encoded = [](const char *format) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            picture(120, 80).save(&buffer, format);
            return bytes;
        };
        const QList<QColor> three { Qt::yellow, Qt::cyan, Qt::magenta };
        QTest::newRow("png") << QStringLiteral("a.png") << encoded("PNG") << true;
        QTest::newRow("jpeg") << QStringLiteral("a.jpg") << encoded("JPEG") << true;
        QTest::newRow("webp") << QStringLiteral("a.webp") << encoded("WEBP") << true;
        QTest::newRow("gif of 3 frames") << QStringLiteral("a.gif") << test::animatedGif(QSize(120, 80), three)
                                         << false;
        // A single frame would lose no animation, yet it is not written over either: a GIF is left
        // alone whatever its number of frames.
        QTest::newRow("gif of 1 frame") << QStringLiteral("b.gif") << test::animatedGif(QSize(120, 80), { Qt::cyan })
                                        << false;
        QTest::newRow("bmp") << QStringLiteral("a.bmp") << encoded("BMP") << false;
        QTest::newRow("png named .jpg") << QStringLiteral("c.jpg") << encoded("PNG") << false;
    }

    void saveOverAFileKeepsWhatItWas()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, inPlace);
        const QString path = folder() + QLatin1Char('/') + name;
        QFile out(path);
        // The bytes are written as they are, without going through an image writer that would
        // choose a format by the name. A short write fails here and not later as an unreadable
        // image.
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(content) == content.size());
        out.close();
        // Read before the window saves, to be compared with the format of the file afterwards.
        const QByteArray format = QImageReader(path).format();
        QPointer<EditorWindow> window = open(readImageFile(path).editable);
        QCOMPARE(window->document()->image().size(), QSize(120, 80));
        draw(window, QRectF(10, 10, 50, 40));

        // A Save As dialog is told no, after noting what it proposed.
        QString title;
        QString proposed;
        QTimer answerer;
        answerer.setInterval(20);
        // In the rows saved in place no dialog should open, so this finds nothing and the title
        // stays empty, which is checked below. Elsewhere it notes the title and the proposed name
        // before it rejects the dialog.
        connect(&answerer, &QTimer::timeout, window, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            auto *nameField = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!nameField)
                return;
            answerer.stop();
            title = dialog->windowTitle();
            proposed = nameField->text();
            QMetaObject::invokeMethod(dialog, &QDialog::reject);
        });
        answerer.start();
        std::optional<bool> outcome;
        window->save([&outcome](bool ok) { outcome = ok; });
        // save() reports back in both cases: true once the file is written, false when the dialog
        // was refused.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10000);

        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        if (inPlace) {
            QVERIFY(*outcome);
            QVERIFY(title.isEmpty());
            // The rectangle was drawn before saving, so unchanged bytes would mean that nothing
            // had been written.
            QVERIFY(written.readAll() != content);
            QCOMPARE(QImageReader(path).format(), format);
            QVERIFY(!window->isModified());
        } else {
            // A refused dialog leaves everything as it was: the file keeps its bytes and the
            // window its unsaved change. For a.gif the proposed name is a.png, and for c.jpg it is
            // c.png.
            QVERIFY(!*outcome);
            QCOMPARE(title, QStringLiteral("Save Image"));
            // A new file in the format saving uses is proposed beside it.
            QCOMPARE(proposed, QFileInfo(name).completeBaseName() + QStringLiteral(".png"));
            QCOMPARE(written.readAll(), content);
            QVERIFY(window->isModified());
        }
    }

    // When nobody can answer (the desktop ends the program), saving asks nothing: what save() would
    // ask about goes to the capture folder as a new file, and the file on disk stays as it was.
    void savingWithoutAskingKeepsEveryVersion_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("changedOnDisk");

        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture(120, 80).save(&buffer, "PNG");
        // An empty name stands for an image that has no file at all, so its content is never
        // written.
        QTest::newRow("never saved") << QString() << QByteArray() << false;
        QTest::newRow("png") << QStringLiteral("a.png") << png << false;
        QTest::newRow("png changed on disk") << QStringLiteral("a.png") << png << true;
        QTest::newRow("gif of 3 frames") << QStringLiteral("a.gif")
                                         << test::animatedGif(QSize(120, 80), { Qt::yellow, Qt::cyan, Qt::magenta })
                                         << false;
    }

    void savingWithoutAskingKeepsEveryVersion()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, changedOnDisk);
        const QString path = name.isEmpty() ? QString() : folder() + QLatin1Char('/') + name;
        // What the file must hold at the end; replaced below when another program is played
        // writing to it.
        QByteArray onDisk = content;
        annotate::EditableImage image;
        // Used as it is for the image without a file. Otherwise it is replaced by what
        // readImageFile() returns, which knows its path.
        image.image = picture(120, 80);
        if (!path.isEmpty()) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(content) == content.size());
            out.close();
            image = readImageFile(path).editable;
        }
        QPointer<EditorWindow> window = open(image);
        draw(window, QRectF(10, 10, 50, 40));
        // The added bytes change both the length and the contents of the file, so it no longer
        // matches what the window read.
        if (changedOnDisk) {
            // Another program writes the file after it was read.
            onDisk = content + QByteArray("changed");
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(onDisk) == onDisk.size());
        }

        bool asked = false;
        QTimer watcher;
        watcher.setInterval(10);
        // Any modal window is noted and closed at once. An unwanted question then fails the check
        // on asked, and does not hold up the test waiting for an answer.
        connect(&watcher, &QTimer::timeout, window, [&] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                asked = true;
                modal->close();
            }
        });
        watcher.start();
        std::optional<bool> outcome;
        window->saveWithoutAsking([&outcome](bool ok) { outcome = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10000);
        QVERIFY(!asked);
        QVERIFY(*outcome);
        QVERIFY(!window->isModified());

        // The source file, where there is one, is taken out of the list after its bytes are
        // checked. What remains must be exactly one new file.
        QStringList files = QDir(folder()).entryList(QDir::Files);
        if (!path.isEmpty()) {
            QFile written(path);
            QVERIFY(written.open(QIODevice::ReadOnly));
            // Nobody agreed to have the file written over: it stays as it was.
            QCOMPARE(written.readAll(), onDisk);
            files.removeOne(name);
        }
        // The edited image is a new file in the capture folder.
        QCOMPARE(files.size(), 1);
        // The window now belongs to the new file and no longer to the one it was opened from.
        QCOMPARE(window->currentPath(), QDir(folder()).filePath(files.first()));
    }

    void failedSaveKeepsTheWindowAndItsChanges_data()
    {
        QTest::addColumn<bool>("fullDisk");

        QTest::newRow("read-only folder") << false;
        QTest::newRow("full disk") << true;
    }

    void failedSaveKeepsTheWindowAndItsChanges()
    {
        QFETCH(bool, fullDisk);
        const QString path = folder() + QStringLiteral("/shot.png");
        annotate::EditableImage image;
        // Noise does not compress: the file cannot fit under the size limit.
        image.image = QImage(400, 300, QImage::Format_RGB32);
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 400; ++x)
                image.image.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 241, (x ^ y) % 239));
        }
        // The picture is saved and read back before any limit applies, so the window starts with a
        // good file that a failed save could damage.
        QVERIFY(image.image.save(path));
        image = readImageFile(path).editable;
        // The bytes as they were before the failing save. They are compared at the end to show
        // that the file was not cut short or replaced.
        const QByteArray original = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QPointer<EditorWindow> window = open(image);
        draw(window, QRectF(20, 20, 60, 40));

        // Held by pointers, so that only the obstacle for this row is created and both can be
        // dropped before the results are read.
        std::unique_ptr<FileSizeLimit> limit;
        std::unique_ptr<test::ReadOnlyFolder> readOnly;
        if (fullDisk) {
            limit = std::make_unique<FileSizeLimit>(4096);
            QVERIFY(limit->isActive());
        } else {
            readOnly = std::make_unique<test::ReadOnlyFolder>(folder());
            // A user with enough rights can write to the folder regardless of its permissions. The
            // save would then succeed, so the row is skipped.
            if (!readOnly->isActive())
                QSKIP("This file system lets the folder be written whatever its permissions");
        }
        // The failure is shown in a message box, which would wait for a click, so the answer is
        // arranged before saving.
        const auto answer = answerNextBox(QMessageBox::Ok);
        bool ok = true;
        bool finished = false;
        window->save([&](bool saved) {
            ok = saved;
            finished = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
        // Lifted as soon as the save has reported, so that the checks below run under normal
        // conditions.
        limit.reset();
        readOnly.reset();

        QVERIFY(!ok);
        QVERIFY(answer->has_value());
        QCOMPARE((*answer)->title, QStringLiteral("Save Failed"));
        // The system's reason, whether the file could not be made or a write failed midway.
        const QString text = (*answer)->text;
        // The message names the file first and the system's reason after the colon. For the full
        // disk that reason is also compared, with the text for EFBIG.
        QVERIFY2(text.startsWith(QStringLiteral("Could not write %1: ").arg(path)), qPrintable(text));
        if (fullDisk)
            QVERIFY2(text.endsWith(QString::fromLocal8Bit(std::strerror(EFBIG)) + QLatin1Char('.')), qPrintable(text));
        // The window must survive with its rectangle and its modified state, so that the user can
        // try again elsewhere.
        QVERIFY(window && window->isVisible());
        QVERIFY(window->isModified());
        QCOMPARE(window->document()->items().size(), 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), original);
        // The folder holds the old file and nothing else: a half-written or temporary file left
        // behind would show up in this list.
        QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList { QStringLiteral("shot.png") });
    }

    void doneDeliversAndClosesWithoutAsking()
    {
        QPointer<EditorWindow> window = open(capture());
        draw(window, QRectF(10, 10, 50, 50));
        QSignalSpy delivered(window, &EditorWindow::deliverRequested);
        // Meant to stay unused: if a question did appear it would be cancelled and recorded, and
        // the checks below would fail.
        const auto answer = answerNextBox(QMessageBox::Cancel);
        action(window, QStringLiteral("&Done"))->trigger();
        // The window closes although it was modified and no file was written, because the image
        // has been handed on.
        QTRY_VERIFY(!window);
        QVERIFY(!answer->has_value());
        QCOMPARE(delivered.size(), 1);
        // The signal carries the image first and the action second. The image includes the drawn
        // rectangle: pixel (10, 30) is on its left edge, which runs from y 10 to 60.
        const QImage image = delivered.first().at(0).value<QImage>();
        QCOMPARE(image.size(), QSize(300, 200));
        QCOMPARE(image.pixelColor(10, 30), QColor(239, 68, 68));
        QCOMPARE(delivered.first().at(1).value<OutputAction>(), OutputAction::Default);
        QVERIFY(savedFiles().isEmpty());
    }

    void uploadAsksForDeliveryAndStaysOpen()
    {
        QPointer<EditorWindow> window = open(capture());
        QSignalSpy delivered(window, &EditorWindow::deliverRequested);
        action(window, QStringLiteral("&Upload"))->trigger();
        // Compared straight away, since the request is sent while trigger() is still running.
        QCOMPARE(delivered.size(), 1);
        QCOMPARE(delivered.first().at(1).value<OutputAction>(), OutputAction::Upload);
        QVERIFY(window->isVisible());
        // Asking for an upload is not saving: the window stays open and its image still counts as
        // unsaved.
        QVERIFY(window->isModified());
        QCOMPARE(action(window, QStringLiteral("&Upload"))->toolTip(),
            QStringLiteral("Upload to Tarvona and copy the link (Ctrl+U)"));
    }

    void cropToBoxFollowsTheCropBox()
    {
        QPointer<EditorWindow> window = open(capture());
        QAction *crop = action(window, QStringLiteral("C&rop to Box"));
        // Without a box there is nothing to crop to, so the action starts out disabled.
        QVERIFY(crop && !crop->isEnabled());
        window->tools()->setTool(annotate::Tool::Crop);
        EditorCanvas *canvas = window->canvas();
        // This small capture is shown at zoom 1, so document points need only the origin added and
        // no scaling.
        const QPoint from = (canvas->origin() + QPointF(20, 30)).toPoint();
        const QPoint to = (canvas->origin() + QPointF(120, 90)).toPoint();
        QTest::mousePress(canvas, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, to, canvas->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(canvas, &move);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
        QVERIFY(canvas->hasCropBox());
        QVERIFY(crop->isEnabled());
        QCOMPARE(window->statusBar()->currentMessage(),
            QStringLiteral("Press Enter or double-click the box to crop; Esc to cancel."));
        // Read from the canvas before cropping, since the box is gone afterwards and its exact
        // size depends on rounding.
        const QSize expected = canvas->cropRect().size();
        QVERIFY(expected.width() >= 100 && expected.height() >= 60);
        crop->trigger();
        QCOMPARE(window->document()->image().size(), expected);
        // Cropping uses up the box, so the action and the hint in the status bar have to go with
        // it.
        QVERIFY(!crop->isEnabled());
        QVERIFY(window->statusBar()->currentMessage().isEmpty());
    }

    void saveAsHasItsKeys()
    {
        QPointer<EditorWindow> window = open(capture());
        QAction *saveAs = action(window, QStringLiteral("Save &As…"));
        QVERIFY(saveAs);
        QCOMPARE(saveAs->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
        // Qt matches shortcuts for the active window, so a key sent earlier could be lost.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QString title;
        QTimer closer;
        closer.setInterval(20);
        connect(&closer, &QTimer::timeout, window, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            closer.stop();
            title = dialog->windowTitle();
            QMetaObject::invokeMethod(dialog, &QDialog::reject);
        });
        closer.start();
        // Sent to the canvas, where a user's key presses arrive, to show that the window's
        // shortcut works from there.
        QTest::keyClick(window->canvas(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(title, QStringLiteral("Save Image"));
    }

    void cropBoxShowsItsSizeWhileDragged()
    {
        annotate::EditableImage image = capture(300, 200);
        // Twice as many pixels as units: the label counts the pixels the crop keeps.
        image.image = picture(600, 400);
        image.scale = 2;
        QPointer<EditorWindow> window = open(image);
        EditorCanvas *canvas = window->canvas();
        // The drag converts document points with the canvas's origin, which can still move until
        // the layout has settled.
        QTRY_COMPARE(canvas->size(), canvas->sizeHint());
        dragCropBox(window, QPointF(40, 80), QPointF(140, 140), false);
        // The box is measured in units and the label in pixels, two to a unit here: a box of 100 ×
        // 60 units reads 200 × 120.
        QCOMPARE(canvas->cropSizeText(),
            QStringLiteral("%1 × %2").arg(canvas->cropRect().width() * 2).arg(canvas->cropRect().height() * 2));
        QVERIFY(canvas->cropRect().width() >= 100);
        QVERIFY2(labelTextAbove(canvas) > 20, "the size label is painted above the box");
        // Released where the drag had stopped, so the box keeps its size and just the label should
        // disappear.
        const QPoint end = (canvas->origin() + QPointF(140, 140)).toPoint();
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, end);
        QCOMPARE(labelTextAbove(canvas), 0);
    }

    void cropFitsTheViewToTheNewImage()
    {
        QPointer<EditorWindow> window = open(capture(3000, 2000));
        EditorCanvas *canvas = window->canvas();
        const auto *area = qobject_cast<QScrollArea *>(window->centralWidget());
        // The view is fitted after the window is shown. Until then the zoom would be wrong, both
        // as the value to return to and for placing the drag.
        QTRY_VERIFY(canvas->zoom() < 0.5);
        const qreal fitted = canvas->zoom();
        dragCropBox(window, QPointF(100, 100), QPointF(500, 400));
        window->canvas()->applyCrop();
        // The box was 400 units wide. At a reduced zoom one widget pixel covers more than one
        // unit, so rounding can add a little.
        QVERIFY(window->document()->image().width() <= 402);
        // Small enough to show at its actual size, and all of it in view.
        QTRY_COMPARE(canvas->zoom(), 1.0);
        // The image's rectangle is in canvas coordinates. Adding the canvas's position inside the
        // viewport gives the part that is really in view.
        QVERIFY(area->viewport()->rect().contains(canvas->imageRect().translated(canvas->pos())));
        // Undone, the whole image fits again.
        window->document()->undoStack()->undo();
        QTRY_VERIFY(std::abs(canvas->zoom() - fitted) < 0.01);
    }

    void undoingACropTakesADrawnBoxAway_data()
    {
        QTest::addColumn<bool>("redo");

        QTest::newRow("undo") << false;
        QTest::newRow("redo") << true;
    }

    void undoingACropTakesADrawnBoxAway()
    {
        QFETCH(bool, redo);
        QPointer<EditorWindow> window = open(capture());
        QAction *crop = action(window, QStringLiteral("C&rop to Box"));
        QUndoStack *steps = window->document()->undoStack();
        dragCropBox(window, QPointF(20, 20), QPointF(220, 170));
        crop->trigger();
        // Redo needs a crop that has been undone, so this row starts its second box on the full
        // image and the other row on the cropped one.
        if (redo)
            steps->undo();
        // This box lies well inside both the full and the cropped image, so it must go because the
        // image is swapped and not because it no longer fits.
        dragCropBox(window, QPointF(10, 10), QPointF(60, 60));
        QVERIFY(crop->isEnabled());
        QVERIFY(!window->statusBar()->currentMessage().isEmpty());

        // Either step replaces the image under the box. The box has to go together with the
        // enabled action and the hint, or a crop could be applied to an image it was not drawn on.
        redo ? steps->redo() : steps->undo();
        QVERIFY(!window->canvas()->hasCropBox());
        QVERIFY(!crop->isEnabled());
        QVERIFY(window->statusBar()->currentMessage().isEmpty());
    }
};

QTEST_MAIN(tst_EditorWindow)
#include "tst_EditorWindow.moc"
