/*
 * Computes SHA-256 with the processor's SHA instructions where available and with
 * QCryptographicHash elsewhere. A stream picks its path on construction and stays on it. On the
 * fast path whole 64-byte blocks go to compressBlocks(), and a remainder of at most 63 bytes waits
 * in the stream until more data fills it or result() pads a copy.
 */
#include "upload/Sha256.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cstdint>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The cpuid helpers and the target attribute are GCC and Clang forms; other builds have just the
// portable path.
#define IVORELD_SHA_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace ivoreld::s3
{

#ifdef IVORELD_SHA_EXTENSIONS
namespace
{

// Aligned because _mm_load_si128 reads four constants at a time and faults on an address that is
// not a multiple of 16.
alignas(16) constexpr uint32_t kRoundConstants[64] = { 0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b,
    0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc,
    0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1,
    0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08,
    0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814,
    0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2 };

bool cpuHasShaExtensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9);
    const bool sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool sha = b & (1u << 29);
    // compressBlocks() uses all three sets: SSSE3 to shuffle and align bytes, SSE4.1 to blend, SHA
    // for the rounds. Without any one of them it would stop on an illegal instruction.
    return ssse3 && sse41 && sha;
}

// Compresses whole 64-byte blocks into the state with the processor's SHA-256 instructions.
__attribute__((target("sha,sse4.1,ssse3"))) void compressBlocks(uint32_t state[8], const uint8_t *data, size_t blocks)
{
    // Reverses the bytes of each 32-bit word, since SHA-256 reads its input big-endian and x86
    // loads little-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    // The SHA instructions take the state as ABEF and CDGH, so the words A to H are regrouped here
    // and put back in order after the loop.
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4]));
    tmp = _mm_shuffle_epi32(tmp, 0xB1); // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B); // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8); // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0); // CDGH

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefSaved = state0;
        const __m128i cdghSaved = state1;
        __m128i words[4];
        for (int i = 0; i < 4; ++i)
            words[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), byteSwap);

        for (int group = 0; group < 16; ++group) {
            // Sixteen groups of four rounds make the 64 rounds. words is a ring of the latest
            // sixteen schedule words, reused as new ones are derived.
            __m128i &current = words[group & 3];
            __m128i message = _mm_add_epi32(
                current, _mm_load_si128(reinterpret_cast<const __m128i *>(&kRoundConstants[4 * group])));
            state1 = _mm_sha256rnds2_epu32(state1, state0, message);
            // Groups 3 to 14 finish the words for the next group. In group 3, words[0] becomes W16
            // to W19: it already holds W0 to W3 with their sigma0 terms, W9 to W12 are added here,
            // and msg2 adds the sigma1 terms.
            if (group >= 3 && group <= 14) {
                __m128i &next = words[(group + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(current, words[(group + 3) & 3], 4));
                next = _mm_sha256msg2_epu32(next, current);
            }
            // Each rnds2 call does two rounds from the low two words, so the upper two are moved
            // down for the second call.
            message = _mm_shuffle_epi32(message, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, message);
            // Starts the words needed three groups later: in group 1, W0 to W3 receive the sigma0
            // terms of W1 to W4. This must come after the step above, which still reads these
            // words unmodified.
            if (group >= 1 && group <= 12) {
                __m128i &previous = words[(group + 3) & 3];
                previous = _mm_sha256msg1_epu32(previous, current);
            }
        }
        state0 = _mm_add_epi32(state0, abefSaved);
        state1 = _mm_add_epi32(state1, cdghSaved);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B); // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1); // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0); // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8); // ABEF
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), state1);
}

bool accelerated()
{
    // The processor is asked once, on first use; C++ makes this initialisation thread-safe.
    static const bool available = cpuHasShaExtensions();
    return available;
}

} // namespace
#endif

QByteArray sha256(const QByteArray &data)
{
    Sha256Stream stream;
    stream.addData(data);
    return stream.result();
}

Sha256Stream::Sha256Stream()
#ifdef IVORELD_SHA_EXTENSIONS
    : m_accelerated(accelerated())
#else
    : m_accelerated(false)
#endif
{
    reset();
}

void Sha256Stream::reset()
{
    constexpr uint32_t kInitialState[8]
        = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
    std::memcpy(m_state, kInitialState, sizeof m_state);
    m_pendingSize = 0;
    m_length = 0;
    m_portable.reset();
}

void Sha256Stream::addData(const char *data, qsizetype size)
{
    if (!m_accelerated) {
        m_portable.addData(QByteArrayView(data, size));
        return;
    }
#ifdef IVORELD_SHA_EXTENSIONS
    const auto *bytes = reinterpret_cast<const uint8_t *>(data);
    m_length += quint64(size);
    if (m_pendingSize > 0) {
        // With 60 bytes pending and 10 arriving, 4 complete the block and 6 go on below. With 3
        // arriving, 63 stay pending and the method returns.
        const qsizetype taken = std::min<qsizetype>(64 - m_pendingSize, size);
        std::memcpy(m_pending + m_pendingSize, bytes, size_t(taken));
        m_pendingSize += taken;
        bytes += taken;
        size -= taken;
        if (m_pendingSize < 64)
            return;
        compressBlocks(m_state, m_pending, 1);
        m_pendingSize = 0;
    }
    const size_t wholeBlocks = size_t(size) / 64;
    // Reads the caller's memory directly, without a copy; a count of zero leaves the state as it
    // was.
    compressBlocks(m_state, bytes, wholeBlocks);
    m_pendingSize = size - qsizetype(wholeBlocks * 64);
    std::memcpy(m_pending, bytes + wholeBlocks * 64, size_t(m_pendingSize));
#endif
}

QByteArray Sha256Stream::result() const
{
    if (!m_accelerated)
        return m_portable.result();
    QByteArray digest(32, Qt::Uninitialized);
#ifdef IVORELD_SHA_EXTENSIONS
    uint32_t state[8];
    // Padding works on a copy, so on this path the stream can take more data after a result.
    std::memcpy(state, m_state, sizeof state);
    // The tail, the 0x80 marker and the bit length fill one or two final blocks.
    uint8_t tail[128] = {};
    std::memcpy(tail, m_pending, size_t(m_pendingSize));
    tail[m_pendingSize] = 0x80;
    // The marker takes one byte and the length eight, so up to 55 pending bytes fit in one block
    // and 56 to 63 need a second.
    const size_t tailBlocks = m_pendingSize + 1 + 8 <= 64 ? 1 : 2;
    const quint64 bits = m_length * 8;
    // Stored big-endian at the very end: for the 3 bytes "abc" the length is 24 bits, so the last
    // byte is 0x18.
    for (int i = 0; i < 8; ++i)
        tail[tailBlocks * 64 - 1 - i] = uint8_t(bits >> (8 * i));
    compressBlocks(state, tail, tailBlocks);
    for (int i = 0; i < 8; ++i) {
        // The digest lists each word's most significant byte first, whatever the processor's byte
        // order.
        digest[4 * i] = char(state[i] >> 24);
        digest[4 * i + 1] = char(state[i] >> 16);
        digest[4 * i + 2] = char(state[i] >> 8);
        digest[4 * i + 3] = char(state[i]);
    }
#endif
    return digest;
}

} // namespace ivoreld::s3
