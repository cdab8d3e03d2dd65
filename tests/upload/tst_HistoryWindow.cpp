/*
 * Drives the upload history window through its list and buttons, and checks the rows, the message
 * boxes and what stays behind on the servers. Before a test, init() builds a fresh history
 * directory, a fake Links service, a fault proxy in front of the S3 test server, an upload manager
 * and the window. Uploads run from the manager through the proxy to the store, so a test can hold
 * or count requests; other tests put entries straight into the history and need no store.
 * Questions are modal and block the click that raised them, so timers answer them from inside the
 * box's event loop.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <climits>
#include <memory>

#include "settings/SetupFile.h"
#include "support/FakeLinksService.h"
#include "support/FaultProxy.h"
#include "support/RequireStore.h"
#include "upload/HistoryWindow.h"
#include "upload/StorageClient.h"
#include "upload/UploadHistory.h"
#include "upload/UploadManager.h"

using namespace ivoreld;
using ivoreld::test::FakeLinksService;
using ivoreld::test::FaultProxy;

namespace
{

QImage testImage()
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    return image;
}

// The label must match in full, including the ellipsis character. The delete button names the
// storage of the selected entry, so its text has to be built for that entry; null means that no
// button carries it.
QPushButton *button(QWidget *window, const QString &text)
{
    for (QPushButton *candidate : window->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Answers the next message boxes that open, in turn, and remembers what they said.
class BoxAnswer : public QObject
{
public:
    // Has to exist before the click that opens the box, because that click does not return until
    // the box is closed. Several answers serve boxes that follow one another, such as a question
    // and then a refusal.
    explicit BoxAnswer(QList<QMessageBox::StandardButton> answers)
        : m_answers(std::move(answers))
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // With no message box in front, the tick does nothing and the next one looks again, so
            // the box may open at any later time.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || m_answers.isEmpty())
                return;
            // Everything is noted before the click, since the click closes the box and it may be
            // gone afterwards.
            titles << box->windowTitle();
            texts << box->text();
            defaults << (box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton);
            // The box must offer the button named here. Taking the answer off the list also moves
            // on to the next box.
            box->button(m_answers.takeFirst())->click();
            if (m_answers.isEmpty())
                m_timer.stop();
        });
        m_timer.start();
    }
    explicit BoxAnswer(QMessageBox::StandardButton answer)
        : BoxAnswer(QList<QMessageBox::StandardButton> { answer })
    {
    }
    // True once each answer has been used. It stays false when fewer boxes opened than expected,
    // which is how tests prove that no question was asked.
    bool answered() const { return m_answers.isEmpty(); }

    QStringList titles;
    QStringList texts;
    QList<QMessageBox::StandardButton> defaults;

private:
    QList<QMessageBox::StandardButton> m_answers;
    QTimer m_timer;
};

} // namespace

class tst_HistoryWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void emptyHistory();
    void everyStateShowsItsStatusAndActions_data();
    void everyStateShowsItsStatusAndActions();
    void followsAnUploadLive();
    void rowsWithoutThumbnailLineUp();
    void removingAnUploadingEntryLeavesNothingOnTheServer_data();
    void removingAnUploadingEntryLeavesNothingOnTheServer();
    void removingWhileTheUploadEndsStillTakesItDown_data();
    void removingWhileTheUploadEndsStillTakesItDown();
    void removingAsksWhileTheImageMayBeOnline_data();
    void removingAsksWhileTheImageMayBeOnline();
    void failedAfterStoringStaysDeletable();
    void refusedRemovalKeepsTheUploadingEntry();
    void resumedUploadWaitingForItsKeyIsKept();
    void survivesADamagedOrRewrittenHistoryFile();
    void openLinkWithoutABrowserSaysSo();
    void deletingNamesTheStorage_data();
    void deletingNamesTheStorage();

private:
    HistoryEntry addEntry(HistoryEntry::Status status, const QString &error = QString());
    std::pair<int, QByteArray> fetch(const QString &url);
    // Looked up on each call instead of being stored, because tests replace the window and the old
    // list goes with it.
    QListWidget *list() const { return m_window->findChild<QListWidget *>(); }

    quint16 m_gatePort = 0;
    QString m_template;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<UploadHistory> m_history;
    std::unique_ptr<FakeLinksService> m_links;
    std::unique_ptr<FaultProxy> m_proxy;
    std::unique_ptr<UploadManager> m_manager;
    // The window is deleted by hand, also in the middle of tests; the QPointer turns null then,
    // which keeps the delete in cleanup() harmless.
    QPointer<HistoryWindow> m_window;
    int m_counter = 0;
};

void tst_HistoryWindow::initTestCase()
{
    // An unset or unreadable port converts to 0, and a port without a bucket is set to 0 as well.
    // REQUIRE_STORE skips on that value.
    m_gatePort = qEnvironmentVariable("S3_GATE_PORT").toUShort();
    if (qEnvironmentVariable("S3_TEST_BUCKET").isEmpty())
        m_gatePort = 0;
    // A random 64-bit number in base 36 gives the run its own key prefix, so that objects of
    // different runs do not collide in a shared bucket.
    m_template = QStringLiteral("history-%1/").arg(QRandomGenerator::global()->generate64(), 0, 36);
}

void tst_HistoryWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_network = std::make_unique<QNetworkAccessManager>();
    m_history = std::make_unique<UploadHistory>(m_dir->filePath(QStringLiteral("history")));
    m_links = std::make_unique<FakeLinksService>();
    QVERIFY(m_links->listen());
    m_links->addDomain(QStringLiteral("go.test"));
    m_links->setApiKey(QStringLiteral("links-test-key"));
    // The port may be 0 here. The proxy still listens, and tests that would forward anything skip
    // first.
    m_proxy = std::make_unique<FaultProxy>(m_gatePort);
    QVERIFY(m_proxy->listen());
    m_manager = std::make_unique<UploadManager>(m_history.get(), m_network.get());
    // This timer drops its callback, so a failed attempt is not repeated behind a test's back.
    // Tests that want retries install a timer that fires.
    m_manager->setRetryTimer([](int, std::function<void()>) {});
    StorageConfig storage;
    // The endpoint is the proxy, not the store. For this reason entries uploaded by these tests
    // name their storage 127.0.0.1.
    storage.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(m_proxy->port());
    storage.region = QStringLiteral("us-east-1");
    storage.bucket = qEnvironmentVariable("S3_TEST_BUCKET");
    storage.accessKeyId = qEnvironmentVariable("S3_TEST_ACCESS_KEY");
    storage.secretAccessKey = qEnvironmentVariable("S3_TEST_SECRET_KEY");
    m_manager->setStorage(storage);
    LinksConfig links;
    links.apiBaseUrl = m_links->apiBaseUrl();
    links.apiKey = QStringLiteral("links-test-key");
    links.domain = QStringLiteral("go.test");
    m_manager->setLinks(links, true);
    m_window = new HistoryWindow(m_history.get(), m_manager.get());
    m_window->bringToFront();
}

void tst_HistoryWindow::cleanup()
{
    // Taken down in reverse order of creation: the window uses the manager and the history, and
    // the manager holds pointers to the history and the network.
    delete m_window;
    m_manager.reset();
    m_proxy.reset();
    m_links.reset();
    m_history.reset();
    m_network.reset();
    m_dir.reset();
}

HistoryEntry tst_HistoryWindow::addEntry(HistoryEntry::Status status, const QString &error)
{
    HistoryEntry entry;
    // Ids are cut to 12 characters: counter 1 gives "entry1abcdef", counter 10 gives
    // "entry10abcde". The counter is not reset between tests, so ids differ over the whole run.
    entry.id = QStringLiteral("entry%1abcdefg").arg(++m_counter).left(12);
    // All these entries share one creation time, so tests that expect the newest on top rely on
    // the order of adding.
    entry.created = QDateTime(QDate(2026, 3, 4), QTime(10, 0), Qt::UTC);
    entry.status = status;
    entry.error = error;
    // The endpoint stays unset, and the window then calls the storage Cellarium, whatever storage
    // the manager is set to.
    entry.objectKey = QStringLiteral("shots/%1.png").arg(entry.id);
    entry.publicUrl = QStringLiteral("https://cdn.example.org/shots/%1.png").arg(entry.id);
    entry.shortUrl = QStringLiteral("https://go.test/s%1").arg(m_counter);
    entry.bytes = 123456;
    entry.size = QSize(1920, 1080);
    m_history->add(entry);
    return entry;
}

std::pair<int, QByteArray> tst_HistoryWindow::fetch(const QString &url)
{
    QNetworkRequest request { QUrl(url) };
    // A cached copy must not stand in for an object that has been deleted from the store.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    std::unique_ptr<QNetworkReply> reply(m_network->get(request));
    (void)QTest::qWaitFor([&] { return reply->isFinished(); }, 10000);
    // Without an answer within 10 seconds the status reads 0, so a check for 404 fails instead of
    // passing by accident.
    return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
}

void tst_HistoryWindow::emptyHistory()
{
    QVERIFY(!list()->isVisible());
    auto *empty = m_window->findChild<QLabel *>();
    QVERIFY(empty->isVisible());
    QVERIFY(empty->text().startsWith(QLatin1String("Your uploads will appear here.")));
    // With no entry selected there is nothing to act on, so even Remove from List is disabled.
    for (QPushButton *each : m_window->findChildren<QPushButton *>())
        QVERIFY2(!each->isEnabled(), qPrintable(each->text()));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Upload History — Ivoreld"));
}

void tst_HistoryWindow::everyStateShowsItsStatusAndActions_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("statusLine");
    // The names are compared in the order in which findChildren returns the buttons, so a new or
    // moved button may need a change here too.
    QTest::addColumn<QStringList>("enabled");

    const QStringList always { QStringLiteral("Remove from List") };
    QTest::newRow("uploading") << int(HistoryEntry::Status::Uploading) << QString() << QStringLiteral("Uploading…")
                               << always;
    QTest::newRow("uploaded")
        << int(HistoryEntry::Status::Uploaded) << QString() << QStringLiteral("Uploaded")
        << QStringLiteral("Copy Link|Open Link|Delete from Cellarium…|Remove from List").split(QLatin1Char('|'));
    // An error on an uploaded entry explains the missing short link and takes no action away: the
    // image is online and its link can still be copied.
    QTest::newRow("uploaded without short link")
        << int(HistoryEntry::Status::Uploaded) << QStringLiteral("no domain")
        << QStringLiteral("Uploaded without a short link: no domain")
        << QStringLiteral("Copy Link|Open Link|Delete from Cellarium…|Remove from List").split(QLatin1Char('|'));
    // A failed upload can still be deleted from the storage, because the image may have arrived
    // before the failure.
    QTest::newRow("failed") << int(HistoryEntry::Status::Failed) << QStringLiteral("HTTP 403")
                            << QStringLiteral("Failed: HTTP 403")
                            << QStringLiteral("Retry|Delete from Cellarium…|Remove from List").split(QLatin1Char('|'));
    QTest::newRow("deleted") << int(HistoryEntry::Status::Deleted) << QString()
                             << QStringLiteral("Deleted from Cellarium") << always;
}

void tst_HistoryWindow::everyStateShowsItsStatusAndActions()
{
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(QString, statusLine);
    QFETCH(QStringList, enabled);
    // A second, uploaded entry below makes sure that the buttons follow the selected row and not
    // just any row in the list.
    addEntry(HistoryEntry::Status::Uploaded);
    const HistoryEntry entry = addEntry(HistoryEntry::Status(status), error);
    // A new window has to build its rows from the stored history, where the old one got them
    // through change signals.
    delete m_window;
    m_window = new HistoryWindow(m_history.get(), m_manager.get());
    m_window->show();

    QCOMPARE(list()->count(), 2);
    QListWidgetItem *item = list()->item(0); // newest first, selected
    QVERIFY(item->isSelected());
    const QStringList lines = item->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), entry.shortUrl);
    // 123456 bytes / 1024 = 120.5625, shown as 120.56 KiB.
    QVERIFY2(lines.at(1).contains(QStringLiteral("1920 × 1080  ·  120.56 KiB")), qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2), statusLine);
    QCOMPARE(item->font().strikeOut(), entry.status == HistoryEntry::Status::Deleted);
    // Only a failed entry sets a text colour of its own; the other states leave the role unset and
    // use the palette.
    QCOMPARE(item->data(Qt::ForegroundRole).isValid(), entry.status == HistoryEntry::Status::Failed);
    QVERIFY(item->data(Qt::DecorationRole).isNull()); // no thumbnail file
    QStringList actual;
    for (QPushButton *each : m_window->findChildren<QPushButton *>()) {
        if (each->isEnabled())
            actual << each->text();
    }
    QCOMPARE(actual, enabled);
}

void tst_HistoryWindow::followsAnUploadLive()
{
    REQUIRE_STORE();
    // Holding the PUT keeps the upload in its first state for as long as the checks need.
    m_proxy->holdNext(1, "PUT");
    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QCOMPARE(list()->count(), 1);
    // The link is final as soon as start() returns, before the image is stored, and the row shows
    // it from the beginning.
    QVERIFY(list()->item(0)->text().startsWith(link + QLatin1Char('\n')));
    QVERIFY(list()->item(0)->text().endsWith(QStringLiteral("\nUploading…")));
    QTRY_COMPARE(m_proxy->heldCount(), 1);
    QVERIFY(!button(m_window, QStringLiteral("Copy Link"))->isEnabled());

    m_proxy->release();
    QTRY_VERIFY(list()->item(0)->text().endsWith(QLatin1String("\nUploaded")));
    list()->setCurrentRow(0);
    // The thumbnail written meanwhile shows, centred in the fixed icon size.
    const QIcon icon = list()->item(0)->data(Qt::DecorationRole).value<QIcon>();
    QVERIFY(!icon.isNull());
    // The sizes come in device pixels: at a ratio of 2 the icon measures 224 × 144, which is 112 ×
    // 72 in the list's own units.
    QCOMPARE(icon.availableSizes().value(0) / list()->devicePixelRatioF(), QSize(112, 72));
    QVERIFY(button(m_window, QStringLiteral("Copy Link"))->isEnabled());
    button(m_window, QStringLiteral("Copy Link"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), link);
}

void tst_HistoryWindow::rowsWithoutThumbnailLineUp()
{
    // Newest first: the top row has no thumbnail, so it is also the one the list sizes rows by.
    const HistoryEntry with = addEntry(HistoryEntry::Status::Uploaded);
    // Taller than the thumbnail place, in a two-colour palette as some tools write plain images.
    QImage thumbnail(300, 600, QImage::Format_Mono);
    // Colour index 0 is magenta and the image is filled with index 0, so the whole thumbnail has
    // one colour that the pixel count below can tell from text and background.
    thumbnail.setColorTable({ QColor(Qt::magenta).rgb(), qRgb(0, 0, 0) });
    thumbnail.fill(0);
    // The folder for thumbnails may not exist yet, and save() does not create it.
    QVERIFY(QDir().mkpath(QFileInfo(m_history->thumbnailPath(with.id)).path()));
    QVERIFY(thumbnail.save(m_history->thumbnailPath(with.id)));
    addEntry(HistoryEntry::Status::Uploaded);
    // The thumbnail was written after its entry was added, so the window is rebuilt to pick the
    // file up.
    delete m_window;
    m_window = new HistoryWindow(m_history.get(), m_manager.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // The highlight and focus frame of a current row would count as ink and spoil the comparison
    // between the two rows.
    list()->setCurrentIndex(QModelIndex());
    list()->clearSelection();
    QCOMPARE(list()->count(), 2);
    QVERIFY(list()->item(0)->data(Qt::DecorationRole).isNull());
    QVERIFY(!list()->item(1)->data(Qt::DecorationRole).isNull());

    const QImage shot = list()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = shot.devicePixelRatio();
    struct Row {
        int height = 0;
        QPoint text; // the top-left corner of the text's ink, relative to the row
        int thumbnailPixels = 0;
    };
    // Measures a row on the screenshot: magenta pixels are counted as thumbnail, and anything else
    // that differs from the background is taken as text.
    const auto row = [&](int index) {
        const QRect rect = list()->visualItemRect(list()->item(index));
        // Item rectangles are in logical units while the screenshot is in device pixels, so the
        // ratio is applied here and divided out again for the text position.
        const QRect pixels(rect.topLeft() * ratio, rect.size() * ratio);
        // Sampled near the right edge at half height, which has to be free of text for the
        // measurement to hold.
        const QRgb background = shot.pixel(pixels.right() - 1, pixels.center().y());
        // Starts from the largest value so that qMin() narrows it to the leftmost and topmost ink;
        // a row without text would keep INT_MAX.
        Row found { rect.height(), QPoint(INT_MAX, INT_MAX), 0 };
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                const QRgb pixel = shot.pixel(x, y);
                if (pixel == QColor(Qt::magenta).rgb()) {
                    ++found.thumbnailPixels;
                } else if (pixel != background) {
                    found.text.setX(qMin(found.text.x(), int((x - pixels.left()) / ratio)));
                    found.text.setY(qMin(found.text.y(), int((y - pixels.top()) / ratio)));
                }
            }
        }
        return found;
    };
    const Row without = row(0);
    const Row shown = row(1);
    QCOMPARE(without.thumbnailPixels, 0);
    // All of it, 36 × 72 in its own colour: scaled down without being dithered into black and white.
    QCOMPARE(shown.thumbnailPixels, qRound(36 * 72 * ratio * ratio));
    // The row without a picture must still be as tall as the 72-pixel thumbnail place, though it
    // has no icon to give it that height.
    QVERIFY(without.height >= 72);
    QCOMPARE(without.height, shown.height);
    // The text starts to the right of the 112-pixel place in both rows, as the last comparison
    // requires equal positions.
    QVERIFY2(shown.text.x() >= 112, qPrintable(QString::number(shown.text.x())));
    QCOMPARE(without.text, shown.text);
}

void tst_HistoryWindow::removingAnUploadingEntryLeavesNothingOnTheServer_data()
{
    QTest::addColumn<bool>("holdPut");
    // The two rows stop the upload at different points: in the first the PUT has not reached the
    // store, in the second the image is stored and the Links answer is still outstanding.
    QTest::newRow("while the image is being sent") << true;
    QTest::newRow("stored, short link still being made") << false;
}

void tst_HistoryWindow::removingAnUploadingEntryLeavesNothingOnTheServer()
{
    REQUIRE_STORE();
    QFETCH(bool, holdPut);
    if (holdPut)
        m_proxy->holdNext(1, "PUT");
    else
        m_links->setAnswerDelay(800);
    // The service creates the link on arrival and holds back only the answer, so for 800 ms a link
    // exists that the manager has not heard of.
    QSignalSpy removed(m_history.get(), &UploadHistory::entryRemoved);
    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    // Copied now, because the entry that holds the key is gone by the time the store is checked.
    const QString key = m_history->find(id)->objectKey;
    if (holdPut)
        QTRY_COMPARE(m_proxy->heldCount(), 1);
    else
        QTRY_VERIFY(!m_proxy->requests("PUT").isEmpty() && m_proxy->requests("PUT").first().status == 200);
    // In both cases the short link already exists on the service at this point, so the removal has
    // a link to take back as well as an image.
    QTRY_COMPARE(m_links->links().size(), 1);

    list()->setCurrentRow(0);
    BoxAnswer answer(QMessageBox::Yes);
    button(m_window, QStringLiteral("Remove from List"))->click();
    QVERIFY(answer.answered());
    QCOMPARE(answer.titles, QStringList { QStringLiteral("Remove from List") });
    QVERIFY(answer.texts.first().startsWith(QLatin1String("Stop this upload")));
    // Lets the held PUT go after the user said Yes: an image that arrives this late must not stay
    // online either. In the second case nothing is held and this does nothing.
    m_proxy->release();

    // The entry leaves the list only after the servers have been cleaned up over the network,
    // hence the long timeout.
    QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, 15000);
    QCOMPARE(list()->count(), 0);
    QVERIFY(!m_history->find(id));
    QCOMPARE(m_proxy->requests("DELETE").size(), 1);
    // Asks the store directly, past the proxy, so the check neither appears in the proxy's log nor
    // uses up one of its rules.
    const QString direct
        = QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(m_gatePort).arg(qEnvironmentVariable("S3_TEST_BUCKET"), key);
    QCOMPARE(fetch(direct).first, 404);
    QVERIFY(m_links->links().isEmpty());
    QVERIFY(QDir(m_history->pendingDirectory()).isEmpty());
    QVERIFY(!QFile::exists(m_history->thumbnailPath(id)));
}

void tst_HistoryWindow::removingWhileTheUploadEndsStillTakesItDown_data()
{
    QTest::addColumn<bool>("linkFails");
    QTest::addColumn<int>("endedAs");
    QTest::newRow("finished during the question") << false << int(HistoryEntry::Status::Uploaded);
    QTest::newRow("failed during the question, image stored") << true << int(HistoryEntry::Status::Failed);
}

void tst_HistoryWindow::removingWhileTheUploadEndsStillTakesItDown()
{
    // The question says that whatever reached the server is deleted; the upload ends while it is
    // open. The Yes that follows must still take the image (and its short link) down: once the
    // entry is gone, nothing else could.
    REQUIRE_STORE();
    QFETCH(bool, linkFails);
    QFETCH(int, endedAs);
    if (linkFails) {
        // Retries fire from the event loop without the usual wait, so the four attempts are over
        // quickly while the question is still open.
        m_manager->setRetryTimer([](int, std::function<void()> fire) { QTimer::singleShot(0, std::move(fire)); });
        // Four errors match the four attempts an upload gets; with fewer, the link would be made
        // in the end and the upload would not fail.
        m_links->failNext(4, 503);
    }
    m_proxy->holdNext(1, "PUT");
    QSignalSpy removed(m_history.get(), &UploadHistory::entryRemoved);
    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    const QString key = m_history->find(id)->objectKey;
    QTRY_COMPARE(m_proxy->heldCount(), 1);
    const QString direct
        = QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(m_gatePort).arg(qEnvironmentVariable("S3_TEST_BUCKET"), key);

    // Once the question is up, the upload is let go; Yes comes only after it has ended.
    QString asked;
    bool answered = false;
    QTimer answer;
    answer.setInterval(20);
    // Runs inside the modal box's event loop. The first tick that sees the box lets the upload go,
    // and later ticks wait for its end before saying Yes.
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The stored text doubles as a flag, so the release happens once.
        if (asked.isEmpty()) {
            asked = box->text();
            m_proxy->release();
        }
        const HistoryEntry *entry = m_history->find(id);
        // Looks the entry up again on each tick, since the history may replace it while the upload
        // moves on.
        if (entry && entry->status == HistoryEntry::Status(endedAs)) {
            // Flag and timer are settled before the click, which closes the box and lets the
            // blocked click below return.
            answered = true;
            answer.stop();
            box->button(QMessageBox::Yes)->click();
        }
    });
    answer.start();
    list()->setCurrentRow(0);
    button(m_window, QStringLiteral("Remove from List"))->click();
    QVERIFY(answered);
    QVERIFY(asked.startsWith(QLatin1String("Stop this upload")));
    // One PUT answered with 200 shows that the image really was online before the removal, so the
    // later 404 means it was deleted.
    QCOMPARE(m_proxy->requests("PUT").size(), 1);
    QCOMPARE(m_proxy->requests("PUT").first().status, 200);
    QCOMPARE(m_links->links().size(), linkFails ? 0 : 1);

    QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, 15000);
    QVERIFY(!m_history->find(id));
    QCOMPARE(m_proxy->requests("DELETE").size(), 1);
    QCOMPARE(fetch(direct).first, 404);
    QVERIFY(m_links->links().isEmpty());
    QVERIFY(QDir(m_history->pendingDirectory()).isEmpty());
}

void tst_HistoryWindow::removingAsksWhileTheImageMayBeOnline_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("question"); // empty: removed without asking
    QTest::newRow("uploaded") << int(HistoryEntry::Status::Uploaded)
                              << QStringLiteral("Remove this upload from the list? The image stays online; use Delete "
                                                "from Cellarium to take it down.");
    QTest::newRow("failed") << int(HistoryEntry::Status::Failed)
                            << QStringLiteral("Remove this upload from the list? It may have reached Cellarium before "
                                              "it failed; use Delete from Cellarium to take it down.");
    QTest::newRow("deleted") << int(HistoryEntry::Status::Deleted) << QString();
}

// Cancel comes first and must leave the entry in place; only then does Yes remove it. A deleted
// entry has nothing online and skips the question.
void tst_HistoryWindow::removingAsksWhileTheImageMayBeOnline()
{
    QFETCH(int, status);
    QFETCH(QString, question);
    const HistoryEntry entry = addEntry(HistoryEntry::Status(status), QStringLiteral("HTTP 500"));
    QCOMPARE(list()->count(), 1);
    list()->setCurrentRow(0);
    if (!question.isEmpty()) {
        BoxAnswer answer(QMessageBox::Cancel);
        button(m_window, QStringLiteral("Remove from List"))->click();
        QVERIFY(answer.answered());
        QCOMPARE(answer.titles, QStringList { QStringLiteral("Remove from List") });
        QCOMPARE(answer.texts, QStringList { question });
        // Yes is the default even though the image stays online, because this step changes only
        // the list.
        QCOMPARE(answer.defaults, QList<QMessageBox::StandardButton> { QMessageBox::Yes });
        QVERIFY(m_history->find(entry.id));
        QCOMPARE(list()->count(), 1);
    }
    {
        BoxAnswer answer(QMessageBox::Yes);
        button(m_window, QStringLiteral("Remove from List"))->click();
        // Without a question no box opens, so the prepared answer stays unused and answered() is
        // false. One comparison covers both cases.
        QCOMPARE(answer.answered(), !question.isEmpty());
    }
    QVERIFY(!m_history->find(entry.id));
    QCOMPARE(list()->count(), 0);
    // Removing the last entry brings the text for an empty history back.
    QVERIFY(m_window->findChild<QLabel *>()->isVisible());
}

void tst_HistoryWindow::failedAfterStoringStaysDeletable()
{
    // The image is stored, but its short link cannot be made on any of the four attempts: the
    // upload ends failed with its object online, where removing it must not leave it unnoticed.
    REQUIRE_STORE();
    m_manager->setRetryTimer([](int, std::function<void()> fire) { QTimer::singleShot(0, std::move(fire)); });
    m_links->failNext(4, 503);
    QSignalSpy failed(m_manager.get(), &UploadManager::failed);
    const auto [id, link] = m_manager->start(testImage(), ImageFormat::Png, 90, m_template, QString());
    QTRY_VERIFY_WITH_TIMEOUT(m_history->find(id)->status == HistoryEntry::Status::Failed, 15000);
    // The signal is sent for each attempt, not just for the final one. Its third argument tells
    // whether another try follows, and it must be false on the last.
    QCOMPARE(failed.size(), 4);
    QVERIFY(!failed.last().at(2).toBool());
    // The retries concern the short link alone; the stored image is not sent again.
    QCOMPARE(m_proxy->requests("PUT").size(), 1);
    const QString direct = QStringLiteral("http://127.0.0.1:%1/%2/%3")
                               .arg(m_gatePort)
                               .arg(qEnvironmentVariable("S3_TEST_BUCKET"), m_history->find(id)->objectKey);
    // Confirms that the failed entry really has an object online, without which the 404 at the end
    // would prove nothing.
    QCOMPARE(fetch(direct).first, 200);

    list()->setCurrentRow(0);
    {
        // Cancelled on purpose: the entry has to stay for the deletion that follows, and the
        // question must point to that way out.
        BoxAnswer answer(QMessageBox::Cancel);
        button(m_window, QStringLiteral("Remove from List"))->click();
        QVERIFY(answer.answered());
        QCOMPARE(answer.titles, QStringList { QStringLiteral("Remove from List") });
        // The storage set up here is named by its host.
        QVERIFY(answer.texts.first().contains(QLatin1String("Delete from 127.0.0.1")));
    }
    QVERIFY(m_history->find(id));
    QVERIFY(button(m_window, QStringLiteral("Delete from 127.0.0.1…"))->isEnabled());
    {
        BoxAnswer answer(QMessageBox::Yes);
        button(m_window, QStringLiteral("Delete from 127.0.0.1…"))->click();
        QVERIFY(answer.answered());
        QCOMPARE(answer.titles, QStringList { QStringLiteral("Delete from 127.0.0.1") });
    }
    // Deleting keeps the entry in the list with a new status, unlike Remove from List.
    QTRY_VERIFY_WITH_TIMEOUT(m_history->find(id)->status == HistoryEntry::Status::Deleted, 15000);
    QCOMPARE(fetch(direct).first, 404);
    QVERIFY(list()->item(0)->text().endsWith(QLatin1String("\nDeleted from 127.0.0.1")));
}

void tst_HistoryWindow::refusedRemovalKeepsTheUploadingEntry()
{
    // An entry left uploading by an earlier run, with a key that may not delete: what it sent
    // cannot be taken back, so it stays listed and the window says why.
    StorageConfig uploadOnly;
    uploadOnly.endpoint = QStringLiteral("https://s.example.org");
    uploadOnly.region = QStringLiteral("r");
    uploadOnly.bucket = QStringLiteral("b");
    uploadOnly.accessKeyId = QStringLiteral("a");
    uploadOnly.secretAccessKey = QStringLiteral("s");
    // This flag makes the refusal happen locally, so the test needs no store and the example
    // endpoint is not meant to be reached.
    uploadOnly.canDelete = false;
    m_manager->setStorage(uploadOnly);
    const HistoryEntry entry = addEntry(HistoryEntry::Status::Uploading);
    list()->setCurrentRow(0);
    // Yes answers the question whether to stop the upload, and Ok closes the message that explains
    // the refusal.
    BoxAnswer answers({ QMessageBox::Yes, QMessageBox::Ok });
    button(m_window, QStringLiteral("Remove from List"))->click();
    // Waits with QTRY because the second box may open after the click has returned.
    QTRY_VERIFY(answers.answered());
    QCOMPARE(answers.titles, QStringList({ QStringLiteral("Remove from List"), QStringLiteral("Could Not Delete") }));
    // The message says Cellarium although the manager now points elsewhere: the entry has no
    // endpoint recorded.
    QVERIFY(answers.texts.at(1).startsWith(QLatin1String("This Cellarium access key may only upload")));
    QVERIFY(m_history->find(entry.id));
    QCOMPARE(list()->count(), 1);
}

void tst_HistoryWindow::resumedUploadWaitingForItsKeyIsKept()
{
    // Left uploading by an earlier run, which may have stored it: now resumed, it waits for the
    // secret. Removing it cannot take back what may be online, so it stays and the window says why.
    HistoryEntry entry = addEntry(HistoryEntry::Status::Uploading);
    QDir().mkpath(m_history->pendingDirectory());
    // The copy of the image waiting in the pending directory is what a resumed upload would send.
    entry.pendingPath = m_history->pendingDirectory() + QLatin1Char('/') + entry.id + QStringLiteral(".png");
    QVERIFY(testImage().save(entry.pendingPath));
    // The history got its entry before the path was set, so the change has to be handed over
    // explicitly.
    m_history->update(entry);
    StorageConfig noSecret;
    noSecret.endpoint = QStringLiteral("https://s.example.org");
    noSecret.region = QStringLiteral("r");
    noSecret.bucket = QStringLiteral("b");
    // The secret is left out, so requests cannot be signed: the upload can wait but neither send
    // nor delete.
    noSecret.accessKeyId = QStringLiteral("a");
    m_manager->setStorage(noSecret);
    m_manager->resumeInterrupted();

    list()->setCurrentRow(0);
    BoxAnswer answers({ QMessageBox::Yes, QMessageBox::Ok });
    button(m_window, QStringLiteral("Remove from List"))->click();
    QTRY_VERIFY(answers.answered());
    // value() gives an empty string when there was no second box, so the comparison fails with a
    // readable message.
    QCOMPARE(answers.titles.value(1), QStringLiteral("Could Not Delete"));
    QVERIFY(m_history->find(entry.id));
    // The waiting copy must survive the refused removal, or the upload would have nothing left to
    // send.
    QVERIFY(QFile::exists(entry.pendingPath));
}

void tst_HistoryWindow::survivesADamagedOrRewrittenHistoryFile()
{
    addEntry(HistoryEntry::Status::Uploaded);
    const QString path = m_history->directory() + QStringLiteral("/history.json");
    QVERIFY(QFile::exists(path));
    // Another process scribbles over the file while the window is open.
    for (const QByteArray &garbage : { QByteArray("{\"entries\": [ {\"id\": 5"), QByteArray(4096, '\0'),
             QByteArray("{\"version\":1,\"entries\":[{\"id\":\"zzzzzzzzzzzz\",\"status\":\"uploaded\"}]}") }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(garbage);
        file.close();
        // Adding after the damage makes the history write again. What the window holds in memory
        // counts, not what the file says.
        const HistoryEntry added = addEntry(HistoryEntry::Status::Failed, QStringLiteral("x"));
        // The item keeps the entry's id under this role; the text alone would not identify the
        // row.
        QCOMPARE(list()->item(0)->data(Qt::UserRole + 1).toString(), added.id);
        list()->setCurrentRow(0);
        BoxAnswer answer(QMessageBox::Yes);
        button(m_window, QStringLiteral("Remove from List"))->click();
        QVERIFY(answer.answered());
        QVERIFY(!m_history->find(added.id));
    }
    // Each round adds an entry and removes it again, so the very first one is left. The foreign
    // entry from the file must not have slipped in.
    QCOMPARE(list()->count(), 1);
    QVERIFY(list()->item(0)->text().endsWith(QLatin1String("Uploaded")));
    // The window's view and the file agree again after its next change.
    UploadHistory reread(m_history->directory());
    // A second history reads the same directory from disk, which shows that the last change
    // replaced the damaged content.
    QCOMPARE(reread.entries().size(), 1);
}

void tst_HistoryWindow::deletingNamesTheStorage_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("name");

    QTest::newRow("the maker's") << QString(QStringLiteral("https://us-east-1.cellarium.") + setup::makerDomain())
                                 << QStringLiteral("Cellarium");
    // Entries without an endpoint are attributed to Cellarium, so they keep a usable button.
    QTest::newRow("recorded before endpoints were") << QString() << QStringLiteral("Cellarium");
    // The name is the bare host: the scheme, the port 9000 and the path are dropped.
    QTest::newRow("another service") << QStringLiteral("https://s3.eu-central.example.net:9000/prefix")
                                     << QStringLiteral("s3.eu-central.example.net");
    // This host ends with the maker's domain as plain text but not at a dot, so it belongs to
    // someone else. Comparing endings without the dot would wrongly name it Cellarium.
    QTest::newRow("a look-alike of the maker's")
        << QString(QStringLiteral("https://cellarium.not") + setup::makerDomain())
        << QString(QStringLiteral("cellarium.not") + setup::makerDomain());
}

void tst_HistoryWindow::deletingNamesTheStorage()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, name);
    HistoryEntry entry;
    entry.id = QStringLiteral("named0000001");
    entry.created = QDateTime(QDate(2026, 3, 4), QTime(10, 0), Qt::UTC);
    entry.status = HistoryEntry::Status::Uploaded;
    entry.endpoint = endpoint;
    entry.objectKey = QStringLiteral("shots/named.png");
    entry.publicUrl = QStringLiteral("https://cdn.example.org/shots/named.png");
    m_history->add(entry);
    list()->setCurrentRow(0);
    QPushButton *remove = button(m_window, QStringLiteral("Delete from %1…").arg(name));
    QVERIFY2(remove && remove->isEnabled(), qPrintable(name));
    // Both boxes are cancelled: the entry must still be there for the second question, and no
    // request goes to the made-up endpoint.
    BoxAnswer answer({ QMessageBox::Cancel, QMessageBox::Cancel });
    remove->click();
    button(m_window, QStringLiteral("Remove from List"))->click();
    QVERIFY(answer.answered());
    QCOMPARE(answer.titles,
        (QStringList { QStringLiteral("Delete from %1").arg(name), QStringLiteral("Remove from List") }));
    QCOMPARE(answer.texts.first(),
        QStringLiteral("Delete this image from %1? Anyone with the link will no longer see it.").arg(name));
    QVERIFY(answer.texts.last().contains(QStringLiteral("use Delete from %1 to take it down").arg(name)));
}

void tst_HistoryWindow::openLinkWithoutABrowserSaysSo()
{
    // A system with nothing that opens web pages: no opener on the path and no browser named.
    QTemporaryDir emptyPath;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(emptyPath.path()));
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    // Restores the path even when a failed check leaves the function early, so that later tests
    // find their programs again.
    const auto restore = qScopeGuard([path] { qputenv("PATH", path); });
    const HistoryEntry entry = addEntry(HistoryEntry::Status::Uploaded);
    list()->setCurrentRow(0);
    // Emptied first, so that the link found there at the end must have come from the window.
    QGuiApplication::clipboard()->clear();
    BoxAnswer answer(QMessageBox::Ok);
    // The failed attempt to open the link logs a warning. Naming it here keeps it out of the
    // output, and the test fails if it does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("browser|openUrl")));
    button(m_window, QStringLiteral("Open Link"))->click();
    QVERIFY(answer.answered());
    QCOMPARE(answer.titles, QStringList { QStringLiteral("Could Not Open Link") });
    QCOMPARE(answer.texts,
        QStringList { QStringLiteral("No web browser was found to open %1. The link is on the clipboard: paste it into "
                                     "your browser.")
                          .arg(entry.shortUrl) });
    // The short link is what gets copied, not the longer public address of the image.
    QCOMPARE(QGuiApplication::clipboard()->text(), entry.shortUrl);
}

// Creates the QApplication that the widgets need before any test runs. The moc file is included
// because the test class with its Q_OBJECT is declared in a source file, not in a header.
QTEST_MAIN(tst_HistoryWindow)
#include "tst_HistoryWindow.moc"
