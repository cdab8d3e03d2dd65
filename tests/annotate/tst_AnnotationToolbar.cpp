// The toolbar as both hosts use it: what its buttons show of a tool controller, what clicks on them change,
// the palette row, and the differences between the overlay's and the editor's theme.
#include <QApplication>
#include <QBoxLayout>
#include <QColorDialog>
#include <QFrame>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>

#include "annotate/AnnotationToolbar.h"
#include "annotate/BoxAnnotation.h"
#include "annotate/Document.h"
#include "annotate/ToolController.h"

using namespace ivoreld::annotate;
using Theme = AnnotationToolbar::Theme;

namespace
{

// The order counts, since the toolbar shows its buttons in the order given. Rectangle, Arrow and
// Text are in the editor's list too, which matters to checkedTools().
const QList<Tool> kOverlayTools { Tool::AdjustSelection, Tool::Rectangle, Tool::Ellipse, Tool::Arrow, Tool::Pen,
    Tool::Text, Tool::Pixelate };
// Pen is left out, and toolButtonsFollowAndSetTheTool() relies on that when it selects a tool that
// has no button here.
const QList<Tool> kEditorTools { Tool::Select, Tool::Rectangle, Tool::Arrow, Tool::Text, Tool::Crop };

// The order of the members is part of the setup: the controller takes a pointer to the document
// and the toolbar one to the controller. They are built from top to bottom and destroyed in
// reverse, so neither pointer outlives what it points to.
struct Fixture {
    Document document;
    ToolController controller { &document };
    AnnotationToolbar toolbar;

    explicit Fixture(Theme theme, const QList<Tool> &tools = kOverlayTools)
        : toolbar(&controller, tools, theme)
    {
        // A child widget counts as visible only while its parents are shown, so the checks on the
        // palette row mean nothing without this. The simulated clicks need a shown widget as well.
        toolbar.show();
    }

    void click(QToolButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Goes through both tool lists, so one helper serves either kind of toolbar. A tool without a
    // button gives null and is skipped, and contains() keeps the tools that are in both lists from
    // being reported twice.
    QList<Tool> checkedTools() const
    {
        QList<Tool> checked;
        for (const Tool tool : kOverlayTools + kEditorTools) {
            if (toolbar.toolButton(tool) && toolbar.toolButton(tool)->isChecked() && !checked.contains(tool))
                checked.append(tool);
        }
        return checked;
    }

    // Returns a list and not a single name, so that two swatches checked at once fail a comparison
    // instead of hiding behind the first one.
    QList<QString> checkedSwatches() const
    {
        QList<QString> names;
        for (const auto &[color, button] : toolbar.swatches()) {
            if (button->isChecked())
                names.append(button->toolTip());
        }
        return names;
    }

    // Gives the index of the checked size button, which counts from 0 like Style::size. The result
    // is -1 when none is checked and -2 when more than one is, so neither case can equal a real
    // size.
    int checkedSize() const
    {
        int checked = -1;
        for (int i = 0; i < toolbar.sizeButtons().size(); ++i) {
            if (toolbar.sizeButtons().at(i)->isChecked()) {
                if (checked >= 0)
                    return -2;
                checked = i;
            }
        }
        return checked;
    }

    // Searches all descendants, so buttons in the closed palette row are found too. The tip must
    // match in full, with its key in brackets; without a match the result is null.
    QToolButton *buttonWithTip(const QString &tip) const
    {
        for (QToolButton *button : toolbar.findChildren<QToolButton *>()) {
            if (button->toolTip() == tip)
                return button;
        }
        return nullptr;
    }
};

// The colour in the middle of a button's icon, as the toolbar shows it.
QColor iconCentre(const QToolButton *button)
{
    // 20 × 20 at a pixel ratio of 2 makes an image of 40 × 40 pixels, so (20, 20) is its middle.
    return button->icon().pixmap(QSize(20, 20), 2.0).toImage().pixelColor(20, 20);
}

// The colour of the most opaque pixel of a button's icon.
QColor iconInk(const QToolButton *button)
{
    const QImage image = button->icon().pixmap(QSize(20, 20), 2.0).toImage();
    // Starts fully transparent, so an icon with nothing drawn returns a transparent colour and
    // fails the comparison with any opaque one. Smoothed edges are partly transparent; taking the
    // highest alpha finds a pixel of the pure drawing colour.
    QColor ink(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).alpha() > ink.alpha())
                ink = image.pixelColor(x, y);
        }
    }
    return ink;
}

// Answers the next colour dialog: with a colour, or cancels it when the colour is invalid.
void answerColorDialog(const QColor &answer, QString *title, QColor *offered)
{
    // Call this before the click that opens the dialog: the timer fires in the event loop that
    // runs while the dialog is open. It repeats, so a tick that comes before the dialog is up
    // simply waits for the next one.
    auto *timer = new QTimer;
    // The lambda copies the answer but writes through the two pointers, so the caller's variables
    // must still exist when the dialog appears.
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Deleted later and not at once, because this code runs inside the timer's own signal.
        timer->deleteLater();
        *title = dialog->windowTitle();
        *offered = dialog->currentColor();
        // The title and the offered colour have been read by now. Setting the answer first would
        // overwrite the colour the dialog opened with.
        if (answer.isValid()) {
            dialog->setCurrentColor(answer);
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
    timer->start(20);
}

} // namespace

// Each test builds its own Fixture, so documents, tools and styles never carry over. The
// application palette is the one thing shared: the two tests that change it set the standard
// palette again afterwards.
class tst_AnnotationToolbar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toolTipsNameTheKeys_data();
    void toolTipsNameTheKeys();
    void toolButtonsFollowAndSetTheTool();
    void clickOnTheCheckedTool_data();
    void clickOnTheCheckedTool();
    void buttonsFollowTheStyle_data();
    void buttonsFollowTheStyle();
    void swatchSizeAndFilledClicksSetTheStyle();
    void clickOnTheCurrentSwatchOrSizeKeepsItChecked();
    void undoAndRedoFollowTheStack();
    void paletteRowToggles();
    void themesDiffer();
    void windowIconsFollowThePalette();
    void otherColourComesFromTheDialog();
    void cancelledColourDialogChangesNothing();
};

void tst_AnnotationToolbar::toolTipsNameTheKeys_data()
{
    QTest::addColumn<QString>("tip");
    // The text of these shortcuts differs between platforms, so the expected tips are built from
    // Qt's own key names instead of being spelled out.
    const QString undoKey = QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText);
    const QString redoKey = QKeySequence(QKeySequence::Redo).toString(QKeySequence::NativeText);
    // With an empty key name the rows below would look for a tip such as "Undo ()", so this is
    // checked before any row is added.
    QVERIFY(!undoKey.isEmpty() && !redoKey.isEmpty());

    QTest::newRow("no key letter") << QStringLiteral("Adjust selection");
    QTest::newRow("rectangle") << QStringLiteral("Rectangle (R)");
    QTest::newRow("pixelate") << QStringLiteral("Pixelate (X)");
    QTest::newRow("filled") << QStringLiteral("Filled shapes and text labels (F)");
    QTest::newRow("colour") << QStringLiteral("Colour and size");
    QTest::newRow("undo") << QStringLiteral("Undo (%1)").arg(undoKey);
    QTest::newRow("redo") << QStringLiteral("Redo (%1)").arg(redoKey);
    for (int n = 1; n <= 5; ++n)
        QTest::addRow("size %d", n) << QStringLiteral("Size %1 (%1)").arg(n);
    QTest::newRow("swatch") << QStringLiteral("Purple");
}

void tst_AnnotationToolbar::toolTipsNameTheKeys()
{
    QFETCH(QString, tip);
    Fixture f(Theme::Overlay);
    QToolButton *button = f.buttonWithTip(tip);
    // Stops the test here with the missing tip in the message, before the null pointer would be
    // used below.
    QVERIFY2(button, qPrintable(tip));
    // Buttons never take the keyboard focus away from the canvas or a text box.
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    QCOMPARE(button->iconSize(), QSize(20, 20));
    // A property that was never set reads as false, so a button without the mark fails here as
    // well.
    QVERIFY(button->property("iconButton").toBool());
}

void tst_AnnotationToolbar::toolButtonsFollowAndSetTheTool()
{
    Fixture f(Theme::Window, kEditorTools);
    QCOMPARE(f.checkedTools(), QList<Tool>());
    // Shown in the order given.
    auto *row = qobject_cast<QBoxLayout *>(f.toolbar.layout()->itemAt(0)->layout());
    // The first item of the toolbar's layout must itself be a box layout. The loop then expects
    // the tool buttons at its first positions, with no other item before or between them.
    QVERIFY(row);
    for (int i = 0; i < kEditorTools.size(); ++i)
        QCOMPARE(row->itemAt(i)->widget(), f.toolbar.toolButton(kEditorTools.at(i)));

    f.controller.setTool(Tool::Arrow);
    QCOMPARE(f.checkedTools(), QList<Tool> { Tool::Arrow });

    // Created after the first setTool(), so it counts only what the click causes. Exactly one
    // signal also shows that checking the new button does not set the tool a second time.
    QSignalSpy toolChanged(&f.controller, &ToolController::toolChanged);
    f.click(f.toolbar.toolButton(Tool::Crop));
    QCOMPARE(f.controller.tool(), Tool::Crop);
    QCOMPARE(toolChanged.size(), 1);
    QCOMPARE(f.checkedTools(), QList<Tool> { Tool::Crop });

    // A tool the toolbar does not show leaves every button unchecked.
    f.controller.setTool(Tool::Pen);
    QCOMPARE(f.checkedTools(), QList<Tool>());
}

void tst_AnnotationToolbar::clickOnTheCheckedTool_data()
{
    QTest::addColumn<bool>("deselectable");
    QTest::addColumn<Tool>("tool");
    QTest::addColumn<QList<Tool>>("checked");
    // The second click leads to AdjustSelection, which has no button in this test, so the list of
    // checked tools is empty.
    QTest::newRow("overlay: back to adjusting the selection") << true << Tool::AdjustSelection << QList<Tool>();
    QTest::newRow("editor: the tool stays") << false << Tool::Rectangle << QList<Tool> { Tool::Rectangle };
}

void tst_AnnotationToolbar::clickOnTheCheckedTool()
{
    QFETCH(bool, deselectable);
    QFETCH(Tool, tool);
    QFETCH(QList<Tool>, checked);

    // As in the capture session: adjusting the selection has no button of its own.
    QList<Tool> tools = kOverlayTools;
    tools.removeAll(Tool::AdjustSelection);
    Fixture f(Theme::Overlay, tools);
    // Set after construction, so the toolbar has to respect the value at the time of the click.
    f.toolbar.deselectable = deselectable;
    f.click(f.toolbar.toolButton(Tool::Rectangle));
    QCOMPARE(f.controller.tool(), Tool::Rectangle);
    // The first click selected Rectangle; this one hits the button while it is checked, the only
    // case in which the two rows differ.
    f.click(f.toolbar.toolButton(Tool::Rectangle));
    QCOMPARE(f.controller.tool(), tool);
    QCOMPARE(f.checkedTools(), checked);
}

void tst_AnnotationToolbar::buttonsFollowTheStyle_data()
{
    QTest::addColumn<Style>("style");
    QTest::addColumn<QList<QString>>("swatches");

    QTest::newRow("default") << Style() << QList<QString> { QStringLiteral("Red") };
    QTest::newRow("blue, large, filled") << Style { QColor(59, 130, 246), 4, true }
                                         << QList<QString> { QStringLiteral("Blue") };
    QTest::newRow("translucent black: alpha is not compared")
        << Style { QColor(17, 24, 39, 90), 0, false } << QList<QString> { QStringLiteral("Black") };
    // QColor's own comparison also looks at the colour model, so this white does not equal an RGB
    // white until it is converted.
    QTest::newRow("white given in another colour model")
        << Style { QColor::fromHsv(0, 0, 255), 2, false } << QList<QString> { QStringLiteral("White") };
    // No swatch may be checked, not even the nearest one, while the colour button still has to
    // show this colour.
    QTest::newRow("a colour of no swatch") << Style { QColor(10, 20, 30), 3, true } << QList<QString>();
}

void tst_AnnotationToolbar::buttonsFollowTheStyle()
{
    QFETCH(Style, style);
    QFETCH(QList<QString>, swatches);

    for (const Theme theme : { Theme::Overlay, Theme::Window }) {
        Fixture f(theme);
        f.controller.setStyle(style);
        QCOMPARE(f.checkedSwatches(), swatches);
        QCOMPARE(f.checkedSize(), style.size);
        QCOMPARE(f.toolbar.filledButton()->isChecked(), style.filled);
        // The colour button shows the colour with its own alpha (rounded through premultiplied pixels).
        const QColor shown = iconCentre(f.toolbar.colorButton());
        const QColor wanted = style.color.toRgb();
        QCOMPARE(shown.alpha(), wanted.alpha());
        // Example for alpha 90: a blue of 39 is stored as 39 × 90 / 255 ≈ 14 and read back as 14 ×
        // 255 / 90 ≈ 40, one off. The alpha itself is not rounded and is compared exactly above.
        QVERIFY2(std::abs(shown.red() - wanted.red()) <= 2 && std::abs(shown.green() - wanted.green()) <= 2
                && std::abs(shown.blue() - wanted.blue()) <= 2,
            qPrintable(shown.name(QColor::HexArgb)));
    }
}

void tst_AnnotationToolbar::swatchSizeAndFilledClicksSetTheStyle()
{
    Fixture f(Theme::Overlay);
    // The swatches and sizes are in the palette row, which starts closed, and a hidden button
    // cannot be clicked.
    f.toolbar.togglePalette();
    QSignalSpy styleChanged(&f.controller, &ToolController::styleChanged);

    // The swatches run Red, Orange, Yellow, Green, so index 3 is green.
    f.click(f.toolbar.swatches().at(3).second);
    QCOMPARE(f.controller.style().color, QColor(34, 197, 94));
    QCOMPARE(f.checkedSwatches(), QList<QString> { QStringLiteral("Green") });
    QCOMPARE(iconCentre(f.toolbar.colorButton()), QColor(34, 197, 94));

    f.click(f.toolbar.sizeButtons().at(4));
    QCOMPARE(f.controller.style().size, 4);
    QCOMPARE(f.checkedSize(), 4);

    f.click(f.toolbar.filledButton());
    QVERIFY(f.controller.style().filled);
    f.click(f.toolbar.filledButton());
    QVERIFY(!f.controller.style().filled);
    // The clicks on size and filled changed only their own part of the style; the colour picked
    // first is still there.
    QCOMPARE(f.controller.style().color, QColor(34, 197, 94));
    QCOMPARE(f.controller.style().size, 4);
    // One signal for each click: the swatch, the size, filled on and filled off.
    QCOMPARE(styleChanged.size(), 4);
}

void tst_AnnotationToolbar::clickOnTheCurrentSwatchOrSizeKeepsItChecked()
{
    Fixture f(Theme::Window);
    f.toolbar.togglePalette();
    QSignalSpy styleChanged(&f.controller, &ToolController::styleChanged);

    // Index 0 is red, the colour of a default Style, so it is checked without any click.
    QToolButton *red = f.toolbar.swatches().at(0).second;
    QVERIFY(red->isChecked());
    f.click(red);
    QVERIFY(red->isChecked());
    // The default size serves as the index of the button that is already checked.
    QToolButton *size = f.toolbar.sizeButtons().at(Style().size);
    QVERIFY(size->isChecked());
    f.click(size);
    QVERIFY(size->isChecked());
    // Choosing what is already set is no change, so the controller stays silent for both clicks.
    QCOMPARE(styleChanged.size(), 0);
}

void tst_AnnotationToolbar::undoAndRedoFollowTheStack()
{
    Fixture f(Theme::Overlay);
    QToolButton *undo = f.toolbar.undoButton();
    QToolButton *redo = f.toolbar.redoButton();
    QVERIFY(!undo->isEnabled());
    QVERIFY(!redo->isEnabled());

    // Adding through the document makes an undoable step, which is what enables the button.
    f.document.add(std::make_shared<BoxAnnotation>(Annotation::Kind::Rectangle, Style(), QRectF(1, 1, 20, 10)));
    QVERIFY(undo->isEnabled());
    QVERIFY(!redo->isEnabled());

    f.click(undo);
    QCOMPARE(f.document.items().size(), 0);
    QVERIFY(!undo->isEnabled());
    QVERIFY(redo->isEnabled());

    // Redo uses up the only undone step, so it turns itself off and undo on again.
    f.click(redo);
    QCOMPARE(f.document.items().size(), 1);
    QVERIFY(undo->isEnabled());
    QVERIFY(!redo->isEnabled());

    // A toolbar made for a document that already has history starts enabled.
    AnnotationToolbar late(&f.controller, kOverlayTools, Theme::Window);
    // This toolbar has seen no change of the stack, so it must read the state while it is being
    // built.
    QVERIFY(late.undoButton()->isEnabled());
    QVERIFY(!late.redoButton()->isEnabled());
}

void tst_AnnotationToolbar::paletteRowToggles()
{
    Fixture f(Theme::Overlay);
    QSignalSpy resized(&f.toolbar, &AnnotationToolbar::resized);
    QVERIFY(!f.toolbar.paletteRow()->isVisible());
    QVERIFY(!f.toolbar.colorButton()->isChecked());
    // Measured with the row closed, and compared again at the end: closing must give back exactly
    // the room that opening took.
    const int closedHeight = f.toolbar.height();

    f.click(f.toolbar.colorButton());
    QVERIFY(f.toolbar.paletteRow()->isVisible());
    QVERIFY(f.toolbar.colorButton()->isChecked());
    QCOMPARE(resized.size(), 1);
    // The toolbar has already taken the room of the second row when it says so.
    QVERIFY(f.toolbar.height() > closedHeight + f.toolbar.sizeButtons().at(0)->height() / 2);

    f.click(f.toolbar.colorButton());
    QVERIFY(!f.toolbar.paletteRow()->isVisible());
    QVERIFY(!f.toolbar.colorButton()->isChecked());
    QCOMPARE(resized.size(), 2);
    QCOMPARE(f.toolbar.height(), closedHeight);

    // Choosing a colour does not close the row.
    f.click(f.toolbar.colorButton());
    f.click(f.toolbar.swatches().at(5).second);
    QVERIFY(f.toolbar.paletteRow()->isVisible());
    // Two signals came from the first opening and closing and the third from opening again. The
    // swatch click adds none, as it does not change the toolbar's size.
    QCOMPARE(resized.size(), 3);
}

// The desktop turns dark while an editor is open: its icons and swatch rings take the new
// colours at once, and the black swatch keeps a ring that shows on the dark bar.
void tst_AnnotationToolbar::windowIconsFollowThePalette()
{
    // Starts from the style's standard palette and replaces only the background and text roles, so
    // the two palettes differ in nothing else.
    const auto paletteWith = [](const QColor &text, const QColor &base) {
        QPalette palette = QApplication::style()->standardPalette();
        for (const QPalette::ColorRole role : { QPalette::Window, QPalette::Button, QPalette::Mid, QPalette::Dark })
            palette.setColor(role, base);
        palette.setColor(QPalette::ButtonText, text);
        palette.setColor(QPalette::WindowText, text);
        return palette;
    };
    const QColor darkText(30, 30, 30);
    const QColor lightText(235, 235, 235);
    // Set before the fixture is built, so the first icons are drawn in the dark text colour and
    // the later change is a real one.
    QApplication::setPalette(paletteWith(darkText, QColor(240, 240, 240)));
    Fixture f(Theme::Window, kEditorTools);
    QCOMPARE(iconInk(f.toolbar.toolButton(Tool::Rectangle)), darkText);

    QApplication::setPalette(paletteWith(lightText, QColor(40, 40, 40)));
    // Tries again for a while, because the toolbar may hear of the new palette only through the
    // event loop. The checks after it do not wait: the other icons must have changed along with
    // this one.
    QTRY_COMPARE(iconInk(f.toolbar.toolButton(Tool::Rectangle)), lightText);
    QCOMPARE(iconInk(f.toolbar.undoButton()), lightText);
    QCOMPARE(iconInk(f.toolbar.filledButton()), lightText);
    QCOMPARE(iconInk(f.toolbar.sizeButtons().first()), lightText);
    // The black swatch: light pixels of its ring around the black.
    const QToolButton *black = f.buttonWithTip(QStringLiteral("Black"));
    QVERIFY(black);
    const QImage swatch = black->icon().pixmap(QSize(20, 20), 2.0).toImage();
    int light = 0;
    for (int y = 0; y < swatch.height(); ++y) {
        for (int x = 0; x < swatch.width(); ++x) {
            const QColor pixel = swatch.pixelColor(x, y);
            // The alpha limit leaves out the transparent corners and the lightness limit the black
            // fill: (17, 24, 39) has a lightness of 28, far below 120. What is left belongs to the
            // ring.
            light += pixel.alpha() > 100 && pixel.lightness() > 120 ? 1 : 0;
        }
    }
    QVERIFY2(light > 20, qPrintable(QString::number(light)));
    QApplication::setPalette(QApplication::style()->standardPalette());
}

void tst_AnnotationToolbar::themesDiffer()
{
    QPalette palette = QApplication::palette();
    // A green that is neither black nor white, so an icon in this colour can only have taken it
    // from the palette.
    palette.setColor(QPalette::ButtonText, QColor(40, 90, 10));
    QApplication::setPalette(palette);

    Fixture overlay(Theme::Overlay);
    Fixture window(Theme::Window);

    // The overlay stays white whatever the palette says, while the window follows ButtonText.
    QCOMPARE(overlay.toolbar.foreground(), QColor(Qt::white));
    QCOMPARE(window.toolbar.foreground(), QColor(40, 90, 10));
    QCOMPARE(iconInk(overlay.toolbar.toolButton(Tool::Rectangle)), QColor(Qt::white));
    QCOMPARE(iconInk(window.toolbar.toolButton(Tool::Rectangle)), QColor(40, 90, 10));
    QCOMPARE(iconInk(window.toolbar.undoButton()), QColor(40, 90, 10));
    QApplication::setPalette(QApplication::style()->standardPalette());

    // The palette row: 8 swatches, "Other colour…", (the picker), a separator, 5 sizes, a stretch.
    const auto rowWidgets = [](const Fixture &f) {
        QStringList kinds;
        QLayout *row = f.toolbar.paletteRow()->layout();
        for (int i = 0; i < row->count(); ++i) {
            // A stretch is a layout item without a widget. It has to be handled first, since the
            // last branch calls toolTip() on the widget.
            QWidget *widget = row->itemAt(i)->widget();
            if (!widget)
                kinds.append(QStringLiteral("stretch"));
            else if (qobject_cast<QFrame *>(widget) && !qobject_cast<QToolButton *>(widget))
                kinds.append(QStringLiteral("separator"));
            else
                kinds.append(widget->toolTip());
        }
        return kinds;
    };
    // In the order of the row, which is also how other tests pick swatches by index: 3 is green, 5
    // purple and 6 black.
    const QStringList swatches { QStringLiteral("Red"), QStringLiteral("Orange"), QStringLiteral("Yellow"),
        QStringLiteral("Green"), QStringLiteral("Blue"), QStringLiteral("Purple"), QStringLiteral("Black"),
        QStringLiteral("White") };
    QStringList sizes;
    for (int n = 1; n <= 5; ++n)
        sizes.append(QStringLiteral("Size %1 (%1)").arg(n));
    const QStringList separator { QStringLiteral("separator") };
    const QStringList other { QStringLiteral("Other colour…") };
    const QStringList stretch { QStringLiteral("stretch") };
    // The overlay also has a picker for colours of the frozen screen.
    const QStringList picker { QStringLiteral("Pick a colour from the screen") };
    QCOMPARE(rowWidgets(overlay), swatches + other + picker + separator + sizes + stretch);
    QCOMPARE(rowWidgets(window), swatches + other + separator + sizes + stretch);

    // Separators: a faint fixed-width line on the dark bar, a plain line in the window.
    const auto separators = [](const Fixture &f) {
        // Looks through the whole toolbar, including the closed palette row, and keeps only
        // vertical lines, because other widgets can be frames too.
        QList<QFrame *> lines;
        for (QFrame *frame : f.toolbar.findChildren<QFrame *>()) {
            if (frame->frameShape() == QFrame::VLine)
                lines.append(frame);
        }
        return lines;
    };
    // One of the three is the separator found in the palette row above; the other two are outside
    // it.
    QCOMPARE(separators(overlay).size(), 3);
    QCOMPARE(separators(window).size(), 3);
    for (QFrame *line : separators(overlay))
        QCOMPARE(line->width(), 9);
    for (QFrame *line : separators(window)) {
        QVERIFY(line->styleSheet().isEmpty());
        // In the window the width is left to the layout and not held at 9 as on the overlay.
        QVERIFY(line->maximumWidth() > 9);
    }

    // The swatch ring: translucent white on the dark bar.
    const QImage swatch = overlay.toolbar.swatches().at(6).second->icon().pixmap(QSize(20, 20), 2.0).toImage();
    // Swatch 6 is black. In the image of 40 × 40 pixels this point is on the middle row, 14 pixels
    // left of the centre. A red above 100 cannot be the fill, whose red is 17.
    const QColor ring = swatch.pixelColor(6, 20);
    QVERIFY2(ring.red() > 100, qPrintable(ring.name(QColor::HexArgb)));
}

void tst_AnnotationToolbar::otherColourComesFromTheDialog()
{
    Fixture f(Theme::Window);
    // Purple and not the default red, so the check on the offered colour shows that the dialog
    // starts from the current style.
    f.controller.setStyle(Style { QColor(168, 85, 247), 2, false });
    f.toolbar.togglePalette();
    QString title;
    QColor offered;
    answerColorDialog(QColor(10, 200, 130), &title, &offered);
    f.click(f.buttonWithTip(QStringLiteral("Other colour…")));

    QCOMPARE(title, QStringLiteral("Annotation Colour"));
    QCOMPARE(offered, QColor(168, 85, 247));
    // rgb() compares plain 8-bit values, so the colour model in which the dialog hands the colour
    // back does not matter.
    QCOMPARE(f.controller.style().color.rgb(), QColor(10, 200, 130).rgb());
    QCOMPARE(f.controller.style().size, 2);
    QCOMPARE(f.checkedSwatches(), QList<QString>());
    QCOMPARE(iconCentre(f.toolbar.colorButton()).rgb(), QColor(10, 200, 130).rgb());
}

void tst_AnnotationToolbar::cancelledColourDialogChangesNothing()
{
    Fixture f(Theme::Window);
    f.toolbar.togglePalette();
    QSignalSpy styleChanged(&f.controller, &ToolController::styleChanged);
    QString title;
    QColor offered;
    // An invalid colour makes the helper cancel the dialog.
    answerColorDialog(QColor(), &title, &offered);
    f.click(f.buttonWithTip(QStringLiteral("Other colour…")));

    // Shows that the dialog really opened. Without this, the checks below would also pass if the
    // click had done nothing.
    QCOMPARE(title, QStringLiteral("Annotation Colour"));
    QCOMPARE(styleChanged.size(), 0);
    QCOMPARE(f.controller.style(), Style());
    QCOMPARE(f.checkedSwatches(), QList<QString> { QStringLiteral("Red") });
}

// Runs the private slots in the order they are declared, with the rows of each _data slot passed
// to the test of the same name.
QTEST_MAIN(tst_AnnotationToolbar)
#include "tst_AnnotationToolbar.moc"
