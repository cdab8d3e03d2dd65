#pragma once

#include <QByteArray>
#include <QDate>
#include <QMetaType>
#include <QString>
#include <QUrl>

namespace ivoreld
{

// One release as the update manifest describes it, with the download for this machine.
struct UpdateInfo {
    QString version; // as written in the manifest, trimmed
    QDate released; // invalid when missing or malformed
    QString notes; // Markdown, may be empty
    QUrl page; // the release page for people; empty when missing or not acceptable
    QUrl url; // the download for this machine; empty when there is none
    QByteArray sha256; // 64 lower-case hexadecimal digits; empty together with url
    qint64 size = 0; // bytes; given together with url
};

} // namespace ivoreld

Q_DECLARE_METATYPE(ivoreld::UpdateInfo)
