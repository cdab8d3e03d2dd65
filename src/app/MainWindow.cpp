/*
 * Builds the main window and turns its buttons into commands, which it emits through
 * commandRequested instead of carrying them out; only the diagnostics dialog is opened here
 * directly. Two labels below the buttons show the capture status and a passing activity. Whenever
 * their text or the window's width changes, fitContent works out the height again. Closing the
 * window only hides it when there is a tray, so quitting has its own button and command.
 */
#include "app/MainWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "app/CaptureDelays.h"
#include "app/DiagnosticsDialog.h"
#include "platform/Appearance.h"
#include "platform/Platform.h"

namespace ivoreld
{
MainWindow::MainWindow(bool hasTray, QWidget *parent)
    : QWidget(parent)
    , m_hasTray(hasTray)
{
    setWindowTitle(tr("Ivoreld"));
    // The window shows the application's icon: one set of drawings serves every window.
    auto *iconLabel = new QLabel;
    iconLabel->setPixmap(appearance::appIcon().pixmap(kHeaderIconSize, kHeaderIconSize));
    auto *title = new QLabel(QStringLiteral("<b style='font-size:16pt'>Ivoreld</b>"));
    title->setTextFormat(Qt::RichText);
    auto *titleColumn = new QVBoxLayout;
    titleColumn->addWidget(title);
    titleColumn->addWidget(new QLabel(tr("Capture, annotate and share through Tarvona.")));
    auto *header = new QHBoxLayout;
    header->addWidget(iconLabel);
    header->addLayout(titleColumn, 1);

    auto *grid = new QGridLayout;
    // The command is captured by value, because the click comes long after the constructor's
    // arguments are gone.
    auto addButton = [this](const QString &label, const Command &command) {
        auto *button = new QPushButton(label);
        button->setMinimumHeight(kButtonMinimumHeight);
        connect(button, &QPushButton::clicked, this, [this, command] { Q_EMIT commandRequested(command); });
        return button;
    };
    // The order here is the order of the buttons in the grid.
    const CaptureMode modes[] = { CaptureMode::Region, CaptureMode::Screen, CaptureMode::AllScreens,
        CaptureMode::Window, CaptureMode::LastRegion };
    int index = 0;
    m_delay = new QComboBox;
    // The label shows seconds while the item's data holds milliseconds, the unit of
    // Command::delayMs: 3 is stored as 3000.
    for (const int seconds : captureDelayChoices())
        m_delay->addItem(captureDelayLabel(seconds), seconds * 1000);
    m_delay->setToolTip(tr("Wait before capturing, to open a menu or bring a window forward"));
    for (CaptureMode mode : modes) {
        auto *button = new QPushButton(captureModeLabel(mode));
        button->setMinimumHeight(kButtonMinimumHeight);
        // The delay is read at the click, so the choice made last applies; reading it outside the
        // lambda would fix it at the first entry.
        connect(button, &QPushButton::clicked, this, [this, mode] {
            Q_EMIT commandRequested(Command::capture(mode, OutputAction::Default, m_delay->currentData().toInt()));
        });
        // Three buttons to a row: index 4, the last mode, lands in row 1, column 1.
        grid->addWidget(button, index / 3, index % 3);
        ++index;
    }
    QPushButton *openImage = addButton(tr("Open Image…"), Command::ofKind(Command::Kind::Edit));
    openImage->setToolTip(tr("Annotate an image file in the editor"));
    // Takes the one cell the five modes leave free in the second row. A sixth mode would land in
    // this same cell, so adding one means moving this button.
    grid->addWidget(openImage, 1, 2);

    const platform::Session session = platform::session();
    // The portal is queried on Wayland only. Elsewhere an empty value is passed, which
    // captureStatus does not look at.
    m_status = new QLabel(captureStatus(
        session, session == platform::Session::Wayland ? platform::portalSupport() : platform::PortalSupport {}));
    m_status->setWordWrap(true);
    m_activity = new QLabel;
    m_activity->setWordWrap(true);
    m_activity->hide();
    // Called once both labels exist, so that each gets the secondary colour from the start.
    updateStatusColour();

    auto *history = new QPushButton(tr("History…"));
    history->setToolTip(tr("Your uploads and their links"));
    connect(history, &QPushButton::clicked, this,
        [this] { Q_EMIT commandRequested(Command::ofKind(Command::Kind::History)); });
    auto *settings = new QPushButton(tr("Settings…"));
    connect(settings, &QPushButton::clicked, this,
        [this] { Q_EMIT commandRequested(Command::ofKind(Command::Kind::Settings)); });
    auto *diagnostics = new QPushButton(tr("Diagnostics…"));
    connect(diagnostics, &QPushButton::clicked, this, &MainWindow::showDiagnostics);
    auto *quit = new QPushButton(tr("Quit"));
    connect(
        quit, &QPushButton::clicked, this, [this] { Q_EMIT commandRequested(Command::ofKind(Command::Kind::Quit)); });
    auto *delayRow = new QHBoxLayout;
    auto *delayLabel = new QLabel(tr("&Delay:"));
    // The buddy makes the "&" in the label work: Alt+D moves the focus to the delay box.
    delayLabel->setBuddy(m_delay);
    delayRow->addWidget(delayLabel);
    delayRow->addWidget(m_delay);
    delayRow->addStretch(1);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(history);
    bottom->addWidget(settings);
    bottom->addWidget(diagnostics);
    bottom->addStretch(1);
    bottom->addWidget(quit);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addSpacing(8);
    layout->addLayout(grid);
    layout->addLayout(delayRow);
    layout->addSpacing(8);
    layout->addWidget(m_status);
    layout->addWidget(m_activity);
    layout->addLayout(bottom);
    setMinimumWidth(kMinimumWidth);
}

// Depends on its two arguments alone, so each text can be had without the matching desktop. A
// screenshot value of 0 stands for a portal that offers no screenshots.
QString MainWindow::captureStatus(platform::Session session, const platform::PortalSupport &portal)
{
    // What the user can expect, not how: the technical account is in Diagnostics.
    switch (session) {
    case platform::Session::X11:
        return tr("Ready to capture.");
    case platform::Session::Wayland:
        return portal.screenshot == 0
            ? tr("Screenshots cannot be taken: this desktop lacks its screenshot service (install "
                 "xdg-desktop-portal and the portal package for your desktop).")
            : tr("Ready to capture. Your desktop may ask you to allow screenshots.");
    case platform::Session::Unknown:
        break;
    }
    // Reached for an unknown session.
    return tr("Screenshots cannot be taken: no desktop was found to capture.");
}

// Has to work from three states: hidden in the tray, minimized, and covered by other windows.
// Clearing only the minimized flag keeps a maximized window maximized.
void MainWindow::bringToFront()
{
    show();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

void MainWindow::showStatus(const QString &text)
{
    m_status->setText(text);
    fitContent();
}

void MainWindow::showActivity(const QString &text)
{
    // An empty text also hides the label, so that it takes no room in the layout; this is how an
    // activity is ended.
    m_activity->setText(text);
    m_activity->setVisible(!text.isEmpty());
    fitContent();
}

// A status that wraps to more lines needs more height at the same width: the window grows, so
// that the buttons keep their height instead of being squeezed. A window's minimum size leaves
// wrapped text out, so it is worked out here for the present width.
void MainWindow::fitContent()
{
    QLayout *content = layout();
    // Applies pending changes at once. After a new text the layout would otherwise still answer
    // with its old sizes.
    content->activate();
    const int needed
        = content->hasHeightForWidth() ? content->totalHeightForWidth(width()) : content->totalMinimumSize().height();
    // The height for the current width can be lower than the layout's plain minimum, so the larger
    // of the two counts.
    setMinimumHeight(std::max(needed, content->totalMinimumSize().height()));
    // The window only ever grows here: with 460 needed and a height of 420 it becomes 460, but a
    // shorter text later lowers the minimum and leaves the height alone.
    if (height() < minimumHeight())
        resize(width(), minimumHeight());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_hasTray) {
        // The program lives on in the tray; the window comes back from there.
        hide();
        // Without this the close would go through after all; an ignored close event leaves the
        // window in existence.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        updateStatusColour();
    QWidget::changeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    // Runs first, and the comparison of widths below ends the cycle: fitContent itself resizes the
    // window, but only in height, so that second event does not call it again.
    QWidget::resizeEvent(event);
    // Narrower, the status may wrap to one more line.
    if (event->size().width() != event->oldSize().width())
        fitContent();
}

void MainWindow::showDiagnostics()
{
    // Runs modally and returns when the dialog is closed, which is why it can live on the stack.
    DiagnosticsDialog dialog(this);
    dialog.exec();
}

// The status line is secondary text; it follows the palette when the desktop turns dark or light.
void MainWindow::updateStatusColour()
{
    if (!m_status)
        return;
    QPalette statusPalette = m_status->palette();
    // The colour is set for each group separately, since a palette keeps them apart; with only the
    // active one set, the text would change colour when the window loses focus.
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        statusPalette.setColor(group, QPalette::WindowText, palette().color(group, QPalette::PlaceholderText));
    m_status->setPalette(statusPalette);
    if (m_activity)
        m_activity->setPalette(statusPalette);
}

} // namespace ivoreld
