#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ivoreld::deflate
{

// The last block of a raw deflate stream, as bit positions from the stream's start (bits are
// counted from the least significant bit of each byte, as the format reads them).
struct LastBlock {
    size_t headerBit = 0; // the block's first bit: its "last block" flag
    size_t endBit = 0; // just past its end-of-block code
};

// Walks the stream's blocks without writing out what they hold. Nothing when the bytes are not
// exactly one complete stream: a damaged block, bits missing, or a byte left over after the last
// block (the bits that fill up the last byte must be zero).
std::optional<LastBlock> findLastBlock(const uint8_t *data, size_t size);

} // namespace ivoreld::deflate
