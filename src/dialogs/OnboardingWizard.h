#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWizard>

#include "settings/AppSettings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QPushButton;
class QWizardPage;

namespace ivoreld
{

class LinksClient;
class StorageClient;
class StorageTest;

// The first-run wizard: how to capture, a setup file from the dashboard (the easy path), or the
// storage bucket and Links key typed in, and how the program runs. It writes nothing itself: on
// Finish it hands the whole settings record and the typed secrets to its owner.
class OnboardingWizard : public QWizard
{
    Q_OBJECT

public:
    struct Capture {
        // Whether global hotkeys work on this desktop.
        bool hotkeysAvailable = true;
        // Why a mode's key does not work, for each mode whose key another program holds.
        QMap<CaptureMode, QString> hotkeyProblems;
    };

    enum Page { WelcomePage, SetupFilePage, StoragePage, LinksPage, FinishPage };

    OnboardingWizard(
        const AppSettings &settings, const Capture &capture, QNetworkAccessManager *network, QWidget *parent = nullptr);

    // The keys as they are now and which of them do not work: the welcome page says so.
    void setHotkeyStatus(const QMap<CaptureMode, QKeySequence> &keys, const QMap<CaptureMode, QString> &problems);

    // Imports a setup file into the wizard; an empty path asks for one first.
    void importFile(const QString &path);

    int nextId() const override;
    void accept() override;

Q_SIGNALS:
    void completed(const ivoreld::AppSettings &settings, const QMap<QString, QString> &secrets);
    void checkForUpdatesRequested();
    // The user wants to choose other keys than the ones that do not work.
    void hotkeySettingsRequested();

private:
    QWizardPage *createWelcomePage();
    void showHotkeyStatus();
    QWizardPage *createSetupFilePage();
    QWizardPage *createStoragePage();
    QWizardPage *createLinksPage();
    QWizardPage *createFinishPage();
    void onPageChanged(int id);
    void updateSummary();
    void testStorage();
    void loadDomains();
    static void setResult(QLabel *label, const QString &text, bool ok);

    AppSettings m_settings;
    Capture m_capture;
    StorageClient *m_storageClient = nullptr;
    StorageTest *m_storageTest = nullptr;
    LinksClient *m_linksClient = nullptr;
    bool m_storageImported = false;
    bool m_linksImported = false;
    QString m_importedPath;

    QLabel *m_hotkeyText = nullptr;
    QPushButton *m_otherKeys = nullptr;
    QLabel *m_importResult = nullptr;
    QLineEdit *m_bucket = nullptr;
    QLineEdit *m_accessKeyId = nullptr;
    QLineEdit *m_secretAccessKey = nullptr;
    QLineEdit *m_endpoint = nullptr;
    QLineEdit *m_region = nullptr;
    QLineEdit *m_customDomain = nullptr;
    QLabel *m_storageResult = nullptr;
    QLineEdit *m_linksKey = nullptr;
    QComboBox *m_linksDomain = nullptr;
    QLabel *m_linksResult = nullptr;
    QLabel *m_summary = nullptr;
    QCheckBox *m_autostart = nullptr;
    QCheckBox *m_checkForUpdates = nullptr;
};

} // namespace ivoreld
