// The overlays of a capture session on two screens of the offscreen platform (a wide one and one
// narrower than the toolbar): where the toolbar goes, what Escape does while the More menu is
// open, what a click beside an open text box does, and what a pointer move repaints.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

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

        drag(wide, QPoint(300, 100), QPoint(1000, 300));
        QVERIFY(toolbarShown(wide));
        QVERIFY(!toolbarShown(narrow));
        const QRect toolbar = toolbarOf(wide)->geometry();
        QCOMPARE(toolbar.right(), 1000);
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
        QVERIFY(toolbarOf(narrow)->height() > oneRow);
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
