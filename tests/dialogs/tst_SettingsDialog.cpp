// The settings dialog on the test X server, driven through its own widgets: what it refuses and
// where it says so, what it hands back, and its two checks against real services (the
// signature-checking storage server and the local Links service) with secrets in gnome-keyring.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>

#include "dialogs/SettingsDialog.h"
#include "platform/Appearance.h"
#include "platform/Autostart.h"
#include "settings/AppSettings.h"
#include "settings/FieldChecks.h"
#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "support/DesktopTools.h"
#include "support/FakeLinksService.h"
#include "support/SecretJobs.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;
using ivoreld::test::FakeLinksService;

namespace
{

// The same string names the entry in the secret store, the object name of the dialog's password
// field and the key in the secrets map that saved() carries, so one constant serves all three
// lookups below.
const QString kStorageKey = QLatin1String(secret::kStorageSecretKey);
const QString kLinksKey = QLatin1String(secret::kLinksApiKey);

using Saved = QPair<AppSettings, QMap<QString, QString>>;

// Replaces a line edit's text as a user would: select everything, type over it.
void retype(QLineEdit *edit, const QString &text)
{
    // A failed QVERIFY returns from this helper alone. The failure is recorded, but the calling
    // test goes on to its next line.
    QVERIFY(edit);
    edit->setFocus();
    // Selecting everything first makes the first typed character replace the old text instead of
    // adding to it.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    // Typing an empty string sends no key at all, so the selected old text would stay. Delete is
    // what empties the field.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

// Reads the colour from the label's palette under its own foreground role, so it can be compared
// with what appearance::color() gives for a tone.
QColor textColour(QLabel *label)
{
    return label->palette().color(label->foregroundRole());
}

} // namespace

// Each test, and each data row, runs between init() and cleanup() with its own secret store and
// network manager. A test then calls open() for a dialog, works its widgets by object name, and
// calls pressSave(). What came of it is read from m_boxTexts (refused) or from m_saved and
// savedValue() (accepted).
class tst_SettingsDialog : public QObject
{
    Q_OBJECT

private:
    test::TestEnvironment m_environment;
    // The dialog gets plain pointers to the store and the network manager, while this class owns
    // them. The members are declared in the order they are needed, so they are also destroyed in
    // reverse: spy, dialog, network, store.
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<SettingsDialog> m_dialog;
    std::unique_ptr<QSignalSpy> m_saved;
    // Filled by pressSave() as "title|text", one entry per box closed. It outlives a single test,
    // so it has to be cleared before each use.
    QStringList m_boxTexts;

    // A record that Save accepts as it stands. Tests change one thing in it, so that a refusal can
    // be put down to that one change.
    AppSettings baseSettings() const
    {
        AppSettings settings;
        settings.saveDirectory = m_environment.home() + QStringLiteral("/Pictures");
        settings.storageBucket = QStringLiteral("shots");
        settings.storageAccessKeyId = QStringLiteral("AKIDEXAMPLE");
        return settings;
    }

    // Can be called again within a test: the new dialog replaces the old one, and a new spy starts
    // counting from 0. The checks in here return from open() alone, so after a failure the caller
    // still runs on.
    void open(const AppSettings &settings, const SettingsDialog::HotkeyStatus &status = {})
    {
        m_dialog = std::make_unique<SettingsDialog>(settings, m_secrets.get(), status, m_network.get());
        // Attached before the dialog is shown, so no emission can be missed.
        m_saved = std::make_unique<QSignalSpy>(m_dialog.get(), &SettingsDialog::saved);
        m_dialog->show();
        // Tests send mouse and key events straight after open(), which needs a window that is
        // really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
        // Both keychain answers have come once the secret fields are enabled.
        for (const QString &key : { kStorageKey, kLinksKey }) {
            auto *field = m_dialog->findChild<QLineEdit *>(key);
            QVERIFY(field);
            // The keychain answers asynchronously. Without this wait a test could type into a
            // field that is still disabled, or compare its text before the stored secret is there.
            QTRY_VERIFY_WITH_TIMEOUT(field->isEnabled(), 10000);
        }
    }

    // Both name and type have to match: asking for a QLabel by the name of a QLineEdit gives null.
    // Many callers use the result unchecked, so a renamed widget ends in a crash right after this
    // warning. Two tests expect null for "hotkeyStatus/region", and there the warning in the log
    // is normal.
    template <typename T> T *widget(const QString &name)
    {
        T *found = m_dialog->findChild<T *>(name);
        if (!found)
            qWarning("no widget %s", qPrintable(name));
        return found;
    }

    // Finds a button by its exact label, for those looked up without an object name. A mnemonic in
    // the label, such as "&Save", would not match "Save".
    QPushButton *button(const QString &text)
    {
        for (QPushButton *candidate : m_dialog->findChildren<QPushButton *>()) {
            if (candidate->text() == text)
                return candidate;
        }
        return nullptr;
    }

    // Presses Save; a "Check your settings" box that comes up is read and closed with OK.
    void pressSave()
    {
        // Whatever is in the list afterwards belongs to this press, so an empty list means that no
        // box came up.
        m_boxTexts.clear();
        // A modal box may run its own event loop inside the click below, which then does not
        // return until the box is closed. The timer has to be running before the click, because
        // its ticks are what closes the box from within that loop.
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [this] {
            // The cast gives null when no modal widget is up or when it is something other than a
            // message box. The timer repeats, so the next tick looks again.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Title and text are joined so that one comparison covers both, for example "Check
            // your settings|Choose a folder for saved screenshots."
            m_boxTexts << box->windowTitle() + QLatin1Char('|') + box->text();
            box->button(QMessageBox::Ok)->click();
        });
        closer.start(50);
        QPushButton *save = button(QStringLiteral("Save"));
        QVERIFY(save);
        QTest::mouseClick(save, Qt::LeftButton);
        // Two timer periods, so a box that does not block the click is still found and closed. The
        // timer is local and stops when this function returns.
        QTest::qWait(100);
    }

    // Unpacks the first saved() emission since open(), or gives nullopt if Save was refused. After
    // a second save on the same dialog it would still return the first one's values.
    std::optional<Saved> savedValue() const
    {
        if (m_saved->isEmpty())
            return std::nullopt;
        const QList<QVariant> arguments = m_saved->first();
        return Saved { arguments.at(0).value<AppSettings>(), arguments.at(1).value<QMap<QString, QString>>() };
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips every test in the class, not just this function.
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("Needs the test X server and session bus: run through scripts/with-services.");
        QVERIFY(m_environment.isValid());
        // Has to come before the first test, so that the store, the dialog and the autostart path
        // are all used under the test environment.
        m_environment.applyToThisProcess();
        test::TestEnvironment::setApplicationIdentity();
        // The spy keeps signal arguments as QVariant, and savedValue() reads them back by type.
        // Both argument types have to be known to the meta-type system for that.
        qRegisterMetaType<AppSettings>();
        qRegisterMetaType<QMap<QString, QString>>();
    }

    void init()
    {
        m_secrets = std::make_unique<SecretStore>(QStringLiteral("IvoreldSettingsDialogTest"));
        // Empties both entries, since tests leave values behind: secretsOnlyWhenEdited() ends with
        // a links key still stored, and linksKeyCheck() counts on there being none.
        for (const QString &key : { kStorageKey, kLinksKey })
            QCOMPARE(test::writeSecret(*m_secrets, key, QString()).error, QString());
        m_network = std::make_unique<QNetworkAccessManager>();
    }

    // Runs after failed tests too. The dialog goes before the network manager and the store
    // because it was given plain pointers to both. A proxy set on the manager by one test
    // disappears with it here.
    void cleanup()
    {
        m_saved.reset();
        m_dialog.reset();
        m_network.reset();
        m_secrets.reset();
    }

    void badValuesAreRefusedNextToTheField_data()
    {
        QTest::addColumn<QString>("field"); // the widget's name, also the problem line's
        QTest::addColumn<QString>("text"); // typed into it
        // The tab that holds the field, counted from 0: saving and file names are on 0, storage on
        // 1, links on 2 and the hotkeys on 3.
        QTest::addColumn<int>("tab");
        // The exact sentence, expected both in the box and in the line next to the field.
        QTest::addColumn<QString>("problem");

        // Built from the default endpoint, so the rows stay right if that default changes.
        const QString endpoint = QStringLiteral("The Cellarium endpoint must be a URL such as %1.")
                                     .arg(AppSettings::defaultStorageEndpoint());
        QTest::newRow("empty bucket") << "storageBucket"
                                      << "" << 1 << "Enter the bucket your screenshots are uploaded to.";
        QTest::newRow("endpoint without scheme") << "storageEndpoint"
                                                 << "s3.example.com" << 1 << endpoint;
        // 65535 is the highest port there is, so 65536 is the first value that must be refused.
        QTest::newRow("endpoint port out of range") << "storageEndpoint"
                                                    << "https://s3.example.com:65536" << 1 << endpoint;
        QTest::newRow("custom domain port 0") << "storagePublicBaseUrl"
                                              << "https://shots.example.com:0" << 1
                                              << "The custom domain must be a URL such as https://shots.example.com.";
        // Split at the slashes, this leaves two empty parts and a ".", none of which names a
        // folder. The message quotes the text as typed.
        QTest::newRow("upload folder that names none")
            << "storagePathTemplate"
            << "/./" << 1
            << "The upload folder \"/./\" names no folder. Leave it empty to upload to the top of the bucket.";
        // The expected text comes from the check itself, given a different http address, so the
        // row also relies on the sentence not quoting the address.
        QTest::newRow("links over plain http")
            << "linksApiBaseUrl"
            << "http://links.example.com/api" << 2 << fieldcheck::linksAddressProblem(QStringLiteral("http://x.test"));
        QTest::newRow("links port out of range")
            << "linksApiBaseUrl"
            << "https://links.example.com:99999/api" << 2
            << QStringLiteral("The Links API URL must be a URL such as %1.").arg(AppSettings::defaultLinksApiBaseUrl());
        // Typed with a blank on each side, yet the message quotes only "..": the name is trimmed
        // before it is judged.
        QTest::newRow("file name that expands to nothing")
            << "fileNameTemplate"
            << " .. " << 0 << "The file name \"..\" leaves no name. Use letters, digits or %Y, %m, %d, %H, %M, %S.";
        // An error only because saving to disk is on in baseSettings().
        // formatControlsFollowTheFormat() shows the same empty folder being accepted with saving
        // off.
        QTest::newRow("no folder while saving") << "saveDirectory"
                                                << "" << 0 << "Choose a folder for saved screenshots.";
    }

    void badValuesAreRefusedNextToTheField()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(int, tab);
        QFETCH(QString, problem);

        open(baseSettings());
        auto *tabs = widget<QTabWidget>(QStringLiteral("tabs"));
        // The field has to be on the visible tab before retype() can give it the focus.
        tabs->setCurrentIndex(tab);
        retype(widget<QLineEdit>(field), text);
        tabs->setCurrentIndex(3); // somewhere else: Save brings the user back to the field
        pressSave();

        // A refused Save emits nothing and leaves the dialog open, so the user's other edits are
        // not lost.
        QCOMPARE(m_saved->count(), 0);
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(m_boxTexts, QStringList { QStringLiteral("Check your settings|") + problem });
        QCOMPARE(tabs->currentIndex(), tab);
        // Problem lines are named after their field, for example "storageBucket/problem".
        auto *line = widget<QLabel>(field + QStringLiteral("/problem"));
        QVERIFY(line);
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), problem);
        QCOMPARE(textColour(line), appearance::color(appearance::Tone::Bad));
        // Asks the dialog for its own focus widget, which does not depend on the window manager
        // having made the window active.
        QVERIFY(m_dialog->focusWidget() == widget<QLineEdit>(field));

        // Mended, the same dialog saves and the line goes away.
        const QString good = field == QLatin1String("linksApiBaseUrl") ? AppSettings::defaultLinksApiBaseUrl()
            : field == QLatin1String("storageEndpoint")                ? QStringLiteral("https://s3.example.com:9000")
            : field == QLatin1String("storagePublicBaseUrl")           ? QString()
            : field == QLatin1String("storagePathTemplate")            ? QStringLiteral("%Y/")
            : field == QLatin1String("fileNameTemplate")               ? QStringLiteral("shot_%S")
            : field == QLatin1String("saveDirectory")                  ? m_environment.home()
                                                                       : QStringLiteral("other-bucket");
        tabs->setCurrentIndex(tab);
        // The value for the custom domain is an empty string: that field is optional, unlike the
        // bucket and the save folder.
        retype(widget<QLineEdit>(field), good);
        pressSave();
        QCOMPARE(m_boxTexts, QStringList());
        QCOMPARE(m_saved->count(), 1);
        // isVisible() would be false for any label once the dialog itself is hidden. isVisibleTo()
        // asks whether the line would show inside the dialog, so it still proves that the line was
        // taken away.
        QVERIFY(!line->isVisibleTo(m_dialog.get()));
    }

    void qualityOutOfRangeIsRefused()
    {
        AppSettings settings = baseSettings();
        // The quality box is disabled for PNG, so the test could not type into it without this.
        settings.imageFormat = ImageFormat::Jpg;
        open(settings);
        auto *quality = widget<QSpinBox>(QStringLiteral("jpegQuality"));
        QVERIFY(quality->isEnabled());
        quality->setFocus();
        quality->selectAll();
        // The spin box lets "0" stand as unfinished input although it is below the minimum of 1,
        // so the text on screen can differ from the last valid value.
        QTest::keyClicks(quality, QStringLiteral("0"));
        // Said at once, next to the box.
        QVERIFY(widget<QLabel>(QStringLiteral("jpegQuality/problem"))->isVisible());
        QCOMPARE(widget<QLabel>(QStringLiteral("jpegQuality/problem"))->text(),
            QStringLiteral("The quality must be between 1 and 100 %."));
        // pressSave() is no use here because the way in is the Enter key, not the button. The shot
        // is set up first since the key press may block in the box's event loop. It cannot fire
        // before events are processed, so clearing the list after it loses nothing.
        QTimer::singleShot(200, this, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                m_boxTexts << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        m_boxTexts.clear();
        QTest::keyClick(quality, Qt::Key_Return); // Enter reaches Save with the text as typed
        QTRY_COMPARE(m_boxTexts, QStringList { QStringLiteral("The quality must be between 1 and 100 %.") });
        // Saving here would have stored some valid number in place of the 0 the user sees.
        QCOMPARE(m_saved->count(), 0);
        QVERIFY(widget<QLabel>(QStringLiteral("jpegQuality/problem"))->isVisible());

        // A number above the range cannot even be typed.
        quality->selectAll();
        // "1" and "15" fit the range, but the final 0 would make 150, above 100, so that key is
        // dropped and 15 remains.
        QTest::keyClicks(quality, QStringLiteral("150"));
        QCOMPARE(quality->value(), 15);
    }

    void duplicateHotkeysAreRefused()
    {
        SettingsDialog::HotkeyStatus status;
        status.backendName = QStringLiteral("X11 key grabs");
        // "Region" already has Print by default, so giving it to two more captures makes three
        // uses of one key.
        open(baseSettings(), status);
        widget<QTabWidget>(QStringLiteral("tabs"))->setCurrentIndex(3);
        auto *window = widget<QKeySequenceEdit>(QStringLiteral("hotkeys/window"));
        auto *lastRegion = widget<QKeySequenceEdit>(QStringLiteral("hotkeys/last-region"));
        window->setFocus();
        QTest::keyClick(window, Qt::Key_Print);
        lastRegion->setFocus();
        QTest::keyClick(lastRegion, Qt::Key_Print);
        QCOMPARE(window->keySequence(), QKeySequence(Qt::Key_Print));
        pressSave();
        QCOMPARE(m_saved->count(), 0);
        // The message shows the key as the platform writes it, so the expected text is made the
        // same way.
        const QString print = QKeySequence(Qt::Key_Print).toString(QKeySequence::NativeText);
        const QString first = QStringLiteral("%1 is used for both \"Region\" and \"Window\".").arg(print);
        // Each use is named against the one before it.
        const QString second = QStringLiteral("%1 is used for both \"Window\" and \"Last region\".").arg(print);
        // Both problems come in a single box, one per line, in the order of the hotkey list.
        QCOMPARE(
            m_boxTexts, QStringList { QStringLiteral("Check your settings|") + first + QLatin1Char('\n') + second });
        QCOMPARE(widget<QLabel>(QStringLiteral("hotkeys/window/problem"))->text(), first);
        QCOMPARE(widget<QLabel>(QStringLiteral("hotkeys/last-region/problem"))->text(), second);
        // The first user of a key carries no problem line. Each conflict is shown at the later of
        // its two fields.
        QVERIFY(!widget<QLabel>(QStringLiteral("hotkeys/region/problem"))->isVisible());
    }

    void oneChordPerHotkey()
    {
        open(baseSettings());
        widget<QTabWidget>(QStringLiteral("tabs"))->setCurrentIndex(3);
        auto *edit = widget<QKeySequenceEdit>(QStringLiteral("hotkeys/screen"));
        edit->clear();
        edit->setFocus();
        // The edit can record several chords as one sequence, so these three presses first land in
        // it together as Ctrl+F9, F10, F11.
        QTest::keyClick(edit, Qt::Key_F9, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_F10);
        QTest::keyClick(edit, Qt::Key_F11);
        // Cut to the first chord when the recording ends.
        QTRY_COMPARE(edit->keySequence(), QKeySequence(Qt::CTRL | Qt::Key_F9));
        // The saved record has to hold the shortened sequence as well, not just the widget.
        pressSave();
        const auto saved = savedValue();
        QVERIFY(saved);
        QCOMPARE(saved->first.hotkeys.value(CaptureMode::Screen), QKeySequence(Qt::CTRL | Qt::Key_F9));
    }

    void hotkeyStatusIsShown()
    {
        SettingsDialog::HotkeyStatus status;
        status.backendName = QStringLiteral("X11 key grabs");
        // Errors are kept per capture mode. Only Window gets one here, so there must be a status
        // label for it and none at all for Region.
        status.errors.insert(CaptureMode::Window, QStringLiteral("Another app already uses Alt+Print."));
        open(baseSettings(), status);
        auto *error = widget<QLabel>(QStringLiteral("hotkeyStatus/window"));
        QVERIFY(error);
        QCOMPARE(error->text(), QStringLiteral("Another app already uses Alt+Print."));
        // A key taken by another app is a warning: the setting itself is valid, so it does not use
        // the tone of refused input.
        QCOMPARE(textColour(error), appearance::color(appearance::Tone::Warning));
        QVERIFY(!widget<QLabel>(QStringLiteral("hotkeyStatus/region")));
        QCOMPARE(widget<QLabel>(QStringLiteral("hotkeysIntro"))->text(),
            QStringLiteral("These keys work while any app is in front."));
        QVERIFY(widget<QKeySequenceEdit>(QStringLiteral("hotkeys/region"))->isEnabled());

        // Restore Defaults puts every key and action back.
        auto *region = widget<QKeySequenceEdit>(QStringLiteral("hotkeys/region"));
        // Both the key and the action are moved off their defaults first, otherwise the checks
        // after the click would pass even if the button did nothing.
        region->clear();
        widget<QComboBox>(QStringLiteral("hotkeyActions/region"))->setCurrentIndex(2);
        QTest::mouseClick(widget<QPushButton>(QStringLiteral("restoreDefaults")), Qt::LeftButton);
        QCOMPARE(region->keySequence(), QKeySequence(Qt::Key_Print));
        QCOMPARE(widget<QComboBox>(QStringLiteral("hotkeyActions/region"))->currentIndex(), 0);
    }

    void withoutGlobalHotkeys()
    {
        SettingsDialog::HotkeyStatus status;
        status.backendName = QStringLiteral("none");
        status.available = false;
        // With hotkeys unavailable, an error for a single key must not get a label, even though
        // the status holds one.
        status.errors.insert(CaptureMode::Region, QStringLiteral("not shown"));
        open(baseSettings(), status);
        // Field names are built from the mode's name, so a mode added to kModeOrder is covered
        // here without further changes.
        for (CaptureMode mode : fieldcheck::kModeOrder)
            QVERIFY(!widget<QKeySequenceEdit>(QStringLiteral("hotkeys/") + captureModeName(mode))->isEnabled());
        QVERIFY(!widget<QPushButton>(QStringLiteral("restoreDefaults"))->isEnabled());
        QVERIFY(!widget<QLabel>(QStringLiteral("hotkeyStatus/region")));
        QVERIFY(widget<QLabel>(QStringLiteral("hotkeysIntro"))
                    ->text()
                    .startsWith(QStringLiteral("This desktop does not offer global hotkeys to apps.")));
    }

    void formatControlsFollowTheFormat()
    {
        open(baseSettings());
        auto *format = widget<QComboBox>(QStringLiteral("imageFormat"));
        auto *quality = widget<QSpinBox>(QStringLiteral("jpegQuality"));
        QCOMPARE(format->currentData().toString(), QStringLiteral("png"));
        QVERIFY(!quality->isEnabled());
        // Looks the entry up by its data, "jpg", so the test depends on neither the order nor the
        // wording of the list.
        format->setCurrentIndex(format->findData(QStringLiteral("jpg")));
        QVERIFY(quality->isEnabled());
        quality->setValue(77);
        auto *saveToDisk = widget<QCheckBox>(QStringLiteral("saveToDisk"));
        // Saving starts switched on, so one click turns it off and the folder field is disabled
        // with it.
        saveToDisk->click();
        QVERIFY(!widget<QLineEdit>(QStringLiteral("saveDirectory"))->isEnabled());
        // Without saving, an empty folder is no problem.
        widget<QLineEdit>(QStringLiteral("saveDirectory"))->clear();
        pressSave();
        const auto saved = savedValue();
        QVERIFY(saved);
        QCOMPARE(saved->first.imageFormat, ImageFormat::Jpg);
        QCOMPARE(saved->first.jpegQuality, 77);
        QVERIFY(!saved->first.saveToDisk);
    }

    void sensitiveCheckIsChosen()
    {
        AppSettings settings = baseSettings();
        settings.checkSensitive = SensitiveCheck::Off;
        open(settings);
        auto *check = widget<QComboBox>(QStringLiteral("checkSensitive"));
        QVERIFY(check);
        QCOMPARE(check->currentText(), QStringLiteral("Upload without checking"));
        // Chosen by the visible text and checked by enum value below, which ties the wording to
        // the setting: a mix-up of entries would upload unchecked what the user wanted hidden.
        check->setCurrentIndex(check->findText(QStringLiteral("Hide secrets and personal data")));
        pressSave();
        const auto saved = savedValue();
        QVERIFY(saved);
        QCOMPARE(saved->first.checkSensitive, SensitiveCheck::Redact);
    }

    // The Recording tab shows the record's values and saves what is chosen; a length the settings
    // file gives in seconds stays unless its field is changed.
    void recordingChoicesAreSaved()
    {
        AppSettings settings = baseSettings();
        settings.recordingFormat = RecordingFormat::Webm;
        // 90 seconds is 1.5 minutes, which the field can only show as 2. Writing the shown value
        // back would turn 90 into 120.
        settings.recordingMaxSeconds = 90;
        open(settings);
        auto *format = widget<QComboBox>(QStringLiteral("recording/format"));
        auto *rate = widget<QSpinBox>(QStringLiteral("recording/framesPerSecond"));
        auto *pointer = widget<QCheckBox>(QStringLiteral("recording/showPointer"));
        auto *length = widget<QSpinBox>(QStringLiteral("recording/maxMinutes"));
        auto *gifWidth = widget<QSpinBox>(QStringLiteral("recording/gifMaxWidth"));
        QVERIFY(format && rate && pointer && length && gifWidth);
        QCOMPARE(format->currentData().toString(), QStringLiteral("webm"));
        QCOMPARE(rate->value(), 30);
        QVERIFY(pointer->isChecked());
        QCOMPARE(length->value(), 2);
        QCOMPARE(gifWidth->value(), 800);
        // Out of range is not possible: the field holds at its ends.
        rate->setValue(200);
        // 200 is cut to 60, the top of the range, and 60 is also what gets saved below.
        QCOMPARE(rate->value(), 60);
        format->setCurrentIndex(format->findData(QStringLiteral("gif")));
        pointer->setChecked(false);
        gifWidth->setValue(480);
        pressSave();
        auto saved = savedValue();
        QVERIFY(saved);
        QCOMPARE(saved->first.recordingFormat, RecordingFormat::Gif);
        QCOMPARE(saved->first.recordingFramesPerSecond, 60);
        QCOMPARE(saved->first.recordingShowsPointer, false);
        // The length field was not touched, so the record keeps its 90 seconds and not 2 × 60 =
        // 120.
        QCOMPARE(saved->first.recordingMaxSeconds, 90);
        QCOMPARE(saved->first.gifMaxWidth, 480);

        // Starts over from the same record, this time changing the length: 5 minutes is saved as 5
        // × 60 = 300 seconds.
        open(settings);
        widget<QSpinBox>(QStringLiteral("recording/maxMinutes"))->setValue(5);
        auto *recordScreen = widget<QKeySequenceEdit>(QStringLiteral("recordingHotkeys/screen"));
        QVERIFY(recordScreen);
        QVERIFY(recordScreen->keySequence().isEmpty());
        recordScreen->setKeySequence(QKeySequence::fromString(QStringLiteral("Meta+R")));
        pressSave();
        saved = savedValue();
        QVERIFY(saved);
        QCOMPARE(saved->first.recordingMaxSeconds, 300);
        // Modes without a recording key are left out of the map instead of being stored with an
        // empty sequence.
        QCOMPARE(saved->first.recordingHotkeys,
            (QMap<CaptureMode, QKeySequence> {
                { CaptureMode::Screen, QKeySequence::fromString(QStringLiteral("Meta+R")) } }));
    }

    void secretsOnlyWhenEdited()
    {
        // Stored before open(), because the dialog fetches both secrets when it opens.
        QCOMPARE(test::writeSecret(*m_secrets, kStorageKey, QStringLiteral("stored-storage-secret")).error, QString());
        QCOMPARE(test::writeSecret(*m_secrets, kLinksKey, QStringLiteral("stored-links-key")).error, QString());
        open(baseSettings());
        auto *storage = widget<QLineEdit>(kStorageKey);
        auto *links = widget<QLineEdit>(kLinksKey);
        QCOMPARE(storage->text(), QStringLiteral("stored-storage-secret"));
        QCOMPARE(storage->echoMode(), QLineEdit::Password);
        QCOMPARE(links->text(), QStringLiteral("stored-links-key"));
        widget<QTabWidget>(QStringLiteral("tabs"))->setCurrentIndex(2);
        retype(links, QString());
        pressSave();
        const auto saved = savedValue();
        QVERIFY(saved);
        // The storage secret was loaded but not edited, so it is absent from the map. The links
        // key was cleared, so it is present with an empty value. Whoever handles saved() can tell
        // "unchanged" from "now empty" by this.
        QCOMPARE(saved->second, (QMap<QString, QString> { { kLinksKey, QString() } }));
        // The dialog hands the secrets over; it writes nothing itself.
        QCOMPARE(test::readSecret(*m_secrets, kLinksKey).value, QStringLiteral("stored-links-key"));
    }

    void newBucketMayDeleteAgain()
    {
        AppSettings settings = baseSettings();
        // The record says deleting is not allowed. That was true of the old bucket, so changing
        // the bucket name must set it back to true. showImportedMarksSecretsForSaving() covers the
        // other case, where an imported false stays.
        settings.storageCanDelete = false;
        open(settings);
        widget<QTabWidget>(QStringLiteral("tabs"))->setCurrentIndex(1);
        retype(widget<QLineEdit>(QStringLiteral("storageBucket")), QStringLiteral("another"));
        pressSave();
        const auto saved = savedValue();
        QVERIFY(saved);
        QVERIFY(saved->first.storageCanDelete);
        QCOMPARE(saved->first.storageBucket, QStringLiteral("another"));
    }

    void storageTestAgainstTheServer_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("ok");
        QTest::newRow("right secret") << qEnvironmentVariable("S3_TEST_SECRET_KEY") << true;
        QTest::newRow("wrong secret") << "not-the-secret" << false;
    }

    void storageTestAgainstTheServer()
    {
        QFETCH(QString, secret);
        QFETCH(bool, ok);
        const QString port = qEnvironmentVariable("S3_GATE_PORT");
        // Each data row is skipped on its own here, while the other tests in the class still run.
        if (port.isEmpty())
            QSKIP("No S3 test server: run the tests through scripts/with-services after npm ci in tests/s3.");
        open(baseSettings());
        widget<QTabWidget>(QStringLiteral("tabs"))->setCurrentIndex(1);
        retype(widget<QLineEdit>(QStringLiteral("storageEndpoint")), QStringLiteral("http://127.0.0.1:") + port);
        retype(widget<QLineEdit>(QStringLiteral("storageBucket")), qEnvironmentVariable("S3_TEST_BUCKET"));
        retype(widget<QLineEdit>(QStringLiteral("storageAccessKeyId")), qEnvironmentVariable("S3_TEST_ACCESS_KEY"));
        // The test button works with what is typed in the fields. Nothing has been saved or put in
        // the keychain at this point.
        retype(widget<QLineEdit>(kStorageKey), secret);
        QTest::mouseClick(widget<QPushButton>(QStringLiteral("testConnection")), Qt::LeftButton);
        auto *result = widget<QLabel>(QStringLiteral("testResult"));
        const QString done = ok ? QStringLiteral("Everything works") : QStringLiteral("Upload failed:");
        // Only the beginning is compared, since a failure goes on with its reason. If the 20
        // seconds run out, the label's last text is printed.
        QTRY_VERIFY2_WITH_TIMEOUT(result->text().startsWith(done), qPrintable(result->text()), 20000);
        QCOMPARE(textColour(result), appearance::color(ok ? appearance::Tone::Good : appearance::Tone::Bad));
        // Trying a connection must not count as saving.
        QCOMPARE(m_saved->count(), 0);
    }

    void linksKeyCheck_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("ok");
        // The numbers match what linksKeyCheck() sets up in the service: two domains and one
        // folder.
        QTest::newRow("working key") << "links-test-key"
                                     << "The key works. 2 domains and 1 group available." << true;
        QTest::newRow("wrong key") << "not-the-key"
                                   << "Tarvona Links rejected the API key. It may be missing, mistyped or revoked."
                                   << false;
        QTest::newRow("no key") << ""
                                << "Enter the API key first." << false;
    }

    void linksKeyCheck()
    {
        QFETCH(QString, key);
        QFETCH(QString, status);
        QFETCH(bool, ok);
        FakeLinksService service;
        // The service has to listen before apiBaseUrl() is asked for below, as the dialog is
        // pointed at that address.
        QVERIFY(service.listen());
        service.addDomain(QStringLiteral("go.test"));
        service.addDomain(QStringLiteral("pics.test"));
        service.addFolder(7, QStringLiteral("Screenshots"));
        AppSettings settings = baseSettings();
        settings.linksApiBaseUrl = service.apiBaseUrl();
        settings.linksFolderId = 99; // not among the key's groups
        open(settings);
        widget<QTabWidget>(QStringLiteral("tabs"))->setCurrentIndex(2);
        QCOMPARE(service.requestCount(), 0); // no key yet: opening the tab asks nothing
        retype(widget<QLineEdit>(kLinksKey), key);
        auto *domain = widget<QComboBox>(QStringLiteral("linksDomain"));
        // Emptied so that the check has to fill it. With a domain already there, the later
        // comparison with "go.test" would prove less.
        domain->setCurrentText(QString());
        QTest::mouseClick(widget<QPushButton>(QStringLiteral("loadDomains")), Qt::LeftButton);
        auto *label = widget<QLabel>(QStringLiteral("linksStatus"));
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), status, 10000);
        QCOMPARE(textColour(label), appearance::color(ok ? appearance::Tone::Good : appearance::Tone::Bad));
        // A check makes two requests, with a rejected key as well as with a working one. Without a
        // key, nothing is sent.
        QCOMPARE(service.requestCount(), key.isEmpty() ? 0 : 2);
        if (!ok)
            return;
        QCOMPARE(domain->count(), 2);
        QCOMPARE(domain->currentText(), QStringLiteral("go.test"));
        auto *group = widget<QComboBox>(QStringLiteral("linksFolderId"));
        QStringList groups;
        for (int i = 0; i < group->count(); ++i)
            groups << group->itemText(i);
        // The saved group 99 is not in the service's answer, yet it stays in the list under its
        // number and stays selected. Dropping it would quietly change the user's choice at the
        // next save.
        QCOMPARE(groups,
            (QStringList { QStringLiteral("None"), QStringLiteral("Screenshots"), QStringLiteral("Group 99") }));
        QCOMPARE(group->currentText(), QStringLiteral("Group 99"));
        // Index 1 is "Screenshots", whose id is 7. The saved record has to carry that id and not
        // the position in the list.
        group->setCurrentIndex(1);
        pressSave();
        const auto saved = savedValue();
        QVERIFY(saved);
        QCOMPARE(saved->first.linksFolderId, qint64(7));
        QCOMPARE(saved->first.linksDomain, QStringLiteral("go.test"));
    }

    // The stored key is never offered to another host over plain http: not by opening the tab,
    // not by the button.
    void linksKeyStaysOffPlainHttp()
    {
        // A stored key gives the dialog something to send as soon as the tab opens, so silence
        // afterwards means the rule held and not that a key was missing.
        QCOMPARE(test::writeSecret(*m_secrets, kLinksKey, QStringLiteral("stored-links-key")).error, QString());
        // Stands in for a web proxy and just counts connections. Any attempt to reach the made-up
        // host ends up here, with no name lookup or outside network needed.
        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&proxy, &QTcpServer::newConnection, &proxy, [&] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time. The loop ends when the call returns null.
            while (proxy.nextPendingConnection())
                ++connections;
        });
        // Set on the manager before open(), so it covers requests made while the dialog and its
        // tab are opening.
        m_network->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort()));
        AppSettings settings = baseSettings();
        settings.linksApiBaseUrl = QStringLiteral("http://links.example.test/api");
        open(settings);
        widget<QTabWidget>(QStringLiteral("tabs"))->setCurrentIndex(2);
        const QString problem = fieldcheck::linksAddressProblem(settings.linksApiBaseUrl);
        auto *label = widget<QLabel>(QStringLiteral("linksStatus"));
        // The refusal appears from opening the tab alone, before the button is pressed.
        QTRY_COMPARE(label->text(), problem);
        QCOMPARE(widget<QLabel>(QStringLiteral("linksApiBaseUrl/problem"))->text(), problem);
        QVERIFY(widget<QLabel>(QStringLiteral("linksApiBaseUrl/problem"))->isVisible());
        QTest::mouseClick(widget<QPushButton>(QStringLiteral("loadDomains")), Qt::LeftButton);
        // Time for a wrongly sent request to arrive. Checking the count at once would pass even if
        // one were on its way.
        QTest::qWait(300);
        QCOMPARE(connections, 0);

        // Over https the same address does go out (to the proxy here): the refusal above is the rule's.
        retype(widget<QLineEdit>(QStringLiteral("linksApiBaseUrl")), QStringLiteral("https://links.example.test/api"));
        QTest::mouseClick(widget<QPushButton>(QStringLiteral("loadDomains")), Qt::LeftButton);
        // Shows that the counter works: if the proxy were not in use, the 0 above would mean
        // nothing.
        QTRY_VERIFY_WITH_TIMEOUT(connections > 0, 10000);
    }

    void startAtLoginFollowsTheBox()
    {
        if (!autostart::isSupported())
            QSKIP("Login autostart is not supported here");
        // An entry left by an earlier run would make the box start ticked. The result is ignored
        // because usually there is nothing to remove.
        QFile::remove(autostart::linuxEntryPath());
        open(baseSettings());
        auto *box = widget<QCheckBox>(QStringLiteral("autostart"));
        QVERIFY(box);
        QVERIFY(!box->isChecked());
        box->click();
        pressSave();
        QCOMPARE(m_saved->count(), 1);
        QVERIFY(QFile::exists(autostart::linuxEntryPath()));

        // Opened from the same settings as before, so the ticked box can only come from the login
        // entry on disk and not from the record.
        open(baseSettings());
        box = widget<QCheckBox>(QStringLiteral("autostart"));
        QVERIFY(box->isChecked());
        box->click();
        pressSave();
        QVERIFY(!QFile::exists(autostart::linuxEntryPath()));
    }

    void showImportedMarksSecretsForSaving()
    {
        open(baseSettings());
        AppSettings imported = baseSettings();
        imported.storageEndpoint = QStringLiteral("https://eu-2.cellarium.tarvona.example");
        imported.storageBucket = QStringLiteral("team-shots");
        imported.storageCanDelete = false;
        imported.linksDomain = QStringLiteral("go.team.test");
        // Called once open() has seen both keychain answers, so a late answer cannot overwrite the
        // imported secrets.
        m_dialog->showImported(imported,
            { { kStorageKey, QStringLiteral("imported-secret") }, { kLinksKey, QStringLiteral("imported-key") } });
        QCOMPARE(widget<QLineEdit>(QStringLiteral("storageBucket"))->text(), QStringLiteral("team-shots"));
        QCOMPARE(widget<QComboBox>(QStringLiteral("linksDomain"))->currentText(), QStringLiteral("go.team.test"));
        pressSave();
        const auto saved = savedValue();
        QVERIFY(saved);
        // Nobody typed these, but they differ from what the keychain holds, so both must be handed
        // over as if edited. Otherwise the import would lose them.
        QCOMPARE(saved->second.value(kStorageKey), QStringLiteral("imported-secret"));
        QCOMPARE(saved->second.value(kLinksKey), QStringLiteral("imported-key"));
        // The import changes the bucket too, but its own false is kept: it describes the imported
        // bucket, unlike the old value in newBucketMayDeleteAgain().
        QVERIFY(!saved->first.storageCanDelete);
        QCOMPARE(saved->first.storageEndpoint, imported.storageEndpoint);
    }
};

// Supplies main() with an application object and runs the slots above. The moc file has to be
// included after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(tst_SettingsDialog)
#include "tst_SettingsDialog.moc"
