#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <cstdint>

namespace ivoreld::s3
{

// The 32-byte SHA-256 digest. Every upload hashes its whole body before it is signed, so on
// processors with the SHA extensions the digest is computed with them (several times faster than
// the portable code); elsewhere the framework's implementation is used. Safe on any thread.
QByteArray sha256(const QByteArray &data);

// The same digest over data that arrives in pieces (a download hashed as it is written), with
// the same choice of implementation.
class Sha256Stream
{
public:
    Sha256Stream();
    void addData(const char *data, qsizetype size);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // The 32-byte digest of everything added since construction or the last reset.
    QByteArray result() const;
    void reset();

private:
    bool m_accelerated;
    uint32_t m_state[8];
    uint8_t m_pending[64];
    qsizetype m_pendingSize = 0;
    quint64 m_length = 0;
    QCryptographicHash m_portable { QCryptographicHash::Sha256 };
};

} // namespace ivoreld::s3
