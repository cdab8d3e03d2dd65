// The first-run wizard in this process, driven through its own widgets: which page follows which,
// what Finish hands over, the storage test against the signature-checking S3 server and the Links
// key check against the stand-in Links service.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWizardPage>
#include <functional>
#include <memory>

#include "dialogs/OnboardingWizard.h"
#include "platform/Appearance.h"
#include "platform/Autostart.h"
#include "platform/Platform.h"
#include "settings/MakerAddresses.h"
#include "settings/SecretKeys.h"
#include "settings/SetupFile.h"
#include "support/FakeLinksService.h"
#include "support/RequireStore.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;
using Secrets = QMap<QString, QString>;

namespace
{

// Runs `act` on the next modal window, from inside the event loop that shows it, as long as the
// returned watch exists.
std::unique_ptr<QTimer> whenModal(std::function<void(QWidget *)> act)
{
    // A dialog opened with exec() blocks its caller but keeps delivering timer events, so polling
    // every 20 ms can reach it. The watch therefore has to be created before the call that opens
    // the dialog and kept in a named variable: a discarded return value destroys the timer at once
    // and nothing answers the dialog.
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(20);
    // The lambda holds a plain pointer to the timer, because capturing the owner would make the
    // timer keep itself alive. The pointer cannot dangle, since the connection ends together with
    // the timer that sends the signal.
    QObject::connect(timer.get(), &QTimer::timeout, [watch = timer.get(), act] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // Stopping first makes the watch act once, even if act runs an event loop of its own
            // while the window is still up. It also leaves a trace: an inactive watch means that a
            // modal window was seen.
            watch->stop();
            act(modal);
        }
    });
    timer->start();
    return timer;
}

// Needs at least one standard domain, because constFirst() has no valid result on an empty list.
QString firstStandardDomain()
{
    return maker::standardLinkDomains().constFirst();
}

// Builds a setup file that holds just the requested sections. A section that is not wanted is left
// out entirely rather than written empty, as the tests look at which wizard pages are skipped for
// sections that are present.
QByteArray setupFile(bool storage, bool links)
{
    QJsonObject top { { QStringLiteral("type"), QStringLiteral("ivoreld.setup") }, { QStringLiteral("version"), 1 },
        { QStringLiteral("name"), QStringLiteral("Team") } };
    if (storage)
        top.insert(QStringLiteral("storage"),
            QJsonObject { { QStringLiteral("endpoint"),
                              QString(QStringLiteral("https://eu-2.cellarium.") + setup::makerDomain()) },
                { QStringLiteral("region"), QStringLiteral("eu-2") },
                { QStringLiteral("bucket"), QStringLiteral("team-shots") },
                { QStringLiteral("accessKeyId"), QStringLiteral("AKIDTEAM") },
                { QStringLiteral("secretAccessKey"), QStringLiteral("imported-secret") } });
    if (links)
        top.insert(QStringLiteral("links"),
            QJsonObject { { QStringLiteral("token"), QStringLiteral("imported-token") },
                { QStringLiteral("domain"), QStringLiteral("go.example.org") } });
    return QJsonDocument(top).toJson();
}

// Recognises an error by its colour: the name of the Bad tone, in the #rrggbb form, must occur in
// the label's own style sheet. A colour set through a palette or a parent's style sheet would not
// be noticed.
bool hasBadTone(const QLabel *label)
{
    return label->styleSheet().contains(appearance::color(appearance::Tone::Bad).name());
}

} // namespace

// Each test builds its own wizard, finds widgets by their visible text and reads the outcome from
// the completed signal, whose first argument is the AppSettings and whose second is the map of
// secrets. The lookup helpers return null when no text matches, so rewording a label or button in
// the wizard means changing the text here too.
class tst_OnboardingWizard : public QObject
{
    Q_OBJECT

private:
    test::TestEnvironment m_home;
    // Shared by the wizards of all tests, which get a plain pointer to it. As a member it outlives
    // each of them, since they are locals of the test methods.
    QNetworkAccessManager m_network;
    // Port of the local storage server. Zero means there is none to test against.
    quint16 m_gatePort = 0;

    std::unique_ptr<OnboardingWizard> wizard(
        const AppSettings &settings = AppSettings(), OnboardingWizard::Capture capture = {})
    {
        auto made = std::make_unique<OnboardingWizard>(settings, capture, &m_network);
        // The unique_ptr owns the wizard. If closing it also deleted it, Finish would lead to a
        // second deletion, and the tests could not look at the wizard afterwards.
        made->setAttribute(Qt::WA_DeleteOnClose, false);
        // Showing the wizard makes it enter its start page. Before that, currentId() is -1 and
        // checks of visibility or focus would mean nothing.
        made->show();
        return made;
    }
    template <typename T> static T *field(QWidget *wizard, const QString &label)
    {
        // The field is the buddy of its form label.
        for (QLabel *candidate : wizard->findChildren<QLabel *>()) {
            // The whole text is compared, colon included, so "Domain:" does not match "Custom
            // domain:". The search covers all pages and the first match wins, so a label text with
            // a buddy should be unique in the wizard. A buddy of another type than T gives null.
            if (candidate->text() == label && candidate->buddy())
                return qobject_cast<T *>(candidate->buddy());
        }
        return nullptr;
    }
    static QLineEdit *line(QWidget *wizard, const QString &label) { return field<QLineEdit>(wizard, label); }
    static QLabel *resultOn(OnboardingWizard &wizard, int page)
    {
        // The plain-text label of the page that reports outcomes.
        for (QLabel *label : wizard.page(page)->findChildren<QLabel *>()) {
            // Both properties are needed to tell the result label from ordinary captions, which
            // are normally left at automatic text format. The & binds tighter than &&, so the flag
            // test needs no parentheses of its own.
            if (label->textFormat() == Qt::PlainText && label->textInteractionFlags() & Qt::TextSelectableByMouse)
                return label;
        }
        return nullptr;
    }
    static QPushButton *button(OnboardingWizard &wizard, int page, const QString &text)
    {
        // Only the given page is searched, and text() includes any mnemonic ampersand, so the text
        // passed in must match the button's label character for character.
        for (QPushButton *candidate : wizard.page(page)->findChildren<QPushButton *>()) {
            if (candidate->text() == text)
                return candidate;
        }
        return nullptr;
    }
    QString writeFile(const QByteArray &content)
    {
        QFile file(m_home.home() + QStringLiteral("/team-%1.ivoreld").arg(QDateTime::currentMSecsSinceEpoch()));
        // An empty result stands for a file that could not be opened or was written only in part.
        // On success the file is closed, and so flushed, when the local QFile goes out of scope,
        // before the caller imports it.
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() ? file.fileName() : QString();
    }
    // Presses Next to the end; the ids of the pages passed, from the current one.
    static QList<int> walkToEnd(OnboardingWizard &wizard)
    {
        QList<int> visited { wizard.currentId() };
        // nextId() is asked again on each page, since the route depends on what was imported. With
        // only storage imported, a walk from the setup file page gives SetupFilePage, LinksPage,
        // FinishPage. The loop relies on each page letting next() through; a page that refused
        // would keep it running.
        while (wizard.nextId() != -1) {
            wizard.next();
            visited << wizard.currentId();
        }
        return visited;
    }
    // Finish, answering a question that may come up; the title of that question, if any.
    static QString finish(OnboardingWizard &wizard)
    {
        // Declared before the watch, which writes to it by reference, so that it is destroyed
        // after the watch.
        QString asked;
        const auto watch = whenModal([&asked](QWidget *modal) {
            asked = modal->windowTitle();
            // Rejecting is the cautious answer: an imported setup file is kept, and a plain
            // message is just dismissed. The watch stops after one window, so only the first
            // question is answered and reported.
            qobject_cast<QDialog *>(modal)->reject();
        });
        // Called directly instead of clicking Finish. The watch is already running, so a dialog
        // that blocks inside accept() is answered there and control comes back.
        wizard.accept();
        // Give a question that Finish might ask time to appear.
        QTest::qWait(200);
        return asked;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_home.applyToThisProcess();
        test::TestEnvironment::setApplicationIdentity();
        // toUShort() gives 0 when the variable is unset, is not a number or exceeds 65535, which
        // matches the meaning of "no server".
        m_gatePort = qEnvironmentVariable("S3_GATE_PORT").toUShort();
        // A port alone is not enough: the storage test also types the bucket name from this
        // variable, so without it the port is dropped.
        if (qEnvironmentVariable("S3_TEST_BUCKET").isEmpty())
            m_gatePort = 0;
    }

    void pageOrderFollowsTheImportedSections_data()
    {
        // The two flags give four rows. Each page list starts at SetupFilePage because the test
        // records its walk from there, and each imported section removes its own page from the
        // route.
        QTest::addColumn<bool>("storage");
        QTest::addColumn<bool>("links");
        QTest::addColumn<QList<int>>("pages");
        QTest::addColumn<QString>("result");
        using W = OnboardingWizard;
        QTest::newRow("nothing imported")
            << false << false << QList<int> { W::SetupFilePage, W::StoragePage, W::LinksPage, W::FinishPage }
            << QString();
        QTest::newRow("storage only")
            << true << false << QList<int> { W::SetupFilePage, W::LinksPage, W::FinishPage }
            << QStringLiteral("Cellarium is set up. Next, you can add Links for short links. Choose Next to continue.");
        QTest::newRow("links only") << false << true << QList<int> { W::SetupFilePage, W::StoragePage, W::FinishPage }
                                    << QStringLiteral("Links is set up. Next, add the Cellarium bucket your "
                                                      "screenshots are uploaded to. Choose Next to continue.");
        QTest::newRow("both") << true << true << QList<int> { W::SetupFilePage, W::FinishPage }
                              << QStringLiteral("Cellarium and Links are set up. Choose Next to continue.");
    }

    void pageOrderFollowsTheImportedSections()
    {
        QFETCH(bool, storage);
        QFETCH(bool, links);
        QFETCH(QList<int>, pages);
        QFETCH(QString, result);
        auto shown = wizard();
        // Both ways onward start here. With an import, importFile() moves on to the setup file
        // page; without one, a single next() does, so the walk below starts from the same page in
        // every row.
        QCOMPARE(shown->currentId(), int(OnboardingWizard::WelcomePage));
        QCOMPARE(shown->nextId(), int(OnboardingWizard::SetupFilePage));
        const bool importing = storage || links;
        QString path;
        if (importing) {
            path = writeFile(setupFile(storage, links));
            const auto watch = whenModal([](QWidget *review) {
                QCOMPARE(review->windowTitle(), QStringLiteral("Import Setup File"));
                qobject_cast<QDialog *>(review)->accept();
            });
            // From the welcome page: the wizard first moves to the setup file page.
            shown->importFile(path);
            // Shows that the review dialog really came up and was answered. Without this check, an
            // import that skipped the review could pass unnoticed.
            QVERIFY(!watch->isActive());
        } else {
            shown->next();
        }
        QCOMPARE(walkToEnd(*shown), pages);
        QCOMPARE(resultOn(*shown, OnboardingWizard::SetupFilePage)->text(), result);

        // The spy records only what is emitted after it exists, so it has to be in place before
        // Finish.
        QSignalSpy completed(shown.get(), &OnboardingWizard::completed);
        // Finish offers to delete an imported file, and only then.
        QCOMPARE(finish(*shown), importing ? QStringLiteral("Delete the Setup File?") : QString());
        QCOMPARE(completed.size(), 1);
        const auto settings = completed.at(0).at(0).value<AppSettings>();
        const auto secrets = completed.at(0).at(1).value<Secrets>();
        QCOMPARE(settings.storageBucket, storage ? QStringLiteral("team-shots") : QString());
        // Without an imported domain the wizard hands over the first standard domain rather than
        // an empty one.
        QCOMPARE(settings.linksDomain, links ? QStringLiteral("go.example.org") : firstStandardDomain());
        // value() returns an empty string for a missing entry, so this accepts an absent secret as
        // well as an empty one. The stricter comparison of the whole map is made in
        // finishHandsOverWhatWasTyped.
        QCOMPARE(secrets.value(QLatin1String(secret::kStorageSecretKey)),
            storage ? QStringLiteral("imported-secret") : QString());
        QCOMPARE(
            secrets.value(QLatin1String(secret::kLinksApiKey)), links ? QStringLiteral("imported-token") : QString());
        // The features follow the imported sections: a storage section turns on uploading and a
        // links section turns on short links, independently of each other.
        QCOMPARE(settings.uploadAfterCapture, storage);
        QCOMPARE(settings.linksEnabled, links);
        if (importing)
            QVERIFY(QFile::exists(path)); // "Keep" was chosen
    }

    void finishHandsOverWhatWasTyped_data()
    {
        QTest::addColumn<QStringList>("typed"); // bucket, access key id, secret, Links key
        QTest::addColumn<bool>("copyBefore");
        QTest::addColumn<bool>("upload");
        // The expected value follows one rule: copying is on if it was on before or if uploading
        // is off. An upload row that starts with copying off therefore expects false, while a row
        // without uploading expects true from the same start.
        QTest::addColumn<bool>("copy");
        QTest::addColumn<bool>("links");
        QTest::addColumn<QString>("summary");
        const QString saved = QStringLiteral(
            "<p>Captures will be saved and copied to your clipboard. Set up uploading any time under Settings.</p>");
        const QString direct
            = QStringLiteral("<p>Captures will be uploaded and their direct link copied to your clipboard.</p>");
        const QString shortLink = QStringLiteral("<p>Captures will be uploaded and a short link on %1 copied to "
                                                 "your clipboard.</p>")
                                      .arg(firstStandardDomain());
        QTest::newRow("nothing") << QStringList { {}, {}, {}, {} } << false << false << true << false << saved;
        QTest::newRow("blanks only") << QStringList { QStringLiteral("  "), {}, QStringLiteral(" "),
            QStringLiteral(" ") } << false
                                     << false << true << false << saved;
        // Uploading needs the bucket and the secret; the summary also wants the key id.
        QTest::newRow("no access key id") << QStringList { QStringLiteral("b"), {}, QStringLiteral("s"), {} } << false
                                          << true << false << false << saved;
        // The spaces around the bucket check trimming: " b " must arrive in the settings as "b".
        QTest::newRow("storage") << QStringList { QStringLiteral(" b "), QStringLiteral("k"), QStringLiteral("s"), {} }
                                 << false << true << false << false << direct;
        QTest::newRow("storage, copy kept on")
            << QStringList { QStringLiteral("b"), QStringLiteral("k"), QStringLiteral("s"), {} } << true << true << true
            << false << direct;
        QTest::newRow("storage and links")
            << QStringList { QStringLiteral("b"), QStringLiteral("k"), QStringLiteral("s"), QStringLiteral(" key ") }
            << false << true << false << true << shortLink;
        // A Links key alone switches Links on, yet the summary promises no short link, because
        // nothing is uploaded that a link could point to.
        QTest::newRow("links only") << QStringList { {}, {}, {}, QStringLiteral("key") } << false << false << true
                                    << true << saved;
    }

    void finishHandsOverWhatWasTyped()
    {
        QFETCH(QStringList, typed);
        QFETCH(bool, copyBefore);
        QFETCH(bool, upload);
        QFETCH(bool, copy);
        QFETCH(bool, links);
        QFETCH(QString, summary);
        AppSettings before;
        before.copyImageToClipboard = copyBefore;
        // Uploading and Links start switched on, so the rows that expect them off prove that
        // Finish turns them off when the fields are blank, rather than leaving a default alone.
        before.uploadAfterCapture = true;
        before.linksEnabled = true;
        auto shown = wizard(before);
        // Two steps lead from the welcome page past the setup file page to storage. Nothing is
        // imported, so the storage and Links pages are both on the route.
        shown->next();
        shown->next();
        line(shown.get(), QStringLiteral("Bucket:"))->setText(typed.at(0));
        line(shown.get(), QStringLiteral("Access key ID:"))->setText(typed.at(1));
        line(shown.get(), QStringLiteral("Secret access key:"))->setText(typed.at(2));
        shown->next();
        line(shown.get(), QStringLiteral("API key:"))->setText(typed.at(3));
        shown->next();
        QCOMPARE(shown->currentId(), int(OnboardingWizard::FinishPage));
        QLabel *summaryLabel = nullptr;
        for (QLabel *label : shown->page(OnboardingWizard::FinishPage)->findChildren<QLabel *>()) {
            // The summary is recognised by its leading paragraph tag. If several labels had one,
            // the last would be taken.
            if (label->text().startsWith(QLatin1String("<p>")))
                summaryLabel = label;
        }
        QVERIFY(summaryLabel);
        QCOMPARE(summaryLabel->text(), summary);

        QSignalSpy completed(shown.get(), &OnboardingWizard::completed);
        // No question is expected: there is no setup file to delete, and the start-at-login entry
        // can be written.
        QCOMPARE(finish(*shown), QString());
        QCOMPARE(completed.size(), 1);
        const auto settings = completed.at(0).at(0).value<AppSettings>();
        const auto secrets = completed.at(0).at(1).value<Secrets>();
        QCOMPARE(settings.uploadAfterCapture, upload);
        QCOMPARE(settings.copyImageToClipboard, copy);
        QCOMPARE(settings.linksEnabled, links);
        QVERIFY(settings.onboardingDone);
        QCOMPARE(settings.storageBucket, typed.at(0).trimmed());
        // The complete maps are compared, so a blank secret must be absent and not stored as an
        // empty string. Typing " " gives no entry, while " key " gives "key".
        Secrets expected;
        if (!typed.at(2).trimmed().isEmpty())
            expected.insert(QLatin1String(secret::kStorageSecretKey), typed.at(2).trimmed());
        if (!typed.at(3).trimmed().isEmpty())
            expected.insert(QLatin1String(secret::kLinksApiKey), typed.at(3).trimmed());
        QCOMPARE(secrets, expected);
        // Everything else comes through untouched.
        AppSettings rest = settings;
        // The fields the wizard may change are set back to their old values, then the whole
        // structure is compared, so a change to any other compared field fails. A further setting
        // that the wizard is meant to change has to be added to this list.
        rest.storageBucket = before.storageBucket;
        rest.storageAccessKeyId = before.storageAccessKeyId;
        rest.uploadAfterCapture = before.uploadAfterCapture;
        rest.copyImageToClipboard = before.copyImageToClipboard;
        rest.linksEnabled = before.linksEnabled;
        rest.linksDomain = before.linksDomain;
        rest.onboardingDone = before.onboardingDone;
        QCOMPARE(rest, before);
    }

    void finishSwitchesStartAtLogin_data()
    {
        QTest::addColumn<bool>("enabledBefore");
        QTest::addColumn<bool>("checked");
        QTest::newRow("turned on") << false << true;
        QTest::newRow("turned off") << true << false;
        QTest::newRow("left off") << false << false;
    }

    void finishSwitchesStartAtLogin()
    {
        QFETCH(bool, enabledBefore);
        QFETCH(bool, checked);
        // The previous state is set up before the wizard exists, so the "turned off" row starts
        // with a real entry that Finish has to remove.
        QVERIFY(autostart::setEnabled(enabledBefore));
        auto shown = wizard();
        // findChild() returns the first check box of the whole wizard. The text comparison that
        // follows makes sure it is the intended one.
        auto *box = shown->findChild<QCheckBox *>();
        QCOMPARE(box->text(), QStringLiteral("Start Ivoreld when you log in"));
        QVERIFY(box->isChecked()); // on by default, whatever was there before
        box->setChecked(checked);
        walkToEnd(*shown);
        QCOMPARE(finish(*shown), QString());
        QCOMPARE(QFile::exists(autostart::linuxEntryPath()), checked);
        if (checked) {
            QFile entry(autostart::linuxEntryPath());
            QVERIFY(entry.open(QIODevice::ReadOnly));
            // The trailing newline pins the option as the last argument on its line of the entry.
            QVERIFY(entry.readAll().contains(" --background\n"));
        }
    }

    void failedStartAtLoginIsReportedAndFinishGoesOn()
    {
        QVERIFY(autostart::setEnabled(false));
        // A file where the autostart folder belongs: the entry cannot be written.
        const QString folder = QFileInfo(autostart::linuxEntryPath()).absolutePath();
        // The folder, with whatever it holds, gives way to a regular file of the same name, so
        // neither the directory nor an entry inside it can be created.
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto shown = wizard();
        walkToEnd(*shown);
        QSignalSpy completed(shown.get(), &OnboardingWizard::completed);
        // The box is left checked, so Finish tries to write the entry and fails. The message is
        // dismissed, and the checks below require that the settings are still handed over exactly
        // once.
        QCOMPARE(finish(*shown), QStringLiteral("Start at Login"));
        QCOMPARE(completed.size(), 1);
        QVERIFY(completed.at(0).at(0).value<AppSettings>().onboardingDone);
        // Later writes of the entry need a folder at this path again, so the blocking file must
        // not stay behind.
        QVERIFY(QFile::remove(folder));
    }

    void welcomeSaysHowToCapture_data()
    {
        QTest::addColumn<bool>("hotkeys");
        QTest::addColumn<bool>("windowKey");
        QTest::addColumn<QStringList>("shown");
        // The page shows the command as rich text, so the expected strings escape it as HTML.
        // Otherwise a path with an ampersand, for instance, would not match.
        const QString launch = platform::launchCommand();
        QTest::newRow("hotkeys") << true << true
                                 << QStringList { QStringLiteral("Press <b>Print</b> to capture a region"),
                                        QStringLiteral("<b>Alt+Print</b> for a window"),
                                        QStringLiteral("Settings › Hotkeys") };
        QTest::newRow("a mode without a key")
            << true << false << QStringList { QStringLiteral("<b>no key</b> for a window") };
        // The line endings are part of the expectation: the region command is followed by another
        // line, and the screen command is the last one in the preformatted block.
        QTest::newRow("no global hotkeys") << false << true
                                           << QStringList { QStringLiteral("doesn't let apps register global hotkeys"),
                                                  launch.toHtmlEscaped() + QStringLiteral(" capture region\n"),
                                                  launch.toHtmlEscaped() + QStringLiteral(" capture screen</pre>") };
    }

    void welcomeSaysHowToCapture()
    {
        QFETCH(bool, hotkeys);
        QFETCH(bool, windowKey);
        QFETCH(QStringList, shown);
        AppSettings settings;
        settings.hotkeys[CaptureMode::Region] = QKeySequence(Qt::Key_Print);
        settings.hotkeys[CaptureMode::Window] = QKeySequence(Qt::ALT | Qt::Key_Print);
        if (!windowKey)
            settings.hotkeys.remove(CaptureMode::Window);
        // The braces fill a Capture: first whether global hotkeys are available, then the failure
        // messages by capture mode. An empty map means that no key was refused.
        auto made = wizard(settings, { hotkeys, {} });
        // The texts of all labels are joined, so the test does not depend on which label holds
        // which sentence. A failing check prints the joined text.
        QString text;
        for (QLabel *label : made->page(OnboardingWizard::WelcomePage)->findChildren<QLabel *>())
            text += label->text();
        for (const QString &part : shown)
            QVERIFY2(text.contains(part), qPrintable(text));
        QVERIFY(text.contains(QLatin1String("then press <b>Enter</b>")));
    }

    // The desktop holds Print: the welcome page does not tell the user to press it, and offers
    // to choose another key; once the keys work it says so.
    void welcomeShowsTakenHotkeys()
    {
        AppSettings settings;
        settings.hotkeys[CaptureMode::Region] = QKeySequence(Qt::Key_Print);
        settings.hotkeys[CaptureMode::Window] = QKeySequence(Qt::ALT | Qt::Key_Print);
        // Only the region key is reported as taken. The window key has no failure, so its line
        // must still appear unchanged.
        auto made = wizard(
            settings, { true, { { CaptureMode::Region, QStringLiteral("Another application already uses Print.") } } });
        // The labels are read afresh on each call, so the same lambda shows the page both before
        // and after setHotkeyStatus().
        const auto welcome = [&] {
            QString text;
            for (QLabel *label : made->page(OnboardingWizard::WelcomePage)->findChildren<QLabel *>())
                text += label->text();
            return text;
        };
        QPushButton *other = nullptr;
        for (QPushButton *candidate : made->page(OnboardingWizard::WelcomePage)->findChildren<QPushButton *>()) {
            if (candidate->text() == QStringLiteral("Choose Other Keys…"))
                other = candidate;
        }
        QVERIFY(other);
        QVERIFY(other->isVisible());
        QVERIFY2(!welcome().contains(QLatin1String("Press <b>Print</b> to capture")), qPrintable(welcome()));
        QVERIFY2(
            welcome().contains(QLatin1String("Press <b>Print</b> (taken by another program)")), qPrintable(welcome()));
        QVERIFY(welcome().contains(QLatin1String("<b>Alt+Print</b> for a window")));
        // The button only asks for the hotkey settings through a signal. The test then plays the
        // part of the application and reports the new keys back itself.
        QSignalSpy asked(made.get(), &OnboardingWizard::hotkeySettingsRequested);
        QTest::mouseClick(other, Qt::LeftButton);
        QCOMPARE(asked.size(), 1);

        // Another key chosen in the settings, and it works: the page and the wizard's result follow.
        settings.hotkeys[CaptureMode::Region] = QKeySequence(Qt::SHIFT | Qt::Key_Print);
        // The empty map says that every key now works, so the button must disappear along with the
        // note about the taken key.
        made->setHotkeyStatus(settings.hotkeys, {});
        QVERIFY(!other->isVisible());
        QVERIFY2(
            welcome().contains(QLatin1String("Press <b>Shift+Print</b> to capture a region")), qPrintable(welcome()));
        QVERIFY(!welcome().contains(QLatin1String("taken")));
    }

    void focusGoesToTheFirstField()
    {
        auto shown = wizard();
        shown->activateWindow();
        // QApplication::focusWidget() only reports a widget while one of the application's windows
        // is active, so the checks below have to wait for activation.
        QVERIFY(QTest::qWaitForWindowActive(shown.get()));
        shown->next();
        shown->next();
        QCOMPARE(QApplication::focusWidget(), line(shown.get(), QStringLiteral("Bucket:")));
        // Tab walks the form in the order it is shown.
        for (const char *label : { "Access key ID:", "Secret access key:", "Endpoint:", "Region:", "Custom domain:" }) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), line(shown.get(), QString::fromLatin1(label)));
        }
        shown->next();
        QCOMPARE(QApplication::focusWidget(), line(shown.get(), QStringLiteral("API key:")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto *domain = field<QComboBox>(shown.get(), QStringLiteral("Domain:"));
        // An editable combo box may hold the focus itself or pass it to its inner line edit, so
        // either one counts.
        QVERIFY(QApplication::focusWidget() == domain || QApplication::focusWidget()->parentWidget() == domain);
    }

    void storageTestUsesTheTypedFields_data()
    {
        QTest::addColumn<bool>("rightSecret");
        QTest::newRow("right secret") << true;
        QTest::newRow("wrong secret") << false;
    }

    void storageTestUsesTheTypedFields()
    {
        REQUIRE_STORE();
        QFETCH(bool, rightSecret);
        auto shown = wizard();
        shown->next();
        shown->next();
        // The spaces around the endpoint, and the one after the bucket, are deliberate: the
        // connection only works if the test button trims the fields as Finish does.
        line(shown.get(), QStringLiteral("Endpoint:"))
            ->setText(QStringLiteral(" http://127.0.0.1:%1 ").arg(m_gatePort));
        line(shown.get(), QStringLiteral("Region:"))->setText(QStringLiteral("us-east-1"));
        line(shown.get(), QStringLiteral("Bucket:"))
            ->setText(qEnvironmentVariable("S3_TEST_BUCKET") + QLatin1Char(' '));
        line(shown.get(), QStringLiteral("Access key ID:"))->setText(qEnvironmentVariable("S3_TEST_ACCESS_KEY"));
        line(shown.get(), QStringLiteral("Secret access key:"))
            ->setText(rightSecret ? qEnvironmentVariable("S3_TEST_SECRET_KEY") : QStringLiteral("not-the-secret"));
        QLabel *result = resultOn(*shown, OnboardingWizard::StoragePage);
        QTest::mouseClick(
            button(*shown, OnboardingWizard::StoragePage, QStringLiteral("Test Connection")), Qt::LeftButton);
        // An empty text means the test has not reported yet, and a text ending in an ellipsis is a
        // progress message. Only a text that is neither counts as the outcome, with up to 30
        // seconds allowed for the requests.
        QTRY_VERIFY_WITH_TIMEOUT(!result->text().isEmpty() && !result->text().endsWith(QStringLiteral("…")), 30000);
        if (rightSecret) {
            QVERIFY2(result->text().startsWith(QLatin1String("Everything works")), qPrintable(result->text()));
            QVERIFY(!hasBadTone(result));
        } else {
            QVERIFY2(result->text().startsWith(QLatin1String("Upload failed")), qPrintable(result->text()));
            QVERIFY(hasBadTone(result));
        }
    }

    void loadDomainsChecksTheKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typedDomain");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("domain");
        // The number of requests separates a check made locally from one made by the service: a
        // blank key must be refused without any request.
        QTest::addColumn<int>("requests");
        QTest::newRow("no key") << QStringLiteral("  ") << QStringLiteral("typed.example") << false
                                << QStringLiteral("Enter the API key first.") << QStringLiteral("typed.example") << 0;
        // The empty message means the wording is not compared. The error colour, the unchanged
        // domain and the single request are still checked.
        QTest::newRow("wrong key") << QStringLiteral("nope") << QStringLiteral("typed.example") << false << QString()
                                   << QStringLiteral("typed.example") << 1;
        QTest::newRow("typed domain is the key's")
            << QStringLiteral(" links-test-key ") << QStringLiteral("b.example") << true
            << QStringLiteral("The key works.") << QStringLiteral("b.example") << 1;
        // The service knows a.example and b.example, so typed.example cannot stay and the first
        // domain on the list replaces it. In the row above, b.example is on the list and is kept
        // although it is not first.
        QTest::newRow("typed domain is not the key's")
            << QStringLiteral("links-test-key") << QStringLiteral("typed.example") << true
            << QStringLiteral("The key works.") << QStringLiteral("a.example") << 1;
    }

    void loadDomainsChecksTheKey()
    {
        QFETCH(QString, key);
        QFETCH(QString, typedDomain);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(QString, domain);
        QFETCH(int, requests);
        test::FakeLinksService service;
        QVERIFY(service.listen());
        // The order matters, because the replacement for an unknown domain is expected to be the
        // one added first.
        service.addDomain(QStringLiteral("a.example"));
        service.addDomain(QStringLiteral("b.example"));
        AppSettings settings;
        // Has to be set before the wizard is built from these settings, so that its requests go to
        // the local service.
        settings.linksApiBaseUrl = service.apiBaseUrl();
        auto shown = wizard(settings);
        shown->next();
        shown->next();
        shown->next();
        QCOMPARE(shown->currentId(), int(OnboardingWizard::LinksPage));
        line(shown.get(), QStringLiteral("API key:"))->setText(key);
        auto *combo = field<QComboBox>(shown.get(), QStringLiteral("Domain:"));
        combo->setEditText(typedDomain);
        QLabel *result = resultOn(*shown, OnboardingWizard::LinksPage);
        QTest::mouseClick(button(*shown, OnboardingWizard::LinksPage, QStringLiteral("Load Domains")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!result->text().isEmpty() && result->text() != QStringLiteral("Loading…"), 15000);
        if (!message.isEmpty())
            QCOMPARE(result->text(), message);
        // The tone is checked in both directions: a failure must look like one, and a success must
        // not.
        QCOMPARE(hasBadTone(result), !ok);
        QCOMPARE(combo->currentText(), domain);
        QCOMPARE(service.requestCount(), requests);
        if (ok) {
            // Both domains of the service must be offered, and the typed one must not linger as a
            // third entry.
            QCOMPARE(combo->count(), 2);
            // The first row with a valid key types it with spaces around it, and the header must
            // carry it without them. Taking the first request is valid here because the count was
            // already compared with 1.
            QCOMPARE(
                service.requests().constFirst().headers.value("authorization"), QByteArray("Bearer links-test-key"));
        }
    }
};

// Supplies main() with the application object that widgets need. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_OnboardingWizard)
#include "tst_OnboardingWizard.moc"
