#pragma once
// The MPQ Huffman coding (mask 0x01), decoded by us: StormLib's decoder writes out of bounds on
// damaged input. The stream's first byte picks one of nine weight tables that seed an adaptive
// Huffman tree; the bits that follow, least significant first, are the codes.
#include "platform/mpq/Result.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace mpq {

// Decodes `in` (the stream after the sector's mask byte) into `out`, stopping at the stream's
// end code or when `out` is full, whichever comes first; gives the number of bytes written.
// Never reads past `in` nor writes past `out`, and its work is bounded by the sizes of both.
Result<std::size_t> DecodeHuffman(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

} // namespace mpq
