#include "export/DeflateBlocks.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace ivoreld::deflate
{
namespace
{

constexpr int kMaxCodeBits = 15;
constexpr int kLiteralLengthSymbols = 288;
constexpr int kDistanceSymbols = 32;
constexpr int kEndOfBlock = 256;

// Bits in the order the format reads them, least significant first. Reads past the end give zero
// bits; `overrun()` tells whether any were taken.
class BitReader
{
public:
    BitReader(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    // At least 32 bits in the buffer afterwards.
    void refill()
    {
        if (m_count >= 32)
            return;
        if (m_next + 8 <= m_size) {
            // Eight bytes at once. The bits past the whole bytes taken are those of the next byte in
            // the very places it will go to, so that adding them again later changes nothing.
            uint64_t word;
            std::memcpy(&word, m_data + m_next, 8);
            m_buffer |= qFromLittleEndian(word) << m_count;
            m_next += size_t(63 - m_count) / 8;
            m_count |= 56;
            return;
        }
        while (m_count <= 56) {
            const uint64_t byte = m_next < m_size ? m_data[m_next] : 0;
            m_buffer |= byte << m_count;
            ++m_next;
            m_count += 8;
        }
    }
    uint32_t peek(int bits) const { return uint32_t(m_buffer & ((uint64_t(1) << bits) - 1)); }
    void drop(int bits)
    {
        m_buffer >>= bits;
        m_count -= bits;
        m_position += size_t(bits);
    }
    uint32_t take(int bits)
    {
        refill();
        const uint32_t value = peek(bits);
        drop(bits);
        return value;
    }
    void toByteBoundary() { take(int((8 - m_position % 8) % 8)); }
    // Skips whole bytes; the reader must be at a byte boundary.
    bool skipBytes(size_t count)
    {
        const size_t byte = m_position / 8;
        if (count > m_size - std::min(m_size, byte))
            return false;
        m_position += count * 8;
        m_next = m_position / 8;
        m_buffer = 0;
        m_count = 0;
        return true;
    }
    size_t position() const { return m_position; }
    bool overrun() const { return m_position > m_size * 8; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_next = 0;
    uint64_t m_buffer = 0;
    int m_count = 0;
    size_t m_position = 0;
};

int lengthExtraBits(int symbol)
{
    if (symbol < 265 || symbol >= 285)
        return 0;
    return (symbol - 261) / 4;
}

int distanceExtraBits(int symbol)
{
    return symbol < 4 ? 0 : symbol / 2 - 1;
}

int noExtraBits(int)
{
    return 0;
}

// A canonical prefix code as lookup tables. The first is indexed by the next 11 bits and small
// enough to stay in the processor's nearest cache; the few codes that are longer continue in a
// second table, indexed by the 4 bits after those. Each entry holds the symbol, its code length,
// and the code length plus the extra bits that follow the symbol (a length or distance), so that
// skipping a symbol and its extra bits is one step. 0 where no code begins with those bits.
class PrefixCode
{
public:
    static constexpr uint32_t codeBits(uint32_t entry) { return entry & 0xff; }
    static constexpr uint32_t skipBits(uint32_t entry) { return (entry >> 8) & 0xff; }
    static constexpr int symbol(uint32_t entry) { return int(entry >> 16); }

    // False for lengths that promise more codes than there are bits for.
    bool build(const uint8_t *lengths, int symbols, int (*extraBits)(int))
    {
        std::array<int, kMaxCodeBits + 1> counts {};
        for (int symbol = 0; symbol < symbols; ++symbol)
            ++counts[lengths[symbol]];
        counts[0] = 0;
        int left = 1;
        for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
            left = left * 2 - counts[bits];
            if (left < 0)
                return false;
        }
        std::array<uint32_t, kMaxCodeBits + 2> next {};
        uint32_t code = 0;
        for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
            code = (code + uint32_t(counts[bits - 1])) << 1;
            next[bits] = code;
        }
        m_first.fill(0);
        m_second.clear();
        for (int symbol = 0; symbol < symbols; ++symbol) {
            const int bits = lengths[symbol];
            if (bits == 0)
                continue;
            const uint32_t reversed = reverse(next[bits]++, bits);
            const uint32_t entry = uint32_t(symbol) << 16 | uint32_t(bits + extraBits(symbol)) << 8 | uint32_t(bits);
            if (bits <= kFirstBits) {
                for (uint32_t fill = reversed; fill < m_first.size(); fill += uint32_t(1) << bits)
                    m_first[fill] = entry;
                continue;
            }
            uint32_t &link = m_first[reversed & (m_first.size() - 1)];
            if (!(link & kLink)) {
                link = kLink | uint32_t(m_second.size());
                m_second.resize(m_second.size() + kSecondSize, 0);
            }
            uint32_t *second = m_second.data() + (link & ~kLink);
            for (uint32_t fill = reversed >> kFirstBits; fill < kSecondSize; fill += uint32_t(1) << (bits - kFirstBits))
                second[fill] = entry;
        }
        return true;
    }

    // The entry for the code at the start of `bits` (the next 15 bits or more).
    uint32_t lookup(uint32_t bits) const
    {
        const uint32_t entry = m_first[bits & (m_first.size() - 1)];
        if (!(entry & kLink))
            return entry;
        return m_second[(entry & ~kLink) + ((bits >> kFirstBits) & (kSecondSize - 1))];
    }

    // The next symbol, or -1 where no code matches. The symbol's extra bits are left to be read.
    int decode(BitReader &bits) const
    {
        bits.refill();
        const uint32_t entry = lookup(bits.peek(kMaxCodeBits));
        if (entry == 0)
            return -1;
        bits.drop(int(codeBits(entry)));
        return symbol(entry);
    }

private:
    static constexpr int kFirstBits = 11;
    static constexpr uint32_t kSecondSize = uint32_t(1) << (kMaxCodeBits - kFirstBits);
    static constexpr uint32_t kLink = uint32_t(1) << 31;

    static uint32_t reverse(uint32_t code, int bits)
    {
        uint32_t reversed = 0;
        for (int i = 0; i < bits; ++i, code >>= 1)
            reversed = (reversed << 1) | (code & 1);
        return reversed;
    }

    std::array<uint32_t, size_t(1) << kFirstBits> m_first {};
    std::vector<uint32_t> m_second;
};

bool readDynamicCodes(BitReader &bits, PrefixCode &literals, PrefixCode &distances)
{
    const int literalCount = int(bits.take(5)) + 257;
    const int distanceCount = int(bits.take(5)) + 1;
    const int lengthCodeCount = int(bits.take(4)) + 4;
    static constexpr uint8_t kOrder[19] = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };
    uint8_t lengthCodeLengths[19] = {};
    for (int i = 0; i < lengthCodeCount; ++i)
        lengthCodeLengths[kOrder[i]] = uint8_t(bits.take(3));
    PrefixCode lengthCode;
    if (literalCount > 286 || distanceCount > 30 || !lengthCode.build(lengthCodeLengths, 19, noExtraBits))
        return false;

    uint8_t lengths[kLiteralLengthSymbols + kDistanceSymbols] = {};
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
        const int symbol = lengthCode.decode(bits);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[i++] = uint8_t(symbol);
            continue;
        }
        uint8_t value = 0;
        int repeat = 0;
        if (symbol == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = 3 + int(bits.take(2));
        } else if (symbol == 17) {
            repeat = 3 + int(bits.take(3));
        } else {
            repeat = 11 + int(bits.take(7));
        }
        if (i + repeat > total)
            return false;
        for (; repeat > 0; --repeat)
            lengths[i++] = value;
    }
    if (lengths[kEndOfBlock] == 0)
        return false;
    return literals.build(lengths, literalCount, lengthExtraBits)
        && distances.build(lengths + literalCount, distanceCount, distanceExtraBits);
}

// Reads the symbols of one compressed block up to and including its end-of-block code. Literals
// are most of what a screenshot's rows leave, so they take the shortest way round the loop.
bool skipSymbols(BitReader &bits, const PrefixCode &literals, const PrefixCode &distances)
{
    for (;;) {
        // A length code and its extra bits take at most 20 bits, a distance code and its extra
        // bits at most 28: each fits in what one refill gives.
        bits.refill();
        const uint32_t entry = literals.lookup(bits.peek(kMaxCodeBits));
        bits.drop(int(PrefixCode::skipBits(entry)));
        const int symbol = PrefixCode::symbol(entry);
        if (bits.overrun() || entry == 0)
            return false;
        if (symbol < kEndOfBlock)
            continue;
        if (symbol == kEndOfBlock)
            return true;
        if (symbol > 285)
            return false;
        bits.refill();
        const uint32_t distance = distances.lookup(bits.peek(kMaxCodeBits));
        if (distance == 0 || PrefixCode::symbol(distance) > 29)
            return false;
        bits.drop(int(PrefixCode::skipBits(distance)));
    }
}

} // namespace

std::optional<LastBlock> findLastBlock(const uint8_t *data, size_t size)
{
    BitReader bits(data, size);
    PrefixCode fixedLiterals, fixedDistances, literals, distances;
    bool fixedBuilt = false;
    for (;;) {
        LastBlock block;
        block.headerBit = bits.position();
        const bool last = bits.take(1);
        const uint32_t type = bits.take(2);
        if (type == 0) {
            bits.toByteBoundary();
            const uint32_t length = bits.take(16);
            const uint32_t complement = bits.take(16);
            if ((length ^ 0xffffu) != complement || !bits.skipBytes(length))
                return std::nullopt;
        } else if (type == 1) {
            if (!fixedBuilt) {
                uint8_t lengths[kLiteralLengthSymbols + kDistanceSymbols];
                for (int i = 0; i < kLiteralLengthSymbols; ++i)
                    lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
                for (int i = 0; i < kDistanceSymbols; ++i)
                    lengths[kLiteralLengthSymbols + i] = 5;
                fixedLiterals.build(lengths, kLiteralLengthSymbols, lengthExtraBits);
                fixedDistances.build(lengths + kLiteralLengthSymbols, kDistanceSymbols, distanceExtraBits);
                fixedBuilt = true;
            }
            if (!skipSymbols(bits, fixedLiterals, fixedDistances))
                return std::nullopt;
        } else if (type == 2) {
            if (!readDynamicCodes(bits, literals, distances) || !skipSymbols(bits, literals, distances))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (bits.overrun())
            return std::nullopt;
        if (!last)
            continue;
        block.endBit = bits.position();
        // Only the zero bits that fill up the last byte may follow.
        if ((block.endBit + 7) / 8 != size)
            return std::nullopt;
        const int padding = int(size * 8 - block.endBit);
        if (padding > 0 && (data[size - 1] >> (8 - padding)) != 0)
            return std::nullopt;
        return block;
    }
}

} // namespace ivoreld::deflate
