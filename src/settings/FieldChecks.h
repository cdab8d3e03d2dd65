#pragma once

#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QString>

#include "base/CaptureMode.h"

namespace ivoreld
{
struct AppSettings;
}

// The checks a hand-edited setting must pass before it is saved, one per field, shared by every
// dialog that edits settings. Each gives an empty text when the value may be saved, otherwise a
// sentence for the user to show next to the field.
namespace ivoreld::fieldcheck
{

// The capture modes in the order the user sees them.
inline constexpr CaptureMode kModeOrder[] { CaptureMode::Region, CaptureMode::Window, CaptureMode::Screen,
    CaptureMode::AllScreens, CaptureMode::LastRegion };

// An http or https address with a host and, when one is written, a port from 1 to 65535. A blank
// text gives `allowEmpty`.
bool isHttpUrl(const QString &text, bool allowEmpty);

// Every Links request carries the API key, so it goes only over https, or over plain http to this
// computer (localhost or a loopback address). Also the rule the Links client itself enforces.
QString linksAddressProblem(const QString &apiBaseUrl);

QString endpointProblem(const QString &endpoint);
QString customDomainProblem(const QString &address);
QString linksApiUrlProblem(const QString &address);
// The bucket is needed as soon as an access key is entered: without one nothing can be uploaded.
QString bucketProblem(const QString &bucket, const QString &accessKeyId, const QString &secretAccessKey);
QString regionProblem(const QString &region, const QString &accessKeyId, const QString &secretAccessKey);
// A template that leaves no name once its placeholders are filled and unusable characters removed.
QString fileNameTemplateProblem(const QString &pattern);
// Empty uploads to the top of the bucket; a template that names no folder at all is a mistake.
QString uploadFolderProblem(const QString &pattern);
QString jpegQualityProblem(int quality);
QString saveDirectoryProblem(bool saveToDisk, const QString &directory);
// One text for each mode whose key an earlier mode (in kModeOrder) already uses.
QMap<CaptureMode, QString> hotkeyProblems(const QMap<CaptureMode, QKeySequence> &hotkeys);

// Where a problem belongs: the settings field's name (as in AppSettings), or "hotkeys/<mode name>".
struct Problem {
    QString field;
    QString text;
};

// Every problem of the record, in the order of the dialog's tabs and fields.
QList<Problem> problems(const AppSettings &settings, const QString &storageSecret);

} // namespace ivoreld::fieldcheck
