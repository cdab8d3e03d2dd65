#pragma once

#include <QByteArray>

namespace ivoreld::s3
{

// The 32-byte SHA-256 digest. Every upload hashes its whole body before it is signed, so on
// processors with the SHA extensions the digest is computed with them (several times faster than
// the portable code); elsewhere the framework's implementation is used. Safe on any thread.
QByteArray sha256(const QByteArray &data);

} // namespace ivoreld::s3
