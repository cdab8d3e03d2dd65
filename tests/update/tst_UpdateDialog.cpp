/*
 * Clicks through the update dialog and checks what it shows, signals and leaves on disk. A test
 * describes a release with release(), whose path also picks the server's scripted answer, then
 * opens a dialog on it and finds the widgets by text, role or type. The folder, the program file
 * and the server are built anew for each data row and torn down after it, dialogs first. The
 * release bytes are shared: the checksum and size in the release come from them, so only an answer
 * that sends them whole can pass as the real download.
 */
#include <QApplication>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

#include <sys/inotify.h>
#include <unistd.h>

#include "platform/Appearance.h"
#include "support/LocalHttpServer.h"
#include "support/MountedAppImage.h"
#include "support/TestCertificate.h"
#include "update/UpdateDialog.h"
#include "update/Updater.h"

using namespace ivoreld;
using namespace ivoreld::test;

namespace
{

// Matches the whole text exactly and searches nested children too; the first match wins. Null
// means that no such button exists, which is what offer() tests for.
QPushButton *button(QDialog *dialog, const QString &text)
{
    for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Goes by the accept role instead of the text, because the text of this button changes: it can
// start as "Install and Restart" and turn into "Open Download Page" after a failed download.
QPushButton *primary(QDialog *dialog)
{
    const auto *box = dialog->findChild<QDialogButtonBox *>();
    for (QAbstractButton *candidate : box->buttons()) {
        if (box->buttonRole(candidate) == QDialogButtonBox::AcceptRole)
            return qobject_cast<QPushButton *>(candidate);
    }
    return nullptr;
}

// The status line: the word-wrapped label that the dialog shows under the notes.
QLabel *status(QDialog *dialog)
{
    // The first label with word wrap is taken, so this works only while no other label found
    // before it in the dialog wraps.
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (label->wordWrap())
            return label;
    }
    return nullptr;
}

} // namespace

// The update dialog as the user meets it, downloading from a real HTTPS server on loopback into
// a temporary folder, with $APPIMAGE a real file there.
class tst_UpdateDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void offer_data();
    void offer();
    void texts();
    void skip();
    void damagedDownloadOffersThePage_data();
    void damagedDownloadOffersThePage();
    void laterStopsTheDownload();
    void installWaitsForTheUserToLetTheProgramEnd();
    void releaseNotesLoadNothing_data();
    void releaseNotesLoadNothing();

private:
    UpdateInfo release(const QString &path) const;

    std::optional<TestCertificate> m_certificate;
    // A member, so that it lasts through all tests instead of ending with initTestCase().
    std::unique_ptr<TrustedCertificate> m_trust;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<LocalHttpServer> m_server;
    // Shared by the Updater of each test. Those are locals, so the manager outlives them.
    QNetworkAccessManager m_network;
    QString m_appImage;
    // The true content of the release, 204800 bytes. The server sends it, cuts it or alters it,
    // and release() takes the expected size and checksum from it.
    QByteArray m_release = QByteArray(200 * 1024, 'r');
};

void tst_UpdateDialog::initTestCase()
{
    m_certificate = TestCertificate::create();
    // A skip in initTestCase() skips the whole test class, so init() can use the certificate
    // without checking for it again.
    if (!m_certificate)
        QSKIP("No TLS backend or no openssl");
    m_trust = std::make_unique<TrustedCertificate>(m_certificate->certificate);
}

// Runs before each data row, so no row sees files or requests left by another.
void tst_UpdateDialog::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_appImage = m_home->filePath(QStringLiteral("Ivoreld.AppImage"));
    QFile program(m_appImage);
    QVERIFY(program.open(QIODevice::WriteOnly));
    // These are 10 bytes. Tests that must leave the program alone compare the file size with 10
    // afterwards.
    program.write("#!/bin/sh\n");
    program.close();
    test::runThisProcessAsAppImage(m_appImage);
    m_server = std::make_unique<LocalHttpServer>();
    m_server->setTlsConfiguration(m_certificate->serverConfiguration());
    QVERIFY(m_server->listen());
    // The handler holds its own copy of the bytes and so doesn't reach into the test object.
    const QByteArray bytes = m_release;
    // Only the end of the path counts: "/r/slow" and "/r/good" reach their own answers, while
    // "/r/x" and "/r/Ivoreld.AppImage" fall through to the last one.
    m_server->setHandler([bytes](const RecordedRequest &request) {
        if (request.target.endsWith("/slow"))
            return ScriptedResponse::trickle(bytes, 1024, 50);
        if (request.target.endsWith("/missing"))
            return ScriptedResponse::answer(404);
        if (request.target.endsWith("/good"))
            return ScriptedResponse::answer(200, bytes);
        // Same length, but the last byte is X: 204799 right bytes and one wrong. The size check
        // has nothing to object to, so only the checksum can tell the damage.
        return ScriptedResponse::answer(200, bytes.left(bytes.size() - 1) + 'X');
    });
}

void tst_UpdateDialog::cleanup()
{
    // A failed check returns from the test at once, before any delete at its end, and some tests
    // leave their dialog to this loop on purpose. The cast gives null for other widgets, and
    // deleting null does nothing. The dialogs go before the server and the folder that their
    // downloads use.
    for (QWidget *widget : QApplication::topLevelWidgets())
        delete qobject_cast<UpdateDialog *>(widget);
    m_server.reset();
    m_home.reset();
    test::clearAppImageVariables();
}

UpdateInfo tst_UpdateDialog::release(const QString &path) const
{
    UpdateInfo info;
    info.version = QStringLiteral("0.2.0");
    info.released = QDate(2025, 3, 7);
    info.notes = QStringLiteral("## What's new\n\n* Faster uploads\n* **Fixed** the tray menu");
    info.page = QUrl(QStringLiteral("https://tarvona.example/releases/0.2.0"));
    // The address belongs to the running server, so this can be called only after init() has
    // started it.
    info.url = m_server->url(path);
    // Taken from the true bytes whatever the path is. For "/r/good" it matches what arrives; for
    // "/r/Ivoreld.AppImage" it doesn't, which is how the damaged download comes about.
    info.sha256 = QCryptographicHash::hash(m_release, QCryptographicHash::Sha256).toHex();
    info.size = m_release.size();
    return info;
}

// Installing is offered only when there is a download and this process runs from an AppImage whose
// file exists. Each of the later rows breaks one of these conditions and expects the page instead.
void tst_UpdateDialog::offer_data()
{
    QTest::addColumn<bool>("download");
    QTest::addColumn<QString>("appImage"); // "-": not an AppImage
    QTest::addColumn<QString>("primary");
    QTest::newRow("AppImage with a download") << true << "Ivoreld.AppImage"
                                              << "Install and Restart";
    QTest::newRow("no download for this machine") << false << "Ivoreld.AppImage"
                                                  << "Open Download Page";
    QTest::newRow("not an AppImage") << true << "-"
                                     << "Open Download Page";
    QTest::newRow("AppImage gone") << true << "Gone.AppImage"
                                   << "Open Download Page";
    // Started from that AppImage's terminal: its file is not ours to replace.
    QTest::newRow("inherited from another AppImage") << true << "inherited"
                                                     << "Open Download Page";
}

void tst_UpdateDialog::offer()
{
    QFETCH(bool, download);
    QFETCH(QString, appImage);
    QFETCH(QString, primary);
    UpdateInfo info = release(QStringLiteral("/r/Ivoreld.AppImage"));
    if (!download) {
        // Address and checksum are cleared together, the form in which the manifest parser reports
        // a release without a download.
        info.url = QUrl();
        info.sha256.clear();
    }
    // init() has already set the process up as a running AppImage, so each branch changes just one
    // variable. For the inherited case APPIMAGE still names an existing file and only APPDIR
    // points elsewhere, so the file's existence alone must not be enough.
    if (appImage == QLatin1String("-"))
        qunsetenv("APPIMAGE");
    else if (appImage == QLatin1String("inherited"))
        qputenv("APPDIR", QFile::encodeName(m_home->path()));
    else
        qputenv("APPIMAGE", QFile::encodeName(m_home->filePath(appImage)));
    Updater updater(&m_network);
    // Built after the environment is changed, since the text of the button is checked straight
    // after construction.
    auto *dialog = new UpdateDialog(info, QStringLiteral("0.1.7"), &updater, m_home->filePath(QStringLiteral("dl")));
    // The leading colons are needed: the fetched column named primary hides the function of that
    // name.
    QCOMPARE(::primary(dialog)->text(), primary);
    QVERIFY(::primary(dialog)->isDefault());
    QVERIFY(button(dialog, QStringLiteral("Skip This Version")));
    QVERIFY(button(dialog, QStringLiteral("Later")));
    delete dialog;
}

void tst_UpdateDialog::texts()
{
    Updater updater(&m_network);
    UpdateInfo info = release(QStringLiteral("/r/Ivoreld.AppImage"));
    // Markup in the version must appear as typed. The heading is rich text, so the dialog has to
    // escape it: <i> becomes &lt;i&gt; in the label's text.
    info.version = QStringLiteral("0.2.0<i>x</i>");
    auto *dialog = new UpdateDialog(info, QStringLiteral("0.1.7"), &updater, m_home->filePath(QStringLiteral("dl")));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Ivoreld Update"));
    QCOMPARE(dialog->size(), QSize(520, 420));
    QStringList shown;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        shown << label->text();
    QVERIFY(shown.contains(QStringLiteral("<b>Ivoreld 0.2.0&lt;i&gt;x&lt;/i&gt; is available</b>")));
    // The expected date is formatted with the current locale, so the check holds whatever language
    // the machine uses.
    QVERIFY(shown.contains(QStringLiteral("You have version 0.1.7. Released %1.")
                               .arg(QLocale().toString(QDate(2025, 3, 7), QLocale::LongFormat))));
    const auto *notes = dialog->findChild<QTextBrowser *>();
    QVERIFY(notes->toPlainText().contains(QLatin1String("Faster uploads")));
    // No asterisks left means that the notes were rendered as Markdown and not shown as plain
    // text.
    QVERIFY(!notes->toPlainText().contains(QLatin1String("**")));
    // The dialog is never shown here, so isVisible() would be false for every child. isVisibleTo()
    // tells whether the label would appear once the dialog does.
    QVERIFY(!status(dialog)->isVisibleTo(dialog));
    QVERIFY(!dialog->findChild<QProgressBar *>()->isVisibleTo(dialog));
    delete dialog;

    // Notes of nothing but white space count as no notes, and an invalid date drops the whole
    // "Released" sentence instead of leaving it blank.
    info.notes = QStringLiteral("  \n ");
    info.released = QDate();
    dialog = new UpdateDialog(info, QStringLiteral("0.1.7"), &updater, m_home->filePath(QStringLiteral("dl")));
    QCOMPARE(dialog->findChild<QTextBrowser *>()->toPlainText(), QStringLiteral("No release notes."));
    shown.clear();
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        shown << label->text();
    QVERIFY(shown.contains(QStringLiteral("You have version 0.1.7.")));
    delete dialog;
}

void tst_UpdateDialog::skip()
{
    Updater updater(&m_network);
    // The pointer turns null when the dialog is deleted, which lets the test see that skipping
    // closes and destroys it.
    QPointer<UpdateDialog> dialog
        = new UpdateDialog(release(QStringLiteral("/r/x")), QStringLiteral("0.1.7"), &updater, m_home->path());
    dialog->show();
    QSignalSpy skipped(dialog.data(), &UpdateDialog::skipRequested);
    QTest::mouseClick(button(dialog, QStringLiteral("Skip This Version")), Qt::LeftButton);
    QCOMPARE(skipped.size(), 1);
    QCOMPARE(skipped.at(0).at(0).toString(), QStringLiteral("0.2.0"));
    // Waits, because the deletion may need a turn of the event loop after the click.
    QTRY_VERIFY(!dialog);
    // Skipping must not have started a download.
    QCOMPARE(m_server->requestCount(), 0);
}

void tst_UpdateDialog::damagedDownloadOffersThePage_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("page");
    QTest::addColumn<QString>("error");
    const QString damaged = QStringLiteral("The download is damaged (its checksum does not match). Try again later.");
    QTest::newRow("damaged, with a page") << "/r/Ivoreld.AppImage" << true << damaged;
    QTest::newRow("damaged, without a page") << "/r/Ivoreld.AppImage" << false << damaged;
    QTest::newRow("not found") << "/missing" << true << "The download failed: HTTP 404";
}

// After a failed download the dialog stays open, explains the failure and turns its main button
// into a way to the page. The installed program and the download folder must be as before.
void tst_UpdateDialog::damagedDownloadOffersThePage()
{
    QFETCH(QString, path);
    QFETCH(bool, page);
    QFETCH(QString, error);
    Updater updater(&m_network);
    UpdateInfo info = release(path);
    if (!page)
        info.page = QUrl();
    const QString folder = m_home->filePath(QStringLiteral("dl"));
    auto *dialog = new UpdateDialog(info, QStringLiteral("0.1.7"), &updater, folder);
    dialog->show();
    QSignalSpy quit(dialog, &UpdateDialog::quitRequested);
    QTest::mouseClick(primary(dialog), Qt::LeftButton);
    // The download may fail at any moment after the click, so either state is right here: the
    // button disabled while it runs, or the error already shown.
    QVERIFY(!primary(dialog)->isEnabled() || status(dialog)->text() == error);
    QTRY_COMPARE(status(dialog)->text(), error);
    QVERIFY(status(dialog)->isVisible());
    QCOMPARE(status(dialog)->palette().color(QPalette::WindowText), appearance::color(appearance::Tone::Bad));
    QVERIFY(!dialog->findChild<QProgressBar *>()->isVisible());
    QCOMPARE(primary(dialog)->text(), QStringLiteral("Open Download Page"));
    // The direct download is still a place to go without a page.
    QVERIFY(primary(dialog)->isEnabled());
    QVERIFY(button(dialog, QStringLiteral("Skip This Version"))->isEnabled());
    QCOMPARE(quit.size(), 0);
    // The rejected file must not stay behind. The program still has the 10 bytes written by
    // init(), so it wasn't replaced either.
    QVERIFY(QDir(folder).isEmpty());
    QCOMPARE(QFile(m_appImage).size(), qint64(10));
}

// Closing the dialog in mid-download must stop the transfer and remove the partial file.
void tst_UpdateDialog::laterStopsTheDownload()
{
    Updater updater(&m_network);
    const QString folder = m_home->filePath(QStringLiteral("dl"));
    QPointer<UpdateDialog> dialog
        = new UpdateDialog(release(QStringLiteral("/r/slow")), QStringLiteral("0.1.7"), &updater, folder);
    dialog->show();
    QTest::mouseClick(primary(dialog), Qt::LeftButton);
    QVERIFY(!primary(dialog)->isEnabled());
    QVERIFY(!button(dialog, QStringLiteral("Skip This Version"))->isEnabled());
    auto *bar = dialog->findChild<QProgressBar *>();
    QVERIFY(bar->isVisible());
    // Waits until the bar has its range of 1000 and has moved, so that Later is clicked while data
    // is arriving and not before.
    QTRY_VERIFY(bar->maximum() == 1000 && bar->value() > 0);
    QVERIFY(status(dialog)->text().startsWith(QStringLiteral("Downloading… ")));
    // Proves that a partial file, named after the end of the address, was really on disk. Without
    // this the last check could pass because nothing had been written.
    QTRY_VERIFY(QFileInfo(QDir(folder).filePath(QStringLiteral("slow"))).size() > 0);
    QTest::mouseClick(button(dialog, QStringLiteral("Later")), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
    QVERIFY(QDir(folder).isEmpty());
}

void tst_UpdateDialog::installWaitsForTheUserToLetTheProgramEnd()
{
    // Installing ends the program. The user, asked about unsaved work once the release is here,
    // keeps the program running: nothing is replaced, and the dialog offers the install again.
    Updater updater(&m_network);
    const QString folder = m_home->filePath(QStringLiteral("dl"));
    auto *dialog = new UpdateDialog(release(QStringLiteral("/r/good")), QStringLiteral("0.1.7"), &updater, folder);
    int asked = 0;
    bool downloadedWhenAsked = false;
    // The callback uses locals by reference, which works because it runs while the test still
    // waits below. It answers before it returns, so the refusal is already given when the wait for
    // asked ends.
    dialog->setQuitCheck([&](std::function<void(bool)> answer) {
        ++asked;
        // Measured inside the callback, since the point is that the whole file is there at the
        // moment of the question, not some time later.
        downloadedWhenAsked = QFileInfo(QDir(folder).filePath(QStringLiteral("good"))).size() == m_release.size();
        answer(false);
    });
    dialog->show();
    QSignalSpy quit(dialog, &UpdateDialog::quitRequested);
    QTest::mouseClick(primary(dialog), Qt::LeftButton);
    QTRY_COMPARE(asked, 1);
    QVERIFY(downloadedWhenAsked);
    QCOMPARE(status(dialog)->text(),
        QStringLiteral("The update is not installed, so that your unsaved images stay open. Install it when you are "
                       "done with them."));
    QVERIFY(!dialog->findChild<QProgressBar *>()->isVisible());
    // A refusal is no failure: the button keeps its install text, unlike after a damaged download,
    // where it changes to the page.
    QCOMPARE(primary(dialog)->text(), QStringLiteral("Install and Restart"));
    QVERIFY(primary(dialog)->isEnabled());
    QVERIFY(button(dialog, QStringLiteral("Skip This Version"))->isEnabled());
    QCOMPARE(quit.size(), 0);
    QCOMPARE(QFile(m_appImage).size(), qint64(10));
}

void tst_UpdateDialog::releaseNotesLoadNothing_data()
{
    // %1: the watched file, which nothing may open.
    QTest::addColumn<QString>("notes");
    QTest::addColumn<bool>("click"); // whether the user clicks the first link
    QTest::addColumn<QString>("shown"); // text that must be shown

    // An image is replaced by its alternative text in brackets, so "screen" shows as "[screen]"
    // and the reader still learns that something was there.
    QTest::newRow("image") << "## New\n\n![screen](file://%1) after" << false << "[screen] after";
    QTest::newRow("image by path") << "![shot](%1)" << false << "[shot]";
    QTest::newRow("image in a link") << "[![logo](file://%1)](https://tarvona.example/)" << false << "[logo]";
    QTest::newRow("HTML image") << "<img src=\"file://%1\"> text" << false << "text";
    QTest::newRow("HTML style sheet") << "<link rel=\"stylesheet\" href=\"file://%1\">\n\ntext" << false << "text";
    // The link rows expect the same text after the click as before it: following the link would
    // replace the notes with the file.
    QTest::newRow("link clicked") << "See [the notes](file://%1)." << true << "See the notes.";
    QTest::newRow("link by path clicked") << "See [the notes](%1)." << true << "See the notes.";
}

// A notes text that names a local file must not have it read: /dev/zero would fill the memory,
// a pipe would block the program. The file here reports every opening through inotify.
void tst_UpdateDialog::releaseNotesLoadNothing()
{
    QFETCH(QString, notes);
    QFETCH(bool, click);
    QFETCH(QString, shown);
    const QString watched = m_home->filePath(QStringLiteral("watched.png"));
    {
        // Written and closed in its own scope before the watch is added, so the test's own opening
        // of the file doesn't count as an event.
        QFile file(watched);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QImage(4, 4, QImage::Format_RGB32).save(&file, "PNG");
    }
    // Without the non-blocking flag, reading an empty event queue would hang the test instead of
    // reporting that nothing was opened.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(watched).constData(), IN_OPEN | IN_ACCESS) >= 0);
    // Reading also takes the events out of the queue, so each call reports what happened since the
    // one before. With no events the read fails and gives -1, which counts as not opened.
    const auto opened = [watch] {
        char events[4096];
        return ::read(watch, events, sizeof events) > 0;
    };

    Updater updater(&m_network);
    UpdateInfo info = release(QStringLiteral("/r/Ivoreld.AppImage"));
    info.notes = notes.arg(watched);
    auto *dialog = new UpdateDialog(info, QStringLiteral("0.1.7"), &updater, m_home->filePath(QStringLiteral("dl")));
    // Declared after the updater and so run before its destructor. The dialog goes first, even
    // when a check fails and returns early.
    const auto deleteDialog = qScopeGuard([dialog] { delete dialog; });
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *view = dialog->findChild<QTextBrowser *>();
    QVERIFY(view);
    // Painted, as the user sees it: images are asked for when they are laid out and drawn.
    view->viewport()->grab();
    QVERIFY2(!opened(), "the notes view opened a file the notes named");
    QVERIFY2(view->toPlainText().contains(shown), qPrintable(view->toPlainText()));
    if (click) {
        QTextCursor link;
        // Looks for the first piece of text that is a link. The inner break leaves the block, and
        // the cursor, no longer null, ends the outer loop.
        for (QTextBlock block = view->document()->begin(); block.isValid() && link.isNull(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().isAnchor()) {
                    link = QTextCursor(view->document());
                    // One character into the link, so that the click lands on it and not on its
                    // edge. In "See the notes." the link starts at position 4 and the cursor goes
                    // to 5, between t and h.
                    link.setPosition(it.fragment().position() + 1);
                    break;
                }
            }
        }
        QVERIFY(!link.isNull());
        const QPoint where = view->cursorRect(link).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, where);
        // Gives the view time to act on the click before its text and the watch are checked again.
        QTest::qWait(50);
        view->viewport()->grab();
        QVERIFY2(view->toPlainText().contains(shown), qPrintable(view->toPlainText()));
    }
    QVERIFY2(!opened(), "the notes view opened a file the notes named");

    // The watch itself sees an opening.
    QFile reread(watched);
    QVERIFY(reread.open(QIODevice::ReadOnly));
    // If the watch reported nothing at all, the earlier checks would pass without meaning. This
    // deliberate opening shows that it works.
    QVERIFY(opened());
}

QTEST_MAIN(tst_UpdateDialog)
#include "tst_UpdateDialog.moc"
