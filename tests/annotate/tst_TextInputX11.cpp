// The text box in a window whose own actions sit on the keys that end the box (the editor's Done on
// Control+Return, a Cancel on Escape), typed into with real key presses on the test X server.
#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "annotate/TextInput.h"
#include "capture/XDisplay.h"
#include "support/DesktopTools.h"

using namespace ivoreld;
using namespace ivoreld::annotate;

namespace
{

const QString kTitle = QStringLiteral("Text box key test");

bool xdotool(const QStringList &arguments)
{
    return test::runTool(QStringLiteral("xdotool"), arguments);
}

struct Window {
    QWidget widget;
    QPlainTextEdit plainEditor { &widget };
    TextInput *box = nullptr;
    int done = 0;
    int cancelled = 0;

    Window()
    {
        widget.setWindowTitle(kTitle);
        widget.setGeometry(100, 100, 500, 300);
        plainEditor.setGeometry(10, 200, 200, 80);

        auto *doneAction = new QAction(&widget);
        doneAction->setShortcuts({ QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter) });
        QObject::connect(doneAction, &QAction::triggered, &widget, [this] { ++done; });
        widget.addAction(doneAction);
        auto *cancel = new QShortcut(QKeySequence(Qt::Key_Escape), &widget);
        QObject::connect(cancel, &QShortcut::activated, &widget, [this] { ++cancelled; });
    }

    void openBox()
    {
        box = new TextInput(Style(), 1.0, &widget);
        box->placeAt(QPoint(20, 20));
        box->show();
        box->setFocus();
    }

    // Shows the window and gives it the X input focus, as a user's click on it would.
    bool activate()
    {
        widget.show();
        if (!QTest::qWaitForWindowExposed(&widget))
            return false;
        if (!xdotool({ QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                QStringLiteral("--name"), QLatin1Char('^') + kTitle + QLatin1Char('$'),
                QStringLiteral("windowactivate"), QStringLiteral("--sync") }))
            return false;
        return QTest::qWaitFor([this] { return QApplication::activeWindow() == &widget; }, 5000);
    }
};

} // namespace

class tst_TextInputX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void endingKeysStayWithTheBox_data();
    void endingKeysStayWithTheBox();
    void aPlainEditorLosesTheKeysToTheWindow();
    void afterTheBoxTheWindowHasItsKeysBack();

private:
    std::unique_ptr<Window> m_window;
};

void tst_TextInputX11::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("No X server: run inside scripts/with-services");
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
}

void tst_TextInputX11::init()
{
    m_window = std::make_unique<Window>();
}

void tst_TextInputX11::cleanup()
{
    m_window.reset();
}

void tst_TextInputX11::endingKeysStayWithTheBox_data()
{
    QTest::addColumn<QString>("keys");
    QTest::newRow("Control+Return") << QStringLiteral("ctrl+Return");
    QTest::newRow("Control+Enter on the keypad") << QStringLiteral("ctrl+KP_Enter");
    // Escape ends the box too and keeps what was typed.
    QTest::newRow("Escape") << QStringLiteral("Escape");
}

void tst_TextInputX11::endingKeysStayWithTheBox()
{
    QFETCH(QString, keys);
    Window &w = *m_window;
    w.openBox();
    QVERIFY(w.activate());
    QTRY_VERIFY(w.box->hasFocus());
    QSignalSpy finished(w.box, &TextInput::finished);

    QVERIFY(
        xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), QStringLiteral("Hello") }));
    QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));
    QVERIFY(
        xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), QStringLiteral("world") }));
    QTRY_COMPARE(w.box->toPlainText(), QStringLiteral("Hello\nworld"));
    QCOMPARE(finished.size(), 0);

    QVERIFY(xdotool({ QStringLiteral("key"), keys }));
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("Hello\nworld"));
    // The window decides on its shortcuts before the box sees the press: had the action taken the key, the box
    // would not have finished.
    QCOMPARE(w.done, 0);
    QCOMPARE(w.cancelled, 0);
    QCOMPARE(w.box->toPlainText(), QStringLiteral("Hello\nworld"));
}

void tst_TextInputX11::aPlainEditorLosesTheKeysToTheWindow()
{
    // What the box guards against: an ordinary text editor in the same window lets the window's action take
    // the keys first.
    Window &w = *m_window;
    QVERIFY(w.activate());
    w.plainEditor.setFocus();
    QTRY_VERIFY(w.plainEditor.hasFocus());
    QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+Return") }));
    QTRY_COMPARE(w.done, 1);
    QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }));
    QTRY_COMPARE(w.cancelled, 1);
}

void tst_TextInputX11::afterTheBoxTheWindowHasItsKeysBack()
{
    Window &w = *m_window;
    w.openBox();
    QVERIFY(w.activate());
    QTRY_VERIFY(w.box->hasFocus());
    QSignalSpy finished(w.box, &TextInput::finished);
    QObject::connect(w.box, &TextInput::finished, w.box, [&w] {
        // As the hosts do: hide the box, delete it later.
        w.box->hide();
        w.box->deleteLater();
    });
    QVERIFY(xdotool({ QStringLiteral("type"), QStringLiteral("Hi") }));
    QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+Return") }));
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("Hi"));
    QCOMPARE(w.done, 0);

    // The next press belongs to the window again.
    QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+Return") }));
    QTRY_COMPARE(w.done, 1);
}

int main(int argc, char **argv)
{
    useXcbPlatform();
    QApplication application(argc, argv);
    tst_TextInputX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TextInputX11.moc"
