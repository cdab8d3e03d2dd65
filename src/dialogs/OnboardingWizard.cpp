/*
 * Guides a new user through hotkeys, a setup file, storage, links and a few closing choices, then
 * hands the outcome over in one signal. The input widgets hold the working state: an imported file
 * is copied into them, the tests read them, and accept() builds the final settings and secrets
 * from them. Import flags decide which pages nextId() skips. Nothing but the autostart state is
 * changed here directly; settings and secrets leave through completed(). Answers to tests and key
 * checks arrive later through signals and callbacks, and land in the result label of their page.
 */
#include "dialogs/OnboardingWizard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWizardPage>

#include "base/Logging.h"
#include "dialogs/ConnectionChecks.h"
#include "dialogs/SetupImportDialog.h"
#include "platform/Appearance.h"
#include "platform/Autostart.h"
#include "platform/Platform.h"
#include "settings/MakerAddresses.h"
#include "settings/SecretKeys.h"
#include "settings/SetupFile.h"
#include "upload/LinksClient.h"
#include "upload/StorageClient.h"
#include "upload/StorageTest.h"

namespace ivoreld
{
namespace
{

// Between a page's introduction and its fields.
constexpr int kGap = 8;

// The text is rendered as HTML, so callers must escape whatever they insert into it. Links open in
// the user's browser.
QLabel *richLabel(const QString &html, QWidget *parent)
{
    auto *label = new QLabel(html, parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setOpenExternalLinks(true);
    return label;
}

// Plain text, so that markup characters in a message are shown as they are. The text can be
// selected with the mouse for copying.
QLabel *resultLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Buttons inside a page must not take Enter away from Next and Finish.
QPushButton *pageButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Both the address and the text are escaped here, so callers pass them raw and put the result into
// rich text unchanged.
QString dashboardLink(const QString &text)
{
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(maker::dashboardUrl(QStringLiteral("/")).toHtmlEscaped(), text.toHtmlEscaped());
}

// Returns a fragment meant to sit between <b> and </b>. For a taken key it closes the bold itself
// and reopens it after the remark, which keeps the caller's tags balanced: "<b>F5</b> (taken by
// another program)<b></b>". A mode missing from the map yields an empty sequence and so "no key".
QString keyText(const AppSettings &settings, const QMap<CaptureMode, QString> &problems, CaptureMode mode)
{
    const QKeySequence key = settings.hotkeys.value(mode);
    if (key.isEmpty())
        return OnboardingWizard::tr("no key");
    const QString text = key.toString(QKeySequence::NativeText).toHtmlEscaped();
    // Pressed, a key another program holds starts that program: the user must not be told to press it.
    if (problems.contains(mode))
        return OnboardingWizard::tr("%1</b> (taken by another program)<b>").arg(text);
    return text;
}

// Spaces alone count as empty, in line with accept(), which trims the fields before using them.
bool filled(const QLineEdit *field)
{
    return !field->text().trimmed().isEmpty();
}

} // namespace

// The settings and the capture state are copied, so edits made while the wizard is open don't
// reach the caller's objects before completed() is emitted.
OnboardingWizard::OnboardingWizard(
    const AppSettings &settings, const Capture &capture, QNetworkAccessManager *network, QWidget *parent)
    : QWizard(parent)
    , m_settings(settings)
    , m_capture(capture)
    , m_storageClient(new StorageClient(network, this))
    , m_storageTest(new StorageTest(m_storageClient, this))
    , m_linksClient(new LinksClient(network, this))
{
    setWindowTitle(tr("Welcome to Ivoreld"));
    // The wizard deletes itself once closed, which is why code that may resume after that holds a
    // QPointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    setPixmap(QWizard::LogoPixmap, appearance::appIcon().pixmap(48, 48));
    setMinimumSize(620, 520);

    // The pages are built before the signals are connected because the handlers below use widgets
    // the page functions create.
    setPage(WelcomePage, createWelcomePage());
    setPage(SetupFilePage, createSetupFilePage());
    setPage(StoragePage, createStoragePage());
    setPage(LinksPage, createLinksPage());
    setPage(FinishPage, createFinishPage());
    setStartId(WelcomePage);

    connect(this, &QWizard::currentIdChanged, this, &OnboardingWizard::onPageChanged);
    // Clears the colour a failed run may have left, so that progress of a new run doesn't look
    // like an error.
    connect(m_storageTest, &StorageTest::progress, this, [this](const QString &status) {
        appearance::clearTone(m_storageResult);
        m_storageResult->setText(status);
    });
    connect(m_storageTest, &StorageTest::finished, this, [this](const StorageTest::Result &result) {
        // An address reported by the test replaces the field's text and is therefore saved by
        // accept(); an empty one leaves what the user typed.
        if (!result.publicBaseUrl.isEmpty())
            m_customDomain->setText(result.publicBaseUrl);
        setResult(m_storageResult, result.message, result.ok);
    });
}

QWizardPage *OnboardingWizard::createWelcomePage()
{
    auto *page = new QWizardPage(this);
    page->setTitle(tr("Capture, annotate and share"));
    page->setSubTitle(tr("Ivoreld uploads your screenshots to Tarvona and copies a short link."));
    auto *layout = new QVBoxLayout(page);
    m_hotkeyText = richLabel(QString(), page);
    layout->addWidget(m_hotkeyText);
    m_otherKeys = pageButton(tr("Choose Other Keys…"), page);
    // The wizard doesn't edit keys itself. It asks for the hotkey settings, and changed keys come
    // back through setHotkeyStatus().
    connect(m_otherKeys, &QPushButton::clicked, this, &OnboardingWizard::hotkeySettingsRequested);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_otherKeys);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    layout->addWidget(
        richLabel(tr("<p>You can also capture from the tray icon menu or the Ivoreld window.</p><p>Drag to select an "
                     "area, draw on it with the toolbar, then press <b>Enter</b>.</p>"),
            page));
    layout->addStretch();
    // Has to come after both the label and the button exist, since it sets the text of one and the
    // visibility of the other.
    showHotkeyStatus();
    return page;
}

// Replaces the keys and the problems together, then redraws the welcome text, so that no problem
// is shown against an outdated key.
void OnboardingWizard::setHotkeyStatus(
    const QMap<CaptureMode, QKeySequence> &keys, const QMap<CaptureMode, QString> &problems)
{
    // Keys changed meanwhile in the settings are the ones the wizard finishes with.
    m_settings.hotkeys = keys;
    m_capture.hotkeyProblems = problems;
    showHotkeyStatus();
}

void OnboardingWizard::showHotkeyStatus()
{
    const QMap<CaptureMode, QString> &problems = m_capture.hotkeyProblems;
    // Choosing other keys helps just where global hotkeys can be registered and at least one of
    // them has a problem.
    m_otherKeys->setVisible(m_capture.hotkeysAvailable && !problems.isEmpty());
    if (!m_capture.hotkeysAvailable) {
        // The single argument fills all three places marked %1, so each command line starts with
        // the same launch command.
        m_hotkeyText->setText(
            tr("<p>This desktop doesn't let apps register global hotkeys. Bind keys to these commands in your "
               "desktop's keyboard settings:</p><pre>%1 capture region\n%1 capture window\n%1 capture "
               "screen</pre>")
                .arg(platform::launchCommand().toHtmlEscaped()));
        return;
    }
    // The three keys are passed in one arg() call, which substitutes them in a single pass: a
    // percent sign inside a key's text is not taken for another placeholder.
    QString text = tr("<p>Press <b>%1</b> to capture a region, <b>%2</b> for a window and <b>%3</b> for the whole "
                      "screen. Change the keys under Settings › Hotkeys.</p>")
                       .arg(keyText(m_settings, problems, CaptureMode::Region),
                           keyText(m_settings, problems, CaptureMode::Window),
                           keyText(m_settings, problems, CaptureMode::Screen));
    if (!problems.isEmpty())
        text += tr("<p>A key taken by another program starts that program when pressed, not Ivoreld: choose "
                   "another key for it.</p>");
    m_hotkeyText->setText(text);
}

QWizardPage *OnboardingWizard::createSetupFilePage()
{
    auto *page = new QWizardPage(this);
    page->setTitle(tr("Connect to Tarvona"));
    page->setSubTitle(tr("A setup file from the Tarvona dashboard fills everything in for you."));
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(
        richLabel(QStringLiteral("<p>") + tr("In the") + QLatin1Char(' ') + dashboardLink(tr("Tarvona dashboard"))
                + tr(", open <b>Cellarium</b> or <b>Links</b> and download a setup file for Ivoreld. It ends in "
                     "<b>.ivoreld</b>. Then choose it here; you'll see what it sets up before anything is saved.")
                + QStringLiteral("</p>"),
            page));
    auto *choose = pageButton(tr("Choose Setup File…"), page);
    // An empty path makes importFile() ask for the file.
    connect(choose, &QPushButton::clicked, this, [this] { importFile(QString()); });
    auto *row = new QHBoxLayout;
    row->addWidget(choose);
    row->addStretch();
    layout->addLayout(row);
    m_importResult = resultLabel(page);
    layout->addWidget(m_importResult);
    layout->addWidget(richLabel(tr("<p><b>Advanced:</b> to enter your bucket and keys yourself, or to skip "
                                   "uploading for now, choose <b>Next</b>.</p>"),
        page));
    layout->addStretch();
    return page;
}

QWizardPage *OnboardingWizard::createStoragePage()
{
    auto *page = new QWizardPage(this);
    page->setTitle(tr("Tarvona Cellarium"));
    page->setSubTitle(tr("Where your screenshots are uploaded. Leave it empty to only save and copy them."));
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(richLabel(tr("In the") + QLatin1Char(' ') + dashboardLink(tr("Tarvona dashboard"))
            + tr(", turn on <b>Public access</b> for a bucket, then create an access key under <b>Storage › Access "
                 "keys</b> limited to that bucket with <b>Write only</b> permission."),
        page));
    layout->addSpacing(kGap);

    // The fields start with the saved values, so running the wizard again and finishing it keeps
    // them unless the user edits them.
    auto field = [page](const QString &text) {
        auto *edit = new QLineEdit(text, page);
        edit->setClearButtonEnabled(false);
        return edit;
    };
    m_bucket = field(m_settings.storageBucket);
    m_accessKeyId = field(m_settings.storageAccessKeyId);
    // Starts empty because the secret is not part of the settings; it is handed over separately in
    // the secrets map.
    m_secretAccessKey = field(QString());
    m_secretAccessKey->setEchoMode(QLineEdit::Password);
    m_endpoint = field(m_settings.storageEndpoint);
    m_region = field(m_settings.storageRegion);
    m_customDomain = field(m_settings.storagePublicBaseUrl);
    m_customDomain->setPlaceholderText(tr("Optional, e.g.") + QStringLiteral(" https://shots.example.com"));
    auto *form = new QFormLayout;
    form->addRow(tr("Bucket:"), m_bucket);
    form->addRow(tr("Access key ID:"), m_accessKeyId);
    form->addRow(tr("Secret access key:"), m_secretAccessKey);
    form->addRow(tr("Endpoint:"), m_endpoint);
    form->addRow(tr("Region:"), m_region);
    form->addRow(tr("Custom domain:"), m_customDomain);
    layout->addLayout(form);

    auto *test = pageButton(tr("Test Connection"), page);
    connect(test, &QPushButton::clicked, this, &OnboardingWizard::testStorage);
    auto *row = new QHBoxLayout;
    row->addWidget(test);
    row->addStretch();
    layout->addLayout(row);
    m_storageResult = resultLabel(page);
    layout->addWidget(m_storageResult);
    layout->addStretch();
    return page;
}

QWizardPage *OnboardingWizard::createLinksPage()
{
    auto *page = new QWizardPage(this);
    page->setTitle(tr("Tarvona Links"));
    page->setSubTitle(tr("Short links for your uploads. Leave the key empty to share direct links."));
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(richLabel(tr("Create an API key under <b>Links › API keys</b> in the") + QLatin1Char(' ')
            + dashboardLink(tr("Tarvona dashboard")) + QLatin1Char('.'),
        page));
    layout->addSpacing(kGap);

    m_linksKey = new QLineEdit(page);
    m_linksKey->setEchoMode(QLineEdit::Password);
    m_linksKey->setPlaceholderText(QLatin1String(maker::kLinksKeyPrefix) + QStringLiteral("…"));
    m_linksDomain = new QComboBox(page);
    // Editable, so that a domain outside the list can be typed, and so that a saved domain that
    // isn't listed can still be shown.
    m_linksDomain->setEditable(true);
    m_linksDomain->addItems(maker::standardLinkDomains());
    // Without a saved domain the first standard one is preset. This needs the standard list to
    // have at least one entry, as constFirst() must not be called on an empty list.
    m_linksDomain->setCurrentText(
        m_settings.linksDomain.isEmpty() ? maker::standardLinkDomains().constFirst() : m_settings.linksDomain);
    auto *form = new QFormLayout;
    form->addRow(tr("API key:"), m_linksKey);
    form->addRow(tr("Domain:"), m_linksDomain);
    layout->addLayout(form);

    auto *load = pageButton(tr("Load Domains"), page);
    connect(load, &QPushButton::clicked, this, &OnboardingWizard::loadDomains);
    auto *row = new QHBoxLayout;
    row->addWidget(load);
    row->addStretch();
    layout->addLayout(row);
    m_linksResult = resultLabel(page);
    layout->addWidget(m_linksResult);
    layout->addStretch();
    return page;
}

QWizardPage *OnboardingWizard::createFinishPage()
{
    auto *page = new QWizardPage(this);
    page->setTitle(tr("All set"));
    page->setSubTitle(tr("A last few choices about how Ivoreld runs."));
    auto *layout = new QVBoxLayout(page);
    m_summary = richLabel(QString(), page);
    layout->addWidget(m_summary);
    layout->addSpacing(kGap);
    m_autostart = new QCheckBox(tr("Start Ivoreld when you log in"), page);
    // Starts ticked whatever the current autostart state is; accept() compares the two and acts on
    // a difference. Where autostart isn't supported the box is hidden but still ticked, so
    // accept() has to ask for support again.
    m_autostart->setChecked(true);
    m_autostart->setVisible(autostart::isSupported());
    layout->addWidget(m_autostart);
    m_checkForUpdates = new QCheckBox(tr("Check for updates"), page);
    // Filled in even when the box is hidden, because accept() reads it in either case and the
    // saved choice then passes through unchanged.
    m_checkForUpdates->setChecked(m_settings.checkForUpdates);
    // A Flatpak is updated by its own installation.
    m_checkForUpdates->setVisible(platform::packaging() != platform::Packaging::Flatpak);
    layout->addWidget(m_checkForUpdates);
    layout->addStretch();
    return page;
}

void OnboardingWizard::onPageChanged(int id)
{
    // The wizard reports the id -1 when no page is current, for which page() returns null.
    QWizardPage *current = page(id);
    if (!current)
        return;
    // Rebuilt on each visit, since the user can go back and change the fields.
    if (id == FinishPage)
        updateSummary();
    // Puts the cursor into the first field of the storage and links pages, so the user can type at
    // once. Looking for the page that contains the field ties this to the widgets rather than to
    // page ids.
    if (current->isAncestorOf(m_bucket))
        m_bucket->setFocus(Qt::OtherFocusReason);
    else if (current->isAncestorOf(m_linksKey))
        m_linksKey->setFocus(Qt::OtherFocusReason);
}

void OnboardingWizard::updateSummary()
{
    const bool storage = filled(m_bucket) && filled(m_accessKeyId) && filled(m_secretAccessKey);
    QString text;
    // A Links key without storage falls through to the last text, as there is no upload a short
    // link could point to.
    if (storage && filled(m_linksKey))
        text = tr("Captures will be uploaded and a short link on %1 copied to your clipboard.")
                   .arg(m_linksDomain->currentText().trimmed().toHtmlEscaped());
    else if (storage)
        text = tr("Captures will be uploaded and their direct link copied to your clipboard.");
    else
        text = tr("Captures will be saved and copied to your clipboard. Set up uploading any time under Settings.");
    m_summary->setText(QStringLiteral("<p>%1</p>").arg(text));
}

// Skips the pages an imported file has already answered. A file with both parts leads from the
// setup file page straight to the end; one with links alone leads to storage and then the end; one
// with storage alone leads to links. With no import, every page is shown.
int OnboardingWizard::nextId() const
{
    switch (currentId()) {
    case WelcomePage:
        return SetupFilePage;
    case SetupFilePage:
        if (!m_storageImported)
            return StoragePage;
        return m_linksImported ? FinishPage : LinksPage;
    case StoragePage:
        return m_linksImported ? FinishPage : LinksPage;
    case LinksPage:
        return FinishPage;
    default:
        // On the finish page, -1 tells QWizard that nothing follows, so it offers Finish instead
        // of Next.
        return -1;
    }
}

// Also usable from outside the button with a known path. The values go into the fields and into
// m_settings, but nothing is saved until accept().
void OnboardingWizard::importFile(const QString &path)
{
    // Moves on to the setup file page first, because the result label that reports the import is
    // there.
    if (currentId() == WelcomePage)
        next();
    const QString chosen = path.isEmpty() ? SetupImportDialog::chooseFile(this) : path;
    if (chosen.isEmpty())
        return;
    // The wizard may be closed and deleted while the review is open, so both the callback and the
    // code after it check this pointer before touching a member.
    QPointer<OnboardingWizard> self(this);
    const std::optional<setup::File> file = SetupImportDialog::review(chosen, m_settings, this, [self] {
        if (self)
            Q_EMIT self->checkForUpdatesRequested();
    });
    // Without a file nothing has been applied yet, and the fields and flags keep their earlier
    // state.
    if (!self || !file)
        return;

    QMap<QString, QString> secrets;
    setup::apply(*file, m_settings, secrets);
    // accept() overwrites the settings with the text of these fields, so imported values have to
    // be copied into them; left out, the old text would win over the import. Parts the file lacks
    // keep what the user typed.
    if (file->storage) {
        m_storageImported = true;
        m_endpoint->setText(m_settings.storageEndpoint);
        m_region->setText(m_settings.storageRegion);
        m_bucket->setText(m_settings.storageBucket);
        m_accessKeyId->setText(m_settings.storageAccessKeyId);
        m_customDomain->setText(m_settings.storagePublicBaseUrl);
        // The local secrets map ends with this function. The password field carries the secret on
        // to the connection test and to accept().
        m_secretAccessKey->setText(secrets.value(QLatin1String(secret::kStorageSecretKey)));
    }
    if (file->links) {
        // The flags add up over several imports: a storage file followed by a links file leaves
        // both set, and nextId() then skips both pages.
        m_linksImported = true;
        m_linksKey->setText(secrets.value(QLatin1String(secret::kLinksApiKey)));
        m_linksDomain->setCurrentText(m_settings.linksDomain);
    }
    m_importedPath = chosen;

    QString text;
    // Judged by the flags rather than by this file alone, so a second import that supplies the
    // other part reports both as set up.
    if (m_linksImported && !m_storageImported)
        text = tr("Links is set up. Next, add the Cellarium bucket your screenshots are uploaded to.");
    else if (m_linksImported)
        text = tr("Cellarium and Links are set up.");
    else
        text = tr("Cellarium is set up. Next, you can add Links for short links.");
    appearance::setTone(m_importResult, appearance::Tone::Good);
    m_importResult->setText(text + QLatin1Char(' ') + tr("Choose Next to continue."));
}

// Tests the text as it stands in the fields, without saving it. m_settings supplies the options
// that have no field here, and the outcome arrives through the signals connected in the
// constructor.
void OnboardingWizard::testStorage()
{
    const connection::StorageFields fields { m_endpoint->text(), m_region->text(), m_bucket->text(),
        m_accessKeyId->text(), m_secretAccessKey->text(), m_customDomain->text() };
    m_storageTest->run(connection::storageConfig(fields, m_settings));
}

void OnboardingWizard::loadDomains()
{
    // With an empty key no request is made and a message asking for the key follows at once, so
    // "Loading…" is left out.
    if (filled(m_linksKey)) {
        appearance::clearTone(m_linksResult);
        m_linksResult->setText(tr("Loading…"));
    }
    QPointer<OnboardingWizard> self(this);
    connection::checkLinksKey(
        *m_linksClient, m_settings.linksApiBaseUrl, m_linksKey->text(), [self](const LinksKeyCheck &check) {
            if (!self)
                return;
            if (check.ok) {
                // Read when the answer arrives, so text typed during the request counts. It must
                // be read before clear(), which also empties the edit field.
                const QString kept = self->m_linksDomain->currentText();
                const QString chosen = connection::domainAfterCheck(kept, check.domains);
                self->m_linksDomain->clear();
                self->m_linksDomain->addItems(check.domains);
                const int index = self->m_linksDomain->findText(chosen, Qt::MatchExactly);
                // With domains {"a", "b"} and "b" typed, index 1 is selected. When the key has no
                // domains the list is empty and the index is -1, so the typed text is put back by
                // hand.
                if (index >= 0)
                    self->m_linksDomain->setCurrentIndex(index);
                else
                    self->m_linksDomain->setEditText(chosen);
            }
            setResult(self->m_linksResult, check.message, check.ok);
        });
}

// Runs when the user finishes. The order matters: build the result, apply autostart, emit it,
// offer to delete the setup file, and close last.
void OnboardingWizard::accept()
{
    // Starting from m_settings keeps what has no field here, such as imported options and hotkeys
    // changed while the wizard was open.
    AppSettings result = m_settings;
    result.storageEndpoint = m_endpoint->text().trimmed();
    result.storageRegion = m_region->text().trimmed();
    result.storageBucket = m_bucket->text().trimmed();
    result.storageAccessKeyId = m_accessKeyId->text().trimmed();
    result.storagePublicBaseUrl = m_customDomain->text().trimmed();
    result.linksDomain = m_linksDomain->currentText().trimmed();
    const QString storageSecret = m_secretAccessKey->text().trimmed();
    const QString linksKey = m_linksKey->text().trimmed();
    result.linksEnabled = !linksKey.isEmpty();
    // Uploading needs both a bucket and a secret in the fields. With either one empty, the next
    // step turns copying to the clipboard on; with both present, the saved copy choice stays as it
    // was.
    result.uploadAfterCapture = !result.storageBucket.isEmpty() && !storageSecret.isEmpty();
    // Something has to happen to a capture that is not uploaded.
    result.copyImageToClipboard = result.copyImageToClipboard || !result.uploadAfterCapture;
    result.checkForUpdates = m_checkForUpdates->isChecked();
    result.onboardingDone = true;

    // An empty field leaves the keychain as it is.
    QMap<QString, QString> secrets;
    if (!storageSecret.isEmpty())
        secrets.insert(QLatin1String(secret::kStorageSecretKey), storageSecret);
    if (!linksKey.isEmpty())
        secrets.insert(QLatin1String(secret::kLinksApiKey), linksKey);

    // Touches the system just when the box differs from the current state. A failure is reported,
    // but the rest of the setup still completes.
    if (autostart::isSupported() && m_autostart->isChecked() != autostart::isEnabled()) {
        QString error;
        if (!autostart::setEnabled(m_autostart->isChecked(), &error))
            QMessageBox::warning(this, tr("Start at Login"), error);
    }
    qCInfo(lcSetup) << "Onboarding finished";
    Q_EMIT completed(result, secrets);
    // Offered after the signal, so the results have been handed over before the file they came
    // from can go.
    if (!m_importedPath.isEmpty())
        SetupImportDialog::offerToDelete(m_importedPath, this);
    QWizard::accept();
}

// Static in use: the callback in loadDomains() calls it without an object. A success clears the
// colour instead of setting one, which also removes the red of an earlier failure.
void OnboardingWizard::setResult(QLabel *label, const QString &text, bool ok)
{
    if (ok)
        appearance::clearTone(label);
    else
        appearance::setTone(label, appearance::Tone::Bad);
    label->setText(text);
}

} // namespace ivoreld
