/*
 * Checks deflate::findLastBlock against streams that libdeflate makes and reads back. Rows choose
 * a size, a kind of content and a compression level; sample builds the input, deflateRaw
 * compresses it, and the two bit positions found are used to splice a second stream onto the
 * first. inflateRaw must then return both inputs, which works only if the positions are right to
 * the bit. A second test passes in cut or altered streams and expects no result.
 */
#include <QRandomGenerator>
#include <QTest>
#include <bit>
#include <vector>

#include "export/DeflateBlocks.h"
#include <libdeflate.h>

using namespace ivoreld;

namespace
{

using Bytes = std::vector<uint8_t>;

// The buffer starts at the library's upper bound for this input size and is then cut to the bytes
// written, so size() is the true stream length that the bit arithmetic below relies on.
Bytes deflateRaw(const Bytes &input, int level)
{
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(level);
    Bytes output(libdeflate_deflate_compress_bound(compressor, input.size()));
    output.resize(libdeflate_deflate_compress(compressor, input.data(), input.size(), output.data(), output.size()));
    libdeflate_free_compressor(compressor);
    return output;
}

// Succeeds only when decoding ends at the last input byte and yields exactly size bytes. Leftover
// input counts as a failure, just like a decoding error.
std::optional<Bytes> inflateRaw(const Bytes &compressed, size_t size)
{
    libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
    Bytes output(size);
    size_t inputUsed = 0, outputUsed = 0;
    const libdeflate_result result = libdeflate_deflate_decompress_ex(
        decompressor, compressed.data(), compressed.size(), output.data(), output.size(), &inputUsed, &outputUsed);
    libdeflate_free_decompressor(decompressor);
    if (result != LIBDEFLATE_SUCCESS || inputUsed != compressed.size() || outputUsed != size)
        return std::nullopt;
    return output;
}

// Text-like lines, runs, and noise: every kind of block somewhere.
Bytes sample(size_t size, quint32 seed, int kind)
{
    QRandomGenerator random(seed);
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        switch (kind) {
        case 0: // noise: stored blocks
            bytes[i] = uint8_t(random.generate());
            break;
        case 1: // runs and repeats
            bytes[i] = uint8_t((i / 97) % 7 == 0 ? random.bounded(4) : i % 13);
            break;
        case 3: { // each byte value half as likely as the one before: codes of up to 15 bits
            // Setting bit 16 limits the count of trailing zeros to 16, so the largest value is 16
            // * 13 + 1 = 209 and fits a byte.
            const quint32 bits = random.generate() | 0x10000u;
            bytes[i] = uint8_t(std::countr_zero(bits) * 13 + (i & 1));
            break;
        }
        default: // a mix that changes every few hundred kilobytes, so the compressor ends blocks
            bytes[i] = (i / 150000) % 2 ? uint8_t(random.generate()) : uint8_t("line of text\n"[i % 13]);
            break;
        }
    }
    return bytes;
}

} // namespace

class tst_DeflateBlocks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lastBlockFoundInEveryStream_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("level");

        QTest::newRow("nothing") << 0 << 1 << 6;
        QTest::newRow("one byte") << 1 << 1 << 6;
        QTest::newRow("short text, fixed codes") << 40 << 2 << 1;
        QTest::newRow("runs, level 1") << 300000 << 1 << 1;
        QTest::newRow("runs, level 6") << 300000 << 1 << 6;
        QTest::newRow("runs, level 12") << 200000 << 1 << 12;
        QTest::newRow("noise: stored blocks") << 200000 << 0 << 6;
        // Text that would compress well, kept raw by the level. A stored block holds at most 65535
        // bytes, so this takes at least four of them.
        QTest::newRow("level 0: stored only") << 200000 << 2 << 0;
        QTest::newRow("mixed, many blocks") << 2000000 << 2 << 6;
        QTest::newRow("skewed: the longest codes") << 400000 << 3 << 6;
    }

    // The strongest check of the positions: the stream, its last flag cleared, an empty stored
    // block and a second stream must inflate to both inputs one after the other.
    void lastBlockFoundInEveryStream()
    {
        QFETCH(int, size);
        QFETCH(int, kind);
        QFETCH(int, level);
        const Bytes input = sample(size_t(size), quint32(size + kind), kind);
        const Bytes compressed = deflateRaw(input, level);
        QVERIFY(!compressed.empty());

        const std::optional<deflate::LastBlock> last = deflate::findLastBlock(compressed.data(), compressed.size());
        QVERIFY(last);
        // endBit is one past the last bit used: an end at bit 83 rounds up to 11 bytes, which must
        // be the whole stream.
        QCOMPARE((last->endBit + 7) / 8, compressed.size());
        QVERIFY(last->headerBit < last->endBit);
        // Deflate fills each byte from its lowest bit, so header bit 19 is bit 3 of byte 2.
        QCOMPARE((compressed[last->headerBit / 8] >> (last->headerBit % 8)) & 1, 1);

        for (int secondSize : { 0, 5000 }) {
            const Bytes secondInput = sample(size_t(secondSize), 99, 1);
            const Bytes second = deflateRaw(secondInput, 6);
            Bytes joined = compressed;
            joined[last->headerBit / 8] &= uint8_t(~(1u << (last->headerBit % 8)));
            const size_t padding = compressed.size() * 8 - last->endBit;
            // The empty stored block needs three zero header bits before it skips to a byte
            // boundary. With endBit 83 of 88 the five spare bits hold them; with 86 only two are
            // left, so a further zero byte supplies the third.
            if (padding < 3)
                joined.push_back(0);
            // Length 0 and its complement end the stored block on a byte boundary, where the
            // second stream has to start.
            joined.insert(joined.end(), { 0, 0, 0xff, 0xff });
            joined.insert(joined.end(), second.begin(), second.end());
            Bytes expected = input;
            expected.insert(expected.end(), secondInput.begin(), secondInput.end());
            const std::optional<Bytes> inflated = inflateRaw(joined, expected.size());
            QVERIFY(inflated);
            QVERIFY(*inflated == expected);
        }
    }

    void incompleteOrDamagedStreamsAreRefused_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("empty") << 0;
        QTest::newRow("cut short by a byte") << 1;
        QTest::newRow("cut in half") << 2;
        QTest::newRow("a byte left over") << 3;
        QTest::newRow("block type 3") << 4;
        QTest::newRow("stored length without its complement") << 5;
        QTest::newRow("bits set after the end") << 6;
    }

    void incompleteOrDamagedStreamsAreRefused()
    {
        QFETCH(int, damage);
        Bytes stream = deflateRaw(sample(100000, 7, 1), 6);
        switch (damage) {
        case 0:
            stream.clear();
            break;
        case 1:
            stream.pop_back();
            break;
        case 2:
            stream.resize(stream.size() / 2);
            break;
        case 3:
            stream.push_back(0);
            break;
        case 4:
            // Binary 111: the last-block flag followed by type 3, which deflate reserves.
            stream = { 0x07 };
            break;
        case 5:
            // Last block, stored, length 1 with a wrong complement.
            stream = { 0x01, 0x01, 0x00, 0x00, 0x00, 0x41 };
            break;
        case 6: {
            const std::optional<deflate::LastBlock> last = deflate::findLastBlock(stream.data(), stream.size());
            QVERIFY(last);
            // Without padding, the top bit of the last byte would belong to the data, and setting
            // it would test something else.
            if (stream.size() * 8 == last->endBit)
                QSKIP("This stream ends on a byte boundary");
            stream.back() |= 0x80;
            break;
        }
        }
        QVERIFY(!deflate::findLastBlock(stream.data(), stream.size()));
    }
};

QTEST_GUILESS_MAIN(tst_DeflateBlocks)
#include "tst_DeflateBlocks.moc"
