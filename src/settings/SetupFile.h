#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace ivoreld
{
struct AppSettings;
}

// Setup files made in the maker's dashboard: a small JSON document that fills in the storage and
// Links connections, secrets included. Every value is checked strictly, every change is shown to
// the user before anything is applied, and the secrets go only into the map of changed secrets.
namespace ivoreld::setup
{

inline constexpr qsizetype kMaxFileSize = 65536;
inline constexpr const char *kFileExtension = "ivoreld";
inline constexpr const char *kFileType = "ivoreld.setup";

struct Storage {
    QString endpoint;
    QString region;
    QString bucket;
    QString accessKeyId;
    QString secretAccessKey;
    QString addressing;
    QString publicUrl;
    bool canDelete = true;
    QString manageUrl;
};

struct Links {
    QString api;
    QString token;
    QString domain;
    QString manageUrl;
};

struct File {
    QString name;
    QDateTime created;
    QString issuer;
    std::optional<Storage> storage;
    std::optional<Links> links;
    // One line per section that was present but could not be used: "<section>: <reason>".
    QStringList problems;
    // Hosts (lower case) that keys, screenshots or links would go to and that are not the maker's.
    QStringList foreignHosts;
};

struct Result {
    std::optional<File> file;
    QString error;
    bool newerVersion = false;
};

// One row of the review: a secret row never carries its values.
struct Change {
    QString section;
    QString setting;
    QString now;
    QString after;
    bool isSecret = false;
    QString secretKey; // the keychain's name for a secret row's key
};

Result readFile(const QString &path);
Result parse(const QByteArray &bytes);

QList<Change> changes(const File &file, const AppSettings &settings);
// Writes the file's values into the record and its secrets into the map (key name → value).
void apply(const File &file, AppSettings &settings, QMap<QString, QString> &secrets);

// The maker's domain itself or any host below it; a host that merely ends with the same
// letters is not.
bool isTarvonaHost(const QString &host);
QString makerDomain();

} // namespace ivoreld::setup
