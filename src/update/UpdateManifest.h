#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "update/UpdateInfo.h"

// The update manifest and version comparison. Pure functions, no I/O.
namespace ivoreld::update
{

// The manifest's key for this build's downloads ("linux-x86_64", "linux-aarch64"), or empty when
// no release is built for this processor: then only the release page is offered, never a file
// for another processor that would pass its checksum and then fail to start.
QString platformKey();
// The same for an architecture named as the framework names it ("x86_64", "arm64", "riscv64").
QString platformKeyFor(const QString &architecture);

// Whether the candidate version is newer than the current one; false when either is no version.
bool isNewer(const QString &candidate, const QString &current);

// The largest release file a manifest may name. A release is tens of megabytes; a size far past
// that is a mistake or hostile, and would fill the user's disk before its checksum is known.
inline constexpr qint64 kMaxDownloadBytes = qint64(1) << 30;

// Reads a manifest. An empty key, or a manifest without an acceptable download for it, still
// gives a record (without url). A download is acceptable with an https address (see below), a
// well-formed checksum and a size from 1 to kMaxDownloadBytes: the size is what bounds it. Downloads and pages must be
// https when requireHttps is set.
std::optional<UpdateInfo> parseManifest(
    const QByteArray &bytes, const QString &platformKey, QString *error, bool requireHttps);

} // namespace ivoreld::update
