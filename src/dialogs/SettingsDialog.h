#pragma once

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QString>

#include "base/CaptureMode.h"
#include "settings/AppSettings.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace ivoreld
{

class LinksClient;
class SecretStore;
class StorageClient;
class StorageTest;

// The window in which the user edits every setting meant to be edited by hand. It works on a copy
// of the settings and on the two keychain secrets, refuses to save values that cannot work, and
// hands the result to its owner through saved(); it never writes the settings file or the
// keychain itself. It also tests the storage connection and checks a Links API key.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // What the hotkey manager said when the dialog was opened.
    struct HotkeyStatus {
        QString backendName;
        bool available = true;
        bool managedByDesktop = false;
        QMap<CaptureMode, QString> errors;
    };

    // Marks a secret field the user has edited: only those are saved.
    static constexpr const char *kDirtyProperty = "ivoreldDirty";

    SettingsDialog(const AppSettings &settings, SecretStore *secrets, const HotkeyStatus &status,
        QNetworkAccessManager *network, QWidget *parent = nullptr);

    // Refreshes the storage and Links fields after a setup file was applied elsewhere.
    void showImported(const AppSettings &settings, const QMap<QString, QString> &secrets);
    // The language data the text engine found, offered beside the languages field.
    void offerTextLanguages(const QStringList &installed);

    void accept() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void saved(const ivoreld::AppSettings &settings, const QMap<QString, QString> &secrets);
    void checkForUpdatesRequested();
    void importRequested();

private:
    struct Field {
        QWidget *widget = nullptr;
        QLabel *problem = nullptr;
        QFormLayout *form = nullptr;
        int tab = 0;
    };

    QWidget *createGeneralTab();
    QWidget *createStorageTab();
    QWidget *createLinksTab();
    QWidget *createHotkeysTab();
    QWidget *createRecordingTab();
    void collectRecording(AppSettings &settings) const;
    QLineEdit *createSecretField(const QString &key);
    QString secretText(const QString &key) const;
    // Adds a labelled row and, below it, the hidden line where a problem with the value is shown.
    void addField(QFormLayout *form, const QString &label, QWidget *widget, const QString &name);
    QLabel *addProblemLine(QFormLayout *form, const QString &name, QWidget *widget);
    void showProblem(const QString &name, const QString &text);
    void clearProblems();

    // Shows a link to the dashboard page where the connection is managed, or hides the label.
    static void setManageLink(QLabel *label, const QString &address);

    void loadSecrets();
    void loadDomains(bool quiet);
    void selectFolder(qint64 id);
    void testStorage();
    void finishStorageTest(const QString &text, bool ok);
    void updateFormatControls();
    AppSettings collect() const;

    AppSettings m_settings;
    HotkeyStatus m_status;
    QPointer<SecretStore> m_secrets;
    StorageClient *m_storageClient = nullptr;
    StorageTest *m_storageTest = nullptr;
    LinksClient *m_links = nullptr;
    bool m_domainsLoaded = false;
    int m_buildingTab = 0;

    QMap<QString, QLineEdit *> m_secretFields;
    QMap<CaptureMode, QKeySequenceEdit *> m_hotkeyEdits;
    QMap<CaptureMode, QComboBox *> m_actionCombos;
    QMap<QString, Field> m_fields;

    QTabWidget *m_tabs = nullptr;
    QLabel *m_statusLabel = nullptr;

    QCheckBox *m_saveToDisk = nullptr;
    QLineEdit *m_saveDirectory = nullptr;
    QPushButton *m_browse = nullptr;
    QLineEdit *m_fileName = nullptr;
    QComboBox *m_format = nullptr;
    QSpinBox *m_quality = nullptr;
    QCheckBox *m_openEditor = nullptr;
    QCheckBox *m_upload = nullptr;
    QComboBox *m_checkSensitive = nullptr;
    QCheckBox *m_copyImage = nullptr;
    QCheckBox *m_notifications = nullptr;
    QLineEdit *m_textLanguages = nullptr;
    QCheckBox *m_autostart = nullptr;
    QCheckBox *m_checkUpdates = nullptr;

    QLineEdit *m_endpoint = nullptr;
    QLineEdit *m_region = nullptr;
    QLineEdit *m_bucket = nullptr;
    QLineEdit *m_accessKeyId = nullptr;
    QLineEdit *m_publicBaseUrl = nullptr;
    QLineEdit *m_pathTemplate = nullptr;
    QComboBox *m_addressing = nullptr;
    QLabel *m_storageManageLink = nullptr;
    QLabel *m_testResult = nullptr;

    QCheckBox *m_linksEnabled = nullptr;
    QComboBox *m_linksDomain = nullptr;
    QLineEdit *m_linksApiBaseUrl = nullptr;
    QComboBox *m_linksFolder = nullptr;
    QLabel *m_linksManageLink = nullptr;
    QLabel *m_linksStatus = nullptr;
    int m_linksTab = -1;

    QComboBox *m_recordingFormat = nullptr;
    QSpinBox *m_recordingRate = nullptr;
    QCheckBox *m_recordingPointer = nullptr;
    QSpinBox *m_recordingLength = nullptr;
    QSpinBox *m_gifWidth = nullptr;
    QMap<CaptureMode, QKeySequenceEdit *> m_recordingHotkeyEdits;
};

} // namespace ivoreld
