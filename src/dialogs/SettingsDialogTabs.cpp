// The four tabs of the settings dialog: what each shows and how its controls depend on each other.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "dialogs/SettingsDialog.h"
#include "platform/Appearance.h"
#include "platform/Autostart.h"
#include "platform/Platform.h"
#include "settings/FieldChecks.h"
#include "settings/MakerAddresses.h"
#include "settings/SecretKeys.h"

namespace ivoreld
{

namespace
{

// A word-wrapped rich-text label in the palette's placeholder colour whose links open in the browser.
QLabel *helpLabel(const QString &text)
{
    auto *label = new QLabel(text);
    // Rich text is set explicitly, so plain values put into the text must be escaped first. link()
    // does this for its arguments, and the hotkeys tab does it for the command and the backend
    // name.
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QString link(const QString &address, const QString &text)
{
    // Escaping keeps a quote in the address from ending the attribute. Both values are filled in
    // by one arg() call, so a "%2" inside an address is not taken for a placeholder.
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), text.toHtmlEscaped());
}

// The layout has no parent yet. The widgets get theirs when the caller puts the layout into a page
// or another layout. The stretch at the end keeps them at the left.
QHBoxLayout *row(std::initializer_list<QWidget *> widgets)
{
    auto *layout = new QHBoxLayout;
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    layout->addStretch(1);
    return layout;
}

// A result line beside a button: selectable, so that an address or an error can be copied.
QLabel *resultLabel(const QString &name)
{
    auto *label = new QLabel;
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton *actionButton(const QString &text, const QString &toolTip)
{
    auto *button = new QPushButton(text);
    button->setToolTip(toolTip);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // this one instead of Save.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Used when a tab is built and again after an import, so it has to handle both a new address and
// one that has become empty.
void SettingsDialog::setManageLink(QLabel *label, const QString &address)
{
    label->setVisible(!address.isEmpty());
    label->setText(address.isEmpty() ? QString() : link(address, tr("Manage in the Tarvona dashboard")));
}

// Builds the first tab from m_settings. Two widgets are optional: m_autostart and m_checkUpdates
// stay null where they do not apply, and accept() and collect() test for that. Rows added with
// addRow() instead of addField() have no message line.
QWidget *SettingsDialog::createGeneralTab()
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);

    m_saveToDisk = new QCheckBox(tr("Save a copy of every screenshot"));
    m_saveToDisk->setObjectName(QStringLiteral("saveToDisk"));
    m_saveToDisk->setChecked(m_settings.saveToDisk);
    form->addRow(m_saveToDisk);

    m_saveDirectory = new QLineEdit(m_settings.saveDirectory);
    m_saveDirectory->setObjectName(QStringLiteral("saveDirectory"));
    m_browse = new QPushButton(tr("Browse…"));
    m_browse->setAutoDefault(false);
    auto *folder = new QWidget;
    auto *folderRow = new QHBoxLayout(folder);
    // Without this the container's own margins would push the row out of line with the others.
    folderRow->setContentsMargins(0, 0, 0, 0);
    folderRow->addWidget(m_saveDirectory, 1);
    folderRow->addWidget(m_browse);
    addField(form, tr("Folder:"), folder, QStringLiteral("saveDirectory"));
    // addField() has registered the container. Pointing the entry at the edit lets accept() put
    // the cursor where the path is typed.
    m_fields[QStringLiteral("saveDirectory")].widget = m_saveDirectory;
    connect(m_browse, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(
            this, tr("Save screenshots to"), m_saveDirectory->text(), QFileDialog::ShowDirsOnly);
        // Cancelling the folder dialog returns an empty string, which must not wipe the current
        // path.
        if (!chosen.isEmpty())
            m_saveDirectory->setText(chosen);
    });
    // Used for the toggled signal and once directly, since the box got its state before the
    // connection existed. A disabled folder keeps its text, and collect() still reads it.
    const auto enableFolder = [this](bool on) {
        m_saveDirectory->setEnabled(on);
        m_browse->setEnabled(on);
    };
    connect(m_saveToDisk, &QCheckBox::toggled, this, enableFolder);
    enableFolder(m_settings.saveToDisk);

    m_fileName = new QLineEdit(m_settings.fileNameTemplate);
    m_fileName->setObjectName(QStringLiteral("fileNameTemplate"));
    m_fileName->setToolTip(tr("%Y year, %m month, %d day, %H hour, %M minute, %S second"));
    addField(form, tr("File name:"), m_fileName, QStringLiteral("fileNameTemplate"));

    m_format = new QComboBox;
    m_format->setObjectName(QStringLiteral("imageFormat"));
    // Formats this Qt installation has no writer for are not offered, so the list can differ
    // between systems.
    const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    for (ImageFormat format : { ImageFormat::Png, ImageFormat::Jpg, ImageFormat::Webp }) {
        const QString name = imageFormatName(format);
        // JPEG is looked up under the name "jpeg", independent of the name stored in the settings.
        const QByteArray probe = format == ImageFormat::Jpg ? QByteArrayLiteral("jpeg") : name.toLatin1();
        if (writable.contains(probe))
            m_format->addItem(name.toUpper(), name);
    }
    // If the stored format is not on offer, findData() gives -1 and the first entry is selected;
    // saving then stores that one.
    m_format->setCurrentIndex(qMax(0, m_format->findData(imageFormatName(m_settings.imageFormat))));
    m_quality = new QSpinBox;
    m_quality->setObjectName(QStringLiteral("jpegQuality"));
    m_quality->setRange(AppSettings::kMinJpegQuality, AppSettings::kMaxJpegQuality);
    m_quality->setSuffix(QStringLiteral(" %"));
    m_quality->setValue(m_settings.jpegQuality);
    auto *qualityLabel = new QLabel(tr("Quality:"));
    qualityLabel->setBuddy(m_quality);
    auto *format = new QWidget;
    QHBoxLayout *formatRow = row({ m_format, qualityLabel, m_quality });
    formatRow->setContentsMargins(0, 0, 0, 0);
    format->setLayout(formatRow);
    // The row holds two inputs but is registered under the quality's name, because a bad number is
    // what its message line reports. The next line moves the focus target from the container to
    // the spin box.
    addField(form, tr("Format:"), format, QStringLiteral("jpegQuality"));
    m_fields[QStringLiteral("jpegQuality")].widget = m_quality;
    // The box refuses digits that would go past 100 but lets "0" or nothing stand until it loses
    // the focus: say so while it is there, and let Enter not save over it (eventFilter).
    m_quality->installEventFilter(this);
    // The box's own signals speak only of acceptable values: listen to its editor.
    connect(m_quality->findChild<QLineEdit *>(), &QLineEdit::textChanged, this, [this] {
        // Clears the line of this one field as soon as the number is good again. clearProblems()
        // would also remove the messages of other settings.
        if (m_quality->hasAcceptableInput()) {
            Field field = m_fields.value(QStringLiteral("jpegQuality"));
            field.problem->clear();
            field.form->setRowVisible(field.problem, false);
        } else {
            showProblem(QStringLiteral("jpegQuality"), fieldcheck::jpegQualityProblem(0));
        }
    });
    // The current format was selected before this connection, so the controls are brought into
    // step once by hand.
    connect(m_format, &QComboBox::currentIndexChanged, this, &SettingsDialog::updateFormatControls);
    updateFormatControls();

    m_openEditor = new QCheckBox(tr("Open the editor first (the actions run when you click Done)"));
    m_openEditor->setObjectName(QStringLiteral("openEditor"));
    m_openEditor->setChecked(m_settings.openEditor);
    form->addRow(tr("After capture:"), m_openEditor);
    m_upload = new QCheckBox(tr("Upload and copy the share link"));
    m_upload->setObjectName(QStringLiteral("uploadAfterCapture"));
    m_upload->setChecked(m_settings.uploadAfterCapture);
    form->addRow(QString(), m_upload);
    m_copyImage = new QCheckBox(tr("Copy the image to the clipboard when not uploading"));
    m_copyImage->setObjectName(QStringLiteral("copyImageToClipboard"));
    m_copyImage->setChecked(m_settings.copyImageToClipboard);
    form->addRow(QString(), m_copyImage);
    m_notifications = new QCheckBox(tr("Show notifications"));
    m_notifications->setObjectName(QStringLiteral("showNotifications"));
    m_notifications->setChecked(m_settings.showNotifications);
    form->addRow(QString(), m_notifications);
    m_checkSensitive = new QComboBox;
    m_checkSensitive->setObjectName(QStringLiteral("checkSensitive"));
    m_checkSensitive->addItem(
        tr("Ask when it shows secrets or personal data"), sensitiveCheckName(SensitiveCheck::Ask));
    m_checkSensitive->addItem(tr("Hide secrets and personal data"), sensitiveCheckName(SensitiveCheck::Redact));
    m_checkSensitive->addItem(tr("Upload without checking"), sensitiveCheckName(SensitiveCheck::Off));
    // A value not in the list falls back to the first entry, Ask. The order of the items above
    // therefore matters.
    m_checkSensitive->setCurrentIndex(
        qMax(0, m_checkSensitive->findData(sensitiveCheckName(m_settings.checkSensitive))));
    m_checkSensitive->setToolTip(tr("Reads the text of a screenshot before it is uploaded and looks for access keys, "
                                    "tokens, passwords, e-mail addresses, card numbers and the like."));
    form->addRow(tr("Before uploading:"), m_checkSensitive);
    // The list is shown as one string: eng and deu become eng+deu. collect() splits it again with
    // textLanguagesFromString().
    m_textLanguages = new QLineEdit(m_settings.textLanguages.join(QLatin1Char('+')));
    m_textLanguages->setObjectName(QStringLiteral("textLanguages"));
    m_textLanguages->setPlaceholderText(QStringLiteral("eng"));
    m_textLanguages->setToolTip(tr("The languages Copy Text reads, joined by +: eng+deu reads English and German."));
    form->addRow(tr("Text languages:"), m_textLanguages);

    // The state comes from the system and not from m_settings, and accept() writes it back there
    // directly.
    if (autostart::isSupported()) {
        m_autostart = new QCheckBox(tr("Start Ivoreld when you log in"));
        m_autostart->setObjectName(QStringLiteral("autostart"));
        m_autostart->setChecked(autostart::isEnabled());
        form->addRow(tr("Ivoreld:"), m_autostart);
    }

    // A Flatpak package shows neither the box nor the button.
    if (platform::packaging() != platform::Packaging::Flatpak) {
        m_checkUpdates = new QCheckBox(tr("Check for updates"));
        m_checkUpdates->setObjectName(QStringLiteral("checkForUpdates"));
        m_checkUpdates->setChecked(m_settings.checkForUpdates);
        auto *checkNow = new QPushButton(tr("Check Now"));
        checkNow->setObjectName(QStringLiteral("checkNow"));
        checkNow->setAutoDefault(false);
        connect(checkNow, &QPushButton::clicked, this, &SettingsDialog::checkForUpdatesRequested);
        QHBoxLayout *updates = row({ m_checkUpdates, checkNow });
        // The group label belongs to the first row of its group, so it appears here when there is
        // no autostart row above.
        form->addRow(m_autostart ? QString() : tr("Ivoreld:"), updates);
    }
    return page;
}

// Builds the tab for the storage connection. Object names and problem names are the setting names,
// so a reported problem leads to its row. The secret's field starts empty and is filled by
// loadSecrets() later.
QWidget *SettingsDialog::createStorageTab()
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);

    // The links are spliced between the translated parts, so the addresses are not part of any
    // translation.
    form->addRow(helpLabel(tr("The easiest way to set this up is a setup file: download one for Ivoreld from the")
        + QLatin1Char(' ') + link(maker::dashboardUrl(QStringLiteral("/cellarium")), tr("Tarvona dashboard"))
        + tr(", then choose <b>Import Setup File…</b> below.<br>To enter the details yourself, turn on <b>Public "
             "access</b> for a bucket, then create an access key under <b>Storage › Access keys</b> limited to that "
             "bucket with <b>Write only</b> permission. See the")
        + QLatin1Char(' ') + link(maker::dashboardUrl(QStringLiteral("/docs/cellarium")), tr("Cellarium docs"))
        + QLatin1Char('.')));

    const auto lineEdit = [](const QString &text, const QString &name) {
        auto *edit = new QLineEdit(text);
        edit->setObjectName(name);
        return edit;
    };
    m_endpoint = lineEdit(m_settings.storageEndpoint, QStringLiteral("storageEndpoint"));
    addField(form, tr("Endpoint:"), m_endpoint, QStringLiteral("storageEndpoint"));
    m_region = lineEdit(m_settings.storageRegion, QStringLiteral("storageRegion"));
    addField(form, tr("Region:"), m_region, QStringLiteral("storageRegion"));
    m_bucket = lineEdit(m_settings.storageBucket, QStringLiteral("storageBucket"));
    addField(form, tr("Bucket:"), m_bucket, QStringLiteral("storageBucket"));
    m_accessKeyId = lineEdit(m_settings.storageAccessKeyId, QStringLiteral("storageAccessKeyId"));
    addField(form, tr("Access key ID:"), m_accessKeyId, QStringLiteral("storageAccessKeyId"));
    // The same key constant names the keychain entry, the widget and the message line, which ties
    // a problem with the secret to this row.
    addField(form, tr("Secret access key:"), createSecretField(QLatin1String(secret::kStorageSecretKey)),
        QLatin1String(secret::kStorageSecretKey));

    m_publicBaseUrl = lineEdit(m_settings.storagePublicBaseUrl, QStringLiteral("storagePublicBaseUrl"));
    m_publicBaseUrl->setPlaceholderText(tr("Optional, e.g.") + QStringLiteral(" https://shots.example.com"));
    addField(form, tr("Custom domain:"), m_publicBaseUrl, QStringLiteral("storagePublicBaseUrl"));
    m_pathTemplate = lineEdit(m_settings.storagePathTemplate, QStringLiteral("storagePathTemplate"));
    m_pathTemplate->setToolTip(tr("Folder inside the bucket. %Y year, %m month, %d day"));
    addField(form, tr("Upload folder:"), m_pathTemplate, QStringLiteral("storagePathTemplate"));

    // The item data is what gets saved and what showImported() searches for; the labels can be
    // translated freely.
    m_addressing = new QComboBox;
    m_addressing->setObjectName(QStringLiteral("storageAddressing"));
    m_addressing->addItem(tr("Path (endpoint/bucket/file)"), AppSettings::kAddressingPath);
    m_addressing->addItem(tr("Virtual-host (bucket.endpoint/file)"), AppSettings::kAddressingVirtualHost);
    // An unknown stored value selects the first entry, path addressing.
    m_addressing->setCurrentIndex(qMax(0, m_addressing->findData(m_settings.storageAddressing)));
    form->addRow(tr("Addresses:"), m_addressing);

    m_storageManageLink = helpLabel(QString());
    m_storageManageLink->setObjectName(QStringLiteral("storageManageLink"));
    // Replaces the paler help colour set by helpLabel(): this line is a control, not an
    // explanation.
    m_storageManageLink->setForegroundRole(QPalette::WindowText);
    // The label must be in the form before setManageLink() runs. Making a label without a parent
    // visible would open it as a window of its own.
    form->addRow(QString(), m_storageManageLink);
    setManageLink(m_storageManageLink, m_settings.storageManageUrl);

    auto *test = actionButton(
        tr("Test Connection"), tr("Uploads a small text file, opens it as a visitor would, then deletes it"));
    test->setObjectName(QStringLiteral("testConnection"));
    m_testResult = resultLabel(QStringLiteral("testResult"));
    auto *testRow = new QHBoxLayout;
    // Keeps the button level with the first line when a long result wraps over several.
    testRow->addWidget(test, 0, Qt::AlignTop);
    testRow->addWidget(m_testResult, 1);
    form->addRow(testRow);
    connect(test, &QPushButton::clicked, this, &SettingsDialog::testStorage);
    return page;
}

// Builds the tab from stored values without any network access. The domains and groups the key can
// use are added later by loadDomains(), on the first visit or on request.
QWidget *SettingsDialog::createLinksTab()
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);

    form->addRow(helpLabel(tr("The easiest way to set this up is a setup file: download one for Ivoreld from the")
        + QLatin1Char(' ') + link(maker::dashboardUrl(QStringLiteral("/links")), tr("Tarvona dashboard"))
        + tr(", then choose <b>Import Setup File…</b> below.<br>To enter the details yourself, create an API key "
             "under <b>Links › API keys</b>. See the")
        + QLatin1Char(' ') + link(maker::dashboardUrl(QStringLiteral("/docs/links")), tr("Links docs"))
        + QLatin1Char('.')));

    m_linksEnabled = new QCheckBox(tr("Shorten share links"));
    m_linksEnabled->setObjectName(QStringLiteral("linksEnabled"));
    m_linksEnabled->setChecked(m_settings.linksEnabled);
    form->addRow(m_linksEnabled);

    addField(form, tr("API key:"), createSecretField(QLatin1String(secret::kLinksApiKey)),
        QLatin1String(secret::kLinksApiKey));

    m_linksDomain = new QComboBox;
    m_linksDomain->setObjectName(QStringLiteral("linksDomain"));
    // The user may type a domain that is not listed. NoInsert keeps Enter from adding it to the
    // list. The line edit used below exists only once the box is editable.
    m_linksDomain->setEditable(true);
    m_linksDomain->setInsertPolicy(QComboBox::NoInsert);
    // Adding items to an empty combo box selects the first and shows its text, so the stored
    // domain has to be set afterwards.
    m_linksDomain->addItems(maker::standardLinkDomains());
    m_linksDomain->setCurrentText(m_settings.linksDomain);
    m_linksDomain->lineEdit()->setPlaceholderText(tr("Short link domain"));
    addField(form, tr("Domain:"), m_linksDomain, QStringLiteral("linksDomain"));

    m_linksApiBaseUrl = new QLineEdit(m_settings.linksApiBaseUrl);
    m_linksApiBaseUrl->setObjectName(QStringLiteral("linksApiBaseUrl"));
    addField(form, tr("API URL:"), m_linksApiBaseUrl, QStringLiteral("linksApiBaseUrl"));

    m_linksFolder = new QComboBox;
    m_linksFolder->setObjectName(QStringLiteral("linksFolderId"));
    m_linksFolder->setToolTip(tr("The group in your Tarvona dashboard that new short links go in"));
    // Id 0 means no group. The entry must exist before selectFolder() is called, or a stored 0
    // would appear as "Group 0".
    m_linksFolder->addItem(tr("None"), qlonglong(0));
    form->addRow(tr("Group:"), m_linksFolder);
    // The name of a stored group is not known yet, so id 12 reads "Group 12" until loadDomains()
    // brings the real names.
    selectFolder(m_settings.linksFolderId);

    m_linksManageLink = helpLabel(QString());
    m_linksManageLink->setObjectName(QStringLiteral("linksManageLink"));
    m_linksManageLink->setForegroundRole(QPalette::WindowText);
    // Added to the form before setManageLink() for the same reason as the link on the storage tab.
    form->addRow(QString(), m_linksManageLink);
    setManageLink(m_linksManageLink, m_settings.linksManageUrl);

    auto *load = actionButton(
        tr("Load Domains and Groups"), tr("Checks the API key and lists the domains and groups it can use"));
    load->setObjectName(QStringLiteral("loadDomains"));
    m_linksStatus = resultLabel(QStringLiteral("linksStatus"));
    auto *loadRow = new QHBoxLayout;
    loadRow->addWidget(load, 0, Qt::AlignTop);
    loadRow->addWidget(m_linksStatus, 1);
    form->addRow(loadRow);
    // A check the user asked for is not quiet: its failure is shown. It also runs when the lists
    // are already loaded, so a changed key can be tried at once.
    connect(load, &QPushButton::clicked, this, [this] { loadDomains(false); });
    return page;
}

// Makes one row per capture mode, with the key, what Enter does after it and any complaint from
// the hotkey backend. collect() reads the two inputs back through m_hotkeyEdits and
// m_actionCombos.
QWidget *SettingsDialog::createHotkeysTab()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);

    QString intro;
    // Availability is tested first, so a desktop without hotkeys gets the advice on commands
    // whatever managedByDesktop says.
    if (!m_status.available)
        intro = tr("This desktop does not offer global hotkeys to apps. Bind the commands below to keys in your "
                   "desktop's keyboard settings instead.");
    else if (m_status.managedByDesktop)
        intro = tr("Your desktop manages Ivoreld's shortcuts. The keys below are suggestions: the desktop may ask you "
                   "to confirm them, and you can change them later in its keyboard settings.");
    else
        intro = tr("These keys work while any app is in front.");
    QLabel *introLabel = helpLabel(intro);
    introLabel->setObjectName(QStringLiteral("hotkeysIntro"));
    layout->addWidget(introLabel);

    auto *form = new QFormLayout;
    layout->addLayout(form);
    for (CaptureMode mode : fieldcheck::kModeOrder) {
        const QString name = captureModeName(mode);
        auto *edit = new QKeySequenceEdit(m_settings.hotkeys.value(mode));
        edit->setObjectName(QStringLiteral("hotkeys/") + name);
        edit->setClearButtonEnabled(true);
        // A disabled edit still holds its sequence, so saving on a desktop without hotkeys keeps
        // the stored keys.
        edit->setEnabled(m_status.available);
        // One chord only: a second key replaces nothing, it ends the recording.
        connect(edit, &QKeySequenceEdit::keySequenceChanged, edit, [edit](const QKeySequence &sequence) {
            // Ctrl+K followed by A arrives as two chords and is cut to Ctrl+K. The change emits
            // the signal again with one chord, and the condition then stops it.
            if (sequence.count() > 1)
                edit->setKeySequence(QKeySequence(sequence[0]));
        });
        // The same cut once editing ends, in case more than one chord is left by then.
        connect(edit, &QKeySequenceEdit::editingFinished, edit, [edit] {
            if (edit->keySequence().count() > 1)
                edit->setKeySequence(QKeySequence(edit->keySequence()[0]));
        });
        m_hotkeyEdits.insert(mode, edit);

        auto *action = new QComboBox;
        action->setObjectName(QStringLiteral("hotkeyActions/") + name);
        action->setToolTip(tr("What Enter does after this hotkey. The after-capture actions are set under General."));
        // Default has to stay first, because Restore Defaults selects index 0. The data is the
        // enum's number, which collect() converts back.
        for (OutputAction item : { OutputAction::Default, OutputAction::Upload, OutputAction::Copy, OutputAction::Save,
                 OutputAction::Edit, OutputAction::Text, OutputAction::Pin })
            action->addItem(outputActionLabel(item), int(item));
        // A mode without an entry in hotkeyActions means Default.
        action->setCurrentIndex(
            qMax(0, action->findData(int(m_settings.hotkeyActions.value(mode, OutputAction::Default)))));
        m_actionCombos.insert(mode, action);

        // The backend's word about this key sits right under it, inside the row.
        auto *cell = new QWidget;
        auto *cellColumn = new QVBoxLayout(cell);
        cellColumn->setContentsMargins(0, 0, 0, 0);
        auto *cellRow = new QHBoxLayout;
        cellRow->addWidget(edit, 1);
        cellRow->addWidget(action);
        cellColumn->addLayout(cellRow);
        // Without hotkeys the introduction above already explains the situation, so errors for
        // single keys are left out.
        if (m_status.available && !m_status.errors.value(mode).isEmpty()) {
            auto *error = new QLabel(m_status.errors.value(mode));
            error->setObjectName(QStringLiteral("hotkeyStatus/") + name);
            error->setWordWrap(true);
            appearance::setTone(error, appearance::Tone::Warning);
            cellColumn->addWidget(error);
        }
        addField(form, captureModeLabel(mode) + QLatin1Char(':'), cell, QStringLiteral("hotkeys/") + name);
        // Moves the focus target from the cell to the key edit, which is the part a hotkey problem
        // is about.
        m_fields[QStringLiteral("hotkeys/") + name].widget = edit;
    }

    auto *restore = actionButton(tr("Restore Defaults"), QString());
    restore->setObjectName(QStringLiteral("restoreDefaults"));
    restore->setEnabled(m_status.available);
    // Changes the widgets alone; the settings follow when the user saves. A mode that has no
    // default key gets an empty sequence, and the keys on the Recording tab are not touched.
    connect(restore, &QPushButton::clicked, this, [this] {
        const QMap<CaptureMode, QKeySequence> defaults = AppSettings::defaultHotkeys();
        for (auto it = m_hotkeyEdits.cbegin(); it != m_hotkeyEdits.cend(); ++it)
            it.value()->setKeySequence(defaults.value(it.key()));
        for (QComboBox *combo : std::as_const(m_actionCombos))
            combo->setCurrentIndex(0);
    });
    layout->addLayout(row({ restore }));

    // Escaped because the label below interprets its text as HTML.
    const QString command = platform::launchCommand().toHtmlEscaped();
    // The two strings are filled separately, each with its own %1: the first arg() puts the
    // command into all five example lines, the second inserts the backend name.
    layout->addWidget(helpLabel(
        tr("<p>From a terminal or your desktop's shortcut settings:</p><pre>%1 capture region\n%1 capture window\n%1 "
           "capture screen\n%1 capture all-screens\n%1 capture last-region</pre><p>Add <code>--action upload</code>, "
           "<code>save</code>, <code>copy</code> or <code>edit</code> to choose what Enter does.</p>")
            .arg(command)
        + tr("<p>Method: %1</p>").arg(m_status.backendName.toHtmlEscaped())));
    layout->addStretch(1);
    return page;
}

// PNG is lossless and has no use for the quality, so the box is off for it and on for JPG and
// WebP. The number stays in the disabled box and is still collected and checked on Save.
void SettingsDialog::updateFormatControls()
{
    m_quality->setEnabled(m_format->currentData().toString() != imageFormatName(ImageFormat::Png));
}

} // namespace ivoreld
