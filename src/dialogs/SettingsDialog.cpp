/*
 * Builds the settings dialog, fills it from a private copy of the settings, and reads the widgets
 * back into a record when the user saves. The tab builders run first, because the signal
 * connections and the keychain reads that follow need the widgets they create. Checked inputs are
 * registered by setting name in m_fields, which is how a problem reported by name finds its
 * widget, its hidden message line and its tab. collect() lays the widget values over m_settings,
 * and accept() checks the outcome before it emits saved(). Secrets, the storage test and the Links
 * check answer later through callbacks and signals, so their handlers must cope with what has
 * changed meanwhile.
 */
#include "dialogs/SettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>

#include "base/Logging.h"
#include "platform/Appearance.h"
#include "platform/Autostart.h"
#include "settings/FieldChecks.h"
#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"
#include "upload/LinksClient.h"
#include "upload/LinksKeyCheck.h"
#include "upload/StorageClient.h"
#include "upload/StorageConfig.h"
#include "upload/StorageTest.h"

namespace ivoreld
{

// The initializers depend on the member order in the class: m_storageTest is built from
// m_storageClient, so the client has to be declared, and thus constructed, first.
SettingsDialog::SettingsDialog(const AppSettings &settings, SecretStore *secrets, const HotkeyStatus &status,
    QNetworkAccessManager *network, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_status(status)
    , m_secrets(secrets)
    , m_storageClient(new StorageClient(network, this))
    , m_storageTest(new StorageTest(m_storageClient, this))
    , m_links(new LinksClient(network, this))
{
    setWindowTitle(tr("Ivoreld Settings"));
    setMinimumWidth(560);
    auto *layout = new QVBoxLayout(this);

    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("tabs"));
    // addProblemLine() stores this number with each field the builder registers, and accept() uses
    // it both to rank problems and to switch tabs. It must therefore equal the index addTab() is
    // about to assign; a new tab in the middle means renumbering the ones after it.
    m_buildingTab = 0;
    m_tabs->addTab(createGeneralTab(), tr("General"));
    m_buildingTab = 1;
    m_tabs->addTab(createStorageTab(), tr("Cellarium"));
    m_buildingTab = 2;
    m_linksTab = m_tabs->addTab(createLinksTab(), tr("Links"));
    m_buildingTab = 3;
    m_tabs->addTab(createHotkeysTab(), tr("Hotkeys"));
    m_buildingTab = 4;
    m_tabs->addTab(createRecordingTab(), tr("Recording"));
    layout->addWidget(m_tabs, 1);

    m_statusLabel = new QLabel;
    m_statusLabel->setObjectName(QStringLiteral("status"));
    m_statusLabel->setWordWrap(true);
    appearance::setTone(m_statusLabel, appearance::Tone::Warning);
    m_statusLabel->hide();
    layout->addWidget(m_statusLabel);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QPushButton *import = buttons->addButton(tr("Import Setup File…"), QDialogButtonBox::ResetRole);
    import->setObjectName(QStringLiteral("importSetupFile"));
    import->setToolTip(tr("Set up Cellarium and Links from a .ivoreld file made in the Tarvona dashboard"));
    import->setAutoDefault(false);
    // The click is passed on as a signal. Imported values come back into the widgets through
    // showImported().
    connect(import, &QPushButton::clicked, this, &SettingsDialog::importRequested);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
    layout->addWidget(buttons);

    // The first visit to the Links tab checks the key without being asked. If the keychain has not
    // answered yet, the key reads as empty and nothing starts; a later visit tries again, as it
    // does after a failed check, which resets m_domainsLoaded.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == m_linksTab && !m_domainsLoaded && !secretText(QLatin1String(secret::kLinksApiKey)).isEmpty())
            loadDomains(true);
    });
    connect(m_storageTest, &StorageTest::progress, m_testResult, &QLabel::setText);
    // The test can report a public address. It goes into the custom domain field and no further,
    // which is why a successful result adds the reminder to save.
    connect(m_storageTest, &StorageTest::finished, this, [this](const StorageTest::Result &result) {
        if (!result.publicBaseUrl.isEmpty())
            m_publicBaseUrl->setText(result.publicBaseUrl);
        QString text = result.message;
        if (result.ok && !result.publicBaseUrl.isEmpty())
            text += QLatin1Char(' ') + tr("Save to keep it.");
        finishStorageTest(text, result.ok);
    });

    // Needs the secret fields that the storage and Links tabs put in m_secretFields, and the
    // status label for errors, so it comes last.
    loadSecrets();
}

// Appends to the tooltip createGeneralTab() has already set. With eng and deu installed the added
// sentence is "Installed: eng, deu."
void SettingsDialog::offerTextLanguages(const QStringList &installed)
{
    const QString found = installed.isEmpty() ? tr("No language data is installed (tesseract-ocr-eng, say).")
                                              : tr("Installed: %1.").arg(installed.join(QStringLiteral(", ")));
    m_textLanguages->setToolTip(m_textLanguages->toolTip() + QLatin1Char(' ') + found);
}

// The name must be the one the field checks report, or showProblem() will not find the row. Rows
// made of several widgets register their container here, and the caller then replaces the stored
// widget with the input that should get the focus.
void SettingsDialog::addField(QFormLayout *form, const QString &label, QWidget *widget, const QString &name)
{
    form->addRow(label, widget);
    // A widget may hand its focus to a child; the label's buddy then has to be that child.
    if (auto *labelWidget = qobject_cast<QLabel *>(form->labelForField(widget)))
        labelWidget->setBuddy(widget->focusProxy() ? widget->focusProxy() : widget);
    addProblemLine(form, name, widget);
}

// Creates the message row and the m_fields entry together, so a stored field has a label and a
// form that are not null. clearProblems() relies on that.
QLabel *SettingsDialog::addProblemLine(QFormLayout *form, const QString &name, QWidget *widget)
{
    auto *problem = new QLabel;
    problem->setObjectName(name + QStringLiteral("/problem"));
    problem->setWordWrap(true);
    appearance::setTone(problem, appearance::Tone::Bad);
    form->addRow(QString(), problem);
    // setRowVisible() finds the row through the label, so the label must be in the form already.
    form->setRowVisible(problem, false);
    m_fields.insert(name, { widget, problem, form, m_buildingTab });
    return problem;
}

// An unknown name yields a default Field with a null label and is ignored here. accept() still
// lists such a problem's text in its message box.
void SettingsDialog::showProblem(const QString &name, const QString &text)
{
    const Field field = m_fields.value(name);
    if (!field.problem)
        return;
    field.problem->setText(text);
    field.form->setRowVisible(field.problem, true);
}

void SettingsDialog::clearProblems()
{
    for (const Field &field : std::as_const(m_fields)) {
        field.problem->clear();
        field.form->setRowVisible(field.problem, false);
    }
}

// The key serves three purposes: object name, index in m_secretFields and the name loadSecrets()
// reads from the keychain. The field stays disabled until that read has answered.
QLineEdit *SettingsDialog::createSecretField(const QString &key)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(key);
    edit->setEchoMode(QLineEdit::Password);
    edit->setPlaceholderText(tr("Loading from the keychain…"));
    edit->setEnabled(false);
    edit->setProperty(kDirtyProperty, false);
    // textEdited is emitted for the user's typing but not for setText(), so filling the field from
    // the keychain does not mark it as edited.
    connect(edit, &QLineEdit::textEdited, edit, [edit] { edit->setProperty(kDirtyProperty, true); });
    m_secretFields.insert(key, edit);
    return edit;
}

// Gives an empty string for an unknown key, and also while the keychain read is still pending.
QString SettingsDialog::secretText(const QString &key) const
{
    const QLineEdit *edit = m_secretFields.value(key);
    return edit ? edit->text().trimmed() : QString();
}

// Without a store the fields are simply opened, empty. Otherwise each key is read on its own, and
// a failed read still enables its field so that a key can be typed.
void SettingsDialog::loadSecrets()
{
    if (!m_secrets) {
        for (QLineEdit *edit : std::as_const(m_secretFields)) {
            edit->setEnabled(true);
            edit->setPlaceholderText(tr("Not set"));
        }
        return;
    }
    for (auto it = m_secretFields.cbegin(); it != m_secretFields.cend(); ++it) {
        // The answer may come after the dialog is gone. The callback holds guarded pointers and
        // not the dialog itself, so it can test whether the widgets still exist.
        QPointer<QLineEdit> edit = it.value();
        QPointer<QLabel> status = m_statusLabel;
        m_secrets->read(it.key(), [edit, status](const QString &value, const QString &error) {
            if (edit) {
                edit->setEnabled(true);
                edit->setPlaceholderText(tr("Not set"));
                // showImported() may have filled and marked the field while the read was running.
                // The stored value must not overwrite that newer one.
                if (!edit->property(kDirtyProperty).toBool())
                    edit->setText(value);
            }
            if (error.isEmpty() || !status)
                return;
            // A general reason why the keychain is unavailable takes precedence over the error of
            // this one read.
            const QString reason = SecretStore::unavailableReason();
            status->setText(reason.isEmpty()
                    ? tr("The system keychain could not be read: %1. Keys you enter may not be saved.").arg(error)
                    : reason + QLatin1Char(' ') + tr("Keys you enter can't be saved."));
            status->show();
        });
    }
}

// Checks the key as it stands in the widgets, saved or not, and fills the domain and group lists
// from the answer. The quiet flag hides a failed check; a missing key or a bad address is shown
// either way.
void SettingsDialog::loadDomains(bool quiet)
{
    LinksConfig config;
    config.apiBaseUrl = m_linksApiBaseUrl->text().trimmed();
    config.apiKey = secretText(QLatin1String(secret::kLinksApiKey));
    if (config.apiKey.isEmpty()) {
        appearance::setTone(m_linksStatus, appearance::Tone::Bad);
        m_linksStatus->setText(tr("Enter the API key first."));
        return;
    }
    // Said here, next to the address, and whether or not the user asked: the key stays home.
    const QString addressProblem = fieldcheck::linksAddressProblem(config.apiBaseUrl);
    if (!addressProblem.isEmpty()) {
        showProblem(QStringLiteral("linksApiBaseUrl"), addressProblem);
        appearance::setTone(m_linksStatus, appearance::Tone::Bad);
        m_linksStatus->setText(addressProblem);
        return;
    }
    // Set before the answer arrives, so that switching tabs during the check does not start a
    // second one.
    m_domainsLoaded = true;
    appearance::clearTone(m_linksStatus);
    m_linksStatus->setText(tr("Loading…"));
    checkLinksKey(m_links, config, true, [this, quiet](const LinksKeyCheck &check) {
        // The client belongs to this dialog: a closed dialog never gets here.
        if (!check.ok) {
            m_domainsLoaded = false;
            if (quiet) {
                m_linksStatus->clear();
            } else {
                appearance::setTone(m_linksStatus, appearance::Tone::Bad);
                m_linksStatus->setText(check.message);
            }
            return;
        }
        // Read before clear(), which also empties the edit text. What the user typed wins even if
        // the key does not list it; the first listed domain is used when the field was empty.
        const QString typed = m_linksDomain->currentText().trimmed();
        m_linksDomain->clear();
        m_linksDomain->addItems(check.domains);
        m_linksDomain->setCurrentText(typed.isEmpty() && !check.domains.isEmpty() ? check.domains.first() : typed);

        // The choice is remembered by id, because the rebuilt list may have another order or lack
        // the group. selectFolder() then restores it.
        const qint64 selected = m_linksFolder->currentData().toLongLong();
        m_linksFolder->clear();
        m_linksFolder->addItem(tr("None"), qlonglong(0));
        for (const LinkFolder &folder : check.folders)
            m_linksFolder->addItem(folder.name, qlonglong(folder.id));
        selectFolder(selected);

        appearance::setTone(m_linksStatus, appearance::Tone::Good);
        if (check.domains.isEmpty()) {
            m_linksStatus->setText(tr("The key works, but it has no domains yet."));
            return;
        }
        const QString domains = check.domains.size() == 1 ? tr("1 domain") : tr("%1 domains").arg(check.domains.size());
        const QString groups = check.folders.size() == 1 ? tr("1 group") : tr("%1 groups").arg(check.folders.size());
        m_linksStatus->setText(tr("The key works. %1 and %2 available.").arg(domains, groups));
    });
}

// Keeps a group id whose name is not known, so that saving does not turn it into None. With just
// "None" in the list and id 12, findData() gives -1, "Group 12" is added at index 1 and selected,
// and collect() reads 12 back.
void SettingsDialog::selectFolder(qint64 id)
{
    int index = m_linksFolder->findData(qlonglong(id));
    if (index < 0) {
        m_linksFolder->addItem(tr("Group %1").arg(id), qlonglong(id));
        index = m_linksFolder->count() - 1;
    }
    m_linksFolder->setCurrentIndex(index);
}

// Tests what the widgets hold now, without saving. Progress and outcome arrive through the signals
// connected in the constructor.
void SettingsDialog::testStorage()
{
    const StorageConfig config
        = StorageConfig::fromSettings(collect(), secretText(QLatin1String(secret::kStorageSecretKey)));
    appearance::clearTone(m_testResult);
    m_storageTest->run(config);
}

void SettingsDialog::finishStorageTest(const QString &text, bool ok)
{
    appearance::setTone(m_testResult, ok ? appearance::Tone::Good : appearance::Tone::Bad);
    m_testResult->setText(text);
}

// Starts from m_settings, so a setting without a widget here passes through unchanged. It
// validates nothing: testStorage() uses the record as it is, and accept() checks it first.
AppSettings SettingsDialog::collect() const
{
    AppSettings settings = m_settings;
    settings.saveToDisk = m_saveToDisk->isChecked();
    settings.saveDirectory = m_saveDirectory->text().trimmed();
    settings.fileNameTemplate = m_fileName->text().trimmed();
    settings.imageFormat = imageFormatFromName(m_format->currentData().toString(), ImageFormat::Png);
    settings.jpegQuality = m_quality->value();
    settings.openEditor = m_openEditor->isChecked();
    settings.uploadAfterCapture = m_upload->isChecked();
    settings.checkSensitive = sensitiveCheckFromName(m_checkSensitive->currentData().toString(), SensitiveCheck::Ask);
    settings.copyImageToClipboard = m_copyImage->isChecked();
    settings.showNotifications = m_notifications->isChecked();
    settings.textLanguages = AppSettings::textLanguagesFromString(m_textLanguages->text());
    collectRecording(settings);
    // The box does not exist in a Flatpak package; the stored choice is then kept.
    if (m_checkUpdates)
        settings.checkForUpdates = m_checkUpdates->isChecked();

    settings.storageEndpoint = m_endpoint->text().trimmed();
    settings.storageRegion = m_region->text().trimmed();
    settings.storageBucket = m_bucket->text().trimmed();
    settings.storageAccessKeyId = m_accessKeyId->text().trimmed();
    settings.storagePublicBaseUrl = m_publicBaseUrl->text().trimmed();
    settings.storagePathTemplate = m_pathTemplate->text().trimmed();
    settings.storageAddressing = m_addressing->currentData().toString();
    // Another key or bucket: whatever a setup file said about deleting no longer applies.
    if (settings.storageAccessKeyId != m_settings.storageAccessKeyId
        || settings.storageBucket != m_settings.storageBucket)
        settings.storageCanDelete = true;

    settings.linksEnabled = m_linksEnabled->isChecked();
    settings.linksDomain = m_linksDomain->currentText().trimmed();
    settings.linksApiBaseUrl = m_linksApiBaseUrl->text().trimmed();
    settings.linksFolderId = m_linksFolder->currentData().toLongLong();

    // Both maps are rebuilt from the widgets. A mode without a key stays in hotkeys with an empty
    // sequence, while a default action is left out of hotkeyActions, where a missing entry is read
    // as Default.
    settings.hotkeys.clear();
    settings.hotkeyActions.clear();
    for (auto it = m_hotkeyEdits.cbegin(); it != m_hotkeyEdits.cend(); ++it)
        settings.hotkeys.insert(it.key(), it.value()->keySequence());
    for (auto it = m_actionCombos.cbegin(); it != m_actionCombos.cend(); ++it) {
        const auto action = OutputAction(it.value()->currentData().toInt());
        if (action != OutputAction::Default)
            settings.hotkeyActions.insert(it.key(), action);
    }
    return settings;
}

// Returning early leaves the dialog open with the problems shown. Nothing outside the dialog is
// touched until the checks have passed.
void SettingsDialog::accept()
{
    clearProblems();
    const AppSettings settings = collect();
    QList<fieldcheck::Problem> problems
        = fieldcheck::problems(settings, secretText(QLatin1String(secret::kStorageSecretKey)));
    // The box keeps the last good number while the user's text is not one: that text is what is refused.
    bool qualityOk = false;
    // cleanText() drops the suffix. An empty box fails the conversion and is reported as 0.
    const int typedQuality = m_quality->cleanText().trimmed().toInt(&qualityOk);
    if (!m_quality->hasAcceptableInput() || !qualityOk)
        problems.prepend(
            { QStringLiteral("jpegQuality"), fieldcheck::jpegQualityProblem(qualityOk ? typedQuality : 0) });

    if (!problems.isEmpty()) {
        QStringList texts;
        for (const fieldcheck::Problem &problem : std::as_const(problems)) {
            showProblem(problem.field, problem.text);
            texts << problem.text;
        }
        qCInfo(lcSetup).noquote() << "Settings not saved:" << texts.join(QLatin1Char(' '));
        // The first problem in reading order is where the user goes next.
        const fieldcheck::Problem *first = &problems.first();
        for (const fieldcheck::Problem &problem : std::as_const(problems)) {
            // The strict comparison keeps the earlier problem within a tab: for problems on tabs
            // 1, 0 and 0 the second is chosen. A name without a field counts as tab 0.
            if (m_fields.value(problem.field).tab < m_fields.value(first->field).tab)
                first = &problem;
        }
        const Field field = m_fields.value(first->field);
        m_tabs->setCurrentIndex(field.tab);
        QMessageBox box(
            QMessageBox::Warning, tr("Check your settings"), texts.join(QLatin1Char('\n')), QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("checkYourSettings"));
        box.exec();
        // Done after the modal box has closed, on the tab selected above.
        if (field.widget)
            field.widget->setFocus(Qt::OtherFocusReason);
        return;
    }

    // Compared with the system's real state, so an unchanged box causes no write. A failure is
    // reported but does not stop the other settings from being saved. The box is null where
    // autostart is not supported.
    if (m_autostart && m_autostart->isChecked() != autostart::isEnabled()) {
        QString error;
        if (!autostart::setEnabled(m_autostart->isChecked(), &error))
            QMessageBox::warning(this, tr("Start at Login"), error);
    }

    // An edited field that was emptied is sent as an empty string, while an untouched one is
    // absent, so the receiver can tell the two apart.
    QMap<QString, QString> secrets;
    for (auto it = m_secretFields.cbegin(); it != m_secretFields.cend(); ++it) {
        if (it.value()->property(kDirtyProperty).toBool())
            secrets.insert(it.key(), it.value()->text().trimmed());
    }
    // Emitted before QDialog::accept() hides the dialog and sends its own accepted().
    Q_EMIT saved(settings, secrets);
    QDialog::accept();
}

bool SettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in the quality box would first put back the last good number and then save: with a
    // number out of range in it, report that instead.
    if (watched == m_quality && event->type() == QEvent::KeyPress && !m_quality->hasAcceptableInput()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Cannot save from here: the same unacceptable text makes accept() add a quality
            // problem. Returning true keeps the key from the spin box and the default button.
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The secrets in the import decide which half is refreshed, so importing a storage key alone
// leaves unsaved edits on the Links tab as they are.
void SettingsDialog::showImported(const AppSettings &settings, const QMap<QString, QString> &secrets)
{
    if (secrets.contains(QLatin1String(secret::kStorageSecretKey))) {
        // m_settings has to change along with the widgets. collect() compares bucket and key ID
        // with it and would otherwise take the import for a manual change and set storageCanDelete
        // to true. The manage address has no input, so it reaches the saved record this way alone.
        m_settings.storageEndpoint = settings.storageEndpoint;
        m_settings.storageRegion = settings.storageRegion;
        m_settings.storageBucket = settings.storageBucket;
        m_settings.storageAccessKeyId = settings.storageAccessKeyId;
        m_settings.storagePublicBaseUrl = settings.storagePublicBaseUrl;
        m_settings.storageAddressing = settings.storageAddressing;
        m_settings.storageCanDelete = settings.storageCanDelete;
        m_settings.storageManageUrl = settings.storageManageUrl;
        m_endpoint->setText(settings.storageEndpoint);
        m_region->setText(settings.storageRegion);
        m_bucket->setText(settings.storageBucket);
        m_accessKeyId->setText(settings.storageAccessKeyId);
        m_publicBaseUrl->setText(settings.storagePublicBaseUrl);
        m_addressing->setCurrentIndex(qMax(0, m_addressing->findData(settings.storageAddressing)));
        setManageLink(m_storageManageLink, settings.storageManageUrl);
        appearance::clearTone(m_testResult);
        m_testResult->clear();
        // An import can switch uploading on here but does not switch it off.
        if (!m_upload->isChecked() && settings.uploadAfterCapture)
            m_upload->setChecked(true);
    }
    if (secrets.contains(QLatin1String(secret::kLinksApiKey))) {
        m_settings.linksManageUrl = settings.linksManageUrl;
        m_linksEnabled->setChecked(settings.linksEnabled);
        m_linksDomain->setCurrentText(settings.linksDomain);
        m_linksApiBaseUrl->setText(settings.linksApiBaseUrl);
        // The listed groups came from the earlier key, so the list shrinks to None and the
        // imported group until the next check.
        m_linksFolder->clear();
        m_linksFolder->addItem(tr("None"), qlonglong(0));
        selectFolder(settings.linksFolderId);
        m_domainsLoaded = false;
        setManageLink(m_linksManageLink, settings.linksManageUrl);
        appearance::clearTone(m_linksStatus);
        m_linksStatus->clear();
    }
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it) {
        QLineEdit *edit = m_secretFields.value(it.key());
        if (!edit)
            continue;
        edit->setText(it.value());
        edit->setEnabled(true);
        // setText() does not set the mark. It is needed for accept() to send the secret and for a
        // late keychain answer to leave the field alone.
        edit->setProperty(kDirtyProperty, true);
    }
}

} // namespace ivoreld
