#pragma once

#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QWidget>
#include <utility>

#include "annotate/Style.h"
#include "base/CaptureMode.h"
#include "capture/ScreenImage.h"

class QBoxLayout;
class QFrame;
class QScreen;
class QToolButton;

namespace ivoreld
{

namespace annotate
{
class AnnotationToolbar;
class TextInput;
} // namespace annotate

class CaptureSession;
class RedactionBar;

// One full-screen window over one screen during a capture session: the frozen image of the screen,
// dimmed outside the selection, with the selection frame and handles, the highlighted window or
// screen, the hint, the size label, the magnifier and the annotations on top. It forwards every
// mouse and key event to the session in desktop coordinates and repaints only what changed.
class CaptureOverlay : public QWidget
{
    Q_OBJECT

public:
    CaptureOverlay(CaptureSession *session, const ScreenImage &image, QScreen *screen);
    // The window alone, for a session still to come: its native window can be made while the
    // screen is not yet captured. attach() gives it the session and the screen's picture.
    CaptureOverlay(QScreen *screen, const QRect &screenGeometry);
    ~CaptureOverlay() override;

    void attach(CaptureSession *session, const ScreenImage &image);
    QRect screenGeometry() const { return m_screenGeometry; }
    QScreen *targetScreen() const { return m_screen; }

    // Makes the native window, unmapped, in its place; showOverlay() does it when it is not done.
    void createWindow();
    void showOverlay();
    void takeFocus();
    void sessionChanged();
    // An area in desktop coordinates; an empty one means the whole overlay.
    void repaintArea(const QRectF &rect);
    void beginTextInput(const QPointF &position, const QString &text, const annotate::Style &style);
    void finishTextInput();

    // The decorations drawn last: labels, hint, magnifier and the frames' bands.
    QRegion paintedRegion() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    // What the decorations covered when they were last drawn.
    struct Decorations {
        QRegion marks; // labels, hint, magnifier and crosshair
        QRect selection;
        QRect hover;
        bool handles = false;
    };

    QRect localSelection() const;
    QRect localHover() const;
    QPoint localCursor() const;
    bool pointerHere() const;
    bool ownsSizeLabel() const;
    bool magnifierShown() const;
    // Where the toolbar covers the overlay; invalid while it is hidden.
    QRect toolbarArea() const;
    QString hintText() const;
    QString sizeText() const;
    QFont labelFont() const;
    Decorations decorations() const;
    void updateCursorShape();
    Qt::CursorShape insideShape() const;
    QPointF desktopPosition(const QMouseEvent *event) const;

    void paintSelectionFrame(QPainter &painter, const QRect &selection) const;
    void paintMagnifier(QPainter &painter) const;

    // The size of the active tool while it changes, the key help and the first capture's hint
    // (CaptureOverlayHelp.cpp): shown on the screen of the pointer.
    bool ownsHelp() const;
    QString sizeFeedbackText() const;
    QRect sizeFeedbackRect() const;
    QRect keyHintRect() const;
    QRect helpRect() const;
    QRegion helpRegion() const;
    void paintHelp(QPainter &painter) const;

    // The toolbar under the selection and its More menu (CaptureOverlayToolbar.cpp), built when
    // first needed: the overlay's first picture does not wait for them.
    void ensureToolbar();
    bool moreMenuShown() const;
    void createToolbar();
    void createMoreMenu();
    // An output of the toolbar: a row of the More menu, and a button of its own where `direct`.
    struct OutputRow {
        QString text;
        QKeySequence shortcut;
        OutputAction action;
        QString name;
        bool direct;
    };
    static QList<OutputRow> outputRows();
    void layoutToolbar(int selectionWidth);
    void updateToolbar();
    void placeMoreMenu();
    // The strip of Redact's proposals, above the toolbar or, without room there, below it.
    void placeRedactionBar();
    void showMoreMenu();
    void hideMoreMenu();

    CaptureSession *m_session = nullptr;
    QRect m_screenGeometry;
    QPointer<QScreen> m_screen;
    QPixmap m_background;
    QFrame *m_toolbar = nullptr;
    QBoxLayout *m_toolbarLayout = nullptr;
    annotate::AnnotationToolbar *m_annotationToolbar = nullptr;
    QToolButton *m_moreButton = nullptr;
    QList<std::pair<OutputAction, QToolButton *>> m_directButtons;
    QFrame *m_moreMenu = nullptr;
    RedactionBar *m_redactionBar = nullptr;
    QMap<OutputAction, QWidget *> m_moreRows;
    int m_laidOutWidth = -1;
    QPointer<annotate::TextInput> m_textInput;
    bool m_ignoreNextPress = false;
    bool m_backingStoreMapped = false;
    // The density of the window's buffers at the last paint; 0 before the first.
    qreal m_paintedRatio = 0;
    Decorations m_painted;
};

} // namespace ivoreld
