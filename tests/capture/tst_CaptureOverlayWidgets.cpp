// The overlays of a capture session on two screens of the offscreen platform (a wide one and one
// narrower than the toolbar): where the toolbar goes, what Escape does while the More menu is
// open, what a click beside an open text box does, and what a pointer move repaints.
#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include "annotate/AnnotationToolbar.h"
#include "annotate/Document.h"
#include "annotate/TextAnnotation.h"
#include "annotate/TextInput.h"
#include "annotate/ToolController.h"
#include "capture/CaptureOverlay.h"
#include "capture/CaptureSession.h"

using namespace ivoreld;

namespace
{

const QRect kWide(0, 0, 1280, 800);
const QRect kNarrow(1280, 0, 600, 400);

DesktopSnapshot snapshot()
{
    QList<ScreenImage> screens;
    for (QScreen *screen : QGuiApplication::screens()) {
        QImage image(screen->geometry().size(), QImage::Format_RGB32);
        image.fill(QColor(90, 120, 150));
        screens.append({ screen->name(), screen->geometry(), 1.0, image });
    }
    return DesktopSnapshot(screens);
}

QList<CaptureOverlay *> overlays()
{
    QList<CaptureOverlay *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *overlay = qobject_cast<CaptureOverlay *>(widget); overlay && overlay->isVisible())
            found.append(overlay);
    }
    std::sort(found.begin(), found.end(),
        [](CaptureOverlay *a, CaptureOverlay *b) { return a->screenGeometry().x() < b->screenGeometry().x(); });
    return found;
}

QFrame *toolbarOf(CaptureOverlay *overlay)
{
    return overlay->findChild<QFrame *>(QStringLiteral("captureToolbar"));
}

// The toolbar is built when a selection first needs it: until then there is none to show.
bool toolbarShown(CaptureOverlay *overlay)
{
    const QFrame *toolbar = toolbarOf(overlay);
    return toolbar && toolbar->isVisible();
}

QFrame *moreMenuOf(CaptureOverlay *overlay)
{
    return overlay->findChild<QFrame *>(QStringLiteral("captureMore"));
}

void drag(QWidget *overlay, const QPoint &from, const QPoint &to)
{
    QTest::mouseMove(overlay, from);
    QTest::mousePress(overlay, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(overlay, (from + to) / 2);
    QTest::mouseMove(overlay, to);
    QTest::mouseRelease(overlay, Qt::LeftButton, Qt::NoModifier, to);
}

} // namespace

class tst_CaptureOverlayWidgets : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CaptureSession> m_session;

private Q_SLOTS:
    void init()
    {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        m_session = std::make_unique<CaptureSession>(snapshot(), QList<WindowInfo> {}, CaptureSession::Mode::Region);
        m_session->start();
        QCOMPARE(overlays().size(), 2);
        QCOMPARE(overlays().at(0)->screenGeometry(), kWide);
        QCOMPARE(overlays().at(1)->screenGeometry(), kNarrow);
    }
    void cleanup() { m_session.reset(); }

    void toolbarShowsUnderTheSelectionOnItsScreen()
    {
        CaptureOverlay *wide = overlays().at(0);
        CaptureOverlay *narrow = overlays().at(1);
        // Nothing of the toolbar is built until a selection needs it.
        QVERIFY(!toolbarOf(wide));
        QVERIFY(!toolbarOf(narrow));

        // Wide enough for the whole toolbar in one row.
        drag(wide, QPoint(50, 100), QPoint(1200, 300));
        QVERIFY(toolbarShown(wide));
        QVERIFY(!toolbarShown(narrow));
        const QRect toolbar = toolbarOf(wide)->geometry();
        QCOMPARE(toolbar.right(), 1200);
        QCOMPARE(toolbar.top(), 309);
        const int oneRow = toolbar.height();

        // Across both screens: the toolbar follows the bottom-right corner to the narrow screen,
        // where one row does not fit.
        QTest::mouseClick(wide, Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
        QVERIFY(!m_session->selection().hasSelection());
        drag(wide, QPoint(1000, 100), QPoint(1000 + 280 + 500, 200));
        QVERIFY(!toolbarShown(wide));
        QVERIFY(toolbarShown(narrow));
        QVERIFY(toolbarOf(narrow)->width() < kNarrow.width() - 7);
        QVERIFY2(toolbarOf(narrow)->height() > oneRow,
            qPrintable(
                QStringLiteral("%1 × %2 over %3").arg(toolbar.width()).arg(oneRow).arg(toolbarOf(narrow)->height())));
    }

    // Overlays whose windows were made before the screen was captured serve the screens they
    // fit, as if the session had made them; one that fits no screen goes at the start.
    void preparedOverlaysServeTheScreensTheyFit()
    {
        m_session.reset();
        QScreen *wideScreen = nullptr;
        for (QScreen *screen : QGuiApplication::screens()) {
            if (screen->geometry() == kWide)
                wideScreen = screen;
        }
        QVERIFY(wideScreen);
        auto *fitting = new CaptureOverlay(wideScreen, kWide);
        fitting->createWindow();
        QPointer<CaptureOverlay> misfit = new CaptureOverlay(wideScreen, QRect(0, 0, 640, 480));

        m_session = std::make_unique<CaptureSession>(snapshot(), QList<WindowInfo> {}, CaptureSession::Mode::Region);
        m_session->start({ fitting, misfit.data() });
        QVERIFY(!misfit);
        QCOMPARE(overlays().size(), 2);
        QCOMPARE(overlays().at(0), fitting);
        QCOMPARE(fitting->geometry(), kWide);

        drag(fitting, QPoint(300, 100), QPoint(1000, 300));
        QVERIFY(m_session->selection().hasSelection());
        QVERIFY(toolbarShown(fitting));
    }

    void escapeClosesTheMoreMenuFirst()
    {
        CaptureOverlay *wide = overlays().at(0);
        QSignalSpy cancelled(m_session.get(), &CaptureSession::cancelled);
        drag(wide, QPoint(100, 100), QPoint(700, 300));
        auto *more = toolbarOf(wide)->findChild<QToolButton *>(QStringLiteral("more"));
        QVERIFY(more);
        QTest::mouseClick(more, Qt::LeftButton);
        QVERIFY(moreMenuOf(wide)->isVisible());
        QVERIFY(more->isChecked());
        QVERIFY(moreMenuOf(wide)->geometry().top() > toolbarOf(wide)->geometry().bottom());

        QTest::keyClick(wide, Qt::Key_Escape);
        QVERIFY(!moreMenuOf(wide)->isVisible());
        QVERIFY(!more->isChecked());
        QCOMPARE(cancelled.count(), 0);
        QTest::keyClick(wide, Qt::Key_Escape);
        QCOMPARE(cancelled.count(), 1);
    }

    void aClickBesideAnOpenTextBoxOnlyCommitsIt()
    {
        CaptureOverlay *wide = overlays().at(0);
        drag(wide, QPoint(100, 100), QPoint(700, 500));
        QTest::keyClick(wide, Qt::Key_T);
        QTest::mouseClick(wide, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
        auto *input = wide->findChild<annotate::TextInput *>();
        QVERIFY(input);
        QVERIFY(input->isVisible());
        QTest::keyClicks(input, QStringLiteral("Label"));

        const QRect selection = m_session->selection().rect();
        QTest::mouseClick(wide, Qt::LeftButton, Qt::NoModifier, QPoint(400, 400));
        QTRY_VERIFY(!input || !input->isVisible());
        QCOMPARE(m_session->document()->items().size(), 1);
        const auto *text = static_cast<const annotate::TextAnnotation *>(m_session->document()->items().first().get());
        QCOMPARE(text->text, QStringLiteral("Label"));
        // The click opened no second box and changed nothing else.
        QVERIFY(wide->findChildren<annotate::TextInput *>().size() <= 1);
        QCOMPARE(m_session->selection().rect(), selection);
        QVERIFY(!m_session->tools()->editingText());
    }

    void confirmingCommitsAnOpenTextBoxFirst()
    {
        CaptureOverlay *wide = overlays().at(0);
        QSignalSpy captured(m_session.get(), &CaptureSession::captured);
        annotate::Style style;
        style.color = QColor(0, 0, 255);
        m_session->tools()->setStyle(style);
        drag(wide, QPoint(100, 100), QPoint(400, 300));
        QTest::keyClick(wide, Qt::Key_T);
        QTest::mouseClick(wide, Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
        auto *input = wide->findChild<annotate::TextInput *>();
        QVERIFY(input);
        QTest::keyClicks(input, QStringLiteral("WWW"));

        m_session->triggerAction(OutputAction::Default);
        QCOMPARE(captured.count(), 1);
        const QImage image = captured.first().at(0).value<QImage>();
        int blue = 0;
        for (int y = 30; y < 90; ++y) {
            for (int x = 30; x < 150; ++x)
                blue += image.pixelColor(x, y) == QColor(0, 0, 255);
        }
        QVERIFY2(blue > 20, qPrintable(QString::number(blue)));
    }

    // Copy, Save, Upload and Pin are buttons of their own as far as the width allows; what does not
    // fit is in the More menu, which always holds Save As and Copy Text.
    void outputsAreDirectButtonsAsFarAsTheyFit()
    {
        CaptureOverlay *wide = overlays().at(0);
        QSignalSpy captured(m_session.get(), &CaptureSession::captured);
        drag(wide, QPoint(100, 100), QPoint(1200, 300));
        QFrame *toolbar = toolbarOf(wide);
        const QStringList outputs { QStringLiteral("copy"), QStringLiteral("save"), QStringLiteral("upload"),
            QStringLiteral("pin") };
        for (const QString &name : outputs) {
            auto *button = toolbar->findChild<QToolButton *>(name);
            QVERIFY2(button && button->isVisible(), qPrintable(name));
        }
        QVERIFY(toolbar->findChild<QToolButton *>(QStringLiteral("edit"))->isVisible());
        QVERIFY(toolbar->width() <= 1100);
        // The menu offers only what has no button: Save As and Copy Text.
        QTest::mouseClick(toolbar->findChild<QToolButton *>(QStringLiteral("more")), Qt::LeftButton);
        QStringList rows;
        for (QToolButton *row : moreMenuOf(wide)->findChildren<QToolButton *>()) {
            if (row->isVisible())
                rows.append(row->findChild<QLabel *>()->text());
        }
        QCOMPARE(rows, (QStringList { QStringLiteral("Save As…"), QStringLiteral("Copy Text") }));
        QTest::keyClick(wide, Qt::Key_Escape);

        QTest::mouseClick(toolbar->findChild<QToolButton *>(QStringLiteral("upload")), Qt::LeftButton);
        QCOMPARE(captured.count(), 1);
        QCOMPARE(captured.first().at(2).value<OutputAction>(), OutputAction::Upload);
    }

    // On the narrow screen the toolbar stays within it, and each output is either a button or a
    // row of the More menu, never both and never neither.
    void eachOutputIsAButtonOrAMenuRow()
    {
        CaptureOverlay *narrow = overlays().at(1);
        drag(narrow, QPoint(100, 50), QPoint(200, 150));
        QFrame *toolbar = toolbarOf(narrow);
        QVERIFY(toolbarShown(narrow));
        QVERIFY(toolbar->width() <= kNarrow.width() - 8);
        QTest::mouseClick(toolbar->findChild<QToolButton *>(QStringLiteral("more")), Qt::LeftButton);
        QStringList rows;
        for (QToolButton *row : moreMenuOf(narrow)->findChildren<QToolButton *>()) {
            if (row->isVisible())
                rows.append(row->findChild<QLabel *>()->text());
        }
        QVERIFY(rows.contains(QStringLiteral("Save As…")));
        const QStringList names { QStringLiteral("copy"), QStringLiteral("save"), QStringLiteral("upload"),
            QStringLiteral("pin") };
        const QStringList texts { QStringLiteral("Copy"), QStringLiteral("Save"), QStringLiteral("Upload"),
            QStringLiteral("Pin") };
        for (int i = 0; i < names.size(); ++i) {
            const bool button = toolbar->findChild<QToolButton *>(names.at(i))->isVisible();
            QVERIFY2(button != rows.contains(texts.at(i)), qPrintable(names.at(i)));
        }
    }

    // The wheel changes the active tool's size a notch at a time, within the five steps, and the
    // size is shown beside the pointer; without a tool it does nothing.
    void wheelChangesTheToolSize()
    {
        CaptureOverlay *wide = overlays().at(0);
        drag(wide, QPoint(100, 100), QPoint(700, 500));
        const auto turn = [wide](int angle) {
            QWheelEvent event(QPointF(300, 300), wide->mapToGlobal(QPointF(300, 300)), QPoint(), QPoint(0, angle),
                Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(wide, &event);
        };
        const int before = m_session->tools()->style().size;
        turn(120);
        QCOMPARE(m_session->tools()->style().size, before);
        QVERIFY(!m_session->sizeShown());

        QTest::keyClick(wide, Qt::Key_R);
        QTest::mouseMove(wide, QPoint(300, 300));
        const QImage quiet = wide->grab(QRect(300, 300, 200, 80)).toImage();
        turn(120);
        QCOMPARE(m_session->tools()->style().size, before + 1);
        QVERIFY(m_session->sizeShown());
        QVERIFY(wide->grab(QRect(300, 300, 200, 80)).toImage() != quiet);
        // Half notches add up; the size stops at the largest step.
        turn(60);
        QCOMPARE(m_session->tools()->style().size, before + 1);
        turn(60);
        QCOMPARE(m_session->tools()->style().size, before + 2);
        for (int n = 0; n < 6; ++n)
            turn(120);
        QCOMPARE(m_session->tools()->style().size, 4);
        QTest::keyClick(wide, Qt::Key_Minus);
        QCOMPARE(m_session->tools()->style().size, 3);
        QTest::keyClick(wide, Qt::Key_Plus);
        QCOMPARE(m_session->tools()->style().size, 4);
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->sizeShown(), 5000);
    }

    // F1 or ? lays the keys over the screen of the pointer; the first capture's hint points to them
    // and goes at a click.
    void helpAndHintShowOnThePointersScreen()
    {
        CaptureOverlay *wide = overlays().at(0);
        CaptureOverlay *narrow = overlays().at(1);
        QTest::mouseMove(wide, QPoint(50, 50));
        const QImage plain = wide->grab().toImage();
        const QImage plainNarrow = narrow->grab().toImage();

        m_session->showKeyHint();
        const QImage hinted = wide->grab().toImage();
        QVERIFY(hinted != plain);
        QCOMPARE(narrow->grab().toImage(), plainNarrow);
        // Nothing of the hint above the bottom fifth of the screen.
        QCOMPARE(hinted.copy(0, 0, 1280, 640), plain.copy(0, 0, 1280, 640));

        QTest::keyClick(wide, Qt::Key_F1);
        QVERIFY(m_session->helpShown());
        QVERIFY(!m_session->keyHintShown());
        const QImage help = wide->grab().toImage();
        QVERIFY(help.pixelColor(640, 400) != plain.pixelColor(640, 400));
        QTest::keyClick(wide, Qt::Key_Question);
        QVERIFY(!m_session->helpShown());
        QCOMPARE(wide->grab().toImage(), plain);

        // Escape closes the help and cancels nothing.
        QSignalSpy cancelled(m_session.get(), &CaptureSession::cancelled);
        QTest::keyClick(wide, Qt::Key_F1);
        QTest::keyClick(wide, Qt::Key_Escape);
        QVERIFY(!m_session->helpShown());
        QCOMPARE(cancelled.count(), 0);

        // A click on the hint dismisses it and selects nothing.
        m_session->showKeyHint();
        QImage shown = wide->grab().toImage();
        QRect hint;
        for (int y = 640; y < 800 && !hint.isValid(); ++y) {
            if (shown.pixel(640, y) != plain.pixel(640, y))
                hint = QRect(640, y + 4, 1, 1);
        }
        QVERIFY(hint.isValid());
        QTest::mouseClick(wide, Qt::LeftButton, Qt::NoModifier, hint.topLeft());
        QVERIFY(!m_session->keyHintShown());
        QVERIFY(!m_session->selection().hasSelection());
        QTest::mouseMove(wide, QPoint(50, 50));
        QCOMPARE(wide->grab().toImage(), plain);
    }

    // "Other colour…" opens the colour dialog; the colour chosen there is used and kept as a
    // swatch of the palette, in every overlay's toolbar and for the next capture.
    void aCustomColourIsKeptInThePalette()
    {
        CaptureOverlay *wide = overlays().at(0);
        QSignalSpy remembered(m_session.get(), &CaptureSession::customColorsChanged);
        drag(wide, QPoint(100, 100), QPoint(1200, 300));
        auto *bar = wide->findChild<annotate::AnnotationToolbar *>();
        QVERIFY(bar);
        bar->togglePalette();
        const QColor chosen(18, 52, 86);
        // Answered from inside the dialog's own event loop, once it is up.
        bool hexField = false;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            answer.stop();
            // The dialog has a field for a hex colour.
            hexField = !dialog->findChildren<QLineEdit *>().isEmpty();
            dialog->setCurrentColor(chosen);
            dialog->accept();
        });
        answer.start(20);
        QTest::mouseClick(bar->otherColorButton(), Qt::LeftButton);
        QTRY_COMPARE(m_session->tools()->style().color, chosen);
        QVERIFY(hexField);
        QCOMPARE(bar->customColors(), QList<QColor> { chosen });
        QCOMPARE(m_session->customColors(), QList<QColor> { chosen });
        QCOMPARE(remembered.count(), 1);

        // The next capture's palette offers it from the start.
        m_session = std::make_unique<CaptureSession>(snapshot(), QList<WindowInfo> {}, CaptureSession::Mode::Region);
        m_session->setCustomColors({ chosen });
        m_session->start();
        drag(overlays().at(0), QPoint(100, 100), QPoint(1200, 300));
        auto *next = overlays().at(0)->findChild<annotate::AnnotationToolbar *>();
        QCOMPARE(next->customColors(), QList<QColor> { chosen });
    }

    void pointerMovesRepaintLittle()
    {
        CaptureOverlay *wide = overlays().at(0);
        const qint64 screen = qint64(wide->width()) * wide->height();
        const auto area = [](const QRegion &region) {
            qint64 sum = 0;
            for (const QRect &rect : region)
                sum += qint64(rect.width()) * rect.height();
            return sum;
        };
        QTest::mouseMove(wide, QPoint(300, 300));
        QVERIFY(area(wide->paintedRegion()) < screen / 10);
        QTest::mousePress(wide, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        QTest::mouseMove(wide, QPoint(900, 700));
        QVERIFY(area(wide->paintedRegion()) < screen / 10);
        QTest::mouseRelease(wide, Qt::LeftButton, Qt::NoModifier, QPoint(900, 700));
        QVERIFY(area(wide->paintedRegion()) < screen / 10);
    }
};

int main(int argc, char *argv[])
{
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({ "screens": [
        { "name": "WIDE", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "dpr": 1 },
        { "name": "NARROW", "x": 1280, "y": 0, "width": 600, "height": 400, "logicalDpi": 96, "dpr": 1 } ] })");
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(config));
    QApplication application(argc, argv);
    tst_CaptureOverlayWidgets test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CaptureOverlayWidgets.moc"
